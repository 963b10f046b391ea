// The NI-Device access layer against the library stand-in linked in, through its test face.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpibtool/device_link.h"
#include "gpibtool/ni_binding.h"
#include "gpibtool/tests/library_fixture.h"

namespace {

using norrik::nidevice::kCallCreate;
using norrik::nidevice::kCallDelete;

// A link whose handlers record what reached them.
class RecordingLink : public CGpibDeviceLink {
 public:
  // Destroy() has to run in this destructor, while `inputs`, `sent` and the overrides still exist;
  // once a base destructor runs, virtual calls no longer reach this class. On a link that was
  // never created it just returns 2.
  ~RecordingLink() override { Destroy(); }
  struct Event {
    int reason;
    CMsgBuffer* buffer;
    DWORD length;
  };
  std::vector<Event> inputs;
  std::vector<Event> sent;
  LONG Post(CMsgBuffer* b) { return PostInputBuffer(b, true); }

 protected:
  BYTE OnInputMessage(int reason, CMsgBuffer* buffer) override {
    // The length is copied at the moment of the call because tests post the same buffer again,
    // after which Length() may differ. A null buffer is recorded with length 0.
    inputs.push_back({reason, buffer, buffer ? buffer->Length() : 0});
    // The value itself is arbitrary; tests look for this 7 in the bus reply and in the callback's
    // return value to show that the handler's answer travels back unchanged.
    return 7;
  }
  void OnResponseSent(int reason, CMsgBuffer* buffer) override {
    sent.push_back({reason, buffer, buffer ? buffer->Length() : 0});
  }
  void OnEvent5() override {}
};

class DeviceLink : public busprobe::testing::LibraryFixture {};

TEST_F(DeviceLink, CreateGpibRefusesBadSettingsWithoutCallingTheLibrary) {
  struct Case {
    // Kept as int so that -1 fits as a type and failures print as numbers; BYTE would stream as a
    // character.
    int primary, secondary, type;
  } cases[] = {{31, 255, 0}, {12, 31, 0}, {12, 255, 3}, {12, 255, -1}, {255, 0, 0}};
  // Each row breaks one rule: primary 31 and secondary 31 are one above the highest address, types
  // 3 and -1 lie on either side of 0 to 2. 255 is accepted as a secondary address elsewhere in
  // these tests but refused here as a primary one.
  for (const Case& c : cases) {
    RecordingLink link;
    EXPECT_EQ(link.CreateGpib(BYTE(c.primary), BYTE(c.secondary), c.type, 1, 0, true), 4)
        << c.primary << "/" << c.secondary << "/" << c.type;
    EXPECT_TRUE(bus.Calls().empty());
  }
  // The highest accepted value of all three settings at once, so the limits above are exact and
  // not merely somewhere below 31 and 3.
  RecordingLink edge;
  EXPECT_EQ(edge.CreateGpib(30, 30, 2, 1, 0, true), 0);
}

TEST_F(DeviceLink, SettingsRecordHoldsItsFortyEightBytes) {
  BYTE record[kNiSettingsSize];
  // The 0xAA fill proves that FillSettings writes all 48 bytes: one it left alone would stay 0xAA
  // and fail the comparison, even where a zero is expected.
  std::memset(record, 0xAA, sizeof record);
  CGpibDeviceLink::FillSettings(record, 12, 255, 1, 1, 0x01020304);
  // The caller value 0x01020304 is stored lowest byte first, as 4, 3, 2, 1, and type 1 is stored
  // as 2.
  const BYTE expected[kNiSettingsSize] = {
      48, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0,                          // size, caller value, zeros
      'N', 'i', 'D', 'S', 'G', 'p', 'i', 'b', 0, 0, 0, 0, 0, 0, 0, 0,            // interface name
      2, 0, 0, 0, 1, 12, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0};                       // type+1, flag, addresses
  EXPECT_EQ(std::memcmp(record, expected, sizeof record), 0);

  RecordingLink link;
  ASSERT_EQ(link.CreateGpib(12, 255, 1, 1, 0, true), 0);
  auto creates = bus.CallsOf(kCallCreate);
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_EQ(creates[0].arguments, (std::vector<std::int64_t>{12, 255, 2}));
}

TEST_F(DeviceLink, LibraryResultsMapToStatusCodes) {
  // Several results may share a status: -25 and -26 both give 20. The closing -3, 1 and -501 are
  // neighbours of mapped results, and they give 5, as -1000 does.
  const std::pair<std::int32_t, LONG> table[] = {
      {0, 0},    {-1, 10},  {-2, 9},   {-4, 8},   {-11, 1},  {-12, 4},  {-20, 11}, {-22, 12},
      {-23, 19}, {-24, 18}, {-25, 20}, {-26, 20}, {-32, 14}, {-33, 15}, {-34, 16}, {-36, 17},
      {-40, 6},  {-46, 21}, {-47, 7},  {-500, 13}, {-1000, 5}, {-3, 5},  {1, 5},    {-501, 5}};
  for (auto [result, status] : table) EXPECT_EQ(CDeviceLink::MapDriverError(result), status) << result;
}

TEST_F(DeviceLink, ReasonsMapAndOutOfRangeReasonsAreNotProcessed) {
  // Only 2 to 6 have a meaning, and 4, 5 and 6 fold into one. INT32_MIN is included because a
  // mapping that subtracts an offset before its range check would overflow on it.
  const std::pair<std::int32_t, int> table[] = {{0, -1}, {1, -1}, {2, 0},   {3, 1},          {4, 2},
                                                {5, 2},  {6, 2},  {7, -1}, {-1, -1}, {INT32_MIN, -1}};
  for (auto [reason, mapped] : table) EXPECT_EQ(CDeviceLink::MapReason(reason), mapped) << reason;
}

TEST_F(DeviceLink, EachFailedCreateStepUndoesItself) {
  struct Case {
    int entry;
    std::int32_t result;
    LONG status;
    // Deletes expected by the time CreateGpib returns. An object exists only once the create call
    // has succeeded, so failures after that step need exactly one delete.
    std::size_t deletes;
  } cases[] = {
      {kCallCreate, -1, 10, 0},           // no object: nothing to delete
      {kCallCreate, -1000, 5, 0},         // the library wrote nothing
      {kNiEntryEnable, -11, 1, 1},        // the address is served already
      {kNiEntryInstallEvent, -12, 4, 1},  // the first callback
  };
  for (const Case& c : cases) {
    // The controller outlives the rounds, so its call list is emptied first; otherwise deletes
    // from earlier rounds would be counted again.
    bus.ClearCalls();
    bus.InjectResult(c.entry, c.result);
    RecordingLink link;
    EXPECT_EQ(link.CreateGpib(12, 255, 0, 1, 0, true), c.status) << c.entry;
    EXPECT_FALSE(link.IsCreated());
    EXPECT_EQ(bus.CallsOf(kCallDelete).size(), c.deletes) << c.entry;
  }
  // The third callback failing still deletes the object, after the first two were installed.
  bus.ClearCalls();
  RecordingLink link;
  // Injected results are used up in order, one per call to that entry: the first two installs get
  // 0 and the third gets -500, which maps to 13.
  bus.InjectResult(kNiEntryInstallEvent, 0);
  bus.InjectResult(kNiEntryInstallEvent, 0);
  bus.InjectResult(kNiEntryInstallEvent, -500);
  EXPECT_EQ(link.CreateGpib(12, 255, 0, 1, 0, true), 13);
  EXPECT_EQ(bus.CallsOf(kNiEntryInstallEvent).size(), 3u);
  EXPECT_EQ(bus.CallsOf(kCallDelete).size(), 1u);
  // A create that claims success but gives no object is a driver fault, not a device.
  bus.InjectResult(kCallCreate, 0);
  // The link is the one whose create just failed. Getting 5 here and not 3 shows that the failure
  // left it without an object and ready for another try.
  EXPECT_EQ(link.CreateGpib(12, 255, 0, 1, 0, true), 5);
  EXPECT_FALSE(link.IsCreated());
}

TEST_F(DeviceLink, OperationsWithoutAnObjectGiveTwoAndASecondCreateGivesThree) {
  RecordingLink link;
  // A usable buffer, so the 2 from Post and QueueResponse can come only from the missing object
  // and not from a buffer check.
  CMsgBuffer buffer(16);
  EXPECT_EQ(link.Destroy(), 2);
  EXPECT_EQ(link.Post(&buffer), 2);
  EXPECT_EQ(link.QueueResponse(&buffer, true), 2);
  EXPECT_EQ(link.WithdrawResponse(), 2);
  EXPECT_EQ(link.RequestService(), 2);
  EXPECT_EQ(link.ClearServiceRequest(), 2);
  EXPECT_EQ(link.InstallEvent3Callback(), 2);
  ASSERT_EQ(link.CreateGpib(12, 255, 0, 1, 0, true), 0);
  // The refused second create leaves the first object alone: the Destroy below still finds it and
  // returns 0, and only the next one returns 2.
  EXPECT_EQ(link.CreateGpib(12, 255, 0, 1, 0, true), 3);
  EXPECT_EQ(link.Destroy(), 0);
  EXPECT_EQ(link.Destroy(), 2);
}

TEST_F(DeviceLink, BuffersArePostedAndQueuedOnceWithValidLengths) {
  RecordingLink link;
  ASSERT_EQ(link.CreateGpib(12, 255, 0, 1, 0, true), 0);
  // Six bytes is not a valid buffer size, so `unusable` has no memory behind it and is refused
  // with 14, the same status as a null pointer.
  CMsgBuffer input(64), output(64), unusable(6);
  EXPECT_EQ(link.Post(nullptr), 14);
  EXPECT_EQ(link.Post(&unusable), 14);
  EXPECT_EQ(link.Post(&input), 0);
  // Library result -20 also maps to 11, so the status alone can't tell who refused; the call count
  // below does.
  EXPECT_EQ(link.Post(&input), 11);
  EXPECT_EQ(bus.CallsOf(kNiEntryPostInput).size(), 1u);  // the second was refused before the library

  output.SetLength(0);
  EXPECT_EQ(link.QueueResponse(&output, true), 14);
  output.SetLength(65);  // cut to the capacity: a full buffer is a valid answer
  EXPECT_EQ(output.Length(), 64u);
  EXPECT_EQ(link.QueueResponse(&output, true), 0);
  EXPECT_TRUE(link.HasQueuedResponse());
  // One response can wait at a time: queueing a second gives 18, and withdrawing when none waits
  // gives 19.
  EXPECT_EQ(link.QueueResponse(&output, true), 18);
  EXPECT_EQ(link.WithdrawResponse(), 0);
  EXPECT_FALSE(link.HasQueuedResponse());
  EXPECT_EQ(link.WithdrawResponse(), 19);

  // A refused post forgets the buffer again, so the next post reaches the library.
  RecordingLink other;
  // Address 13, because `link` still serves 12. `input` is also still lent to `link`, yet the
  // second post below succeeds, so the already-posted check is kept per link and not in the
  // buffer.
  ASSERT_EQ(other.CreateGpib(13, 255, 0, 1, 0, true), 0);
  bus.InjectResult(kNiEntryPostInput, -33);
  EXPECT_EQ(other.Post(&input), 15);
  EXPECT_EQ(other.Post(&input), 0);
}

TEST_F(DeviceLink, EventsHandBackTheBufferWithTheCountCutToItsCapacity) {
  RecordingLink link;
  ASSERT_EQ(link.CreateGpib(12, 255, 0, 1, 0, true), 0);
  CMsgBuffer input(8);
  ASSERT_EQ(link.Post(&input), 0);
  // Reason 2 maps to 0. The count claims 100000 bytes while five are sent into a buffer of eight,
  // so the handler must see a length of 8, and only the first five bytes can be compared.
  auto reply = bus.Write(12, "*IDN?", 2, 100000);
  ASSERT_EQ(reply.status, 0);
  EXPECT_EQ(reply.data, std::vector<std::uint8_t>{7});
  ASSERT_EQ(link.inputs.size(), 1u);
  EXPECT_EQ(link.inputs[0].reason, 0);
  EXPECT_EQ(link.inputs[0].buffer, &input);
  EXPECT_EQ(link.inputs[0].length, 8u);
  EXPECT_EQ(std::memcmp(input.Data(), "*IDN?", 5), 0);

  // Handed back: the next message finds no buffer until it is posted again.
  EXPECT_EQ(bus.Write(12, "x").status, norrik::nidevice::kBusNotListening);
  ASSERT_EQ(link.Post(&input), 0);
  // An unknown reason doesn't stop delivery: the write still succeeds and the handler is told -1.
  ASSERT_EQ(bus.Write(12, "0123456789abc", 9).status, 0);  // reason 9 has no meaning
  EXPECT_EQ(link.inputs.back().reason, -1);
  EXPECT_EQ(std::memcmp(input.Data(), "01234567", 8), 0);  // cut at the capacity

  CMsgBuffer output(16);
  std::memcpy(output.Data(), "16", 2);
  // The length has to be set after filling Data(), since it decides how much is sent: the read
  // returns two bytes, not the capacity of 16.
  output.SetLength(2);
  ASSERT_EQ(link.QueueResponse(&output, true), 0);
  auto answer = bus.Read(12);
  ASSERT_EQ(answer.status, 0);
  EXPECT_EQ(std::string(answer.data.begin(), answer.data.end()), "16");
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0].buffer, &output);
  // Sending frees the slot without a withdrawal, and the answer goes out once, so a second read
  // finds none.
  EXPECT_FALSE(link.HasQueuedResponse());
  EXPECT_EQ(bus.Read(12).status, norrik::nidevice::kBusNoAnswer);
}

TEST_F(DeviceLink, AnEventWithoutItsBufferFlagHandsNoBuffer) {
  RecordingLink link;
  ASSERT_EQ(link.CreateGpib(12, 255, 0, 1, 0, true), 0);
  CMsgBuffer input(8);
  ASSERT_EQ(link.Post(&input), 0);
  CDeviceLink* base = &link;
  // Calling the static callback directly lets the test pass no flags: reason 2, count 5, the link,
  // flags 0. The handler still runs and its 7 is returned.
  EXPECT_EQ(CDeviceLink::NiEvent1Callback(2, 5, base, 0), 7);
  ASSERT_EQ(link.inputs.size(), 1u);
  EXPECT_EQ(link.inputs[0].buffer, nullptr);
  EXPECT_EQ(link.Post(&input), 11);  // still lent to the library
}

TEST(MessageBuffer, SizesAndMemoryDecideItsStatus) {
  // Aligned to 8, so `memory` itself is surely aligned while `memory + 1` and `memory + 2` are
  // surely not. The last row is wrong in both ways and shows that the size is judged before the
  // alignment.
  alignas(8) static BYTE memory[32];
  struct Case {
    DWORD size;
    void* memory;
    LONG status;
  } cases[] = {
      {0, nullptr, CMsgBuffer::kSizeInvalid},  {6, nullptr, CMsgBuffer::kSizeInvalid},
      {8, nullptr, CMsgBuffer::kUsable},       {8, memory, CMsgBuffer::kUsable},
      {8, memory + 1, CMsgBuffer::kMisaligned}, {8, memory + 2, CMsgBuffer::kMisaligned},
      {6, memory + 1, CMsgBuffer::kSizeInvalid},
  };
  for (const Case& c : cases) {
    CMsgBuffer buffer(c.size, c.memory);
    EXPECT_EQ(buffer.Status(), c.status) << c.size;
    EXPECT_EQ(buffer.IsValid(), c.status == CMsgBuffer::kUsable);
    if (buffer.IsValid()) {
      EXPECT_EQ(buffer.Capacity(), c.size);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.Data()) % 4, 0u);
      if (c.memory) {
        EXPECT_EQ(buffer.Data(), c.memory);
      }
      std::memset(buffer.Data(), 0x5A, buffer.Capacity());  // the whole capacity is ours
    } else {
      // An unusable buffer gives out neither memory nor room, even when the caller supplied
      // memory.
      EXPECT_EQ(buffer.Data(), nullptr);
      EXPECT_EQ(buffer.Capacity(), 0u);
    }
  }
}

TEST(LibraryBinding, AMissingLibraryOrExportRaisesTheBindError) {
  busprobe::testing::TempRootWithBoard root;
  // Without a test binding, CreateGpib looks for the library file under the temporary root, where
  // none has been put yet.
  SetNiDeviceBindingForTesting(nullptr);
  RecordingLink link;
  // Each failure names its reason, which the dialog tells the user.
  auto reasonOfFailure = [&link]() -> std::string {
    try {
      link.CreateGpib(12, 255, 0, 1, 0, true);
    } catch (const CNiBindError& error) {
      return error.StatusName();
    }
    return "no error";
  };
  EXPECT_EQ(reasonOfFailure(), "ERROR_MOD_NOT_FOUND");
  // A file in the library's place that lacks the exports.
  root.CopyAsLibrary(norrik::PlatformProgramPath("libnorrik-win32.so"));
  // The same link tries again after its first failure and gets a different reason, so a failed
  // bind is not remembered.
  EXPECT_EQ(reasonOfFailure(), "ERROR_PROC_NOT_FOUND");
  EXPECT_FALSE(link.IsCreated());
}

TEST(LibraryBinding, TheInstalledLibraryIsBoundFromItsPlaceAndServesTheBus) {
  busprobe::testing::TempRootWithBoard root;
  SetNiDeviceBindingForTesting(nullptr);
  root.CopyAsLibrary(norrik::PlatformProgramPath("libnorrik-nidevice.so"));
  RecordingLink link;
  ASSERT_EQ(link.CreateGpib(12, 255, 0, 1, 0, true), 0);
  CMsgBuffer input(64);
  // The write below needs a lent buffer to land in.
  ASSERT_EQ(link.Post(&input), 0);
  EXPECT_TRUE(norrik::nidevice::DeviceServes(12));
  // Over the bus's socket, as norrik-gpib talks to it.
  auto reply = norrik::nidevice::SendBusRequest(12, {norrik::nidevice::BusOp::Write, {'h', 'i'}});
  EXPECT_EQ(reply.status, 0);
  ASSERT_EQ(link.inputs.size(), 1u);
  EXPECT_EQ(link.inputs[0].reason, 0);
  EXPECT_EQ(link.inputs[0].length, 2u);
  EXPECT_EQ(link.Destroy(), 0);
  EXPECT_FALSE(norrik::nidevice::DeviceServes(12));
}

}  // namespace
