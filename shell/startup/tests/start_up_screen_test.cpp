/*
 * Drives the start-up screen from the program's entry to the main window. Main loads the screen
 * and arms its timer, and the tests call the timer handler by hand in place of the event loop.
 * That tick creates the model, starts Instrument Control and then either opens the main window or
 * stops at the login box. The prepare hook must be set before the tick, since it shapes the fake
 * model's state as the model is made. Results are read from the host's record, the screen's fields
 * and the model's list of calls.
 */
#include <gtest/gtest.h>

#include "platform/win32/named_mutex.h"
#include "shell/startup/tests/event_log_root.h"
#include "shell/startup/tests/fake_shell_host.h"

namespace {

// With this setting the first tick stops at the login box, and the main window shows only after a
// login is accepted.
void PasswordControl(Hullplan::FakeState& s) {
  s.settings[u"ApplyPasswordControl"] = LONG{1};
}

std::size_t Count(const std::vector<std::string>& calls, const std::string& member) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), member));
}

}  // namespace

TEST(StartUpScreen, WithoutPasswordControlTheMainWindowOpensAtTheFirstTick) {
  EventLogRoot root(false);
  ShellFixture f;
  ASSERT_TRUE(f.shell.Main(u"Wrenchbay6"));
  EXPECT_TRUE(f.host.Saw("hidewindows shown"));
  // Taken before the tick, because host.splash is empty once the screen has unloaded, while the
  // checks below still read the bar and the login box.
  CSplash* splash = f.host.splash.get();
  ASSERT_NE(splash, nullptr);
  EXPECT_TRUE(splash->tmrStartEnabled);
  EXPECT_FALSE(splash->loginBoxVisible);
  splash->tmrStart_Timer();

  EXPECT_FALSE(splash->loginBoxVisible);
  EXPECT_TRUE(f.host.Saw("hidewindows unloaded"));
  EXPECT_TRUE(f.host.Saw("main.Show"));
  EXPECT_TRUE(f.host.Saw("splash unloaded"));
  EXPECT_FALSE(f.host.Saw("main.BringToFront"));  // no start-up applications asked for
  EXPECT_EQ(splash->bar.Value(), 10);               // full before the main window shows
  EXPECT_EQ(f.host.main->status,
            (std::vector<std::string>{"Opening Instrument Control...", ""}));
  EXPECT_TRUE(f.host.main->quitEnabled);
  EXPECT_EQ(Count(f.Model()->State().calls, "Login"), 0u);
  // A second tick on the same load starts nothing.
  splash->tmrStart_Timer();
  EXPECT_EQ(f.models.size(), 1u);
}

// The failure is tried without and with password control, since the tick ends differently in the
// two cases. In both, the message must be the last status of the main window, even while the login
// box is still waiting.
TEST(StartUpScreen, InstrumentControlFailingIsShownAndTheShellRunsOn) {
  EventLogRoot root(false);
  for (auto prepare : {std::function<void(Hullplan::FakeState&)>(
                           [](Hullplan::FakeState& s) { s.failures["StartInstrumentControl"] = E_FAIL; }),
                       std::function<void(Hullplan::FakeState&)>([](Hullplan::FakeState& s) {
                         PasswordControl(s);
                         s.failures["StartInstrumentControl"] = E_FAIL;
                       })}) {
    ShellFixture f;
    f.prepare = prepare;
    ASSERT_TRUE(f.shell.Main(u"Wrenchbay6"));
    f.host.splash->tmrStart_Timer();
    EXPECT_EQ(f.host.main->status.back(), "Error while trying to launch Instrument Control!");
    EXPECT_FALSE(f.host.Saw("end 1"));
  }
}

TEST(StartUpScreen, LoginBoxRefusesAcceptsAndLetsGuestsIn) {
  EventLogRoot root(false);
  const struct {
    const char* name;
    int button;        // -1: Enter in the box
    const char16_t* typed;
    bool accepted;
    LONG level;
  } cases[] = {
      {"wrong password", 1, u"nope", false, 0},
      {"administrator", 1, u"root", true, 2},
      {"standard", -1, u"user", true, 1},
      {"guest", 0, u"", true, 0},
      {"enter on empty", -1, u"", true, 0},
  };
  for (const auto& c : cases) {
    ShellFixture f;
    f.prepare = [](Hullplan::FakeState& s) {
      PasswordControl(s);
      // Starting at -1 makes a guest login visible: level 0 in the checks below can then only come
      // from the login, not from a level that was there before.
      s.userLevel = -1;
    };
    ASSERT_TRUE(f.shell.Main(u"Wrenchbay6"));
    CSplash* splash = f.host.splash.get();
    splash->tmrStart_Timer();
    ASSERT_TRUE(splash->loginBoxVisible) << c.name;
    EXPECT_FALSE(splash->lblStartingUpVisible);
    EXPECT_FALSE(splash->pbLoginEnabled[1]);
    // Instrument Control is asked for before the login.
    EXPECT_EQ(f.host.main->status.back(), "") << c.name;
    auto config = f.Model()->Config();
    // The passwords are set after the tick and before the login, so the login has to be judged by
    // the values present at that moment.
    config->put_AdministratorPassword(u"root");
    config->put_StandardPassword(u"user");

    splash->txtID_Change(c.typed);
    // Button 1 confirms a typed password and is enabled only while the box holds text. Button 0,
    // the guest's way in, needs none.
    EXPECT_EQ(splash->pbLoginEnabled[1], !std::u16string(c.typed).empty());
    // 13 is the carriage return that the Enter key sends. With text in the box it acts like button
    // 1, and on an empty box it lets the user in as a guest.
    if (c.button < 0)
      splash->txtID_KeyPress(13);
    else
      splash->pbLogin_Click(c.button);

    // Each way out of the box asks the model exactly once, the refused one and the guest's
    // included.
    EXPECT_EQ(Count(f.Model()->State().calls, "Login"), 1u) << c.name;
    if (c.accepted) {
      EXPECT_TRUE(f.host.Saw("main.Show")) << c.name;
      EXPECT_TRUE(f.host.Saw("main.BringToFront")) << c.name;
      EXPECT_TRUE(f.host.Saw("splash unloaded")) << c.name;
      EXPECT_EQ(config->UserLevel(), c.level) << c.name;
      EXPECT_EQ(splash->bar.Value(), 10) << c.name;
    } else {
      // A refusal leaves the box open for another try: the text is cleared, which disables button
      // 1 again, and the main window stays hidden.
      EXPECT_TRUE(f.host.Saw("beep"));
      EXPECT_EQ(splash->txtID, u"");
      EXPECT_FALSE(splash->pbLoginEnabled[1]);
      EXPECT_FALSE(f.host.Saw("main.Show"));
      EXPECT_TRUE(splash->loginBoxVisible);
    }
  }
}

TEST(StartUpScreen, PasswordBoxAlwaysUsesTheKeyboardWithItsMaskAndTitle) {
  EventLogRoot root(false);
  ShellFixture f;
  f.prepare = [](Hullplan::FakeState& s) {
    PasswordControl(s);
    // The setting turns the on-screen keyboard off, yet a click in the password box must still
    // open it, as the forced call of GetValueFromAlpha does.
    s.settings[u"UseOnScreenKeyboard"] = LONG{0};
    s.settings[u"Keyboard"] = LONG{24};
  };
  ASSERT_TRUE(f.shell.Main(u""));
  f.host.splash->tmrStart_Timer();
  f.host.keyboardAnswer = u"typed";
  f.host.splash->txtID_Click();
  ASSERT_EQ(f.host.keyboardRequests.size(), 1u);
  const KeyboardRequest& r = f.host.keyboardRequests[0];
  EXPECT_EQ(r.layout, 24);  // the whole number, not its first digit
  EXPECT_EQ(r.mask, u"*");
  EXPECT_EQ(r.title, u"Password:");
  EXPECT_EQ(f.host.splash->txtID, u"typed");
  // Text that comes from the keyboard must enable the button just as typed text does.
  EXPECT_TRUE(f.host.splash->pbLoginEnabled[1]);
}

TEST(StartUpScreen, AFailingModelEndsTheProgramNamingTheStep) {
  EventLogRoot root(false);
  ShellFixture f;
  // The model is created without trouble and fails at its first use for settings, so the dialog
  // names that later step and not the creation of the model.
  f.prepare = [](Hullplan::FakeState& s) { s.failures["Config"] = E_OUTOFMEMORY; };
  ASSERT_TRUE(f.shell.Main(u""));
  EXPECT_THROW(f.host.splash->tmrStart_Timer(), ProgramEnded);
  EXPECT_TRUE(f.host.Saw("errortrap Config failed | Hullplan Set - Hullplan"));
  EXPECT_TRUE(f.host.Saw("taskbar shown"));
}

namespace {
// Languages count from 0 in file order: English 0, French 1, German 2 and the second French 3.
// Locale 1036 therefore matches both 1 and 3, and German is the one entry whose code page support
// is 0.
constexpr char kDictionary[] = R"(<Dictionary>
  <Language><Name>English</Name><Locale>1033</Locale><CodePageSupport>1</CodePageSupport></Language>
  <Language><Name>French</Name><Locale>1036</Locale><CodePageSupport>1</CodePageSupport></Language>
  <Language><Name>German</Name><Locale>1031</Locale><CodePageSupport>0</CodePageSupport></Language>
  <Language><Name>French (again)</Name><Locale>1036</Locale><CodePageSupport>1</CodePageSupport></Language>
  <Entry><Text>Starting up...</Text><Text>Démarrage...</Text></Entry>
</Dictionary>)";
}  // namespace

TEST(StartUpScreen, InitLanguageTakesTheLastSupportedMatchOrTheDefault) {
  EventLogRoot root(false);
  root.Write("drive_c/W/dict.xml", kDictionary);
  // Both elements are left open, so the file exists but cannot be parsed. Unlike an absent
  // dictionary, which falls back to English, this ends the program.
  root.Write("drive_c/W/bad.xml", "<Dictionary>\n<Entry>\n");
  const struct {
    LONG locale;
    const char16_t* file;
    LONG language;
  } cases[] = {
      {1036, u"C:\\W\\dict.xml", 3},  // the last match wins
      {1031, u"C:\\W\\dict.xml", 0},  // code page does not support it
      {1033, u"C:\\W\\dict.xml", 0},  // the first language is never chosen by the loop
      {1041, u"C:\\W\\dict.xml", 0},
      {1036, u"C:\\W\\none.xml", 0},  // no dictionary: English alone
  };
  for (const auto& c : cases) {
    ShellFixture f;
    f.prepare = [&](Hullplan::FakeState& s) {
      s.settings[u"Locale"] = c.locale;
      s.settings[u"DictionaryFile"] = std::u16string(c.file);
    };
    ASSERT_TRUE(f.shell.Main(u""));
    CSplash& splash = *f.host.splash;
    // Startup is called directly, without the timer handler around it, so the language is checked
    // right after the step that picks it.
    f.shell.Startup(splash);
    EXPECT_EQ(f.shell.CurrentLanguage, c.language) << c.locale;
    EXPECT_EQ(f.shell.DictionaryPath, c.file);
    EXPECT_EQ(splash.IvTranslator1.Language(), c.language);
  }

  ShellFixture bad;
  bad.prepare = [](Hullplan::FakeState& s) { s.settings[u"DictionaryFile"] = std::u16string(u"C:\\W\\bad.xml"); };
  ASSERT_TRUE(bad.shell.Main(u""));
  EXPECT_THROW(bad.shell.Startup(*bad.host.splash), ProgramEnded);
  bool named = false;
  for (const auto& r : bad.host.record)
    named |= r.find("errortrap The dictionary C:\\W\\bad.xml is malformed at line") == 0 &&
             r.find("| Dictionary initialisation - Dictionary") != std::string::npos;
  EXPECT_TRUE(named);
}

TEST(StartUpScreen, ASecondShellAndTheDeskManagerEachStopTheStart) {
  EventLogRoot root(false);
  {
    // The first shell must stay alive while the second tries, because it holds the shell mutex.
    // Both go at the end of the block, which frees the mutex for the shells below.
    ShellFixture first;
    ASSERT_TRUE(first.shell.Main(u""));
    ShellFixture second;
    EXPECT_FALSE(second.shell.Main(u""));
    EXPECT_EQ(second.host.record, std::vector<std::string>{});  // silently: no window at all
  }
  // Creating the mutex under this name is enough to make the shell believe that the manager is
  // running.
  HANDLE tarvo = CreateMutexW(nullptr, TRUE, u"PellionTarvoManager");
  ShellFixture blocked;
  EXPECT_FALSE(blocked.shell.Main(u""));
  EXPECT_TRUE(blocked.host.Saw(
      "exclamation Tarvo Manager is actually running.\nYou are not allowed to start Wrenchbay "
      "while Tarvo Manager is running."));
  EXPECT_FALSE(blocked.host.Saw("splash loaded"));
  // The refusal comes after the shell took its own mutex, so it has to give that up or every later
  // start would be turned away as a second shell.
  EXPECT_EQ(blocked.shell.g_hShellMutex, nullptr);
  ReleaseMutex(tarvo);
  CloseHandle(tarvo);
  // The blocked shell gave its own mutex back.
  ShellFixture after;
  EXPECT_TRUE(after.shell.Main(u""));
}

TEST(StartUpScreen, AModelThatCannotBeCreatedEndsTheProgramNamingStartupsStep) {
  EventLogRoot root(false);
  ShellFixture f;
  // The hook throws while the model is being made, so no model exists yet and the error carries
  // the name of Startup's own step.
  f.prepare = [](Hullplan::FakeState&) { Hullplan::RaiseError(E_OUTOFMEMORY, u"no model"); };
  ASSERT_TRUE(f.shell.Main(u""));
  EXPECT_THROW(f.host.splash->tmrStart_Timer(), ProgramEnded);
  EXPECT_TRUE(f.host.Saw("errortrap no model | Startup - Hullplan at 20"));
}
