// The clock watch with a fixed time source: the first cycle always synchronises, a jump of the
// clock gives flag 1, a new bias flag 2, a change to daylight time flag 4; polls come between;
// stopping works before the first cycle has begun.
#include "relay/service/clock_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/systime.h"
#include "testing/program_runner.h"

namespace {

using norrik::testing::WaitUntil;

class ClockWatchTest : public ::testing::Test {
 protected:
  void SetUp() override { norrik::SetTimeSource(time_); }
  void TearDown() override {
    watch_.reset();
    norrik::SetTimeSource(nullptr);
  }

  // A watch with 40 ms cycles polled every 10 ms.
  void Start() {
    watch_ = std::make_unique<CClockWatch>(
        [this](WORD flags) {
          std::lock_guard<std::mutex> lock(lock_);
          syncs_.push_back(flags);
        },
        [this] { ++polls_; });
    watch_->SetPeriods(40, 10);
    ASSERT_TRUE(watch_->Start());
  }
  std::vector<WORD> Syncs() {
    std::lock_guard<std::mutex> lock(lock_);
    return syncs_;
  }
  // Waits for the next cycle's start after the current one (a poll count of two cycles).
  void WaitCycles(int cycles) {
    const int target = polls_.load() + 4 * cycles;
    ASSERT_TRUE(WaitUntil([&] { return polls_.load() >= target; }));
  }

  // 2026-01-15 12:00 UTC, a zone one hour east with daylight time, in standard time.
  std::shared_ptr<norrik::FixedTimeSource> time_ =
      std::make_shared<norrik::FixedTimeSource>(1768478400000LL, -60, -60, true);
  std::unique_ptr<CClockWatch> watch_;
  std::mutex lock_;
  std::vector<WORD> syncs_;
  std::atomic<int> polls_{0};
};

TEST_F(ClockWatchTest, FlagsForTheFirstCycleAJumpABiasAndDaylightTime) {
  Start();
  ASSERT_TRUE(WaitUntil([&] { return !Syncs().empty(); }));
  // Everything differs from the zeros the watch starts with.
  EXPECT_EQ(Syncs()[0], kClockFlagTime | kClockFlagBias | kClockFlagDaylight);
  WaitCycles(2);
  EXPECT_EQ(Syncs().size(), 1u) << "a still clock and zone send nothing";

  time_->SetNowMs(1768478400000LL + 16000);
  ASSERT_TRUE(WaitUntil([&] { return Syncs().size() == 2; }));
  EXPECT_EQ(Syncs()[1], kClockFlagTime);

  time_->SetBias(-120);
  ASSERT_TRUE(WaitUntil([&] { return Syncs().size() == 3; }));
  EXPECT_EQ(Syncs()[2], kClockFlagBias);

  time_->SetInDaylight(true);
  ASSERT_TRUE(WaitUntil([&] { return Syncs().size() == 4; }));
  EXPECT_EQ(Syncs()[3], kClockFlagDaylight);

  // A move of 15 s is no jump.
  time_->SetNowMs(1768478400000LL + 31000);
  WaitCycles(2);
  EXPECT_EQ(Syncs().size(), 4u);
}

TEST(ClockWatchState, JumpsBothWaysAndTheDaylightBias) {
  ClockWatchState state;
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = 0;
  zone.DaylightBias = 0;
  EXPECT_EQ(state.Update(1000, TIME_ZONE_ID_UNKNOWN, zone), kClockFlagTime);
  EXPECT_EQ(state.Update(1015, TIME_ZONE_ID_UNKNOWN, zone), 0);
  EXPECT_EQ(state.Update(999, TIME_ZONE_ID_UNKNOWN, zone), kClockFlagTime);
  zone.DaylightBias = -30;
  EXPECT_EQ(state.Update(999, TIME_ZONE_ID_UNKNOWN, zone), kClockFlagDaylight);
  zone.Bias = 0x10000;  // compared as 16 bits, as it is stored
  EXPECT_EQ(state.Update(999, TIME_ZONE_ID_UNKNOWN, zone), 0);
}

TEST(ClockWatchStop, StoppingRightAfterStartingWaitsForTheThread) {
  std::atomic<int> calls{0};
  for (int i = 0; i < 20; ++i) {
    CClockWatch watch([&](WORD) { ++calls; }, [&] { ++calls; });
    ASSERT_TRUE(watch.Start());
    watch.Stop();
  }
  SUCCEED();
}

}  // namespace
