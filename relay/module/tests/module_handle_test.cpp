// The module handle over a fake driver that records every call.
#include "relay/module/module_handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "relay/framework/tests/relay_test.h"

namespace relay::testing {
namespace {

// What the handle did, in order ("get mode", "set mode 1", "read", "write", "reg (1,0,1,14) 0 = 03").
std::vector<std::string> g_Calls;

// The position is unpacked from its lowest byte upwards, so 0x0E010001 prints as "(1,0,1,14)". The
// shifts bind tighter than the masks, so no inner brackets are needed.
std::string PositionText(ULONG p) {
  return "(" + std::to_string(p & 0xFF) + "," + std::to_string(p >> 8 & 0xFF) + "," + std::to_string(p >> 16 & 0xFF) +
         "," + std::to_string(p >> 24) + ")";
}

// One object answers for three interfaces and keeps a single count for them. It is owned by the
// test and never deletes itself, so `refs` can still be read after the handle has let go.
class FakeModule : public IModuleObject, public IModuleEeprom, public IModuleRegisters {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // IUnknown is reachable through each of the three bases, so one fixed base has to answer for
    // it. That avoids an ambiguous cast and gives callers the same identity pointer each time.
    if (riid == IID_IUnknown || riid == IID_IModuleObject) {
      *ppv = static_cast<IModuleObject*>(this);
    } else if (riid == IID_IModuleEeprom && hasEeprom) {
      *ppv = static_cast<IModuleEeprom*>(this);
    } else if (riid == IID_IModuleRegisters) {
      *ppv = static_cast<IModuleRegisters*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  // Reaching zero frees nothing. A missing Release leaves the count above 0 and a surplus one
  // takes it below, so comparing with 0 catches both.
  ULONG Release() override { return --refs; }
  HRESULT GetAccessMode(BYTE* value) override {
    g_Calls.push_back("get mode");
    *value = mode;
    return S_OK;
  }
  HRESULT SetAccessMode(BYTE value) override {
    g_Calls.push_back("set mode " + std::to_string(value));
    mode = value;
    return S_OK;
  }
  HRESULT ReadIdentification(BYTE* out) override {
    g_Calls.push_back("read");
    // The call is recorded before the failure is returned, so a failed read still shows in
    // g_Calls, and `out` is left as it was.
    if (FAILED(readResult)) return readResult;
    std::memcpy(out, record, sizeof record);
    return S_OK;
  }
  HRESULT WriteIdentification(const BYTE* in) override {
    g_Calls.push_back("write");
    // Writes go to `written` and never into `record`, so later reads still return the original
    // bytes and a test can compare the two.
    std::memcpy(written, in, sizeof written);
    return S_OK;
  }
  HRESULT ReadRegisters(ULONG, BYTE*, ULONG) override { return E_NOTIMPL; }
  HRESULT WriteRegisters(ULONG address, const BYTE* bytes, ULONG length) override {
    char text[64];
    // Only the first byte is printed, so at least one must be passed. A longer write gets " ..."
    // appended and so cannot match an expected one-byte entry.
    std::snprintf(text, sizeof text, "reg %s %lu = %02X%s", PositionText(position).c_str(),
                  static_cast<unsigned long>(address), bytes[0], length == 1 ? "" : " ...");
    g_Calls.push_back(text);
    return writeResult;
  }

  ULONG position = 0;
  int refs = 0;
  bool hasEeprom = true;
  // Differs from the mode 1 that the handle sets for its accesses, so giving the old mode back is
  // visible as "set mode 5".
  BYTE mode = 5;
  BYTE record[kModuleIdentificationSize] = {};
  BYTE written[kModuleIdentificationSize] = {};
  HRESULT readResult = S_OK;
  HRESULT writeResult = S_OK;
};

// The driver is also its own class factory: CreateInstance hands out this same object through
// QueryInterface, so the handle works on the lists the test has filled.
class FakeDriver : public IModuleDriver, public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IModuleDriver) {
      *ppv = static_cast<IModuleDriver*>(this);
    } else if (riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return QueryInterface(riid, ppv); }
  HRESULT LockServer(BOOL) override { return S_OK; }
  HRESULT Initialize() override { return S_OK; }
  // `count` carries the capacity in and the number filled out. With room for four and one position
  // listed, it comes back as 1; a list longer than the room is cut and still gives S_OK.
  HRESULT GetModulePositions(ULONG* out, LONG* count) override {
    LONG filled = 0;
    for (; filled < *count && static_cast<std::size_t>(filled) < positions.size(); ++filled) out[filled] = positions[filled];
    *count = filled;
    return S_OK;
  }
  HRESULT GetModule(ULONG position, IModuleObject** module) override {
    auto found = modules.find(position);
    *module = found == modules.end() ? nullptr : static_cast<IModuleObject*>(found->second);
    // An unknown position yields S_FALSE, which is a success code, along with a null pointer. A
    // caller testing only FAILED() would take it for a module.
    if (!*module) return S_FALSE;
    (*module)->AddRef();
    return S_OK;
  }
  HRESULT GetModuleCount(LONG* count) override {
    *count = static_cast<LONG>(positions.size());
    return S_OK;
  }

  int refs = 1;
  std::vector<ULONG> positions;
  std::map<ULONG, FakeModule*> modules;
};

class ModuleHandleTest : public RelayTest {
 protected:
  // Must stay the packed form of the (0, 0, 1, 3) that the tests pass to Open.
  static constexpr ULONG kPosition = MakeModulePosition(0, 0, 1, 3);

  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // While this registration stands, COM activation of the driver class in this process reaches
    // driver_. It needs the initialized apartment from the step before.
    ASSERT_EQ(CoRegisterClassObject(CLSID_ModuleDriver, static_cast<IClassFactory*>(&driver_), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
    Add(kPosition, &module_);
    // Neighbouring bytes differ, so a misplaced field shows up. The first two are 0x80 and 0x81,
    // which read back low byte first as the id 0x8180.
    for (std::size_t i = 0; i < sizeof module_.record; ++i) module_.record[i] = static_cast<BYTE>(0x80 + i);
    g_Calls.clear();
  }
  void TearDown() override {
    // The class object is revoked while COM is still initialized. A handle local to the test body
    // is already gone by now, so the reference count must be back to 0.
    EXPECT_EQ(CoRevokeClassObject(cookie_), S_OK);
    CoUninitialize();
    EXPECT_EQ(module_.refs, 0);
    RelayTest::TearDown();
  }
  void Add(ULONG position, FakeModule* module) {
    module->position = position;
    // The list feeds the search by index and the map the lookup by position. Neither takes a
    // reference, so `refs` counts only what the handle holds.
    driver_.positions.push_back(position);
    driver_.modules[position] = module;
  }

  FakeDriver driver_;
  FakeModule module_;
  DWORD cookie_ = 0;
};

TEST_F(ModuleHandleTest, SettersChangeOneFieldWithTheAccessModeSetAndGivenBackTwice) {
  {
    CModuleHandle handle;
    ASSERT_TRUE(handle.Open(0, 0, 1, 3));
    // Drops whatever Open recorded, leaving just the calls of the setter.
    g_Calls.clear();
    ASSERT_TRUE(handle.SetModuleId(0x1335));
    // A setter reads the whole record, changes its field and writes the whole record back. The
    // read and the write each fetch the mode, set 1 and restore 5.
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"get mode", "set mode 1", "read", "set mode 5", "get mode",
                                                  "set mode 1", "write", "set mode 5"}));
    BYTE expected[kModuleIdentificationSize];
    std::memcpy(expected, module_.record, sizeof expected);
    // The id is stored low byte first: 0x1335 becomes 0x35, 0x13.
    expected[0] = 0x35;
    expected[1] = 0x13;
    EXPECT_EQ(std::memcmp(module_.written, expected, sizeof expected), 0);
    WORD id = 0;
    ASSERT_TRUE(handle.GetModuleId(&id));
    // Still the original id, since the fake does not feed writes back into its record.
    EXPECT_EQ(id, 0x8180);
    ASSERT_TRUE(handle.SetSecondValue(0x0102));
    EXPECT_EQ(module_.written[2], 0x02);
    EXPECT_EQ(module_.written[3], 0x01);
  }
  // The inner scope has destroyed the handle, which must have released every module interface it
  // held.
  EXPECT_EQ(module_.refs, 0);
}

// The record read holds no NUL anywhere: a shorter text must leave none of the old bytes behind
// it in its field, and the other fields as they were.
TEST_F(ModuleHandleTest, TextsArePaddedWithNulsToTheirFieldOrCutAtIt) {
  CModuleHandle handle;
  ASSERT_TRUE(handle.Open(0, 0, 1, 3));
  // The first text fills bytes 4 to 13 and the second 14 to 126. "0123456789AB" is cut to its
  // first ten characters, which leaves no room for a closing NUL.
  struct Case {
    bool first;
    std::string text;
    std::size_t offset, size;
  } cases[] = {{true, "ABC", 4, 10},
               {true, "", 4, 10},
               {true, "0123456789AB", 4, 10},
               {false, "Serial", 14, 113},
               {false, std::string(120, 'x'), 14, 113}};
  for (const auto& c : cases) {
    ASSERT_TRUE(c.first ? handle.SetFirstText(c.text.c_str()) : handle.SetSecondText(c.text.c_str()));
    for (std::size_t i = 0; i < kModuleIdentificationSize; ++i) {
      BYTE want = module_.record[i];
      if (i >= c.offset && i < c.offset + c.size) {
        const std::size_t at = i - c.offset;
        // For "ABC", bytes 4 to 6 hold the letters and 7 to 13 must be 0. Bytes outside the field
        // keep the value taken from the record.
        want = at < c.text.size() ? static_cast<BYTE>(c.text[at]) : 0;
      }
      ASSERT_EQ(module_.written[i], want) << '"' << c.text << "\" byte " << i;
    }
  }
}

TEST_F(ModuleHandleTest, ARecordThatCannotBeReadChangesNothing) {
  CModuleHandle handle;
  ASSERT_TRUE(handle.Open(0, 0, 1, 3));
  module_.readResult = E_FAIL;
  g_Calls.clear();
  // A value no record read here would give, so an output touched by the failing getter is noticed.
  WORD id = 77;
  EXPECT_FALSE(handle.SetModuleId(1));
  EXPECT_FALSE(handle.GetModuleId(&id));
  EXPECT_EQ(id, 77);
  // The access mode is given back after the failed read, and nothing is written.
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"get mode", "set mode 1", "read", "set mode 5", "get mode",
                                                "set mode 1", "read", "set mode 5"}));
}

TEST_F(ModuleHandleTest, OpenNeedsAModuleAndRecordsNeedItsEeprom) {
  CModuleHandle handle;
  ASSERT_TRUE(handle.Open(0, 0, 1, 3));
  EXPECT_FALSE(handle.Open(0, 0, 1, 4));
  // A failed Open leaves the handle on its earlier module, whose record can still be read.
  EXPECT_EQ(handle.GetPosition(), kPosition);
  WORD id = 0;
  EXPECT_TRUE(handle.GetModuleId(&id));
  FakeModule bare;
  // The module then refuses the EEPROM interface. Open still succeeds, and only the calls that
  // need the record fail.
  bare.hasEeprom = false;
  Add(MakeModulePosition(0, 0, 2, 0), &bare);
  ASSERT_TRUE(handle.Open(0, 0, 2, 0));
  EXPECT_FALSE(handle.GetModuleId(&id));
  EXPECT_FALSE(handle.SetFirstText("x"));
  EXPECT_FALSE(handle.BeginRecordAccess());
  // Opening the second position must have released all interfaces of the first.
  EXPECT_EQ(module_.refs, 0);
}

TEST_F(ModuleHandleTest, PositionsByIndexEndAtTheListsEnd) {
  CModuleHandle handle;
  FakeModule second;
  Add(MakeModulePosition(0, 0, 1, 5), &second);
  ULONG position = 0;
  // SetUp has already listed kPosition at index 0, so the added module is at index 1 and index 2
  // is past the end.
  ASSERT_TRUE(handle.GetPositionByIndex(1, &position));
  EXPECT_EQ(position, MakeModulePosition(0, 0, 1, 5));
  EXPECT_FALSE(handle.GetPositionByIndex(2, &position));
  driver_.positions.clear();
  EXPECT_FALSE(handle.GetPositionByIndex(0, &position));
}

TEST_F(ModuleHandleTest, PlatformPowerUpSwitchesBothControllersOnOnlyOnItsPlatform) {
  CModuleHandle handle;
  std::vector<DWORD> sleeps;
  // Sleeps go into the same list as the register writes, so their order can be checked, and no
  // real time passes.
  handle.SetSleep([&](DWORD ms) {
    sleeps.push_back(ms);
    g_Calls.push_back("sleep " + std::to_string(ms));
  });
  EXPECT_TRUE(handle.PlatformPowerUp());  // one position: nothing to do
  EXPECT_TRUE(g_Calls.empty());
  FakeModule low, high, last;
  Add(MakeModulePosition(1, 0, 1, 14), &high);
  Add(MakeModulePosition(1, 0, 0, 15), &low);
  Add(MakeModulePosition(1, 0, 1, 15), &last);
  EXPECT_TRUE(handle.PlatformPowerUp());
  // The 500 ms pause lies between the two writes. The module at (1,0,1,15) is present but must not
  // be written to.
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"reg (1,0,1,14) 0 = 03", "sleep 500", "reg (1,0,0,15) 0 = 03"}));
  // A failing write is logged and ends the step, without an exception.
  g_Calls.clear();
  high.writeResult = E_FAIL;
  EXPECT_FALSE(handle.PlatformPowerUp());
  // After the first write fails there is neither a sleep nor a write to the second controller.
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"reg (1,0,1,14) 0 = 03"}));
  EXPECT_EQ(high.refs + low.refs + last.refs, 0);
}

}  // namespace
}  // namespace relay::testing
