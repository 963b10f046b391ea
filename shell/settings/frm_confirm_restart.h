// frmConfirmRestart: the factory reset's question. Apply answers True, Cancel and the close box
// False; each hides the dialog, which ends its modal showing.
#pragma once

#include <functional>
#include <string>

#include "platform/forms/dictionary.h"

class CConfirmRestart {
 public:
  // Translated with the shell's dictionary in `language` when loaded.
  CConfirmRestart(const std::u16string& dictionaryPath, LONG language);

  bool Restart() const { return m_restart; }
  bool Visible() const { return m_visible; }
  // Called when the dialog hides itself.
  std::function<void()> Hidden;

  void pbRestart_Click();
  void pbCancel_Click();
  // The window's close box: as Cancel.
  void Form_QueryUnload();

  norrik::forms::Translator IvTranslator1;

 private:
  void Hide();
  bool m_restart = false;
  bool m_visible = true;
};
