// The on-screen keyboard, and the small windows' texts at 800 x 600 in the demo's English and
// French, on the offscreen platform; each case leaves its picture in screenshots/.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <QLabel>
#include <QTreeWidget>

#include "platform/forms/qt/tests/screenshot.h"
#include "shell/app/battery_views.h"
#include "shell/app/exit_views.h"
#include "shell/app/keyboard_view.h"
#include "shell/app/startup_views.h"
#include "shell/app/tests/qt_shell_fixture.h"
#include "shell/app/tests/text_fit.h"
#include "shell/startup/frm_exit.h"

using shelltest::CutTexts;
using shelltest::DemoDictionary;
using shelltest::WithText;

namespace {

constexpr const char* kLanguages[] = {"en", "fr"};

std::function<std::u16string(const std::u16string&)> DemoTranslate(LONG language) {
  auto translator = std::make_shared<norrik::forms::Translator>(ShellTranslator(DemoDictionary(), language));
  return [translator](const std::u16string& text) { return translator->Translate(text); };
}

QPushButton* Key(QWidget& keyboard, const QString& text) {
  QPushButton* key = WithText<QPushButton>(keyboard, text);
  EXPECT_NE(key, nullptr) << text.toStdString();
  return key;
}

}  // namespace

// Every layout the Keyboard setting offers draws its keys a finger wide on the 800 x 600
// screen, with Shift, the space bar, Backspace, OK and Cancel, in English and in French.
TEST(KeyboardView, EveryLayoutFitsTheScreenWithFingerSizedKeys) {
  const struct {
    LONG layout;
    const char16_t* firstLetters;  // the first letter row's beginning
  } layouts[] = {{0, u"qwerty"}, {1, u"azerty"}, {2, u"qwertz"}, {3, u"qwerty"}};
  for (LONG language : {0, 1}) {
    for (const auto& l : layouts) {
      const std::string name = "frmKeyboard-" + std::to_string(l.layout) + "-" + kLanguages[language];
      SCOPED_TRACE(name);
      KeyboardRequest request;
      request.layout = l.layout;
      request.title = language == 0 ? u"Password:" : u"Mot de passe :";
      OnScreenKeyboardDialog keyboard(request, DemoTranslate(language));
      keyboard.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&keyboard));
      EXPECT_LE(keyboard.width(), 800);
      EXPECT_LE(keyboard.height(), 600);
      int keys = 0;
      for (QPushButton* key : keyboard.findChildren<QPushButton*>()) {
        ++keys;
        EXPECT_GE(key->width(), 48) << key->text().toStdString();
        EXPECT_GE(key->height(), 48) << key->text().toStdString();
      }
      EXPECT_GE(keys, 10 + 26 + 5);
      for (char16_t c : std::u16string_view(l.firstLetters)) Key(keyboard, QString(QChar(c)));
      for (const char* special : {"Shift", "Space", "Backspace", "OK", "Cancel"})
        Key(keyboard, QString::fromStdU16String(DemoTranslate(language)(QString(special).toStdU16String())));
      EXPECT_EQ(CutTexts(keyboard), QStringList());
      EXPECT_TRUE(norrik::testing::SaveScreenshot(keyboard, name.c_str()));
    }
  }
}

// The keys type into the box: Shift gives one capital, the space bar a blank, Backspace takes
// the last character; OK answers the text, Cancel the text the keyboard was given. The mask
// hides what is typed.
TEST(KeyboardView, KeysTypeAndOkOrCancelDecide) {
  for (bool ok : {true, false}) {
    KeyboardRequest request;
    request.layout = 1;
    request.text = u"ab";
    request.mask = u"*";
    OnScreenKeyboardDialog keyboard(request, DemoTranslate(1));
    keyboard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&keyboard));
    auto* box = keyboard.findChild<QLineEdit*>();
    EXPECT_EQ(box->echoMode(), QLineEdit::Password);
    Key(keyboard, "Maj")->click();
    Key(keyboard, "Z")->click();
    Key(keyboard, "z")->click();
    Key(keyboard, "Espace")->click();
    Key(keyboard, "7")->click();
    Key(keyboard, "Effacer")->click();
    Key(keyboard, "Maj")->click();
    Key(keyboard, "\u00E9")->click();  // the shifted digit row's second key
    EXPECT_EQ(box->text(), QString::fromUtf16(u"abZz \u00E9"));
    QTest::keyClicks(box, "!");  // a real keyboard types into the same text
    Key(keyboard, ok ? "OK" : "Annuler")->click();
    EXPECT_EQ(keyboard.Text(), ok ? u"abZz \u00E9!" : u"ab");
  }
}

// The exit dialog and the temperature warning show their texts whole in English and French.
TEST(TextFit, TheExitDialogAndTheTemperatureWarningInEnglishAndFrench) {
  for (LONG language : {0, 1}) {
    SCOPED_TRACE(kLanguages[language]);
    shelltest::QtShell s;
    s.shell.DictionaryPath = DemoDictionary();
    s.shell.CurrentLanguage = language;
    CExitDialog exit(s.shell);
    ExitDialogView exitView(exit);
    exit.SetView(&exitView);
    exit.Form_Load();
    exitView.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&exitView));
    EXPECT_LE(exitView.width(), 800);
    EXPECT_EQ(CutTexts(exitView), QStringList());
    const char16_t* logout = language == 0 ? u"Logout and return to Startup screen"
                                           : u"Fermer la session et revenir \u00E0 l'\u00E9cran de d\u00E9marrage";
    EXPECT_NE(WithText<QRadioButton>(exitView, QString::fromUtf16(logout)), nullptr);
    EXPECT_TRUE(norrik::testing::SaveScreenshot(exitView, (std::string("frmExit-") + kLanguages[language]).c_str()));
    exit.SetView(nullptr);

    TempWarningView warning(DemoDictionary(), language);
    warning.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&warning));
    EXPECT_EQ(CutTexts(warning), QStringList());
    EXPECT_NE(WithText<QPushButton>(warning, language == 0 ? "Close" : "Fermer"), nullptr);
    EXPECT_TRUE(
        norrik::testing::SaveScreenshot(warning, (std::string("frmTempWarning-") + kLanguages[language]).c_str()));
  }
}

// The battery dialog in English and French: its fixed texts and its property list come from the
// dictionary, and show whole.
TEST(TextFit, TheBatteryDialogInEnglishAndFrench) {
  struct OneBattery : IBatterySource {
    bool ACLineIn() override { return false; }
    std::vector<BatteryInfo> Batteries() override { return {{0, true, 72, u"Lumetra", u"LB-4400", u"Li-Ion", 2}}; }
  };
  const char* const remaining[] = {"Remaining power for each battery:", "Charge restante de chaque batterie :"};
  const char* const closeText[] = {"Close", "Fermer"};
  const char16_t* const status[] = {u"Status", u"\u00C9tat"};
  const char16_t* const discharging[] = {u"Discharging", u"D\u00E9charge"};
  for (LONG language : {0, 1}) {
    SCOPED_TRACE(kLanguages[language]);
    CBatteryDialog dialog(DemoTranslate(language));
    dialog.Form_Load();
    dialog.oPowerManager = std::make_shared<OneBattery>();
    dialog.SetupDisplay();
    BatteryDialogView view(dialog, nullptr);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_NE(WithText<QLabel>(view, QString::fromUtf8(remaining[language])), nullptr);
    EXPECT_NE(WithText<QPushButton>(view, QString::fromUtf8(closeText[language])), nullptr);
    EXPECT_EQ(dialog.names[3], status[language]);
    EXPECT_EQ(dialog.values[3], discharging[language]);
    EXPECT_EQ(CutTexts(view), QStringList());
    EXPECT_TRUE(norrik::testing::SaveScreenshot(view, (std::string("frmBattery-") + kLanguages[language]).c_str()));
  }
}
