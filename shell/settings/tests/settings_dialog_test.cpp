// The settings dialogs' presenters without a display: the date-time editor, loading (the enable
// matrix), Apply (its order, the clock, what it leaves alone), the language and keyboard lists,
// help, the factory reset and its confirmation.
#include <gtest/gtest.h>

#include "shell/settings/frm_confirm_restart.h"
#include "shell/settings/tests/settings_fixture.h"

using Hullplan::LocalTime;
using Hullplan::SettingValue;

namespace {

// Joins the editor's texts as year/month/day hour:minute. Only minutes are padded to two digits,
// so 2 minutes past midnight on 1 April 2001 reads "2001/4/1 0:02".
std::string Fields(const CDateTimeEditor& e) {
  return norrik::Utf16ToUtf8(e.DateText(0) + u"/" + e.DateText(1) + u"/" + e.DateText(2) + u" " +
                             e.HourText() + u":" + e.MinuteText());
}

}  // namespace

TEST(DateTimeEditor, ButtonsStepWrapAndKeepTheDayInItsMonth) {
  struct Case {
    bool instrument;
    LocalTime start;
    std::function<bool(CDateTimeEditor&)> press;
    std::string fields;
    // Compared twice: with what the press returns and with the editor's Changed state, which have
    // to agree.
    bool changed;
  };
  auto up = [](int i) { return [i](CDateTimeEditor& e) { return e.DateUp(i); }; };
  auto down = [](int i) { return [i](CDateTimeEditor& e) { return e.DateDown(i); }; };
  // Years stop at a limit, 2099 on the instrument but not on a PC, while months, days, hours and
  // minutes wrap without carrying: January steps down to December of the same year, and 23:00 less
  // a minute is 23:59. A month step shortens the day where needed: 31 March becomes 28 February in
  // 2001 and 29 in the leap year 2000. Down at 1901 keeps the year but counts as a change; up at
  // the instrument's 2099 does not.
  const Case cases[] = {
      {true, {1902, 5, 5, 1, 2}, down(0), "1901/5/5 1:02", true},
      {true, {1901, 5, 5, 1, 2}, down(0), "1901/5/5 1:02", true},
      {true, {2099, 5, 5, 1, 2}, up(0), "2099/5/5 1:02", false},
      {false, {2099, 5, 5, 1, 2}, up(0), "2100/5/5 1:02", true},
      {true, {2001, 3, 31, 1, 2}, down(1), "2001/2/28 1:02", true},
      {true, {2000, 3, 31, 1, 2}, down(1), "2000/2/29 1:02", true},
      {true, {2001, 1, 5, 1, 2}, down(1), "2001/12/5 1:02", true},
      {true, {2001, 4, 30, 1, 2}, up(2), "2001/4/1 1:02", true},
      {true, {2001, 4, 1, 1, 2}, down(2), "2001/4/30 1:02", true},
      {true, {2001, 4, 1, 23, 2}, [](CDateTimeEditor& e) { e.StepHour(1); return true; }, "2001/4/1 0:02", true},
      {true, {2001, 4, 1, 23, 0}, [](CDateTimeEditor& e) { e.StepMinute(-1); return true; }, "2001/4/1 23:59", true},
  };
  for (const Case& c : cases) {
    CDateTimeEditor e(c.instrument);
    e.Load(c.start);
    EXPECT_EQ(c.press(e), c.changed);
    EXPECT_EQ(Fields(e), c.fields);
    EXPECT_EQ(e.Changed(), c.changed);
  }
  // From 1902 one step down reaches 1901, the lowest year, which disables the down button; one
  // step up enables it again.
  CDateTimeEditor e(true);
  e.Load({1902, 1, 1, 0, 0});
  e.DateDown(0);
  EXPECT_FALSE(e.YearDownEnabled());
  e.DateUp(0);
  EXPECT_TRUE(e.YearDownEnabled());
}

TEST(SettingsDialog, HourAndMinuteButtonsStopTheClockDateButtonsDoNot) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  CSettingsDialog& d = s.Open();
  EXPECT_TRUE(d.Timer1Enabled);
  EXPECT_FALSE(d.pbApply.Enabled);
  // Steps the month. Apply becomes possible, but the timer goes on, so the displayed time still
  // follows the clock.
  d.pbDateUp_Click(1);
  EXPECT_TRUE(d.Timer1Enabled);
  EXPECT_TRUE(d.pbApply.Enabled);
  d.pbMinPlus_Click();
  EXPECT_FALSE(d.Timer1Enabled);
  s.State().clock = {2026, 12, 17, 9, 41, 0};
  d.Timer1_Timer();  // stopped: the fields keep what the user set
  // The fixture's clock starts at 12:34, so one press gives 35. A tick that still copied the clock
  // would show 41.
  EXPECT_EQ(norrik::Utf16ToUtf8(d.dateTime.MinuteText()), "35");
}

TEST(SettingsDialog, VisibleSettingsMonitorAndAudioDecideWhatIsEnabled) {
  struct Case {
    std::u16string tabs;
    bool adjustable;
    LONG controls;
    bool audio;
    bool brightness, contrast, reset, volume;
  };
  // With a display that is not adjustable, entries 0 and 1 of the tab list decide brightness and
  // contrast. With an adjustable one the controls value decides instead: 0 enables both, 1
  // brightness only, and 5 or -1 neither. Entry 10 enables the factory reset and the audio flag
  // alone the volume. Blanks and the unreadable "x" in the last list do not disturb the other
  // entries.
  const Case cases[] = {
      {u"0,1,10", false, 0, true, true, true, true, true},
      {u"0,1", true, 1, true, true, false, false, true},
      {u"", true, 5, false, false, false, false, false},
      {u"", true, 0, true, true, true, false, true},
      {u"0,1,10", true, -1, true, false, false, true, true},
      {u"1, x, 10", false, 0, true, false, true, true, true},
  };
  for (const Case& c : cases) {
    SettingsFixture s;
    ASSERT_TRUE(s.registered);
    // These values must be in place before Open, since the enabled states are worked out while
    // loading.
    s.State().settings[u"VisibleSettingsTabs"] = c.tabs;
    s.State().display = {c.adjustable, c.controls, 70, 40};
    s.State().audioAvailable = c.audio;
    CSettingsDialog& d = s.Open();
    SCOPED_TRACE(norrik::Utf16ToUtf8(c.tabs) + " controls " + std::to_string(c.controls));
    EXPECT_EQ(d.GliderBC[0].Enabled, c.brightness);
    EXPECT_EQ(d.GliderBC[1].Enabled, c.contrast);
    // A disabled glider stays at 0 instead of showing the monitor's 70 or 40; the volume glider
    // does the same with its 50.
    EXPECT_EQ(d.GliderBC[0].Value(), c.brightness ? 70 : 0);
    EXPECT_EQ(d.GliderBC[1].Value(), c.contrast ? 40 : 0);
    EXPECT_EQ(d.pbDefault.Enabled, c.reset);
    EXPECT_EQ(d.GliderVol.Enabled, c.volume);
    EXPECT_EQ(d.GliderVol.Value(), c.volume ? 50 : 0);
  }
}

TEST(SettingsDialog, GlidersActAtOnceWithoutEnablingApply) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  CSettingsDialog& d = s.Open();
  d.GliderBC[0].Move(80);  // moving: nothing yet
  EXPECT_EQ(s.State().display.brightness, 50);
  d.GliderBC[0].Release();
  EXPECT_EQ(s.State().display.brightness, 80);
  // Unlike brightness, the volume follows each move without waiting for the release, and a beep
  // lets the user hear the new level.
  d.GliderVol.Move(30);
  EXPECT_EQ(s.State().volume, 30);
  EXPECT_TRUE(s.f.host.Saw("beep"));
  EXPECT_FALSE(d.pbApply.Enabled);
}

TEST(SettingsDialog, ApplyRunsEveryStepInOrderWhenOneFails) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  CSettingsDialog& d = s.Open();
  // Choosing another color gives the first step something to write, so that the failure set below
  // is met.
  d.udlColors.SetListIndex(3);
  s.State().failures["put_ThemeColor"] = E_FAIL;
  s.State().calls.clear();
  d.pbApply_Click();
  EXPECT_TRUE(s.Logged("Error in ApplyMonitorChanges"));
  EXPECT_TRUE(s.Logged("put_ThemeColor failed"));
  // Gives the position of the member's first call, or -1 if it was never called.
  auto at = [&](const std::string& member) {
    auto it = std::find(s.State().calls.begin(), s.State().calls.end(), member);
    return it == s.State().calls.end() ? -1 : static_cast<int>(it - s.State().calls.begin());
  };
  // The comparisons form a chain through all steps after the failing one. A step that did not run
  // gives -1 and fails the comparison in which it stands on the right.
  EXPECT_LT(at("put_ThemeColor"), at("put_Keyboard"));
  EXPECT_LT(at("put_Keyboard"), at("put_Locale"));
  EXPECT_LT(at("put_Locale"), at("put_BootupMode"));
  EXPECT_LT(at("put_BootupMode"), at("SaveStartupIntegratedApps"));
  EXPECT_LT(at("SaveStartupIntegratedApps"), at("SaveStartupOnlineApps"));
  // The work after the steps is done in spite of the failure: the main window's help path is
  // renewed, Close is available, Apply is disabled and the clock display runs.
  EXPECT_EQ(s.main.helpPaths, 1);
  EXPECT_TRUE(d.pbClose.Enabled);
  EXPECT_FALSE(d.pbApply.Enabled);
  EXPECT_TRUE(d.Timer1Enabled);
}

TEST(SettingsDialog, ApplySetsTheClockOnlyAfterADateOrTimeChange) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  CSettingsDialog& d = s.Open();
  // A color alone makes Apply possible but must not set the clock, which would otherwise put the
  // system time back to the displayed minute.
  d.udlColors.SetListIndex(2);
  d.pbApply_Click();
  EXPECT_TRUE(s.State().clockSets.empty());
  EXPECT_EQ(std::get<LONG>(s.State().settings[u"ThemeColor"]), 2);
  // The main window is handed the new color during Apply, so it changes without a restart.
  EXPECT_EQ(s.main.motif, std::vector<LONG>{2});

  d.pbHourPlus_Click();  // 12:34 -> 13:34, seconds to zero
  d.pbApply_Click();
  ASSERT_EQ(s.State().clockSets.size(), 1u);
  const LocalTime t = s.State().clockSets[0];
  EXPECT_EQ(std::vector<LONG>({t.year, t.month, t.day, t.hour, t.minute, t.second}),
            std::vector<LONG>({2026, 12, 17, 13, 34, 0}));
  d.pbApply_Click();
  // The first Apply used up the time change, so a second one with nothing new leaves the clock
  // alone.
  EXPECT_EQ(s.State().clockSets.size(), 1u);

  // A clock that refuses the new time is logged under its own step's name, and the error does not
  // leave pbApply_Click.
  s.State().failures["SetLocalTime"] = E_INVALIDARG;
  d.pbDateUp_Click(2);
  d.pbApply_Click();
  EXPECT_TRUE(s.Logged("Error in ApplyTimeDateChanges"));
}

TEST(SettingsDialog, HiddenBoxesAndOutOfRangeValuesStayAsStored) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  // The stored values lie outside what the controls can show: the box knows 0 and 1, and the color
  // list has no entry 9. They have to be set before Open to be met by the load.
  s.State().settings[u"FrontButtonsEnabled"] = LONG{2};
  s.State().settings[u"LedsEnabled"] = LONG{0};
  s.State().settings[u"ThemeColor"] = LONG{9};
  CSettingsDialog& d = s.Open();
  EXPECT_EQ(d.chkButtonsLights[0].Value(), 0);  // 2 shows as off
  // No row is selected, which is how Apply can tell that there is no color to write.
  EXPECT_EQ(d.udlColors.ListIndex(), -1);
  EXPECT_TRUE(s.Logged("The stored theme color 9 is not in the list in frmSettings"));
  d.pbApply_Click();
  EXPECT_EQ(std::get<LONG>(s.State().settings[u"FrontButtonsEnabled"]), 2);
  EXPECT_EQ(std::get<LONG>(s.State().settings[u"ThemeColor"]), 9);
  // The sum is 0 only if none of the three was written. Writing back what the boxes show would
  // turn the stored 2 into 0.
  EXPECT_EQ(s.CallCount("put_FrontButtonsEnabled") + s.CallCount("put_LedsEnabled") +
                s.CallCount("put_TouchscreenBeep"),
            0);
  d.chkButtonsLights[1].SetValue(norrik::forms::vbChecked);
  d.pbApply_Click();
  // The box shows a real change now, so its setting is written.
  EXPECT_EQ(std::get<LONG>(s.State().settings[u"LedsEnabled"]), 1);
}

TEST(SettingsDialog, KeyboardListAndItsStoredPosition) {
  {
    SettingsFixture s;
    ASSERT_TRUE(s.registered);
    // The "end" entry is not offered as a keyboard, so three entries make a list of two, and the
    // stored 1 selects the second.
    s.State().keyboardLayouts = {u"0-A", u"1-B", u"end"};
    s.State().settings[u"Keyboard"] = LONG{1};
    CSettingsDialog& d = s.Open();
    EXPECT_EQ(d.udlLanguage[1].ListCount(), 2);
    EXPECT_EQ(d.udlLanguage[1].ListIndex(), 1);
  }
  {
    SettingsFixture s;
    ASSERT_TRUE(s.registered);
    // A negative position selects nothing, but the list is still filled with the fixture's three
    // keyboards.
    s.State().settings[u"Keyboard"] = LONG{-1};
    CSettingsDialog& d = s.Open();
    EXPECT_EQ(d.udlLanguage[1].ListIndex(), -1);
    EXPECT_EQ(d.udlLanguage[1].ListCount(), 3);
    int errors = 0;
    // Adds 1 for each matching line, so that a second log entry for the same problem would be
    // noticed too.
    for (const std::string& e : s.Log()) errors += e.find("Type mismatch in BuildLanguageLists in frmSettings") != std::string::npos;
    EXPECT_EQ(errors, 1);
    d.pbApply_Click();  // nothing chosen: the stored value stays
    EXPECT_EQ(std::get<LONG>(s.State().settings[u"Keyboard"]), -1);
  }
  {
    SettingsFixture s;
    ASSERT_TRUE(s.registered);
    s.State().settings[u"Keyboard"] = LONG{7};  // past the list
    CSettingsDialog& d = s.Open();
    // The list has three rows, 0 to 2, so position 7 selects nothing and is logged with its
    // number.
    EXPECT_EQ(d.udlLanguage[1].ListIndex(), -1);
    EXPECT_TRUE(s.Logged("The keyboard 7 is not in the list in BuildLanguageLists in frmSettings"));
    d.udlLanguage[1].SetListIndex(2);
    d.pbApply_Click();
    // What is stored is the position in the list, so choosing the third row replaces the 7 with 2.
    EXPECT_EQ(std::get<LONG>(s.State().settings[u"Keyboard"]), 2);
  }
}

TEST(SettingsDialog, LanguagesTheCodePageCannotShowAreLeftOutAndApplyMapsBack) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  // The entry marked with "!" is the one the code page cannot show. The translator counts it all
  // the same: English 0, Greek 1, French 2, German 3, with German current. The texts below follow
  // the same order, with Greek's left empty.
  s.UseDictionary({"English:1033", "Greek:1032!", "French:1036", "German:1031"}, 3,
                  "<Entry><Text>Modules</Text><Text></Text><Text>Modules FR</Text><Text>Module</Text></Entry>");
  // The main window speaks the applied language at once, on the instrument and on a PC.
  norrik::forms::Translator mainWindow;
  mainWindow.Dict().Load(u"C:\\W\\dict.xml");
  s.main.mainDictionary = &mainWindow;
  // Both rounds share one fixture, so the main window's language is set back at the start of each
  // and the shell's at the end.
  for (SettingsProfile profile : {SettingsProfile::Instrument, SettingsProfile::PC}) {
    SCOPED_TRACE(profile == SettingsProfile::PC ? "PC" : "instrument");
    mainWindow.SetLanguage(3);
    CSettingsDialog& d = s.Open(profile);
    ASSERT_EQ(d.udlLanguage[0].ListCount(), 3);
    EXPECT_EQ(norrik::Utf16ToUtf8(d.udlLanguage[0].List(0)), "English");
    EXPECT_EQ(norrik::Utf16ToUtf8(d.udlLanguage[0].List(1)), "French");
    EXPECT_EQ(d.udlLanguage[0].ListIndex(), 2);  // German, translator index 3
    // Row 1 is French because Greek is missing from the list. Apply must turn the row back into
    // translator index 2; taking the row number itself would choose Greek.
    d.udlLanguage[0].SetListIndex(1);
    s.State().calls.clear();
    d.pbApply_Click();
    if (profile == SettingsProfile::PC) {  // nothing of the keyboard, the boxes or the start-up interface
      for (const char* member : {"put_Keyboard", "put_UseOnScreenKeyboard", "put_TouchscreenBeep", "put_BootupMode"})
        EXPECT_EQ(s.CallCount(member), 0) << member;
    }
    EXPECT_EQ(s.f.shell.CurrentLanguage, 2);
    EXPECT_EQ(std::get<LONG>(s.State().settings[u"Locale"]), 1036);
    EXPECT_EQ(norrik::Utf16ToUtf8(d.IvTranslator1.Translate(u"Modules")), "Modules FR");
    // The main window's own translator has moved from 3 to 2 during Apply, without being loaded
    // again.
    EXPECT_EQ(mainWindow.Language(), 2);
    s.f.shell.CurrentLanguage = 3;
  }
  EXPECT_EQ(s.main.helpPaths, 1);  // the PC leaves the help path as it was
}

// The dictionary's first language is offered like any other, once even where the dictionary
// repeats it, so a user who chose French can get back to English; Apply maps the choice back.
TEST(SettingsDialog, TheFirstLanguageIsOfferedOnceAndCanBeChosenBack) {
  struct Case {
    const char* name;
    std::vector<std::string> languages;
    LONG english;  // the translator's index Apply chooses for "English"
  };
  // Where English stands at 0 and 1, the list shows it once and its row leads to the later index
  // 1.
  const Case cases[] = {{"English once, first", {"English:1033", "French:1036"}, 0},
                        {"English repeated", {"English:1033", "English:1033", "French:1036"}, 1}};
  for (const Case& c : cases) {
    for (SettingsProfile profile : {SettingsProfile::Instrument, SettingsProfile::PC}) {
      SCOPED_TRACE(std::string(c.name) + (profile == SettingsProfile::PC ? ", PC" : ", instrument"));
      SettingsFixture s;
      ASSERT_TRUE(s.registered);
      // French is last in both dictionaries: index 1 in the first, index 2 in the second. In the
      // list it is row 1 either way.
      const LONG french = static_cast<LONG>(c.languages.size()) - 1;
      s.UseDictionary(c.languages, french);
      CSettingsDialog& d = s.Open(profile);
      ASSERT_EQ(d.udlLanguage[0].ListCount(), 2);
      EXPECT_EQ(norrik::Utf16ToUtf8(d.udlLanguage[0].List(0)), "English");
      EXPECT_EQ(d.udlLanguage[0].ListIndex(), 1);
      d.udlLanguage[0].SetListIndex(0);
      d.pbApply_Click();
      EXPECT_EQ(s.f.shell.CurrentLanguage, c.english);
      // The locale comes from the dictionary entry, so both English entries store the same 1033.
      EXPECT_EQ(std::get<LONG>(s.State().settings[u"Locale"]), 1033);
    }
  }
}

// A factory reset gives the language back too: the locale's language is searched from the
// dictionary's first one, and the reload (on a PC too) starts from it, so that the Apply the
// reset ends with stores it rather than the language the user had. A PC keeps the on-screen
// keyboard off.
TEST(SettingsDialog, FactoryResetGivesBackTheFirstLanguageAndKeepsAPcsKeyboardOff) {
  for (SettingsProfile profile : {SettingsProfile::Instrument, SettingsProfile::PC}) {
    const bool pc = profile == SettingsProfile::PC;
    SCOPED_TRACE(pc ? "PC" : "instrument");
    SettingsFixture s;
    ASSERT_TRUE(s.registered);
    // The user's state before the reset: French as locale and language, and the on-screen keyboard
    // off.
    s.State().settings[u"Locale"] = LONG{1036};
    s.State().settings[u"UseOnScreenKeyboard"] = LONG{0};
    s.UseDictionary({"English:1033", "French:1036"}, 1);
    CSettingsDialog& d = s.Open(profile);
    ASSERT_EQ(d.udlLanguage[0].ListIndex(), 1);
    // Answers the confirmation with yes; without it the reset would end before touching anything.
    s.host.restartAnswer = true;
    d.pbDefault_Click();
    EXPECT_EQ(s.f.shell.CurrentLanguage, 0);
    EXPECT_EQ(std::get<LONG>(s.State().settings[u"Locale"]), 1033);
    EXPECT_EQ(d.udlLanguage[0].ListIndex(), 0);
    EXPECT_EQ(d.IvTranslator1.Language(), 0);
    // The instrument gets the factory value 1 over the stored 0, while on a PC the value is 0
    // after the reset.
    EXPECT_EQ(std::get<LONG>(s.State().settings[u"UseOnScreenKeyboard"]), pc ? 0 : 1);
  }
}

TEST(SettingsDialog, HelpByButtonAlwaysByF1OnlyWithAHelpFile) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  CSettingsDialog& d = s.Open();
  d.SSTab1.SetTab(2);
  d.Form_KeyDown(112, 0);
  EXPECT_TRUE(s.host.record.size() == 1u);  // just the load
  d.pbHelp_Click();
  // The record joins the help file and the topic with a blank. No file is set, so two blanks stand
  // before the topic: the button asks for help regardless.
  EXPECT_EQ(s.host.record.back(), "help  10006070");
  s.f.shell.g_sHelpFile = u"C:\\H\\W_1033.chm";
  d.Form_KeyDown(112, 1);  // with Shift: nothing
  d.Form_KeyDown(112, 0);
  EXPECT_EQ(s.host.record.back(), "help C:\\H\\W_1033.chm 10006070");
  // The load, the button and the plain F1 make three entries, so neither F1 without a help file
  // nor F1 with Shift added one.
  EXPECT_EQ(s.host.record.size(), 3u);
  // Escape hides the dialog.
  d.Form_KeyPress(27);
  EXPECT_FALSE(d.Visible);
}

TEST(ConfirmRestart, ApplyAnswersTrueCancelAndTheCloseBoxFalse) {
  int hidden = 0;
  CConfirmRestart apply(u"", 0), cancel(u"", 0), box(u"", 0);
  // Each way of closing must report through Hidden exactly once, which the count of 3 checks for
  // the three dialogs together.
  for (CConfirmRestart* c : {&apply, &cancel, &box}) c->Hidden = [&] { ++hidden; };
  apply.pbRestart_Click();
  cancel.pbCancel_Click();
  // The close box comes in through the unload query instead of a button, and leaves the answer at
  // false.
  box.Form_QueryUnload();
  EXPECT_TRUE(apply.Restart());
  EXPECT_FALSE(cancel.Restart());
  EXPECT_FALSE(box.Restart());
  EXPECT_EQ(hidden, 3);
}

TEST(SettingsDialog, FactoryResetAsksFirstThenRestoresAndWritesBack) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  s.State().settings[u"ThemeColor"] = LONG{4};
  s.State().settings[u"BootupMode"] = LONG{1};
  s.State().settings[u"Locale"] = LONG{1036};
  // English is listed twice, so the reset has to settle on index 1, the later of the two, coming
  // from French at 2.
  s.UseDictionary({"English:1033", "English:1033", "French:1036"}, 2);
  CSettingsDialog& d = s.Open();
  s.State().calls.clear();
  d.pbDefault_Click();  // Cancel
  EXPECT_EQ(s.host.record.back(), "confirm");
  EXPECT_EQ(s.CallCount("RestoreToFactorySettings"), 0);
  // A refused confirmation must come before any use of the model: not even a read is recorded.
  EXPECT_TRUE(s.State().calls.empty());
  EXPECT_TRUE(d.pbDefault.Enabled);

  s.host.restartAnswer = true;
  // Makes a time change pending. The empty clock record below shows that the Apply ending the
  // reset did not carry it out.
  d.pbHourPlus_Click();  // an unapplied change is dropped with the reload
  d.pbDefault_Click();
  EXPECT_EQ(s.CallCount("RestoreToFactorySettings"), 1);
  EXPECT_EQ(d.udlColors.ListIndex(), 0);
  EXPECT_EQ(d.optShellStart.Selected(), 0);
  EXPECT_EQ(std::get<LONG>(s.State().settings[u"ThemeColor"]), 0);
  // The start-up lists are saved once, by the Apply at the end, so the reset does not run it
  // twice.
  EXPECT_EQ(s.CallCount("SaveStartupOnlineApps"), 1);
  EXPECT_TRUE(s.State().clockSets.empty());
  EXPECT_FALSE(d.pbApply.Enabled);  // although the language changed back on the way
  EXPECT_EQ(s.f.shell.CurrentLanguage, 1);
  EXPECT_EQ(std::get<LONG>(s.State().settings[u"Locale"]), 1033);
  EXPECT_TRUE(d.pbDefault.Enabled);
  EXPECT_TRUE(s.Logged("Display Update Done"));
}
