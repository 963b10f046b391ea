/*
 * Follows the exits from the request to the state they leave: to the desktop, refused, turning the
 * unit off, logging out and the end of the session. All but the session test begin with a
 * RunningShell, call ExitProcess and read the event log, the host's record or the model's calls.
 * An exit that ends the program shows up as ProgramEnded; the others return to the test.
 */
#include <gtest/gtest.h>

#include "platform/win32/named_mutex.h"
#include "shell/startup/tests/event_log_root.h"
#include "shell/startup/tests/fake_shell_host.h"

TEST(ExitProcess, ExitToDesktopGivesEverythingBackAndEndsWithStatusZero) {
  EventLogRoot root;
  RunningShell f;
  // A strong reference, because the shell drops its model during the exit and the fixture holds it
  // weakly; the calls could not be read afterwards without it.
  auto model = f.Model();
  EXPECT_THROW(f.shell.ExitProcess(1), ProgramEnded);
  EXPECT_TRUE(f.host.Saw("end 0"));
  EXPECT_LT(f.host.IndexOf("main unloaded"), f.host.IndexOf("taskbar shown"));
  EXPECT_EQ(f.shell.g_oModel, nullptr);
  EXPECT_EQ(f.shell.g_hShellMutex, nullptr);
  EXPECT_EQ(f.shell.g_oProperties, nullptr);
  const auto& calls = model->State().calls;
  auto at = [&](const char* m) { return std::find(calls.begin(), calls.end(), m) - calls.begin(); };
  EXPECT_LT(at("CanExit"), at("PrepareForShutdown"));
  EXPECT_LT(at("PrepareForShutdown"), at("ReleaseHardware"));
  auto info = root.Informations();
  EXPECT_EQ(info.at(info.size() - 2), "Cpt:0  Choice:1 Old Choice:0");
  EXPECT_EQ(info.back(), "Exit Wrenchbay 6 Shell.");
  // The mutex is free for the next shell.
  HANDLE again = CreateMutexW(nullptr, TRUE, u"PellionWrenchbay");
  // A handle comes back even when the name is in use, so only the last error tells; it must be
  // read before another call can change it.
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(again);
}

TEST(ExitProcess, RefusedExitRunsOnAndAnIdleRequestAfterItClosesThroughTheModel) {
  EventLogRoot root;
  RunningShell f([](Hullplan::FakeState& s) { s.canExit = false; });
  auto model = f.Model();
  f.shell.ExitProcess(1);
  EXPECT_NE(f.host.main->m_oShellConfig, nullptr);  // untouched
  EXPECT_EQ(root.Informations().back(), "Wrenchbay 6 Shell not exit: Exit Denied.");

  EXPECT_THROW(f.shell.ExitProcess(4), ProgramEnded);
  EXPECT_TRUE(f.host.Saw("end 0"));
  EXPECT_FALSE(f.host.Saw("taskbar shown"));  // choice 3 leaves the task bar alone
  EXPECT_EQ(std::count(model->State().calls.begin(), model->State().calls.end(), "NotifyShellExit"), 1);
  auto info = root.Informations();
  // The refused request still counts and is remembered, hence Cpt:1 and Old Choice:1. The log
  // shows the 4 as asked; after a 1 it is carried out as 3, which is what the shell remembers.
  EXPECT_EQ(info.at(info.size() - 2), "Cpt:1  Choice:4 Old Choice:1");
  EXPECT_EQ(info.back(), "Exit Wrenchbay 6 Shell.");
  EXPECT_EQ(f.shell.g_lLastExitChoice, 3);
}

TEST(ExitProcess, TurningTheUnitOffReleasesNothingAndRunsOn) {
  EventLogRoot root(false);
  RunningShell f;
  f.shell.ExitProcess(2);
  EXPECT_EQ(std::count(f.Model()->State().calls.begin(), f.Model()->State().calls.end(), "TurnOffUnit"), 1);
  EXPECT_NE(f.host.main->m_oShellPlatform, nullptr);
  EXPECT_FALSE(f.host.Saw("end 0"));
  EXPECT_EQ(f.shell.g_lExitCount, 1);
}

TEST(ExitProcess, LogoutRunsANewStartUpWithANewModel) {
  EventLogRoot root(false);
  RunningShell f;
  // Weak, so that the test does not itself keep the first model alive and can see it go.
  std::weak_ptr<Hullplan::FakeModel> first = f.Model();
  f.shell.ExitProcess(0);
  EXPECT_TRUE(f.host.Saw("main unloaded"));
  ASSERT_NE(f.host.splash, nullptr);
  EXPECT_TRUE(f.host.splash->tmrStartEnabled);
  EXPECT_FALSE(f.host.Saw("hidewindows shown"));  // no cover window after a logout
  // The logout only arms the timer; the new model comes with the tick, which no event loop
  // delivers here.
  f.host.splash->tmrStart_Timer();
  EXPECT_EQ(f.models.size(), 2u);
  EXPECT_TRUE(first.expired());  // the old model went with its last holder
  EXPECT_EQ(f.host.main->m_oHullplan, f.Model(1));
}

// A request made from the pump of a running exit waits for it, and is never nested in it.
TEST(ExitProcess, ARequestDuringAnExitRunsAfterIt) {
  EventLogRoot root;
  RunningShell f;
  bool asked = false;
  f.host.onDoEvents = [&] {
    // Without the flag each pump would ask for one more logout.
    if (asked) return;
    asked = true;
    f.shell.ExitProcess(0);
  };
  f.shell.ExitProcess(0);  // the logout pumps while it releases
  auto info = root.Informations();
  ASSERT_GE(info.size(), 2u);
  EXPECT_EQ(info.at(info.size() - 2), "Cpt:0  Choice:0 Old Choice:0");
  EXPECT_EQ(info.back(), "Cpt:1  Choice:0 Old Choice:0");
  std::vector<std::string> windows;
  for (const auto& r : f.host.record)
    if (r == "main unloaded" || r == "splash loaded") windows.push_back(r);
  // The fake records an unload even when no window is left, so the second logout, which finds
  // none, is visible too.
  EXPECT_EQ(windows, (std::vector<std::string>{"main unloaded", "splash loaded", "main unloaded",
                                               "splash loaded"}));
}

// The session ending while the login box waits: nothing is bound, so it ends cleanly.
TEST(ExitProcess, SessionEndBeforeLoginEndsCleanly) {
  EventLogRoot root;
  ShellFixture f;
  f.prepare = [](Hullplan::FakeState& s) { s.settings[u"ApplyPasswordControl"] = LONG{1}; };
  ASSERT_TRUE(f.shell.Main(u"Wrenchbay6"));
  f.host.splash->tmrStart_Timer();
  ASSERT_TRUE(f.host.splash->loginBoxVisible);
  EXPECT_THROW(f.shell.EndSession(), ProgramEnded);
  // Status 1 would mean that the exit had gone down the fatal road for want of a binding.
  EXPECT_TRUE(f.host.Saw("end 0"));
  EXPECT_FALSE(f.host.Saw("end 1"));
  EXPECT_TRUE(f.host.Saw("taskbar shown"));
  EXPECT_EQ(f.shell.g_hShellMutex, nullptr);
  EXPECT_EQ(root.Informations().back(), "Exit Wrenchbay 6 Shell.");
}
