/*
 * Both answers are stored before the dialog hides, so a Hidden callback already reads the final
 * one.
 */
#include "shell/settings/frm_confirm_restart.h"

CConfirmRestart::CConfirmRestart(const std::u16string& dictionaryPath, LONG language) {
  IvTranslator1.Dict().Load(dictionaryPath);
  // An index the dictionary lacks leaves the translator's language as it was.
  if (language >= 0 && language < IvTranslator1.Dict().LanguageCount()) IvTranslator1.SetLanguage(language);
}

void CConfirmRestart::pbRestart_Click() {
  m_restart = true;
  Hide();
}

void CConfirmRestart::pbCancel_Click() {
  m_restart = false;
  Hide();
}

void CConfirmRestart::Form_QueryUnload() { pbCancel_Click(); }

void CConfirmRestart::Hide() {
  m_visible = false;
  if (Hidden) Hidden();
}
