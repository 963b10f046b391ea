// Platform detection from the simulated controllers' identification records.
#include "relay/service/platform_detect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/atlbase.h"
#include "platform/com/combase.h"
#include "platform/hardware/hardware.h"
#include "platform/moduledriver/moduledriver_testing.h"
#include "relay/service/bridge_config.h"
#include "testing/temp_root.h"

namespace {

namespace driver = norrik::moduledriver;

// Runs DetectPlatformType against simulated controllers and checks both the type it reports and,
// for some cases, the unit register it leaves behind. Each table row is written as an ini file
// into a fresh temporary root, the in-process driver is reset, and detection then runs against
// that row. A second test makes a driver call fail instead. Both tests need COM initialised before
// the driver is used.
struct Case {
  const char* name;
  std::string platformIni;
  DWORD type;
  int unitRegister7;  // after detection; -1 not looked at
};

TEST(PlatformDetection, TypesFromTheControllersRecords) {
  // In the escaped SecondText, byte 1 is the expansion mark and byte 4 the slot count. Without the
  // mark a count of 5 still gives kPlatformTarvo. With it, count 3 turns register 7 from 0xA0 into
  // 0xA7, its low three bits set, while count 5 gives kPlatformTarvoPowered and leaves 0x35 as it
  // was.
  const std::vector<Case> cases = {
      {"a Norrik platform", "[Controller0]\nModuleId=4917\n[Controller1]\nModuleId=4918\n", kPlatformNorrik, -1},
      {"an unknown platform", "[Controller0]\nModuleId=77\n", kPlatformOther, -1},
      {"no controllers at all", "", kPlatformOther, -1},
      {"a Tarvo platform whose unit is not a Tarvo unit", "[Controller0]\nModuleId=16385\n[Controller1]\nModuleId=5\n",
       kPlatformOther, -1},
      {"a Tarvo unit without the expansion mark",
       "[Controller0]\nModuleId=16385\n[Controller1]\nModuleId=16384\nSecondText=\\x00\\x00\\x00\\x00\\x05\n",
       kPlatformTarvo, 0},
      {"a Tarvo unit with slot count 3",
       "[Controller0]\nModuleId=16385\n[Controller1]\nModuleId=16384\nSecondText=\\x00\\x01\\x00\\x00\\x03\nRegister7=0xA0\n",
       kPlatformTarvo, 0xA7},
      {"a Tarvo unit with slot count 5",
       "[Controller0]\nModuleId=16385\n[Controller1]\nModuleId=16384\nSecondText=\\x00\\x01\\x00\\x00\\x05\nRegister7=0x35\n",
       kPlatformTarvoPowered, 0x35},
  };
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  driver::UseInProcess();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    norrik::testing::TempRoot root;
    root.Write("hardware/platform.ini", c.platformIni);
    root.Write("hardware/units.ini", "[Unit1]\nSlots=4\n");
    // Comes after both ini files are written, so that no state from the previous case carries
    // over.
    driver::ResetPlatform();
    DWORD type = 0;
    EXPECT_TRUE(DetectPlatformType(&type));
    EXPECT_EQ(type, c.type);
    if (c.unitRegister7 >= 0) {
      // These pointers end with this block, so their references are released before the reset and
      // CoUninitialize.
      CComPtr<IModuleDriver> moduleDriver;
      ASSERT_EQ(CoCreateInstance(CLSID_ModuleDriver, nullptr, CLSCTX_ALL, IID_IModuleDriver,
                                 reinterpret_cast<void**>(&moduleDriver)),
                S_OK);
      CComPtr<IModuleObject> unit;
      ASSERT_EQ(moduleDriver->GetModule(MakeModulePosition(0, 0, 1, 15), &unit), S_OK);
      CComPtr<IModuleRegisters> registers;
      ASSERT_EQ(unit->QueryInterface(&registers), S_OK);
      BYTE value = 0;
      ASSERT_EQ(registers->ReadRegisters(7, &value, 1), S_OK);
      EXPECT_EQ(value, c.unitRegister7);
    }
    driver::ResetPlatform();
  }
  CoUninitialize();
}

// A driver that cannot be made is an unknown platform.
TEST(PlatformDetection, NoDriverIsTypeOne) {
  norrik::testing::TempRoot root;
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  driver::UseInProcess();
  driver::ResetPlatform();
  driver::FailCall(driver::DriverCall::kGetModule, E_FAIL);
  DWORD type = 0;
  // Detection returns true even though GetModule fails; the failure shows only as kPlatformOther.
  EXPECT_TRUE(DetectPlatformType(&type));
  EXPECT_EQ(type, kPlatformOther);
  // The injected failure is process-wide, so it is removed before other tests run.
  driver::ClearFailures();
  driver::ResetPlatform();
  CoUninitialize();
}

}  // namespace
