/*
 * Runs real threads against EndThread to check both outcomes: a thread that ends when asked gives
 * true and no debug output, one that ignores the request gives false and one report. The worker
 * lives on the test's stack, so each case must see its thread end before it returns.
 */
#include "relay/framework/end_thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/win32/debug.h"
#include "platform/win32/threads.h"

namespace {

// Ends once `stop` is set, and only if `obeys` is.
struct Worker {
  std::atomic<bool> stop{false};
  std::atomic<bool> obeys{true};
  std::atomic<int> asked{0};

  static DWORD Run(LPVOID parameter) {
    auto* self = static_cast<Worker*>(parameter);
    while (!(self->stop.load() && self->obeys.load())) Sleep(1);
    return 0;
  }
};

TEST(EndThreadTest, AThreadThatIsAskedEndsAndIsNotReported) {
  Worker worker;
  HANDLE thread = CreateThread(nullptr, 0, &Worker::Run, &worker, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  norrik::DebugOutputCapture capture;
  EXPECT_TRUE(EndThread(thread, [&] { worker.stop = true; ++worker.asked; }, kEndThreadBoundMs, "test"));
  EXPECT_GE(worker.asked.load(), 1);
  EXPECT_TRUE(capture.Texts().empty());
  CloseHandle(thread);
}

TEST(EndThreadTest, AThreadThatDoesNotEndIsAskedAgainReportedAndLeftRunning) {
  Worker worker;
  worker.obeys = false;
  HANDLE thread = CreateThread(nullptr, 0, &Worker::Run, &worker, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  {
    norrik::DebugOutputCapture capture;
    // The 1500 ms bound leaves room for a second round of asking before the call gives up.
    EXPECT_FALSE(EndThread(thread, [&] { worker.stop = true; ++worker.asked; }, 1500, "stubborn"));
    EXPECT_GE(worker.asked.load(), 2) << "asked again after the first round";
    const auto texts = capture.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("stubborn thread has not ended"), std::string::npos) << texts[0];
  }
  EXPECT_NE(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "giving up leaves the thread alone";
  // Once it does end, a second call finds it ended.
  worker.obeys = true;
  // The stop flag is already set, so the asker has nothing to do; setting obeys is what lets the
  // thread finish.
  EXPECT_TRUE(EndThread(thread, [] {}, kEndThreadBoundMs, "stubborn"));
  CloseHandle(thread);
}

}  // namespace
