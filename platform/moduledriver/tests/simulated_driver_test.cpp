// The simulated module driver: positions and records from the description, the module's end of
// the link and its firmware, unplugging, the test face, registration.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/com/atlbase.h"
#include "platform/hardware/hardware.h"
#include "platform/moduledriver/moduledriver.h"
#include "platform/moduledriver/moduledriver_testing.h"
#include "platform/moduledriver/modulepower.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace norrik::moduledriver {
namespace {

using testing::WaitUntil;

constexpr ULONG kController0 = MakeModulePosition(0, 0, 0, 15);
constexpr ULONG kModule = MakeModulePosition(0, 0, 1, 2);

// Counts notifications.
class CountingSink : public IModuleEventSink {
 public:
  // The out pointer is filled before the check, so a caller asking for another interface gets null
  // along with E_NOINTERFACE.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = riid == IID_IUnknown || riid == IID_IModuleEventSink ? this : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  // Never deletes: the sink lives on the test's stack. The count only shows whether the module
  // gave back every reference it took.
  ULONG Release() override { return --refs; }
  HRESULT OnDataReady(ULONG, ULONG) override {
    ++notifications;
    return S_OK;
  }
  HRESULT OnEvent(ULONG) override { return S_OK; }
  std::atomic<int> refs{0};
  // Atomic so that a notification may come from another thread while the test polls the count.
  std::atomic<int> notifications{0};
};

// Every test starts from two controllers and unit 1 with modules in slots 1 and 2, in a root of
// its own. Tests that need something else write the description again and reset.
class SimulatedDriverTest : public ::testing::Test {
 protected:
  // The description is written before ResetPlatform and before the driver object is created, so
  // the first look at it finds these files.
  void SetUp() override {
    root_.Write("hardware/platform.ini",
                "[Controller0]\nModuleId=4917\n[Controller1]\nModuleId=16384\nSecondText=\\x00\\x01\\x00\\x00\\x05\n"
                "Register7=0x12\n");
    root_.Write("hardware/units.ini",
                "[Unit1]\nTypeId=4\nSlots=4\n[Unit1.Slot2]\nModuleId=2210\nName=Analyser\nModel=Norrik-2210\n"
                "FirstText=AB\\x00CD\nSecondText=Serial 77\n[Unit1.Slot1]\nModuleId=-2\n");
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    UseInProcess();
    ResetPlatform();
    ASSERT_EQ(driver_.CoCreateInstance(CLSID_ModuleDriver), S_OK);
  }
  void TearDown() override {
    driver_.Release();
    ResetPlatform();
    CoUninitialize();
  }

  // GetModule answers S_FALSE for an empty position, which SUCCEEDED accepts, so the result can be
  // null without a failure being noted here.
  CComPtr<IModuleObject> Module(ULONG position) {
    CComPtr<IModuleObject> module;
    EXPECT_TRUE(SUCCEEDED(driver_->GetModule(position, &module)));
    return module;
  }
  // Null when the position is empty or the module lacks the interface. Neither is reported here,
  // so a test that uses the result directly relies on the module being there.
  template <class I>
  CComPtr<I> Face(ULONG position) {
    CComPtr<I> face;
    if (CComPtr<IModuleObject> module = Module(position)) module->QueryInterface(&face);
    return face;
  }
  // Writes a frame as the relay does: header, payload, checksum, then the frame end.
  static HRESULT WriteFrame(IModuleRegisters* registers, const std::vector<BYTE>& payload, int checksumDelta = 0) {
    // The payload length goes high byte first, the checksum low byte first. For the payload 04 02
    // 00 01 AA BB the header is 05 00 00 06 01; header and payload add up to 0x178, so the
    // checksum bytes are 78 01.
    std::vector<BYTE> frame = {5, 0, static_cast<BYTE>(payload.size() >> 8), static_cast<BYTE>(payload.size()), 1};
    frame.insert(frame.end(), payload.begin(), payload.end());
    // Starting the sum at a delta other than 0 spoils just the checksum: with 1 the bytes in the
    // example become 79 01.
    DWORD sum = static_cast<DWORD>(checksumDelta);
    for (const BYTE byte : frame) sum += byte;
    frame.push_back(static_cast<BYTE>(sum));
    frame.push_back(static_cast<BYTE>(sum >> 8));
    const BYTE end[2] = {0, 1};
    // Register 4 takes the frame's bytes and register 6 its end. The end is written only when the
    // bytes were accepted, so the first error is the one returned.
    HRESULT hr = registers->WriteRegisters(4, frame.data(), static_cast<ULONG>(frame.size()));
    return SUCCEEDED(hr) ? registers->WriteRegisters(6, end, 2) : hr;
  }
  // Reads one frame the module offers; its payload, or nothing when none came.
  static std::optional<std::vector<BYTE>> ReadFrame(IModuleRegisters* registers) {
    // Bit 0 of register 2 says that a byte is ready in register 4. It is waited for before each
    // byte, because the module may still be preparing the frame or have stopped part way.
    auto byte = [&](BYTE* value) {
      BYTE status = 0;
      if (!WaitUntil([&] { return SUCCEEDED(registers->ReadRegisters(2, &status, 1)) && (status & 1); })) return false;
      return SUCCEEDED(registers->ReadRegisters(4, value, 1));
    };
    BYTE header[5];
    for (BYTE& b : header)
      if (!byte(&b)) return std::nullopt;
    std::vector<BYTE> payload(static_cast<std::size_t>(header[2] << 8 | header[3]));
    for (BYTE& b : payload)
      if (!byte(&b)) return std::nullopt;
    // The checksum is read so that the next call starts at a frame's first byte, but it is not
    // compared.
    BYTE checksum[2];
    for (BYTE& b : checksum)
      if (!byte(&b)) return std::nullopt;
    return payload;
  }
  // A failed ASSERT here leaves only this helper; the calling test goes on. The three control
  // bytes appear in the link log as "link control 00 03 00", which other tests search for.
  static void OpenLink(IModuleRegisters* registers) {
    const BYTE power = 0x07, control[3] = {0, 3, 0};
    ASSERT_EQ(registers->WriteRegisters(0, &power, 1), S_OK);
    ASSERT_EQ(registers->WriteRegisters(7, control, 3), S_OK);
  }
  // Byte 4 stays 0, which asks for a session to be opened; the close request further down has 2
  // there. The replies carry 1 and 3 in the same place.
  static std::vector<BYTE> OpenRequest() {
    std::vector<BYTE> packet(36, 0);
    packet[0] = 4;
    packet[1] = 1;
    return packet;
  }
  // Looks once at what is recorded now and does not wait, so it suits events noted by the time the
  // register call has returned.
  static bool Recorded(ULONG position, const std::string& text) {
    for (const auto& event : LinkRecord(position))
      if (event.text.find(text) != std::string::npos) return true;
    return false;
  }

  testing::TempRoot root_;
  CComPtr<IModuleDriver> driver_;
};

TEST_F(SimulatedDriverTest, PositionsAndRecordsComeFromTheDescription) {
  LONG count = 0;
  ASSERT_EQ(driver_->GetModuleCount(&count), S_OK);
  // Two controllers and two modules. Slot 1 counts although its ModuleId is negative.
  ASSERT_EQ(count, 4);
  ULONG positions[8] = {};
  // The count goes in as the room in the array and comes out as the number filled. Too little room
  // is no error: with 3 the first three positions come back with S_OK.
  LONG filled = 3;
  ASSERT_EQ(driver_->GetModulePositions(positions, &filled), S_OK);
  ASSERT_EQ(filled, 3);
  EXPECT_EQ(positions[0], kController0);
  EXPECT_EQ(positions[1], MakeModulePosition(0, 0, 1, 15));
  // Slot 1 comes before slot 2 although the description lists slot 2 first.
  EXPECT_EQ(positions[2], MakeModulePosition(0, 0, 1, 1));
  filled = 8;
  ASSERT_EQ(driver_->GetModulePositions(positions, &filled), S_OK);
  EXPECT_EQ(filled, 4);
  EXPECT_EQ(positions[3], kModule);

  CComPtr<IModuleObject> none;
  EXPECT_EQ(driver_->GetModule(MakeModulePosition(0, 0, 1, 3), &none), S_FALSE);
  EXPECT_EQ(none, nullptr);

  BYTE record[kModuleIdentificationSize];
  ASSERT_EQ(Face<IModuleEeprom>(kModule)->ReadIdentification(record), S_OK);
  // The id is stored low byte first: 2210 is 0x08A2, so the record begins A2 08.
  EXPECT_EQ(record[0] | record[1] << 8, 2210);
  // FirstText fills ten bytes from offset 4, padded with NULs. It holds a NUL of its own, so a
  // string comparison would stop after "AB".
  EXPECT_EQ(std::memcmp(record + 4, "AB\0CD\0\0\0\0\0", 10), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(record + 14), "Serial 77");
  ASSERT_EQ(Face<IModuleEeprom>(MakeModulePosition(0, 0, 1, 1))->ReadIdentification(record), S_OK);
  // -2 keeps its low 16 bits, 0xFFFE.
  EXPECT_EQ(record[0] | record[1] << 8, 0xFFFE);
  ASSERT_EQ(Face<IModuleEeprom>(MakeModulePosition(0, 0, 1, 15))->ReadIdentification(record), S_OK);
  EXPECT_EQ(record[0] | record[1] << 8, 16384);
  // SecondText begins at offset 14, so its bytes 00 01 00 00 05 put the 1 at 15 and the 5 at 18.
  EXPECT_EQ(record[15], 1);
  EXPECT_EQ(record[18], 5);
}

TEST_F(SimulatedDriverTest, ModulesTheShellLeavesOutAreNotServed) {
  // Unit 1 has four slots, unit 2 more than a unit can have, unit 3 is not described.
  root_.Write("hardware/units.ini",
              "[Unit1]\nSlots=4\n[Unit1.Slot0]\nModuleId=1\nWidth=2\n[Unit1.Slot1]\nModuleId=2\n"
              "[Unit1.Slot3]\nModuleId=3\n[Unit1.Slot4]\nModuleId=4\n[Unit1.Slot9]\nModuleId=5\n"
              "[Unit2]\nSlots=9\n[Unit2.Slot0]\nModuleId=6\n[Unit3.Slot0]\nModuleId=7\n");
  // The reset takes up the rewritten units.ini at once. platform.ini is still SetUp's, hence the
  // two controllers in the expected list.
  ResetPlatform();
  ULONG positions[16] = {};
  LONG filled = 16;
  ASSERT_EQ(driver_->GetModulePositions(positions, &filled), S_OK);
  EXPECT_EQ(std::vector<ULONG>(positions, positions + filled),
            (std::vector<ULONG>{kController0, MakeModulePosition(0, 0, 1, 15), MakeModulePosition(0, 0, 1, 0),
                                MakeModulePosition(0, 0, 1, 3)}));
  // One position for each reason to be left out: slot 1 is covered by the module of width 2 in
  // slot 0, slot 4 is past the last slot (3), unit 2 has an impossible slot count, and unit 3 has
  // no section of its own.
  for (const ULONG position : {MakeModulePosition(0, 0, 1, 1), MakeModulePosition(0, 0, 1, 4),
                               MakeModulePosition(0, 0, 2, 0), MakeModulePosition(0, 0, 3, 0)}) {
    CComPtr<IModuleObject> none;
    EXPECT_EQ(driver_->GetModule(position, &none), S_FALSE) << position;
  }
}

TEST_F(SimulatedDriverTest, RecordWritesAndControllerRegistersAreSavedInTheDescription) {
  BYTE record[kModuleIdentificationSize];
  CComPtr<IModuleEeprom> eeprom = Face<IModuleEeprom>(kModule);
  ASSERT_EQ(eeprom->ReadIdentification(record), S_OK);
  // Four bytes go over "AB", NUL and "C". The "D" at offset 8 survives, which gives X Y Z NUL D.
  std::memcpy(record + 4, "XYZ\0", 4);
  record[2] = 9;
  ASSERT_EQ(eeprom->WriteIdentification(record), S_OK);
  const auto units = hardware::LoadFile(hardware::kUnitsFile);
  // The bytes after the new NUL stay as they were.
  EXPECT_EQ(units.Get("Unit1.Slot2", "FirstText"), "XYZ\\x00D");
  EXPECT_EQ(units.Get("Unit1.Slot2", "SecondValue"), "9");
  // Name is not part of the record, so writing the record must leave it in the file.
  EXPECT_EQ(units.Get("Unit1.Slot2", "Name"), "Analyser");
  BYTE again[kModuleIdentificationSize];
  ASSERT_EQ(eeprom->ReadIdentification(again), S_OK);
  EXPECT_EQ(std::memcmp(record, again, sizeof again), 0);

  CComPtr<IModuleRegisters> controller = Face<IModuleRegisters>(MakeModulePosition(0, 0, 1, 15));
  BYTE value = 0;
  ASSERT_EQ(controller->ReadRegisters(7, &value, 1), S_OK);
  EXPECT_EQ(value, 0x12);
  value = 0x18;
  ASSERT_EQ(controller->WriteRegisters(7, &value, 1), S_OK);
  // A register may be described in hexadecimal but is written back in decimal: 0x18 becomes 24.
  EXPECT_EQ(hardware::LoadFile(hardware::kPlatformFile).Get("Controller1", "Register7"), "24");
}

// The same two interface pointers serve throughout: a module object must survive its module being
// gone and work again without being fetched anew.
TEST_F(SimulatedDriverTest, AnUnpluggedModuleFailsItsCallsAndWorksAgainWhenPluggedBack) {
  CComPtr<IModuleRegisters> registers = Face<IModuleRegisters>(kModule);
  CComPtr<IModuleEeprom> eeprom = Face<IModuleEeprom>(kModule);
  BYTE value = 0, record[kModuleIdentificationSize];
  ASSERT_EQ(registers->ReadRegisters(2, &value, 1), S_OK);
  // Another process (the tool) changes the description.
  std::string ignored;
  ASSERT_EQ(testing::RunProgramForOutput(testing::BinPath("norrik-hw"), {"unplug", "1", "2"}, &ignored), 0);
  // The change is seen at a later look at the description, so the first failing call has to be
  // waited for. The calls after it can be checked straight away.
  EXPECT_TRUE(WaitUntil([&] { return FAILED(registers->ReadRegisters(2, &value, 1)); }));
  EXPECT_TRUE(FAILED(eeprom->ReadIdentification(record)));
  EXPECT_TRUE(FAILED(eeprom->WriteIdentification(record)));
  EXPECT_FALSE(hardware::LoadFile(hardware::kUnitsFile).HasSection("Unit1.Slot2"));
  ASSERT_EQ(testing::RunProgramForOutput(testing::BinPath("norrik-hw"), {"plug", "1", "2", "2210", "Back"}, &ignored), 0);
  EXPECT_TRUE(WaitUntil([&] { return SUCCEEDED(registers->ReadRegisters(2, &value, 1)); }));
  ASSERT_EQ(eeprom->ReadIdentification(record), S_OK);
  EXPECT_EQ(record[0] | record[1] << 8, 2210);
}

// Follows one link from before it is opened to a bad frame. Clock requests may turn up between any
// two replies until the module gets its clock answer, so the reading loops skip frames whose byte
// 1 is 3.
TEST_F(SimulatedDriverTest, TheFirmwareOpensSessionsEchoesAndRefusesBadFrames) {
  CComPtr<IModuleRegisters> registers = Face<IModuleRegisters>(kModule);
  CountingSink sink;
  CComPtr<IModuleEvents> events = Face<IModuleEvents>(kModule);
  ASSERT_EQ(events->PrepareEvents(), S_OK);
  ASSERT_EQ(events->Advise(&sink), S_OK);
  // Before the link is open a frame is only noted.
  ASSERT_EQ(WriteFrame(registers, OpenRequest()), S_OK);
  // The write itself succeeds; only the record shows that the frame was not taken.
  EXPECT_TRUE(Recorded(kModule, "not powered"));
  OpenLink(registers);
  BYTE status = 0;
  ASSERT_EQ(registers->ReadRegisters(2, &status, 1), S_OK);
  EXPECT_TRUE(status & 0x04);
  // The first frame of an open link is its clock request; it comes again until answered.
  auto request = ReadFrame(registers);
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, (std::vector<BYTE>{4, 3, 0, 0, 7, 0xFF, 4, 0, 0xFF, 0xFF, 7, 0x00, 0x07}));
  // Eight sessions can be open at once. They get the numbers 1 to 8 in byte 16 and 7 in byte 15;
  // the ninth request is still answered, but with 0 in byte 15.
  for (int session = 1; session <= 9; ++session) {
    ASSERT_EQ(WriteFrame(registers, OpenRequest()), S_OK);
    std::optional<std::vector<BYTE>> reply;
    do reply = ReadFrame(registers);
    while (reply && (*reply)[1] == 3);  // clock requests in between
    // The loop above also ends when no frame came in time, which this catches.
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), 36u);
    EXPECT_EQ((*reply)[4], 1);
    EXPECT_EQ((*reply)[15], session <= 8 ? 7 : 0) << session;
    if (session <= 8) {
      EXPECT_EQ((*reply)[16], session);
    }
  }
  std::vector<BYTE> close(17, 0);
  close[0] = 4;
  close[1] = 1;
  close[4] = 2;
  // Byte 16 names the session to close, and the reply repeats it.
  close[16] = 3;
  ASSERT_EQ(WriteFrame(registers, close), S_OK);
  std::vector<BYTE> data = {4, 2, 0, 1, 0xAA, 0xBB};
  ASSERT_EQ(WriteFrame(registers, data), S_OK);
  std::vector<std::vector<BYTE>> answers;
  // Both requests were written before anything was read, so the answers must come in the order of
  // the requests: the close reply, then the data packet unchanged.
  while (answers.size() < 2) {
    auto frame = ReadFrame(registers);
    ASSERT_TRUE(frame);
    if ((*frame)[1] != 3) answers.push_back(*frame);
  }
  EXPECT_EQ(answers[0][4], 3);
  EXPECT_EQ(answers[0][16], 3);
  EXPECT_EQ(answers[1], data);
  // The clock answer ends the requests; a time synchronisation is recorded.
  std::vector<BYTE> answer = {4, 3, 0, 0, 7, 0xFF, 5, 0, 0xFF, 0xFF, 7, 0, 7, 0x65, 0x00, 0x00, 0x01, 0, 60, 0};
  // Bytes 13 to 16 are the time, high byte first: 65 00 00 01 is 0x65000001, or 1694498817. Bytes
  // 17 and 18 give the offset, 60.
  ASSERT_EQ(WriteFrame(registers, answer), S_OK);
  // The same packet with 14 and 11 in bytes 6 and 7 is taken as a time synchronisation instead of
  // a clock answer.
  answer[6] = 14;
  answer[7] = 11;
  ASSERT_EQ(WriteFrame(registers, answer), S_OK);
  EXPECT_TRUE(Recorded(kModule, "clock answer, status 0: flags 7 time 1694498817 offset 60"));
  EXPECT_TRUE(Recorded(kModule, "time synchronisation: flags 7"));
  // A frame with a bad checksum keeps the module busy a moment and is noted.
  ASSERT_EQ(WriteFrame(registers, data, 1), S_OK);
  // The status is read right after the bad frame, since the busy bit 0x10 stays set only for a
  // moment.
  ASSERT_EQ(registers->ReadRegisters(2, &status, 1), S_OK);
  EXPECT_TRUE(status & 0x10);
  EXPECT_TRUE(Recorded(kModule, "bad frame from relay: checksum"));
  // The test has read at least twelve frames by now: one clock request, nine session replies, the
  // close reply and the echoed data.
  EXPECT_TRUE(WaitUntil([&] { return sink.notifications.load() >= 12; }));
  // The link log under hardware/ holds the same events.
  EXPECT_NE(root_.Read("hardware/links/unit1-slot2.log").find("link control 00 03 00"), std::string::npos);
  // Letting go of the events interface must also let go of the sink, without a separate call to
  // unadvise. The sink is a local variable, so a reference kept longer would outlive it.
  events.Release();
  EXPECT_EQ(sink.refs.load(), 0);
}

// The link log stays open between lines: it still rotates once at its cap, and a log removed
// under it is written afresh.
TEST_F(SimulatedDriverTest, TheLinkLogIsCappedAndRecreatedWhenRemoved) {
  CComPtr<IModuleRegisters> registers = Face<IModuleRegisters>(kModule);
  OpenLink(registers);
  // With no output allowed, the module's answers stay unread and the test only has to write.
  ASSERT_TRUE(StallOutput(kModule, 0));
  const std::string log = "hardware/links/unit1-slot2.log";
  constexpr std::size_t kCap = 256 * 1024;
  // At about 180 bytes a frame, the 262144 bytes of the cap are full after some 1460 frames.
  std::vector<BYTE> packet(64, 0x11);
  packet[0] = 4;
  packet[1] = 4;
  // Each frame adds two lines of about 90 bytes: past the cap well before 4000 frames.
  for (int i = 0; i < 4000 && root_.Read(log + ".old") == "<missing>"; ++i) ASSERT_EQ(WriteFrame(registers, packet), S_OK);
  const std::string old = root_.Read(log + ".old");
  ASSERT_NE(old, "<missing>");
  // The log is moved aside before it would pass the cap, so the old file is at most the cap and
  // short of it by less than about one frame's lines.
  EXPECT_LE(old.size(), kCap);
  EXPECT_GT(old.size(), kCap - 200);
  // The first line of the link is in the old file, so this is the first rotation and nothing was
  // lost before it.
  EXPECT_NE(old.find("link control 00 03 00"), std::string::npos);
  // A changed third byte makes this frame's line recognisable in the new log.
  packet[2] = 0xAB;
  ASSERT_EQ(WriteFrame(registers, packet), S_OK);
  EXPECT_LE(root_.Read(log).size(), kCap);
  EXPECT_NE(root_.Read(log).find("04 04 AB 11"), std::string::npos);

  ASSERT_EQ(std::remove((root_.path() + "/" + log).c_str()), 0);
  packet[2] = 0xCD;
  // Writes the frame again on each try, because the removal need not be noticed at the very first
  // line written after it.
  EXPECT_TRUE(WaitUntil([&] {
    return WriteFrame(registers, packet) == S_OK && root_.Read(log).find("04 04 CD 11") != std::string::npos;
  }));
  // The earlier frame's line is gone with the removed file, which shows that the log began anew.
  EXPECT_EQ(root_.Read(log).find("04 04 AB 11"), std::string::npos);
}

TEST_F(SimulatedDriverTest, TheTestFaceQueuesStallsHoldsAndFails) {
  CComPtr<IModuleRegisters> registers = Face<IModuleRegisters>(kModule);
  OpenLink(registers);
  ASSERT_TRUE(QueueFrame(kModule, {9, 9}, 0x12));
  ASSERT_TRUE(QueueBytes(kModule, {0x55}, false));
  // The queued frame and the loose byte come to more than three bytes, so the stall cuts the
  // output inside the frame's header.
  ASSERT_TRUE(StallOutput(kModule, 3));
  BYTE byte = 0, status = 0;
  int given = 0;
  // The limit of 20 ends the loop should the stall not take hold.
  while (SUCCEEDED(registers->ReadRegisters(2, &status, 1)) && (status & 1) && given < 20) {
    ASSERT_EQ(registers->ReadRegisters(4, &byte, 1), S_OK);
    ++given;
  }
  EXPECT_EQ(given, 3);
  ASSERT_TRUE(HoldTransmitterBusy(kModule, true));
  ASSERT_EQ(registers->ReadRegisters(2, &status, 1), S_OK);
  EXPECT_TRUE(status & 0x02);
  // This failure is tied to one position, the next one to none. A failure without a position meets
  // calls such as GetModuleCount that have no position to name.
  FailCall(DriverCall::kWriteRegisters, E_ACCESSDENIED, kModule);
  EXPECT_EQ(registers->WriteRegisters(0, &byte, 1), E_ACCESSDENIED);
  FailCall(DriverCall::kGetModuleCount, E_OUTOFMEMORY);
  LONG count = 0;
  EXPECT_EQ(driver_->GetModuleCount(&count), E_OUTOFMEMORY);
  ClearFailures();
  EXPECT_EQ(registers->WriteRegisters(0, &byte, 1), S_OK);
  // No module sits at that position, so there is nothing to queue on.
  EXPECT_FALSE(QueueFrame(MakeModulePosition(0, 0, 3, 3), {1}, 1));
  const auto record = LinkRecord(kModule);
  ASSERT_FALSE(record.empty());
  EXPECT_LE(record.front().tick, record.back().tick);
}

TEST(DemoInstrumentTest, IsATypeFourPlatformWithFiveModulesInUnitOne) {
  testing::TempRoot root;
  // The demo description is copied into a temporary root, so whatever the platform writes back
  // goes to the copy.
  for (const char* file : {"platform.ini", "units.ini"}) {
    std::ifstream in(std::string(NORRIK_DEMO_HARDWARE) + "/" + file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    root.Write(std::string("hardware/") + file, text.str());
  }
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  UseInProcess();
  ResetPlatform();
  {
    // The inner scope releases the driver and the last module before the reset and CoUninitialize
    // below.
    CComPtr<IModuleDriver> driver;
    ASSERT_EQ(driver.CoCreateInstance(CLSID_ModuleDriver), S_OK);
    ULONG positions[8] = {};
    LONG count = 8;
    ASSERT_EQ(driver->GetModulePositions(positions, &count), S_OK);
    ASSERT_EQ(count, 7);
    const WORD expected[] = {4917, 4918, 2200, 2210, 2710, 0x4201, 0x4201};
    for (LONG i = 0; i < count; ++i) {
      // The first two entries are the controllers. From index 2 on the slot is i - 1, so the five
      // modules sit in slots 1 to 5.
      if (i >= 2) {
        EXPECT_EQ(positions[i], MakeModulePosition(0, 0, 1, static_cast<BYTE>(i - 1)));
      }
      CComPtr<IModuleObject> module;
      ASSERT_EQ(driver->GetModule(positions[i], &module), S_OK);
      CComPtr<IModuleEeprom> eeprom;
      ASSERT_EQ(module->QueryInterface(&eeprom), S_OK);
      BYTE record[kModuleIdentificationSize];
      ASSERT_EQ(eeprom->ReadIdentification(record), S_OK);
      EXPECT_EQ(record[0] | record[1] << 8, expected[i]);
    }
  }
  ResetPlatform();
  CoUninitialize();
}

// UseInProcess is not called here, so the class has to be found through its registration, which
// must be done before the first CoCreateInstance.
TEST(ModuleDriverRegistrationTest, RegistersAndIsCreatedThroughTheRegistry) {
  testing::TempRoot root;
  std::string output;
  ASSERT_EQ(testing::RunProgramForOutput(testing::BinPath("norrik-regsvr"), {testing::BinPath("libnorrik-moduledriver.so")}, &output), 0) << output;
  // There is no platform.ini, hence no controllers, and the count below is 1.
  root.Write("hardware/units.ini", "[Unit1]\nSlots=1\n[Unit1.Slot0]\nModuleId=1\n");
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  ResetPlatform();
  {
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(CoCreateInstance(CLSID_ModuleDriver, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unknown)),
              S_OK);
    EXPECT_EQ(OleRun(unknown), S_OK);
    CComPtr<IModuleDriver> driver;
    ASSERT_EQ(unknown->QueryInterface(&driver), S_OK);
    LONG count = 0;
    ASSERT_EQ(driver->GetModuleCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    // The power server is registered with it.
    CComPtr<IModulePower> power;
    EXPECT_EQ(CoCreateInstance(CLSID_ModulePower, nullptr, CLSCTX_ALL, IID_IModulePower,
                               reinterpret_cast<void**>(&power)),
              S_OK);
  }
  ResetPlatform();
  CoUninitialize();
  // Unregistering comes last, once every object is released and COM is closed.
  EXPECT_EQ(testing::RunProgramForOutput(testing::BinPath("norrik-regsvr"), {"/u", testing::BinPath("libnorrik-moduledriver.so")}, &output), 0);
}

}  // namespace
}  // namespace norrik::moduledriver
