// SIGTERM and SIGINT reach the event loop through the notifier, and only while it lives.
#include "platform/forms/qt/termination_signals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/forms/untrapped_error.h"
#include "testing/program_runner.h"

namespace {

using norrik::forms::TerminationSignalNotifier;

// Runs the event loop until `done` holds, at most a minute (a bound for a hang only).
bool LoopUntil(const std::function<bool()>& done) {
  return norrik::testing::WaitUntil([&] {
    QCoreApplication::processEvents();
    return done();
  });
}

// The handling a signal has now.
sighandler_t HandlerOf(int signal) {
  struct sigaction now {};
  sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

// A stand-in for the handling the program had before, so that a signal the notifier fails to
// take never ends the test program.
int g_before = 0;
void CountBefore(int) { ++g_before; }

TEST(TerminationSignalNotifier, EachSignalReachesTheLoopAndTheOldHandlingComesBack) {
  struct sigaction mine {};
  mine.sa_handler = CountBefore;
  sigemptyset(&mine.sa_mask);
  struct sigaction oldTerm {}, oldInt {};
  ASSERT_EQ(sigaction(SIGTERM, &mine, &oldTerm), 0);
  ASSERT_EQ(sigaction(SIGINT, &mine, &oldInt), 0);
  g_before = 0;
  {
    int told = 0;
    TerminationSignalNotifier notifier([&] { ++told; });
    ASSERT_TRUE(notifier.Watching());
    for (int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(signal);
      const int expected = told + 1;
      ASSERT_EQ(::raise(signal), 0);
      // Nothing happens inside the handler: the callback runs from the loop.
      EXPECT_EQ(told, expected - 1);
      EXPECT_TRUE(LoopUntil([&] { return told == expected; }));
      // The pipe was drained: the loop does not tell the same signal twice.
      QCoreApplication::processEvents();
      EXPECT_EQ(told, expected);
    }
    EXPECT_EQ(g_before, 0);

    // A second notifier while the first lives takes nothing away from it.
    int secondTold = 0;
    {
      TerminationSignalNotifier second([&] { ++secondTold; });
      EXPECT_FALSE(second.Watching());
    }
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(LoopUntil([&] { return told == 3; }));
    EXPECT_EQ(secondTold, 0);
  }
  EXPECT_EQ(HandlerOf(SIGTERM), &CountBefore);
  EXPECT_EQ(HandlerOf(SIGINT), &CountBefore);
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_EQ(g_before, 1);

  // Once the first has gone, a new one watches.
  {
    int told = 0;
    TerminationSignalNotifier again([&] { ++told; });
    EXPECT_TRUE(again.Watching());
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(LoopUntil([&] { return told == 1; }));
  }
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
}

TEST(TerminationSignalNotifier, WhatTheCallbackThrowsGoesToTheHookAndTheLoopGoesOn) {
  struct sigaction mine {};
  mine.sa_handler = CountBefore;
  sigemptyset(&mine.sa_mask);
  struct sigaction oldTerm {}, oldInt {};
  ASSERT_EQ(sigaction(SIGTERM, &mine, &oldTerm), 0);
  ASSERT_EQ(sigaction(SIGINT, &mine, &oldInt), 0);
  std::vector<std::u16string> seen;
  auto previousHook = norrik::forms::SetUntrappedErrorHook(
      [&](const norrik::forms::UntrappedError& error) { seen.push_back(error.description); });
  {
    int told = 0;
    TerminationSignalNotifier notifier([&] {
      ++told;
      throw std::runtime_error("thrown by the callback");
    });
    ASSERT_TRUE(notifier.Watching());
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(LoopUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(told, 1);
    // The next signal is told as well: the throw left the notifier and the loop working.
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(LoopUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(told, 2);
  }
  norrik::forms::SetUntrappedErrorHook(std::move(previousHook));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], u"thrown by the callback");
  sigaction(SIGTERM, &oldTerm, nullptr);
  sigaction(SIGINT, &oldInt, nullptr);
}

}  // namespace
