#include "relay/framework/request_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(RequestWaitTest, ModeZeroCarriesTheRelayDefaultsAndStartsUnarmed) {
  CRequestWait wait(0);
  EXPECT_EQ(wait.m_dwTries, 2u);
  EXPECT_EQ(wait.m_dwTimeout, 5000u);
  EXPECT_EQ(wait.m_dwHeaderLength, 0u);
  EXPECT_EQ(wait.m_dwHeaderRoom, 0u);
  EXPECT_FALSE(wait.Signal(0xFFFFFFFF)) << "nothing armed";
  EXPECT_FALSE(wait.Wait());
  EXPECT_TRUE(wait.Reset());
}

TEST(RequestWaitTest, ASignalOfTheAwaitedIdentifierEndsTheWait) {
  CRequestWait wait(0);
  wait.m_dwTries = 1;
  wait.m_dwTimeout = 10000;
  ASSERT_TRUE(wait.Arm(42));
  EXPECT_FALSE(wait.Signal(41));
  std::thread answer([&] { EXPECT_TRUE(wait.Signal(42)); });
  EXPECT_TRUE(wait.Wait());
  answer.join();
  EXPECT_TRUE(wait.Reset());
  EXPECT_FALSE(wait.Signal(42)) << "Reset disarmed it";
}

TEST(RequestWaitTest, AWaitWithoutItsSignalEndsAfterTheTriesTimesTheTimeOut) {
  CRequestWait wait(0);
  wait.m_dwTries = 2;
  wait.m_dwTimeout = 20;
  ASSERT_TRUE(wait.Arm(1));
  EXPECT_FALSE(wait.Wait());
  wait.Reset();
  ASSERT_TRUE(wait.Arm(2)) << "armed again after Reset";
  wait.Reset();
}

TEST(RequestWaitTest, ASignalAfterTheFirstTryIsCaughtByTheSecond) {
  CRequestWait wait(0);
  wait.m_dwTries = 2;
  wait.m_dwTimeout = 1000;
  ASSERT_TRUE(wait.Arm(7));
  // The answer comes halfway through the second try, so only a wait that makes it sees it; the
  // tries are long so that a slow machine still answers well inside the second one.
  const auto armed = std::chrono::steady_clock::now();
  std::thread answer([&] {
    std::this_thread::sleep_until(armed + std::chrono::milliseconds(1500));
    EXPECT_TRUE(wait.Signal(7));
  });
  EXPECT_TRUE(wait.Wait());
  answer.join();
  EXPECT_TRUE(wait.Reset());
}

}  // namespace

// Signal may come from another thread at any moment, also while the waiter resets and closes
// its event: it either sets the event before the close or finds the wait disarmed.
TEST(RequestWaitTest, ASignalRacingAResetNeverTouchesAClosedEvent) {
  CRequestWait wait(0);
  for (int round = 0; round < 200; ++round) {
    ASSERT_TRUE(wait.Arm(5));
    std::thread signaller([&] {
      for (int i = 0; i < 20; ++i) wait.Signal(5);
    });
    wait.Reset();
    signaller.join();
  }
}
