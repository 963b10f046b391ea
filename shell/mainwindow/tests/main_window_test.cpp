// The main window's frame without a view toolkit: side tabs from the stored list, theme, keys,
// the window's place, the exit roads that return, the status text and translation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <limits>

#include "shell/mainwindow/frm_main.h"
#include "shell/startup/tests/event_log_root.h"
#include "shell/startup/tests/fake_shell_host.h"

namespace {

// The fake host with the window under test as its main window.
struct MainHost : FakeShellHost {
  IMainWindow* window = nullptr;
  IMainWindow* MainWindow() override { return window; }
  IMainWindow& LoadMainWindow() override { return *window; }
  void UnloadMainWindow() override {
    record.push_back("main unloaded");
    window = nullptr;
  }
};

struct RecordingView : IMainView {
  std::vector<std::string> calls;
  WindowPlacement placement{100, 50, 900, 700, 0};
  std::pair<int, int> screen{1024, 768};
  void StateChanged() override {}
  void Show() override {}
  void BringToFront() override {}
  void EnterWhatsThisMode() override { calls.push_back("whats this"); }
  WindowPlacement Placement() override { return placement; }
  std::pair<int, int> ScreenSize() override { return screen; }
};

struct RecordingStarter : Hullplan::IProgramStarter {
  std::vector<Hullplan::ProgramCall> calls;
  bool Start(const Hullplan::ProgramCall& call, std::u16string*) override {
    calls.push_back(call);
    return true;
  }
};

struct Progress : IProgressForm {
  FlatProgressBar bar;
  FlatProgressBar& pbarStartup() override { return bar; }
  void ProgressChanged() override {}
};

struct MainFixture {
  EventLogRoot root;
  MainHost host;
  std::shared_ptr<Hullplan::FakeModel> model = std::make_shared<Hullplan::FakeModel>();
  CShell shell{host, [this] { return model; }};
  std::unique_ptr<CMainWindow> main;
  RecordingView view;
  RecordingStarter starter;
  Progress progress;

  explicit MainFixture(std::function<void(Hullplan::FakeState&)> prepare = {}) {
    host.shell = &shell;
    if (prepare) prepare(model->State());
    main = std::make_unique<CMainWindow>(shell);
    host.window = main.get();
    main->SetView(&view);
    main->SetProgramStarter(&starter);
    main->put_HullplanObj(model);
    main->m_oShellConfig = model->Config();
    main->m_oShellPlatform = model->Platform();
    shell.g_oProperties = std::make_shared<CProperties>();
  }
  Hullplan::FakeState& State() { return model->State(); }
  void Display() { main->DisplayMainForm(progress); }
  std::vector<int> VisibleTabs() const {
    std::vector<int> tabs;
    for (int i = 0; i < CMainWindow::kTabs; ++i)
      if (main->ectSideTab[static_cast<std::size_t>(i)].Visible) tabs.push_back(i);
    return tabs;
  }
};

bool Logged(const EventLogRoot& root, const std::string& text) {
  for (const std::string& entry : root.Entries())
    if (entry.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(MainWindow, SideTabsFollowTheStoredListOneBelowTheOther) {
  struct Case {
    const char16_t* list;
    std::vector<int> shown;
    int selected;  // -1: none
    bool modulePage;
    bool logged;
  } cases[] = {
      {u"0,2,5", {0, 2, 5}, 0, true, false},
      {u"5, 3,x,1,99,-2", {1, 3, 5}, 1, false, true},  // garbage entries are left out, logged
      {u"4", {}, -1, true, false},                      // the pages stay as loaded
      {u"", {}, -1, true, true},                        // nothing to show from: logged
      {u"x,y", {}, -1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(norrik::Utf16ToUtf8(c.list));
    MainFixture f([&](Hullplan::FakeState& s) { s.settings[u"VisibleTabs"] = std::u16string(c.list); });
    f.Display();
    EXPECT_EQ(f.VisibleTabs(), c.shown);
    for (int i = 0; i < CMainWindow::kTabs; ++i)
      EXPECT_EQ(f.main->ectSideTab[static_cast<std::size_t>(i)].Selected, i == c.selected) << i;
    EXPECT_EQ(f.main->pageVisible[CMainWindow::kModulesTab], c.modulePage);
    EXPECT_EQ(Logged(f.root, "in SetupTabs"), c.logged);
  }
  // The shown tabs close up: tab 2 stands where tab 1 would, tab 5 one pitch below it.
  MainFixture f([](Hullplan::FakeState& s) { s.settings[u"VisibleTabs"] = std::u16string(u"0,2,5"); });
  f.Display();
  EXPECT_EQ(f.main->ectSideTab[0].Top, 645);
  EXPECT_EQ(f.main->ectSideTab[2].Top, 645 + 1140);
  EXPECT_EQ(f.main->ectSideTab[5].Top, 645 + 2 * 1140);
}

TEST(MainWindow, ATabShowsItsPageAndHeaderAndTheSelectedTabIsWhite) {
  MainFixture f;
  f.Display();
  f.main->SideTab_Click(CMainWindow::kOfflineTab);
  EXPECT_EQ(f.main->HorzHeader1.Caption, u"Work on Results (Offline)");
  EXPECT_EQ(f.main->pageVisible, (std::array<bool, 6>{false, false, true, false, false, false}));
  for (int i = 0; i < CMainWindow::kTabs; ++i)
    EXPECT_EQ(f.main->ectSideTab[static_cast<std::size_t>(i)].TabColor,
              i == 2 ? norrik::forms::vbWhite : f.main->picSideButtonsBackColor);
  f.main->SideTab_Click(CMainWindow::kMonitorsTab);  // no page of its own
  EXPECT_EQ(f.main->pageVisible, (std::array<bool, 6>{}));
}

// A theme outside 0 to 6 (a hand-edited setting) leaves colour and logo as they were.
TEST(MainWindow, ThemesColourThePanelAndAnUnknownThemeKeepsThem) {
  MainFixture f([](Hullplan::FakeState& s) { s.settings[u"ThemeColor"] = LONG{4}; });
  f.Display();
  EXPECT_EQ(f.main->picSideButtonsBackColor, norrik::forms::RGBColor(209, 147, 90));
  EXPECT_EQ(f.main->BackColor, f.main->picSideButtonsBackColor);
  EXPECT_EQ(f.main->imgLogo, 10004);
  EXPECT_EQ(f.main->VertTabFrame1.ColorScheme, 4);
  f.main->SetMotifColors(9);
  EXPECT_EQ(f.main->picSideButtonsBackColor, norrik::forms::RGBColor(209, 147, 90));
  EXPECT_EQ(f.main->imgLogo, 10004);
  EXPECT_EQ(f.main->HorzHeader1.ColorIndex(), 4);
}

TEST(MainWindow, OnlyExactModifiersStartTheSwitcherOrWhatsThisHelp) {
  struct Case {
    int key, shift;
    bool switcher, help;
  } cases[] = {
      {114, 4, true, false}, {114, 5, false, false}, {114, 0, false, false},
      {112, 1, false, true}, {112, 3, false, false}, {112, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key) + "/" + std::to_string(c.shift));
    MainFixture f([](Hullplan::FakeState& s) { s.settings[u"AppSwitcherFolder"] = std::u16string(u"C:\\Tools"); });
    const std::string program = f.root.Write("drive_c/Tools/Taskdial.exe", "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);
    EXPECT_EQ(f.main->Form_KeyDown(c.key, c.shift), c.switcher || c.help);
    ASSERT_EQ(f.starter.calls.size(), c.switcher ? 1u : 0u);
    if (c.switcher) {
      // By its absolute path, with no argument: nothing of the setting reaches a shell.
      EXPECT_EQ(f.starter.calls[0].program, program);
      EXPECT_TRUE(f.starter.calls[0].arguments.empty());
    }
    EXPECT_EQ(f.view.calls, c.help ? std::vector<std::string>{"whats this"} : std::vector<std::string>{});
  }
  // A switcher that is not there starts nothing and stops nothing.
  MainFixture f;
  EXPECT_TRUE(f.main->Form_KeyDown(114, 4));
  EXPECT_TRUE(f.starter.calls.empty());
}

TEST(MainWindow, ThePcWindowTakesItsStoredPlaceBackOnTheScreen) {
  constexpr LONG kMax = std::numeric_limits<LONG>::max(), kMin = std::numeric_limits<LONG>::min();
  struct Case {
    LONG left, top, width, height, state;
    norrik::forms::ControlPlace place;  // twips
    LONG shownState;
    std::pair<int, int> screen{1024, 768};
  } cases[] = {
      {1500, 750, 15000, 10500, 1, {1500, 750, 15000, 10500}, 0},           // minimised opens normal
      {1500, 750, 15000, 10500, 2, {1500, 750, 15000, 10500}, 2},           // maximised stays
      {90000, 60000, 15000, 10500, 0, {1024 * 15 - 15000, 768 * 15 - 10500, 15000, 10500}, 0},
      {-40000, 300, 12000, 9000, 0, {0, 300, 12000, 9000}, 0},              // wholly left of it
      {300, 300, 1500, 1500, 0, {300, 300, 12000, 9000}, 0},                // raised to 800 x 600
      // Sizes beyond the screen are cut to it; a place on it is kept.
      {15, 15, kMax, kMax, 0, {15, 15, 1024 * 15, 768 * 15}, 0},
      {0, 0, 1500000, 1500000, 0, {0, 0, 1024 * 15, 768 * 15}, 0},
      {kMax - 10, kMax - 10, kMax, kMax, 0, {0, 0, 1024 * 15, 768 * 15}, 0},
      {kMin, kMin, kMax, kMax, 0, {0, 0, 1024 * 15, 768 * 15}, 0},
      {kMin, 300, 15000, 10500, 0, {0, 300, 15000, 10500}, 0},
      {kMax, kMax, 15000, 10500, 0, {1024 * 15 - 15000, 768 * 15 - 10500, 15000, 10500}, 0},
      {-15, -15, kMin, -9000, 0, {-15, -15, 12000, 9000}, 0},              // no size: the least
      // A screen below the least size: the window keeps its least.
      {kMax, kMax, kMax, kMax, 0, {0, 0, 12000, 9000}, 0, {640, 480}},
      {300, 300, 1500000, 1500000, 0, {300, 300, 1920 * 15, 1080 * 15}, 0, {1920, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.top) + " " + std::to_string(c.width) + "x" +
                 std::to_string(c.height));
    MainFixture f([&](Hullplan::FakeState& s) {
      s.instrumentMode = false;
      s.settings[u"WindowLeft"] = c.left;
      s.settings[u"WindowTop"] = c.top;
      s.settings[u"WindowWidth"] = c.width;
      s.settings[u"WindowHeight"] = c.height;
      s.settings[u"WindowState"] = c.state;
    });
    f.view.screen = c.screen;
    f.Display();
    EXPECT_FALSE(f.main->instrumentGeometry);
    EXPECT_EQ(f.main->windowPlace.Left, c.place.Left);
    EXPECT_EQ(f.main->windowPlace.Top, c.place.Top);
    EXPECT_EQ(f.main->windowPlace.Width, c.place.Width);
    EXPECT_EQ(f.main->windowPlace.Height, c.place.Height);
    EXPECT_EQ(f.main->windowState, c.shownState);
  }
  // Leaving keeps the normal place in twips and the state.
  MainFixture f([](Hullplan::FakeState& s) { s.instrumentMode = false; });
  f.Display();
  f.view.placement = {20, 30, 1000, 700, 2};
  f.main->SaveWindowPlacement();
  EXPECT_EQ(std::get<LONG>(f.State().settings[u"WindowState"]), 2);
  EXPECT_EQ(std::get<LONG>(f.State().settings[u"WindowLeft"]), 300);
  EXPECT_EQ(std::get<LONG>(f.State().settings[u"WindowTop"]), 450);
  EXPECT_EQ(std::get<LONG>(f.State().settings[u"WindowWidth"]), 15000);
  EXPECT_EQ(std::get<LONG>(f.State().settings[u"WindowHeight"]), 10500);
}

TEST(MainWindow, TheInstrumentWindowIsFullScreenWithoutTitleBar) {
  MainFixture f;
  f.Display();
  EXPECT_TRUE(f.main->instrumentGeometry);
  EXPECT_FALSE(f.main->frame.Style & WS_CAPTION);
  EXPECT_NE(std::find(f.host.record.begin(), f.host.record.end(), "taskbar hidden"), f.host.record.end());
  // The layout at 800 x 600: the frame beside the side panel, above the status bar.
  EXPECT_EQ(f.main->picMainFrame.Left, 75);
  EXPECT_EQ(f.main->picMainFrame.Width, 800 * 15 - 2490 - 75);
  EXPECT_EQ(f.main->picMainFrame.Height, 600 * 15 - 150 - 420);
  EXPECT_EQ(f.main->cmdQuit.Top, f.main->picSideButtons.Height - 1005 - 75);
}

// An exit that returns leaves the window no longer being left: a refused exit to the desktop
// makes it usable again; turning the unit off keeps it covered until the model tells otherwise.
TEST(MainWindow, AnExitThatReturnsClearsTheClosingMark) {
  {
    MainFixture f([](Hullplan::FakeState& s) {
      s.instrumentMode = false;
      s.canExit = false;
    });
    f.Display();
    f.main->cmdQuit_Click();
    EXPECT_FALSE(f.main->m_bClosing);
    EXPECT_TRUE(f.main->quitEnabled);
    EXPECT_FALSE(f.main->picHideoutVisible);
    EXPECT_TRUE(f.main->Form_QueryUnload(false) == false);  // the close box asks again
  }
  {
    MainFixture f;
    f.Display();
    f.host.onExitDialog = [](CExitDialog& dialog) { dialog.CloseChoice = 2; };
    f.main->cmdQuit_Click();
    const auto& calls = f.State().calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "TurnOffUnit"), calls.end());
    EXPECT_FALSE(f.main->m_bClosing);
    EXPECT_FALSE(f.main->quitEnabled);
    EXPECT_TRUE(f.main->picHideoutVisible);
  }
}

// The status text given while no main window is loaded is kept, never building one, and shows
// once the window is filled.
TEST(MainWindow, AStatusTextWithoutWindowWaitsForIt) {
  MainFixture f;
  f.host.window = nullptr;
  f.shell.DisplayStatusbarMessage(u"Please wait...");
  EXPECT_EQ(f.host.main, nullptr);
  f.host.window = f.main.get();
  f.Display();
  EXPECT_EQ(f.main->NorrikStatusBar1.StatusText, u"Please wait...");
  f.shell.DisplayStatusbarMessage(u"");
  EXPECT_EQ(f.main->NorrikStatusBar1.StatusText, u"Ready");
}

TEST(MainWindow, ATranslationResetsTheUsageModeAndTheHeader) {
  MainFixture f;
  f.Display();
  f.main->SideTab_Click(CMainWindow::kUtilitiesTab);
  f.main->OnPlatformUsageModeChanged(*f.model, 0, 2);
  EXPECT_NE(f.main->NorrikStatusBar1.UsageModeText, u"Local");
  f.main->HorzHeader1.Caption.clear();
  f.main->OnAfterTranslate();
  EXPECT_EQ(f.main->NorrikStatusBar1.UsageModeText, u"Local");
  EXPECT_EQ(f.main->NorrikStatusBar1.StatusText, u"Ready");
  EXPECT_EQ(f.main->HorzHeader1.Caption, u"Utilities");
  EXPECT_EQ(f.main->ectSideTab[2].Caption, u"Work on Results\r(Offline)");
  EXPECT_FALSE(CMainWindow::OnRestrictProperty(u"frmMain", u"Caption"));
  EXPECT_TRUE(CMainWindow::OnRestrictProperty(u"frmMain", u"Tag"));
}

// A translated caption that happens to be an English text of the dictionary too is not
// translated again, in the header or on the tabs.
TEST(MainWindow, TheHeaderTranslatesTheEnglishCaptionOnce) {
  const char16_t* kFrench = u"Outils";
  MainFixture f;
  const std::string dictionary = f.root.Write(
      "Wrenchbay6.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dictionary>"
      "<Language><Name>English</Name><Locale>1033</Locale><CodePageSupport>1</CodePageSupport></Language>"
      "<Language><Name>French</Name><Locale>1036</Locale><CodePageSupport>1</CodePageSupport></Language>"
      "<Entry><Text>Utilities</Text><Text>Outils</Text></Entry>"
      "<Entry><Text>Outils</Text><Text>Bo\xC3\xAEte \xC3\xA0 outils</Text></Entry>"
      "<Entry><Text>Work on Results</Text><Text>R\xC3\xA9sultats</Text></Entry>"
      "<Entry><Text>R\xC3\xA9sultats</Text><Text>Mauvais</Text></Entry>"
      "</Dictionary>");
  f.shell.DictionaryPath = norrik::Utf8ToUtf16(dictionary);
  f.shell.CurrentLanguage = 1;  // French
  f.Display();
  f.main->SideTab_Click(CMainWindow::kUtilitiesTab);
  EXPECT_EQ(f.main->ectSideTab[CMainWindow::kUtilitiesTab].Caption, kFrench);
  EXPECT_EQ(f.main->HorzHeader1.Caption, kFrench);
  f.main->SideTab_Click(CMainWindow::kOfflineTab);
  EXPECT_EQ(f.main->HorzHeader1.Caption, u"R\u00E9sultats (Offline)");
  f.main->OnAfterTranslate();
  EXPECT_EQ(f.main->HorzHeader1.Caption, u"R\u00E9sultats (Offline)");
}

// The battery part names the power line with the battery dialog's word for it, in the language
// shown, and follows a language chosen later, both ways; on batteries it shows the charge only.
TEST(MainWindow, TheBatteryPartNamesThePowerLineInTheLanguageShown) {
  const struct {
    LONG start, chosen;  // languages: 0 English, 1 French
    bool acLine;
    const char16_t *before, *after;
  } cases[] = {
      {1, 0, true, u"72 % Secteur", u"72 % AC Line"},
      {0, 1, true, u"72 % AC Line", u"72 % Secteur"},
      {1, 0, false, u"72 %", u"72 %"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(norrik::Utf16ToUtf8(c.before) + " then " + norrik::Utf16ToUtf8(c.after));
    MainFixture f([&](Hullplan::FakeState& s) {
      s.power = std::make_unique<Hullplan::FakePowerSpec>();
      s.power->capacities = {72};
      s.power->acLineIn = c.acLine;
    });
    f.shell.DictionaryPath = norrik::Utf8ToUtf16(f.root.Write(
        "Wrenchbay6.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dictionary>"
        "<Language><Name>English</Name><Locale>1033</Locale><CodePageSupport>1</CodePageSupport></Language>"
        "<Language><Name>French</Name><Locale>1036</Locale><CodePageSupport>1</CodePageSupport></Language>"
        "<Entry><Text>AC Line</Text><Text>Secteur</Text></Entry></Dictionary>"));
    f.shell.CurrentLanguage = c.start;
    f.main->m_oPower = f.model->Platform()->PowerManager();
    f.Display();
    f.main->SetBatteryInfo();  // as the binding does once the window has its power manager
    EXPECT_TRUE(f.main->NorrikStatusBar1.BatteryVisible);
    EXPECT_EQ(f.main->NorrikStatusBar1.BatteryText, c.before);
    // As Apply in the settings does: the shell's language first, then the window's.
    f.shell.CurrentLanguage = c.chosen;
    f.main->IvTranslator1.SetLanguage(c.chosen);
    EXPECT_EQ(f.main->NorrikStatusBar1.BatteryText, c.after);
  }
}

// The start-up applications start once the window is filled, online ones on their module; one
// the catalogue no longer holds is logged and the others still start.
TEST(MainWindow, StartupApplicationsStartInListOrder) {
  MainFixture f([](Hullplan::FakeState& s) {
    s.Plug({1, 2, 2200, u"Meter", u"U1S2", u"", {}, {{u"Power Meter", u"C:\\Apps\\pm.exe", u"/fast", true, {}}}});
    s.catalogue->families = {{u"Lightwave Suite", {{u"Report Editor", u"C:\\Apps\\report.exe", u"", true, {}}}}};
    s.catalogue->integrated = {{u"Link Certification", u"C:\\Apps\\cert.exe", u"", true, {}}};
    s.lists->online = {{2200, u"U1S2", u"", u"Power Meter", u""}, {2200, u"U1S9", u"", u"Power Meter", u""}};
    s.lists->offline = {{u"Report Editor", u"Lightwave Suite", u""}};
    s.lists->integrated = {{u"Link Certification", u""}};
  });
  f.main->m_lSelectedUnit = 1;  // the meter's unit, as the start-up binds it
  std::vector<std::string> programs;
  for (const char* name : {"pm.exe", "report.exe", "cert.exe"}) {
    programs.push_back(f.root.Write(std::string("drive_c/Apps/") + name, "#!/bin/sh\n"));
    ::chmod(programs.back().c_str(), 0755);
  }
  f.Display();
  EXPECT_TRUE(f.shell.g_bStartupAppsLaunched);
  ASSERT_EQ(f.starter.calls.size(), 3u);
  EXPECT_EQ(f.starter.calls[0], (Hullplan::ProgramCall{programs[0], {"/fast", "/Module=U1S2"}}));
  EXPECT_EQ(f.starter.calls[1].program, programs[1]);
  EXPECT_EQ(f.starter.calls[2].program, programs[2]);
  EXPECT_TRUE(Logged(f.root, "Power Meter is not in the catalogue"));  // its module has gone

  MainFixture none;
  none.Display();
  EXPECT_FALSE(none.shell.g_bStartupAppsLaunched);
  EXPECT_TRUE(none.starter.calls.empty());
}

// A start-up integrated application gets the modules kept for it, as the module-selection
// dialog's Start would pass them: those that are free now, in the order chosen; with none of
// them free it starts without them and the event log says so; with keeping off it gets none.
TEST(MainWindow, AStartupIntegratedApplicationGetsItsKeptModulesThatAreFree) {
  struct Case {
    const char* name;
    bool keep;
    LONG firstInUse, secondInUse;
    std::vector<std::u16string> kept;  // locations, in the order chosen
    std::vector<std::string> arguments;
    bool told;
  };
  const Case cases[] = {
      {"both free", true, 0, 0, {u"Unit1.Slot5", u"Unit1.Slot4"}, {"/certify", "/Module=Unit1.Slot5", "/Module=Unit1.Slot4"}, false},
      {"one in use", true, 1, 0, {u"Unit1.Slot5", u"Unit1.Slot4"}, {"/certify", "/Module=Unit1.Slot4"}, false},
      {"none free", true, 1, 1, {u"Unit1.Slot5", u"Unit1.Slot4"}, {"/certify"}, true},
      {"keeping off", false, 0, 0, {u"Unit1.Slot5", u"Unit1.Slot4"}, {"/certify"}, false},
      {"kept without a location", true, 0, 0, {u""}, {"/certify", "/Module=Unit1.Slot4", "/Module=Unit1.Slot5"}, false},
      {"kept where nothing is plugged", true, 0, 0, {u"Unit1.Slot6"}, {"/certify"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainFixture f([&](Hullplan::FakeState& s) {
      // Two modules of one identifier, told apart by their locations only.
      s.Plug({1, 4, 16897, u"Reflectometer", u"Unit1.Slot4", u"", {}, {}}).state2 = c.secondInUse;
      s.Plug({1, 5, 16897, u"Reflectometer", u"Unit1.Slot5", u"", {}, {}}).state2 = c.firstInUse;
      s.catalogue->integrated = {{u"Link Certification", u"C:\\Apps\\cert.exe", u"/certify", true, {}}};
      s.lists->integrated = {{u"Link Certification", u""}};
      s.settings[u"KeepModuleSelection"] = LONG{c.keep ? 1 : 0};
      auto kept = Hullplan::NewModuleSelection();
      for (const std::u16string& location : c.kept) kept->Add(u"Reflectometer", location, 16897, u"");
      s.moduleSelections = Hullplan::NewModuleSelectionStore();
      s.moduleSelections->Add(u"Link Certification", kept, u"");
    });
    f.main->m_lSelectedUnit = 1;  // the modules' unit, as the start-up binds it
    const std::string program = f.root.Write("drive_c/Apps/cert.exe", "#!/bin/sh\n");
    ::chmod(program.c_str(), 0755);
    f.Display();
    ASSERT_EQ(f.starter.calls.size(), 1u);
    EXPECT_EQ(f.starter.calls[0], (Hullplan::ProgramCall{program, c.arguments}));
    EXPECT_EQ(Logged(f.root, "None of the modules kept for the start-up application Link Certification is free"),
              c.told);
  }
}

// An exit to the desktop the hardware refuses tells the user why, on a PC (where Exit asks
// nothing) and on the instrument (through the exit dialog), and leaves the window usable.
TEST(MainWindow, ARefusedExitToTheDesktopSaysWhy) {
  for (bool instrument : {false, true}) {
    SCOPED_TRACE(instrument ? "instrument" : "PC");
    MainFixture f([&](Hullplan::FakeState& s) {
      s.canExit = false;
      s.instrumentMode = instrument;
    });
    f.Display();
    f.host.onExitDialog = [](CExitDialog& dialog) {
      dialog.CancelClose = false;
      dialog.CloseChoice = 1;
    };
    f.host.record.clear();
    f.main->cmdQuit_Click();
    const auto& r = f.host.record;
    EXPECT_NE(std::find(r.begin(), r.end(), "exclamation The exit to the desktop is locked."), r.end());
    EXPECT_TRUE(f.main->quitEnabled);
    EXPECT_FALSE(f.main->picHideoutVisible);
  }
}

// Exit and the model's sleep request close the help window first; the sleep request disables
// and covers the window before the shell goes idle.
TEST(MainWindow, ExitAndSleepCloseTheHelpWindowAndSleepDisablesTheWindow) {
  {
    MainFixture f([](Hullplan::FakeState& s) { s.canExit = false; });
    f.Display();
    f.host.onExitDialog = [&](CExitDialog& dialog) {
      EXPECT_TRUE(f.main->picHideoutVisible);
      dialog.CancelClose = true;
    };
    f.host.record.clear();
    f.main->cmdQuit_Click();
    ASSERT_FALSE(f.host.record.empty());
    EXPECT_EQ(f.host.record.front(), "help closed");
  }
  MainFixture f;
  f.root.Write("drive_c/hiberfil.sys", "");
  f.Display();
  f.host.record.clear();
  CMainWindow* main = f.main.get();
  main->OnBeforeSleep(*f.model);
  EXPECT_EQ(f.host.record.front(), "help closed");
  EXPECT_FALSE(main->windowEnabled);
  EXPECT_EQ(f.host.window, nullptr);  // idle: the window was unloaded
  EXPECT_NE(std::find(f.host.record.begin(), f.host.record.end(), "sleep loaded"), f.host.record.end());
}
