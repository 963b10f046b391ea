#include <gtest/gtest.h>

#include "shell/startup/tests/event_log_root.h"
#include "shell/startup/tests/fake_shell_host.h"

namespace {

struct IdleShell : RunningShell {
  // Idle mode as the model's sleep request leads to it.
  void GoIdle() {
    shell.ExitProcess(4);
    ASSERT_NE(host.sleep, nullptr);
  }
  std::size_t Count(const std::string& entry) const {
    return static_cast<std::size_t>(std::count(host.record.begin(), host.record.end(), entry));
  }
};

}  // namespace

TEST(IdleMode, KeepsTheModelInTheIdleWindowBehindTheCover) {
  EventLogRoot root;
  IdleShell f;
  auto model = f.Model();
  f.GoIdle();
  // Released, then covered, then the main window goes and the idle window shows.
  const auto& calls = model->State().calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ReleaseHardware"), 1);
  EXPECT_LT(f.host.IndexOf("main.HidePicHideout"), f.host.IndexOf("hidewindows shown"));
  EXPECT_LT(f.host.IndexOf("hidewindows shown"), f.host.IndexOf("main unloaded"));
  EXPECT_LT(f.host.IndexOf("main unloaded"), f.host.IndexOf("sleep loaded"));
  EXPECT_EQ(f.host.main, nullptr);
  EXPECT_EQ(f.shell.g_oModel, model);
  EXPECT_EQ(f.host.sleep->m_oShell, model);
  EXPECT_TRUE(f.host.sleep->m_bShown);
  EXPECT_FALSE(f.host.Saw("end 0"));
  auto info = root.Informations();
  EXPECT_EQ(info.at(info.size() - 2), "Cpt:0  Choice:4 Old Choice:0");
  EXPECT_EQ(info.back(), "Hibernate...");
}

TEST(IdleMode, ASecondRequestOnceIdleDoesNothing) {
  EventLogRoot root(false);
  IdleShell f;
  f.GoIdle();
  CSleepWindow* first = f.host.sleep.get();
  f.shell.ExitProcess(4);
  EXPECT_EQ(f.host.sleep.get(), first);
  EXPECT_EQ(f.Count("sleep loaded"), 1u);
  EXPECT_EQ(f.Count("hidewindows shown"), 1u);
}

TEST(IdleMode, SleepAndProgressEventsDrawTheWindow) {
  EventLogRoot root(false);
  IdleShell f;
  f.GoIdle();
  CSleepWindow& sleep = *f.host.sleep;
  EXPECT_EQ(sleep.lblSleep, u"Wrenchbay is currently in idle mode...");
  EXPECT_FALSE(sleep.imgNorrikAwake);
  struct Case {
    LONG percent;
    LONG shown;
  };
  for (Case c : {Case{40, 40}, Case{-5, 0}, Case{250, 100}, Case{100, 100}}) {
    f.Model()->RaiseWaitForCloseProcess(c.percent);
    EXPECT_EQ(sleep.bar.Max(), 100);
    EXPECT_EQ(sleep.bar.Value(), c.shown) << c.percent;
  }
  f.Model()->RaiseSleep();
  EXPECT_EQ(sleep.lblSleep, u"Activating...");
  EXPECT_TRUE(sleep.imgNorrikAwake);
  EXPECT_FALSE(sleep.imgSleepVisible);
  EXPECT_FALSE(sleep.bar.Visible);
}

// A progress event that arrives while the handler pumps is dropped, not nested.
TEST(IdleMode, ProgressEventsDoNotNest) {
  EventLogRoot root(false);
  IdleShell f;
  f.GoIdle();
  int pumps = 0;
  f.host.onDoEvents = [&] {
    ++pumps;
    f.Model()->RaiseWaitForCloseProcess(90);
  };
  f.Model()->RaiseWaitForCloseProcess(30);
  EXPECT_EQ(pumps, 1);
  EXPECT_EQ(f.host.sleep->bar.Value(), 30);
  f.host.onDoEvents = nullptr;
  f.Model()->RaiseWaitForCloseProcess(60);  // the flag is down again
  EXPECT_EQ(f.host.sleep->bar.Value(), 60);
}

// A wake-up event, a click on the picture and a second event start one start-up only, and that
// start-up replaces the model.
TEST(IdleMode, WakeUpEventsAndAClickStartOneStartUp) {
  EventLogRoot root(false);
  IdleShell f;
  f.GoIdle();
  std::weak_ptr<Hullplan::FakeModel> sleeping = f.Model();
  CSleepWindow* sleep = f.host.sleep.get();
  f.Model()->RaiseWakeUp();
  sleep->imgSleep_Click();
  f.Model()->RaiseWakeUp();
  EXPECT_EQ(f.Count("splash loaded"), 1u);
  EXPECT_EQ(f.Count("sleep unloaded"), 1u);
  EXPECT_EQ(sleep->m_oShell, nullptr);  // no further model events reach it
  EXPECT_EQ(sleep->bar.Max(), 10);
  ASSERT_NE(f.host.splash, nullptr);
  EXPECT_TRUE(f.host.splash->tmrStartEnabled);

  f.host.splash->tmrStart_Timer();
  EXPECT_TRUE(f.host.Saw("hidewindows unloaded"));  // the new start-up removes the cover
  EXPECT_EQ(f.models.size(), 2u);
  EXPECT_TRUE(sleeping.expired());
  ASSERT_NE(f.host.main, nullptr);
  EXPECT_EQ(f.host.main->m_oHullplan, f.Model(1));
}

// Session end: the exit to the desktop is tried, and the program ends with status 0 even when
// the hardware refuses it, as it does while idle.
TEST(SessionEnd, EndsWithStatusZeroWhateverTheHardwareSays) {
  EventLogRoot root;
  {
    IdleShell f;
    f.Model()->State().canExit = false;
    EXPECT_THROW(f.shell.EndSession(), ProgramEnded);
    EXPECT_TRUE(f.host.Saw("dialogs closed"));
    EXPECT_TRUE(f.host.Saw("end 0"));
    EXPECT_EQ(f.shell.g_hShellMutex, nullptr);
    auto info = root.Informations();
    EXPECT_EQ(info.at(info.size() - 2), "Wrenchbay 6 Shell not exit: Exit Denied.");
    EXPECT_EQ(info.back(), "Exit Wrenchbay 6 Shell.");
  }
  {
    IdleShell f;
    f.GoIdle();
    EXPECT_THROW(f.shell.EndSession(), ProgramEnded);
    EXPECT_TRUE(f.host.Saw("end 0"));
  }
}

// A session end while the fatal-error dialog is open closes it, and the fatal road ends the
// program with its own entry and status.
TEST(SessionEnd, TheFatalRoadWinsOverASessionEnd) {
  EventLogRoot root;
  IdleShell f;
  f.host.onErrorTrap = [&] { f.shell.EndSession(); };
  EXPECT_THROW(f.shell.ShowFatalError(E_FAIL, u"Broken", u"tmrStart - Hullplan"), ProgramEnded);
  EXPECT_TRUE(f.host.Saw("errortrap dismissed"));
  EXPECT_TRUE(f.host.Saw("end 1"));
  EXPECT_FALSE(f.host.Saw("end 0"));
  const auto entries = root.Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), "1:" + std::to_string(static_cast<LONG>(E_FAIL)) + ":Broken | tmrStart - Hullplan");
  for (const auto& e : root.Informations()) EXPECT_EQ(e.find("Cpt:"), std::string::npos) << e;
}

// The model's sleep request reaching the shell while the start-up pumps, just after the main
// window showed: idle mode takes over and the start-up only unloads its screen.
TEST(IdleMode, ASleepRequestDuringTheStartUpTakesOver) {
  EventLogRoot root(false);
  ShellFixture f;
  ASSERT_TRUE(f.shell.Main(u"Wrenchbay6"));
  bool asked = false;
  f.host.onDoEvents = [&] {
    if (asked || !f.host.main || !f.host.main->m_oShellPlatform) return;
    asked = true;
    f.shell.ExitProcess(4);
  };
  f.host.splash->tmrStart_Timer();
  EXPECT_TRUE(asked);
  ASSERT_NE(f.host.sleep, nullptr);
  EXPECT_EQ(f.host.main, nullptr);
  EXPECT_EQ(f.host.splash, nullptr);  // unloaded
  EXPECT_FALSE(f.host.Saw("end 1"));
  EXPECT_EQ(f.host.sleep->m_oShell, f.Model());
}
