// The module power server: grants within the description's supply limits, give-backs of what a
// module holds, power states by position, and its test face.
#include <gtest/gtest.h>

#include "platform/com/atlbase.h"
#include "platform/moduledriver/moduledriver_testing.h"
#include "platform/moduledriver/modulepower.h"
#include "testing/temp_root.h"

namespace norrik::moduledriver {
namespace {

// root_ is built before SetUp and destroyed after TearDown, so the temporary root is there through
// both resets.
class PowerServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    UseInProcess();
    ResetPlatform();
    ASSERT_EQ(power_.CoCreateInstance(CLSID_ModulePower), S_OK);
    ASSERT_EQ(power_->QueryInterface(&state_), S_OK);
    ASSERT_EQ(power_->QueryInterface(&rails_), S_OK);
    ASSERT_EQ(power_->QueryInterface(&load_), S_OK);
  }
  // The pointers are let go by hand because the members are destroyed only after TearDown, when
  // CoUninitialize has already run.
  void TearDown() override {
    state_.Release();
    rails_.Release();
    load_.Release();
    power_.Release();
    ResetPlatform();
    CoUninitialize();
  }

  testing::TempRoot root_;
  CComPtr<IModulePower> power_;
  CComPtr<IModulePowerState> state_;
  CComPtr<IModuleRailBudget> rails_;
  CComPtr<IModuleLoadBudget> load_;
};

// Refused calls are recorded too. The five records are two requests, two refused give-backs and
// the last good one, so index 2 is the refused ReleaseRails; reading GrantedBudget adds none.
TEST_F(PowerServerTest, WithoutLimitsEveryRequestIsGrantedAndOnlyWhatIsHeldGoesBack) {
  EXPECT_EQ(rails_->RequestRails(2210, 100000, 1, 2, 3), S_OK);
  EXPECT_EQ(load_->RequestLoad(2210, 48), S_OK);
  EXPECT_EQ(GrantedBudget(2210).rails[0], 100000u);
  EXPECT_EQ(GrantedBudget(2210).load, 48u);
  EXPECT_EQ(rails_->ReleaseRails(2210, 100001, 0, 0, 0), E_FAIL) << "more than it holds";
  EXPECT_EQ(load_->ReleaseLoad(2710, 1), E_FAIL) << "another module holds nothing";
  EXPECT_EQ(rails_->ReleaseRails(2210, 100000, 1, 2, 3), S_OK);
  EXPECT_EQ(GrantedBudget(2210).rails[3], 0u);
  EXPECT_EQ(PowerCalls().size(), 5u);
  EXPECT_EQ(PowerCalls()[2].result, E_FAIL);
}

// A request may fill a limit exactly but not pass it: 60 + 41 = 101 is refused on the 100 rail, 60
// + 40 = 100 is granted. Once the 60 are back, module 2710 goes from 40 to 100. The load works
// alike: 240 fills it, so 24 more fail. The limits are written after SetUp's reset and no other
// reset follows, so they have to be picked up later than that.
TEST_F(PowerServerTest, GrantsStayWithinTheSupplyLimitsOfAllModulesTogether) {
  root_.Write("hardware/power.ini", "[Supply]\nRail3V3=100\nLoad24V=240\n");
  EXPECT_EQ(rails_->RequestRails(2210, 60, 5000, 0, 0), S_OK) << "5 V has no limit";
  EXPECT_EQ(rails_->RequestRails(2710, 41, 0, 0, 0), E_FAIL);
  EXPECT_EQ(GrantedBudget(2710).rails[0], 0u) << "a refusal grants nothing";
  EXPECT_EQ(rails_->RequestRails(2710, 40, 0, 0, 0), S_OK);
  EXPECT_EQ(load_->RequestLoad(2710, 240), S_OK);
  EXPECT_EQ(load_->RequestLoad(2210, 24), E_FAIL);
  EXPECT_EQ(rails_->ReleaseRails(2210, 60, 5000, 0, 0), S_OK);
  EXPECT_EQ(rails_->RequestRails(2710, 60, 0, 0, 0), S_OK) << "what went back can be granted again";
}

// A position reads -1 until a state is set. A refused call leaves the kept state alone, whether
// state 4 was out of range or the test ordered the refusal, so 3 stays until the final call sets
// 0.
TEST_F(PowerServerTest, StatesAreKeptByPositionAndRefusalsAreTheTestsToOrder) {
  const ULONG position = MakeModulePosition(0, 0, 1, 2);
  EXPECT_EQ(ModulePowerState(position), -1);
  EXPECT_EQ(state_->SetModuleState(3, 0, 0, 1, 2), S_OK);
  EXPECT_EQ(ModulePowerState(position), 3);
  EXPECT_EQ(state_->SetModuleState(4, 0, 0, 1, 2), E_FAIL) << "states run from 0 to 3";
  RefusePowerCall(PowerCall::kSetModuleState, true);
  EXPECT_EQ(state_->SetModuleState(0, 0, 0, 1, 2), E_FAIL);
  EXPECT_EQ(ModulePowerState(position), 3);
  RefusePowerCall(PowerCall::kSetModuleState, false);
  EXPECT_EQ(state_->SetModuleState(0, 0, 0, 1, 2), S_OK);
  const PowerCallRecord last = PowerCalls().back();
  EXPECT_EQ(last.call, PowerCall::kSetModuleState);
  EXPECT_EQ(last.position, position);
  EXPECT_EQ(last.state, 0);
}

}  // namespace
}  // namespace norrik::moduledriver
