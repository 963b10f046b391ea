/*
 * Checks which buttons the launch pads offer, what a click on them starts, and what the user and
 * the event log are told when a launch is refused or fails. A fake model supplies the lists,
 * rights and failures and records application launches, while a recording host keeps window calls
 * in order and holds the starter that records programs. Tests build a list, click by position and
 * compare the recordings. The online list is checked with a launcher of its own, and the error
 * number arithmetic stands alone at the end.
 */
#include "shell/mainwindow/launch_pads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "platform/hullplan/hullplan.h"
#include "shell/mainwindow/tests/recording_hosts.h"
#include "testing/environment.h"

namespace {

using Hullplan::ProgramCall;

std::u16string Same(const std::u16string& text) { return text; }

class LaunchPadsTest : public ::testing::Test {
 protected:
  // Runs after all members are built, so the programs appear after the pads are constructed but
  // before a test builds a list. The names carry no ".exe", though the commands below do.
  LaunchPadsTest() {
    for (const char* program : {"control", "defrag", "connect", "icconfig"}) {
      const std::string path = root.Write(std::string("bin/") + program, "#!/bin/sh\n");
      ::chmod(path.c_str(), 0755);
    }
    // Keyed by utility number, which is not the number in the button key: command 4 belongs to B6,
    // 8 to B9 and 12 to B14. Utility 9 has an empty command and 14 names a program that is not
    // written above, for the refusal cases.
    model.commands = {{4, u"defrag.exe /all"}, {8, u"connect.exe \"a b\" $HOME;id"}, {9, u""},
                      {12, u"icconfig.exe /config"}, {14, u"missing.exe"}};
  }
  // Takes a tab index from 0, whereas the launch methods count tabs and buttons from 1.
  std::vector<std::u16string> Keys(int tab = 0) {
    std::vector<std::u16string> keys;
    for (const PadButton& b : pads.utilities[tab].buttons) keys.push_back(b.key);
    return keys;
  }
  // Gives the position from 1, as LaunchUtilityApp takes it, or 0 when the tab has no such button.
  int IndexOf(const std::u16string& key) {
    for (std::size_t i = 0; i < pads.utilities[0].buttons.size(); ++i)
      if (pads.utilities[0].buttons[i].key == key) return static_cast<int>(i + 1);
    return 0;
  }
  std::string Bin(const char* name) { return root.path() + "/bin/" + name; }

  EventLogRoot root;
  // The member order matters: this needs the root's path, the model needs the host's starter, and
  // the pads need both model and host.
  norrik::testing::ScopedEnvironment binEnv{"NORRIK_BIN", (root.path() + "/bin").c_str()};
  RecordingLaunchHost host;
  FakeLaunchModel model{host.starter};
  CLaunchPads pads{model, host, Same};
};

TEST_F(LaunchPadsTest, UtilitiesFollowAccessLevelSetupRightAndFailedQueries) {
  struct Case {
    LONG access, level;
    bool mayRunSetup;
    const char* failing;
    bool settings, passwords;
  };
  // Access 2 is needed for either button. Settings then also depends on the level: 2 and 7
  // suffice, 1 needs the setup right, and 0 is refused even with it. A failed query counts as no
  // right: without the user level only the settings go, without the access both do.
  const Case cases[] = {
      {2, 2, false, "", true, true},   {2, 1, false, "", false, true},  {2, 1, true, "", true, true},
      {2, 0, true, "", false, true},   {2, 7, false, "", true, true},   {1, 2, true, "", false, false},  {0, 2, true, "", false, false},
      {2, 2, true, "UserLevel", false, true}, {2, 2, true, "ConfigurationAccess", false, false},
  };
  for (const Case& c : cases) {
    model.access = c.access;
    model.level = c.level;
    model.mayRunSetup = c.mayRunSetup;
    // The pads and the model are reused by all cases, so an earlier case's failure must be taken
    // out first.
    model.failures.clear();
    if (*c.failing) model.failures[c.failing] = E_FAIL;
    pads.BuildUtilitiesList();
    const auto keys = Keys();
    const bool settings = std::find(keys.begin(), keys.end(), u"B1") != keys.end();
    const bool passwords = std::find(keys.begin(), keys.end(), u"B2") != keys.end();
    EXPECT_EQ(settings, c.settings) << c.access << "/" << c.level << "/" << c.mayRunSetup << "/" << c.failing;
    EXPECT_EQ(passwords, c.passwords) << c.access << "/" << c.level << "/" << c.mayRunSetup << "/" << c.failing;
  }
}

TEST_F(LaunchPadsTest, UtilitiesComeOnceInTheTablesOrderWithoutControlPanelOrTools) {
  // Repeated, unordered and out-of-range numbers together: nine entries leave four buttons.
  // Utility 14 is named first, yet its button B16 comes last, because the table sets the order.
  model.visible = {14, 7, 7, 2, 0, 99, -1, 10, 3};
  pads.BuildUtilitiesList();
  ASSERT_EQ(pads.utilities.size(), 1u);  // no utility application: no "Tools" tab
  EXPECT_EQ(pads.utilities[0].caption, u"System");
  EXPECT_EQ(Keys(), (std::vector<std::u16string>{u"B1", u"B3", u"B5", u"B16"}));
  EXPECT_EQ(pads.utilities[0].buttons[1].appName, u"UTIL6008");
  EXPECT_EQ(pads.utilities[0].buttons[1].helpContextId, 10006140);

  model.failures["VisibleUtilities"] = E_FAIL;
  model.utilityApps = {{u"Off", false}, {u"Scope Tool", true}};
  pads.BuildUtilitiesList();
  // A failed query empties the "System" tab but does not remove it, so "Tools" remains the second
  // tab.
  EXPECT_TRUE(pads.utilities[0].buttons.empty());
  ASSERT_EQ(pads.utilities.size(), 2u);
  EXPECT_EQ(pads.utilities[1].key, u"UTILAPPS");
  ASSERT_EQ(pads.utilities[1].buttons.size(), 1u);
  // The key is the application's place in the whole list, with the unavailable one counted. The
  // first button of the tab therefore launches utility 2.
  EXPECT_EQ(pads.utilities[1].buttons[0].key, u"2");
  pads.LaunchUtilityApp(2, 1);
  EXPECT_EQ(model.launches, (std::vector<std::string>{"utility:2"}));
}

TEST_F(LaunchPadsTest, CommandUtilitiesStartArgumentVectorsAndRefusalsAreLogged) {
  pads.BuildUtilitiesList();
  pads.LaunchUtilityApp(1, IndexOf(u"B3"));   // Printers
  pads.LaunchUtilityApp(1, IndexOf(u"B6"));   // Disk Defragmenter, a launcher
  // The quotes group "a b" into one argument and are dropped; "$HOME;id" arrives unexpanded
  // because no shell reads the command.
  pads.LaunchUtilityApp(1, IndexOf(u"B9"));   // Connect: metacharacters arrive literally
  pads.LaunchUtilityApp(1, IndexOf(u"B14"));  // no window: the launcher with one empty argument
  EXPECT_EQ(host.starter.calls,
            (std::vector<ProgramCall>{{Bin("control"), {"PRINTERS"}},
                                      {Bin("defrag"), {"/all"}},
                                      {Bin("connect"), {"a b", "$HOME;id"}},
                                      {Bin("icconfig"), {"/config", ""}}}));

  // Only the host's calls are cleared. The starter keeps its four, so the unchanged count below
  // proves that neither click started a program.
  host.calls.clear();
  pads.LaunchUtilityApp(1, IndexOf(u"B10"));  // an empty command
  pads.LaunchUtilityApp(1, IndexOf(u"B16"));  // a program that is not there
  EXPECT_EQ(host.starter.calls.size(), 4u);
  EXPECT_TRUE(LogHas(root, " in LaunchUtilityApp"));
  EXPECT_TRUE(LogHas(root, "Source: Hullplan"));
  // With position 0, rfind can match only at the start of the call. These refusals go to the log
  // without an error text in the status bar.
  for (const std::string& call : host.calls) EXPECT_EQ(call.rfind("status:An error", 0), std::string::npos);
}

TEST_F(LaunchPadsTest, AnOpenWindowIsBroughtForwardInsteadOfASecondStart) {
  pads.BuildUtilitiesList();
  // The window is found by its title, and finding it replaces the start.
  host.windows = {kIcConfigurationTitle};
  pads.LaunchUtilityApp(1, IndexOf(u"B14"));
  EXPECT_TRUE(host.starter.calls.empty());
  EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "forward:Instrument Control Configuration Utility"),
            host.calls.end());
  pads.LaunchUtilityApp(1, IndexOf(u"B1"));
  pads.LaunchUtilityApp(1, IndexOf(u"B2"));
  // The same button B1 opens a different settings dialog once the model is no longer an
  // instrument.
  model.instrument = false;
  pads.LaunchUtilityApp(1, IndexOf(u"B1"));
  pads.LaunchUtilityApp(1, IndexOf(u"B5"));
  std::vector<std::string> dialogs;
  for (const std::string& c : host.calls)
    if (c.rfind("frm", 0) == 0) dialogs.push_back(c);
  EXPECT_EQ(dialogs, (std::vector<std::string>{"frmSettings", "frmPassword", "frmPCSettings"}));
  EXPECT_EQ(model.launches, (std::vector<std::string>{"explorer"}));
}

TEST_F(LaunchPadsTest, PadsLaunchByIdentityPastUnavailableApplications) {
  model.integratedApps = {{u"Unavailable", false}, {u"Analyzer", true}, {u"Sweeper", true}};
  // Position 3 in the whole list, Sweeper, is the application with module requirements; its button
  // is the second, since the unavailable one gets none.
  model.specsAt = 3;
  pads.BuildIntegratedAppsList(u"Integrated Applications");
  ASSERT_EQ(pads.integrated[0].buttons.size(), 2u);
  pads.LaunchIntegratedApp(1);
  EXPECT_EQ(model.launches, (std::vector<std::string>{"integrated:2"}));
  EXPECT_EQ(host.calls.back(), "normal");

  // With module requirements: through the dialog; Cancel starts nothing and leaves "Ready".
  host.cancelSelection = true;
  host.calls.clear();
  pads.LaunchIntegratedApp(2);
  EXPECT_EQ(model.launches.size(), 1u);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"busy", "status:Launching Sweeper...", "select:3", "status:",
                                                  "normal"}));
  // A click while the dialog is up is ignored.
  host.cancelSelection = false;
  // Clicks the first button from inside the selection dialog. Were it not ignored, a second
  // "integrated:2" would stand before "integrated:3".
  host.onSelect = [&] { pads.LaunchIntegratedApp(1); };
  pads.LaunchIntegratedApp(2);
  EXPECT_EQ(model.launches, (std::vector<std::string>{"integrated:2", "integrated:3"}));

  model.families = {{u"Scopes", {{u"Off", false}, {u"Viewer", true}}}, {u"Empty", {{u"Off", false}}},
                    {u"Meters", {{u"Logger", true}}}};
  pads.BuildOfflineAppsList();
  // A family without an available application keeps its tab, so the keys and positions of later
  // families do not shift.
  ASSERT_EQ(pads.offline.size(), 3u);
  EXPECT_EQ(pads.offline[1].key, u"2");
  EXPECT_EQ(pads.offline[2].key, u"3");
  EXPECT_TRUE(pads.offline[1].buttons.empty());
  pads.LaunchOfflineApp(1, 1);
  // Family 1, application 2: the unavailable "Off" is counted here as well.
  EXPECT_EQ(model.launches.back(), "offline:1:2");
}

TEST_F(LaunchPadsTest, FailedLaunchesStopTellAndLog) {
  model.integratedApps = {{u"Analyzer", true}};
  model.families = {{u"Scopes", {{u"Viewer", true}}}};
  pads.BuildIntegratedAppsList(u"Integrated Applications");
  pads.BuildOfflineAppsList();
  model.failures["LaunchIntegratedApp"] = E_FAIL;
  model.failures["LaunchOfflineApp"] = E_FAIL;
  pads.LaunchIntegratedApp(1);
  EXPECT_EQ(host.calls[host.calls.size() - 2], "status:An error occurred while launching the Analyzer");
  host.calls.clear();
  pads.LaunchOfflineApp(1, 1);
  // The pointer is back to normal before the message box opens, so the user does not answer it
  // under an hourglass.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"busy", "status:Launching Viewer...", "normal",
                                                  "status:An error occurred while launching the Viewer",
                                                  "box:An error occurred while launching the Viewer"}));
  EXPECT_TRUE(LogHas(root, "LaunchOfflineApp failed in LaunchOfflineApp"));
  // The launching mark must be cleared on the failure road too, as clicks during a launch are
  // ignored.
  EXPECT_FALSE(pads.Launching());
}

// Records the attempt before anything else, so a launch that raises is still counted. The callback
// then runs inside the launch, where a second touch would arrive.
struct FailingOnline : IOnlineLauncher {
  void Launch(LONG unit, LONG module, LONG app) override {
    launches.push_back(std::to_string(unit) + ";" + std::to_string(module) + ";" + std::to_string(app));
    if (onLaunch) onLaunch();
    if (fail) Hullplan::RaiseError(fail, u"Not started");
  }
  std::vector<std::string> launches;
  HRESULT fail = S_OK;
  std::function<void()> onLaunch;
};

TEST_F(LaunchPadsTest, OnlineLaunchStopsAtTheFirstFailureAndClearsItsMark) {
  FailingOnline launcher;
  COnlineList list(launcher, host, Same);
  list.Build(1, 3, {{u"Off", false}, {u"Scope", true}});
  // A freshly built list is disabled until a state is set.
  EXPECT_FALSE(list.enabled);
  // Unlike the pads, this list keeps a button for the unavailable "Off", so index 1 is application
  // 2.
  EXPECT_EQ(list.buttons[1].key, u"B2");
  // States 0 and 3 enable both; state 1 leaves only the information button; 2 and 5 disable both.
  for (auto [state, listOn, infoOn] : {std::tuple{0, true, true}, {3, true, true}, {1, false, true},
                                      {2, false, false}, {5, false, false}}) {
    list.SetButtonListState(state);
    EXPECT_EQ(list.enabled, listOn) << state;
    EXPECT_EQ(list.moreInfoEnabled, infoOn) << state;
  }
  list.SetButtonListState(0);
  launcher.onLaunch = [&] { list.ButtonClick(0); };  // a second touch during the launch
  // Clicks count from 0 but the launcher gets the application's place from 1, hence unit 1, module
  // 3, application 2. The nested click adds no second entry.
  list.ButtonClick(1);
  EXPECT_EQ(launcher.launches, (std::vector<std::string>{"1;3;2"}));
  EXPECT_TRUE(list.enabled);

  // Left in place, the callback would click again inside the next launch.
  launcher.onLaunch = nullptr;
  launcher.fail = static_cast<HRESULT>(0x80040400 + 0x7FFFF);  // an object-defined number above 262143
  host.calls.clear();
  list.ButtonClick(0);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"busy", "status:Launching Off...", "normal",
                                                  "status:Error while launching the selected application.",
                                                  "box:Error while launching the selected application."}));
  EXPECT_TRUE(list.enabled);
  EXPECT_FALSE(list.Running());
  EXPECT_TRUE(LogHas(root, "Not startedat ButtonList1_ButtonClick"));
}

// The result is the code less 0x80040000, taken as a signed number (-2147221504), so subtracting
// it adds 2147221504. 262143 gives 2147483647, the largest 32-bit value; 262144 is one more and
// wraps to the smallest. 0x7FFFFFFF gives 4294705151, which wraps to -262145.
TEST(ObjectErrorNumberTest, WorksIn64BitsAndLogsTheWrap) {
  EXPECT_EQ(ObjectErrorNumber(static_cast<HRESULT>(0x80040000 + 513)), 513);
  EXPECT_EQ(ObjectErrorNumber(E_FAIL), static_cast<LONG>(0x80004005u - 0x80040000u));
  EXPECT_EQ(ObjectErrorNumber(262143), 2147483647);
  EXPECT_EQ(ObjectErrorNumber(262144), static_cast<LONG>(0x80000000u));
  EXPECT_EQ(ObjectErrorNumber(0x7FFFFFFF), static_cast<LONG>(0xFFFBFFFFu));
}

}  // namespace
