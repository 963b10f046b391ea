// The demo's dictionary against the texts the shell shows: every fixed text of the System
// utilities, the module-selection dialog and the Passwords dialog has a French and a German text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/forms/dictionary.h"
#include "platform/win32/text.h"
#include "shell/app/tests/qt_shell_fixture.h"
#include "shell/app/tests/text_fit.h"
#include "shell/mainwindow/frm_module_selector.h"
#include "shell/mainwindow/launch_pads.h"
#include "shell/settings/frm_password.h"
#include "shell/startup/tests/fake_shell_host.h"

TEST(DemoDictionary, FrenchAndGermanCarryTheUtilitiesAndTheDialogsTexts) {
  norrik::forms::Dictionary dictionary;
  dictionary.Load(shelltest::DemoDictionary());
  ASSERT_EQ(dictionary.LanguageCount(), 3);
  const LONG french = 1, german = 2;
  ASSERT_EQ(dictionary.Language(french).locale, 1036);
  ASSERT_EQ(dictionary.Language(german).locale, 1031);

  // The texts as the presenters hold them, so a changed caption shows here.
  std::vector<std::u16string> texts;
  for (const FixedUtility& utility : FixedUtilities()) texts.push_back(utility.text);
  shelltest::QtShell shell;
  std::vector<std::string> record;
  FakeMainWindow owner{record};
  CModuleSelectorDialog selector(shell.shell, owner);
  texts.push_back(selector.Caption);
  texts.insert(texts.end(), selector.lblSelect.begin(), selector.lblSelect.end());
  texts.push_back(selector.panHeader[0].Caption);  // "Description"
  texts.push_back(selector.chkSaveSelection.Caption);
  texts.push_back(selector.pbStart.Caption);
  texts.push_back(selector.pbCancel.Caption);
  CPasswordDialog password(shell.shell, owner);
  for (const auto& level : password.chkUserLimit) texts.push_back(level.Caption);
  // Texts the views write themselves.
  texts.push_back(
      u"Passwords are required for Administrator and Standard levels only. Guest-level users do not require a "
      u"password.");
  texts.push_back(u"Product registration:");
  texts.push_back(u"AC Line");  // the status bar's battery part names the power line as the battery dialog does

  for (const std::u16string& text : texts) {
    SCOPED_TRACE(norrik::Utf16ToUtf8(text));
    EXPECT_NE(dictionary.Translate(text, french), text);
    EXPECT_NE(dictionary.Translate(text, german), text);
  }
}
