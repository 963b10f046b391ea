/*
 * Checks what log messages and fatal errors leave behind, by reading back the entries collected
 * under the event log root and the steps noted in the host's record. Each test builds its root
 * first, because the shell fixture and the log calls write into it. A fatal error must not return:
 * the test host ends the program by throwing ProgramEnded, which carries the exit status.
 */
#include <gtest/gtest.h>

#include "platform/forms/untrapped_error.h"
#include "platform/win32/debug.h"
#include "shell/startup/log_message.h"
#include "shell/startup/tests/event_log_root.h"
#include "shell/startup/tests/fake_shell_host.h"

namespace {
const std::string kStars(53, '*');
}

TEST(LogMessage, EachLevelWritesItsBannerWithTheNumber) {
  EventLogRoot root;
  ASSERT_TRUE(root.registered);
  const struct {
    LONG level;
    std::vector<std::string> entries;
  } cases[] = {
      {1, {"1:7:" + kStars, "1:7:E R R O R  !", "1:7:" + kStars, "1:7:   boom", "1:7:" + kStars}},
      {2, {"2:7:   #", "2:7:  # #    W A R N I N G  !", "2:7: # ! #", "2:7:#######",
           "2:7:         boom"}},
      {3, {"4:7:boom"}},
      {0, {}},
      {4, {}},
  };
  // The root keeps the entries of all levels, so only the tail past this count belongs to the
  // current case: level 2 is compared from entry 5 on, after the five of level 1.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    LogMessage(c.level, 7, u"boom");
    auto entries = root.Entries();
    std::vector<std::string> fresh(entries.begin() + static_cast<long>(seen), entries.end());
    EXPECT_EQ(fresh, c.entries) << "level " << c.level;
    seen = entries.size();
  }
}

TEST(LogMessage, WithoutAnEventLogTheEntriesGoToTheDebuggerAndNothingFails) {
  EventLogRoot root(false);
  norrik::DebugOutputCapture capture;
  LogMessage(2, 0, u"no log");
  auto texts = capture.Texts();
  ASSERT_EQ(texts.size(), 5u);
  // One space follows the prefix, then the entry text with its own three leading spaces, which
  // makes four before the #.
  EXPECT_EQ(texts[0], "{Wrenchbay6}    #");
  EXPECT_EQ(texts[4], "{Wrenchbay6}          no log");
}

TEST(ShowFatalError, DialogThenEntryThenTaskBarThenEndWithStatusOne) {
  EventLogRoot root;
  ShellFixture f;
  // 99 cannot pass for the expected 0, so the check below also fails when the dialog hook never
  // runs.
  std::size_t entriesDuringDialog = 99;
  f.host.onErrorTrap = [&] { entriesDuringDialog = root.Entries().size(); };
  try {
    f.shell.ShowFatalError(-2147467259, u"It broke", u"tmrStart - Hullplan");
    FAIL() << "returned";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.status, 1);
  }
  EXPECT_EQ(entriesDuringDialog, 0u);
  EXPECT_EQ(root.Entries(), (std::vector<std::string>{"1:-2147467259:It broke | tmrStart - Hullplan"}));
  const int dialog = f.host.IndexOf("errortrap It broke | tmrStart - Hullplan");
  ASSERT_GE(dialog, 0);
  EXPECT_LT(dialog, f.host.IndexOf("taskbar shown"));
  EXPECT_LT(f.host.IndexOf("taskbar shown"), f.host.IndexOf("end 1"));
}

// An error no handler traps reaches the fatal road, which shows the task bar again.
TEST(ShowFatalError, UntrappedErrorsOfTheEventLoopTakeTheFatalRoad) {
  EventLogRoot root(false);
  ShellFixture f;
  // The guard swallows what its hook throws: the test host's end of the program stays in the
  // record.
  norrik::forms::RunGuarded([] { Hullplan::RaiseError(E_ACCESSDENIED, u"denied"); });
  EXPECT_TRUE(f.host.Saw("errortrap denied | Hullplan"));
  EXPECT_TRUE(f.host.Saw("taskbar shown"));
  EXPECT_TRUE(f.host.Saw("end 1"));
}
