// The NI-Device library stand-in and norrik-gpib on a temporary platform root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "platform/nidevice/bus.h"
#include "platform/nidevice/install.h"
#include "platform/nidevice/nidevice.h"
#include "platform/nidevice/test_controller.h"
#include "platform/win32/paths.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

namespace nd = norrik::nidevice;

std::vector<std::uint8_t> Record(int primary, int secondary = 255, int type = 1) {
  std::vector<std::uint8_t> record(kNiSettingsSize, 0);
  record[0] = 48;
  std::memcpy(record.data() + kNiSettingsOffsetName, "NiDSGpib", 8);
  record[kNiSettingsOffsetType] = static_cast<std::uint8_t>(type);
  record[kNiSettingsOffsetPrimary] = static_cast<std::uint8_t>(primary);
  record[kNiSettingsOffsetSecondary] = static_cast<std::uint8_t>(secondary);
  return record;
}

template <typename Entry, typename... Arguments>
std::int32_t Call(NiDeviceInterfaceObj* object, int index, Arguments... arguments) {
  std::int32_t result = kNiResultUntouched;
  reinterpret_cast<Entry>(object->table[index])(object, arguments..., &result);
  return result;
}

// The --timeout of a command whose answer the device has or is about to have: norrik-gpib's own
// bounds (a second to wait for an answer, two for the bus) are for a person at the keyboard, and
// a device thread of a loaded machine can miss them; this one only catches a device that hangs.
constexpr const char* kAnswerBound = "60000";

// Runs norrik-gpib with `arguments`; its exit code, and what it printed in *out.
int Gpib(const std::vector<std::string>& arguments, std::string* out = nullptr) {
  const auto run = norrik::testing::RunProgramCapturing(norrik::PlatformProgramPath("norrik-gpib"), arguments, 180000);
  if (out) *out = run.out + run.err;
  return run.exitCode;
}

class SimulatedBus : public ::testing::Test {
 protected:
  SimulatedBus() { root.Write("hardware/gpib-board", "board\n"); }
  norrik::testing::TempRoot root;
};

// Sends `bytes` on `fd` one at a time, `pauseMs` apart (each pause well inside a single read's
// bound), until they are out or the peer has gone.
void Trickle(int fd, const std::string& bytes, int pauseMs) {
  for (char c : bytes) {
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
}

// A device at `address` that answers every request by trickling `reply`, as a slow or hostile
// peer on the bus would.
class TricklingDevice {
 public:
  TricklingDevice(int address, std::string reply) : reply_(std::move(reply)) {
    norrik::MakePlatformFoldersFor(nd::DeviceLockPath(address));
    lock_ = ::open(nd::DeviceLockPath(address).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ::flock(lock_, LOCK_EX);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, nd::DeviceSocketPath(address).c_str());
    ::unlink(addr.sun_path);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 4);
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        Trickle(fd, reply_, 100);
        ::close(fd);
      }
    });
  }
  ~TricklingDevice() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    ::close(lock_);
  }

 private:
  std::string reply_;
  int lock_ = -1, listener_ = -1;
  std::thread thread_;
};

TEST_F(SimulatedBus, CreateChecksTheRecordAndTheBoard) {
  std::int32_t result = 0;
  struct Case {
    std::vector<std::uint8_t> record;
    std::int32_t result;
  } cases[] = {
      {Record(31), kNiResultDeviceSettingsInvalid},
      {Record(12, 31), kNiResultDeviceSettingsInvalid},
      {Record(12, 255, 0), kNiResultDeviceSettingsInvalid},
      {Record(12, 255, 4), kNiResultDeviceSettingsInvalid},
      {Record(12, 30, 3), kNiResultSuccess},
      {Record(0, 0, 1), kNiResultSuccess},
  };
  for (const Case& c : cases) {
    NiDeviceInterfaceObj* object = CreateNiDeviceInterfaceObj(c.record.data(), &result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(object != nullptr, c.result == kNiResultSuccess);
    if (object) DeleteNiDeviceInterfaceObj(object, &result);
  }
  auto wrongName = Record(12);
  wrongName[kNiSettingsOffsetName] = 'X';
  EXPECT_EQ(CreateNiDeviceInterfaceObj(wrongName.data(), &result), nullptr);
  EXPECT_EQ(result, kNiResultDeviceSettingsInvalid);
  EXPECT_EQ(CreateNiDeviceInterfaceObj(nullptr, &result), nullptr);
  EXPECT_EQ(result, kNiResultDeviceSettingsInvalid);

  ::unlink((root.path() + "/hardware/gpib-board").c_str());
  EXPECT_EQ(CreateNiDeviceInterfaceObj(Record(12).data(), &result), nullptr);
  EXPECT_EQ(result, kNiResultHardwareNotFound);
}

TEST_F(SimulatedBus, AnAddressIsServedOnceAndNotOverAnInstrument) {
  root.Write("hardware/gpib.ini", "[dmm]\nAddress=5\n*IDN?=DMM\n");
  std::int32_t result = 0;
  NiDeviceInterfaceObj* first = CreateNiDeviceInterfaceObj(Record(12).data(), &result);
  NiDeviceInterfaceObj* second = CreateNiDeviceInterfaceObj(Record(12).data(), &result);
  NiDeviceInterfaceObj* onInstrument = CreateNiDeviceInterfaceObj(Record(5).data(), &result);
  ASSERT_TRUE(first && second && onInstrument);
  EXPECT_EQ(Call<NiEnableEntry>(first, kNiEntryEnable), kNiResultSuccess);
  EXPECT_EQ(Call<NiEnableEntry>(second, kNiEntryEnable), kNiResultDeviceAlreadyExists);
  EXPECT_EQ(Call<NiEnableEntry>(onInstrument, kNiEntryEnable), kNiResultDeviceAlreadyExists);
  EXPECT_TRUE(nd::DeviceServes(12));
  // Entries the library does not answer leave the result as the caller preset it.
  EXPECT_EQ(Call<NiPlainEntry>(first, 5), kNiResultUntouched);
  DeleteNiDeviceInterfaceObj(first, &result);
  EXPECT_EQ(result, kNiResultSuccess);
  EXPECT_FALSE(nd::DeviceServes(12));
  EXPECT_EQ(Call<NiEnableEntry>(second, kNiEntryEnable), kNiResultSuccess);  // free again
  DeleteNiDeviceInterfaceObj(second, &result);
  DeleteNiDeviceInterfaceObj(onInstrument, &result);
}

TEST_F(SimulatedBus, TestFaceRecordsCallsAndInjectsResults) {
  nd::TestController bus;
  std::int32_t result = 0;
  bus.InjectResult(kNiEntryEnable, kNiResultHardwareInitializationFault);
  NiDeviceInterfaceObj* object = CreateNiDeviceInterfaceObj(Record(12).data(), &result);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(Call<NiEnableEntry>(object, kNiEntryEnable), kNiResultHardwareInitializationFault);
  EXPECT_FALSE(nd::DeviceServes(12));  // the injected result replaced the call
  EXPECT_EQ(Call<NiEnableEntry>(object, kNiEntryEnable), kNiResultSuccess);
  alignas(4) static std::uint8_t buffer[16];
  EXPECT_EQ(Call<NiPostInputEntry>(object, kNiEntryPostInput, static_cast<void*>(buffer + 1), 8u, 1),
            kNiResultMsgBufferNotOn32BitBoundary);
  EXPECT_EQ(Call<NiPostInputEntry>(object, kNiEntryPostInput, static_cast<void*>(buffer), 0u, 1),
            kNiResultMsgBufferInvalid);
  EXPECT_EQ(Call<NiPostInputEntry>(object, kNiEntryPostInput, static_cast<void*>(buffer), 16u, 1), kNiResultSuccess);
  EXPECT_EQ(Call<NiPostInputEntry>(object, kNiEntryPostInput, static_cast<void*>(buffer), 16u, 1),
            kNiResultInputQueueAlreadyEnabled);
  EXPECT_EQ(Call<NiPlainEntry>(object, kNiEntryWithdrawResponse), kNiResultResponseMsgNotQueued);
  EXPECT_EQ(Call<NiQueueResponseEntry>(object, kNiEntryQueueResponse, static_cast<const void*>("ok"), 2u, 1),
            kNiResultSuccess);
  EXPECT_EQ(Call<NiQueueResponseEntry>(object, kNiEntryQueueResponse, static_cast<const void*>("ok"), 2u, 1),
            kNiResultResponseMsgAlreadyQueued);
  EXPECT_EQ(Call<NiInstallEventEntry>(object, kNiEntryInstallEvent, 6, NiEventCallback{}, nullptr),
            kNiResultDeviceSettingsInvalid);
  DeleteNiDeviceInterfaceObj(object, &result);

  auto calls = bus.Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0].entry, nd::kCallCreate);
  EXPECT_EQ(calls[0].arguments, (std::vector<std::int64_t>{12, 255, 1}));
  EXPECT_EQ(calls[1].entry, kNiEntryEnable);
  EXPECT_EQ(calls[1].result, kNiResultHardwareInitializationFault);
  EXPECT_EQ(bus.CallsOf(kNiEntryPostInput).size(), 4u);
  EXPECT_EQ(bus.CallsOf(kNiEntryPostInput)[2].arguments, (std::vector<std::int64_t>{16, 1}));
  EXPECT_EQ(calls.back().entry, nd::kCallDelete);
}

TEST_F(SimulatedBus, EventsFourAndFiveReachTheirCallbacksOnTheEventThread) {
  nd::TestController bus;
  std::int32_t result = 0;
  NiDeviceInterfaceObj* object = CreateNiDeviceInterfaceObj(Record(12).data(), &result);
  ASSERT_EQ(bus.Trigger(12).status, nd::kBusNoDevice);  // not on the bus before it is enabled
  ASSERT_EQ(Call<NiEnableEntry>(object, kNiEntryEnable), kNiResultSuccess);
  EXPECT_EQ(bus.Trigger(12).data, std::vector<std::uint8_t>{0});  // no callback: 0
  static std::atomic<int> clears{0};
  static std::atomic<bool> onOwnThread{false};
  static std::thread::id testThread;
  testThread = std::this_thread::get_id();
  auto onTrigger = [](std::int32_t, std::uint32_t, void*, std::int32_t) -> std::int32_t {
    onOwnThread = std::this_thread::get_id() != testThread;
    return 0x133;  // the bus takes 8 bits
  };
  auto onClear = [](std::int32_t, std::uint32_t, void*, std::int32_t) -> std::int32_t {
    ++clears;
    return 9;
  };
  ASSERT_EQ(Call<NiInstallEventEntry>(object, kNiEntryInstallEvent, 4, NiEventCallback(onTrigger), nullptr),
            kNiResultSuccess);
  ASSERT_EQ(Call<NiInstallEventEntry>(object, kNiEntryInstallEvent, 5, NiEventCallback(onClear), nullptr),
            kNiResultSuccess);
  EXPECT_EQ(bus.Trigger(12).data, std::vector<std::uint8_t>{0x33});
  EXPECT_TRUE(onOwnThread);
  EXPECT_EQ(bus.Clear(12).data, std::vector<std::uint8_t>{0});
  EXPECT_EQ(clears, 1);
  DeleteNiDeviceInterfaceObj(object, &result);
  EXPECT_EQ(result, kNiResultSuccess);
}

TEST_F(SimulatedBus, InstallLaysDownTheSoftwareAndUninstallRemovesIt) {
  std::string out;
  ASSERT_EQ(Gpib({"install"}, &out), 0) << out;
  for (const char16_t* path : {nd::kLibraryPath, nd::kDriverPath, nd::kInfPath})
    EXPECT_TRUE(norrik::FileCanBeOpenedForReading(path));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\National Instruments", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nd::kBoardKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(nd::BoardPresent());

  ASSERT_EQ(Gpib({"install", "--no-board"}, &out), 0) << out;
  EXPECT_FALSE(nd::BoardPresent());
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, nd::kBoardKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_TRUE(norrik::FileCanBeOpenedForReading(nd::kLibraryPath));

  ASSERT_EQ(Gpib({"uninstall"}, &out), 0) << out;
  for (const char16_t* path : {nd::kLibraryPath, nd::kDriverPath, nd::kInfPath})
    EXPECT_FALSE(norrik::FileCanBeOpenedForReading(path));
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\National Instruments", 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST_F(SimulatedBus, InstrumentsOfTheIniFileAnswerTheController) {
  root.Write("hardware/gpib.ini", "[dmm]\nAddress=5\n*IDN?=Example DMM\nMEAS?=1.5\n[broken]\nAddress=99\n");
  std::string out;
  EXPECT_EQ(Gpib({"query", "5", "*idn?", "--timeout", kAnswerBound}, &out), 0);
  EXPECT_EQ(out, "Example DMM\n");
  EXPECT_EQ(Gpib({"write", "5", "MEAS?\n", "--timeout", kAnswerBound}), 0);
  EXPECT_EQ(Gpib({"spoll", "5", "--timeout", kAnswerBound}, &out), 0);
  EXPECT_EQ(out, "16 (0x10)\n");
  EXPECT_EQ(Gpib({"read", "5", "--timeout", kAnswerBound}, &out), 0);
  EXPECT_EQ(out, "1.5\n");
  EXPECT_EQ(Gpib({"read", "5"}, &out), 1);  // read once
  EXPECT_EQ(Gpib({"query", "5", "*RST"}), 1);
  EXPECT_EQ(Gpib({"list"}, &out), 0);
  EXPECT_EQ(out, "5\tinstrument [dmm]\tExample DMM\n");
  EXPECT_EQ(Gpib({"query", "9", "*IDN?"}, &out), 1);
  EXPECT_NE(out.find("nothing answers at address 9"), std::string::npos);
  for (auto bad : std::vector<std::vector<std::string>>{{"query", "31", "x"}, {"read", "-1"}, {"read", "5x"},
                                                        {"srq", "--timeout", "x"}, {"frobnicate"}, {}})
    EXPECT_EQ(Gpib(bad), 2);
}

TEST_F(SimulatedBus, TheControllerTalksToAnEnabledObjectOverTheSocket) {
  std::int32_t result = 0;
  NiDeviceInterfaceObj* object = CreateNiDeviceInterfaceObj(Record(12).data(), &result);
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(Call<NiEnableEntry>(object, kNiEntryEnable), kNiResultSuccess);
  // Written on the object's event thread while norrik-gpib talks to it from another process.
  struct Seen {
    std::int32_t reason = -1;
    std::uint32_t count = 0;
    int events = 0;
  };
  static std::mutex lock;
  static Seen seen;
  auto lastSeen = [] {
    std::lock_guard<std::mutex> hold(lock);
    return seen;
  };
  auto onMessage = [](std::int32_t reason, std::uint32_t count, void*, std::int32_t) -> std::int32_t {
    std::lock_guard<std::mutex> hold(lock);
    seen = {reason, count, seen.events + 1};
    return 1;
  };
  auto onPoll = [](std::int32_t, std::uint32_t, void*, std::int32_t) -> std::int32_t { return 0x10; };
  ASSERT_EQ(Call<NiInstallEventEntry>(object, kNiEntryInstallEvent, 1, NiEventCallback(onMessage), nullptr),
            kNiResultSuccess);
  ASSERT_EQ(Call<NiInstallEventEntry>(object, kNiEntryInstallEvent, 3, NiEventCallback(onPoll), nullptr),
            kNiResultSuccess);
  alignas(4) static std::uint8_t buffer[8];
  std::string out;
  EXPECT_EQ(Gpib({"write", "12", "x", "--timeout", kAnswerBound}, &out), 1);
  EXPECT_NE(out.find("not listening"), std::string::npos);
  ASSERT_EQ(Call<NiPostInputEntry>(object, kNiEntryPostInput, static_cast<void*>(buffer), 8u, 1), kNiResultSuccess);
  EXPECT_EQ(Gpib({"write", "12", "0123456789", "--timeout", kAnswerBound}), 0);
  Seen message = lastSeen();
  EXPECT_EQ(message.events, 1);
  EXPECT_EQ(message.reason, 3);  // cut at the capacity
  EXPECT_EQ(message.count, 8u);
  EXPECT_EQ(std::memcmp(buffer, "01234567", 8), 0);
  EXPECT_EQ(Gpib({"read", "12", "--timeout", "50"}, &out), 1);
  ASSERT_EQ(Call<NiQueueResponseEntry>(object, kNiEntryQueueResponse, static_cast<const void*>("42"), 2u, 1),
            kNiResultSuccess);
  EXPECT_EQ(Gpib({"read", "12", "--timeout", kAnswerBound}, &out), 0);
  EXPECT_EQ(out, "42\n");
  EXPECT_EQ(Gpib({"srq", "--timeout", "50"}, &out), 1);
  ASSERT_EQ(Call<NiPlainEntry>(object, kNiEntryRequestService), kNiResultSuccess);
  EXPECT_EQ(Gpib({"list"}, &out), 0);
  EXPECT_EQ(out, "12\tdevice\tservice requested\n");
  EXPECT_EQ(Gpib({"srq", "--timeout", kAnswerBound}, &out), 0);
  EXPECT_EQ(out, "SRQ from address 12\n");
  EXPECT_EQ(Gpib({"spoll", "12", "--timeout", kAnswerBound}, &out), 0);
  EXPECT_EQ(out, "80 (0x50)\n");
  EXPECT_EQ(Gpib({"spoll", "12", "--timeout", kAnswerBound}, &out), 0);
  EXPECT_EQ(out, "16 (0x10)\n");  // the poll released the request
  DeleteNiDeviceInterfaceObj(object, &result);
  EXPECT_EQ(Gpib({"spoll", "12"}), 1);
}

// A controller that gave up before the device took its request leaves it behind on the socket;
// the device must not serve it, or the answer it hands over would be lost with that controller.
// The device's thread is held in a message callback while the abandoned read is left behind
// and the answer queued, so the device meets them in that order.
TEST_F(SimulatedBus, ARequestWhoseControllerHasGoneTakesNothing) {
  std::int32_t result = 0;
  NiDeviceInterfaceObj* object = CreateNiDeviceInterfaceObj(Record(12).data(), &result);
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(Call<NiEnableEntry>(object, kNiEntryEnable), kNiResultSuccess);
  static std::atomic<bool> inCallback, release;
  inCallback = false;
  release = false;
  auto onMessage = [](std::int32_t, std::uint32_t, void*, std::int32_t) -> std::int32_t {
    inCallback = true;
    norrik::testing::WaitUntil([] { return release.load(); }, 120000);
    return 1;
  };
  ASSERT_EQ(Call<NiInstallEventEntry>(object, kNiEntryInstallEvent, 1, NiEventCallback(onMessage), nullptr),
            kNiResultSuccess);
  alignas(4) static std::uint8_t buffer[8];
  ASSERT_EQ(Call<NiPostInputEntry>(object, kNiEntryPostInput, static_cast<void*>(buffer), 8u, 1), kNiResultSuccess);
  std::thread writer([] { nd::SendBusRequest(12, {nd::BusOp::Write, {'x'}}, 180000); });
  const bool held = norrik::testing::WaitUntil([] { return inCallback.load(); }, 60000);
  if (held) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, nd::DeviceSocketPath(12).c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::send(fd, "R\0\0\0\0", 5, MSG_NOSIGNAL), 5);
    ::close(fd);
    EXPECT_EQ(Call<NiQueueResponseEntry>(object, kNiEntryQueueResponse, static_cast<const void*>("42"), 2u, 1),
              kNiResultSuccess);
  }
  release = true;
  writer.join();
  ASSERT_TRUE(held);
  std::string out;
  EXPECT_EQ(Gpib({"read", "12", "--timeout", kAnswerBound}, &out), 0);
  EXPECT_EQ(out, "42\n");
  DeleteNiDeviceInterfaceObj(object, &result);
}

// A message has one deadline, however its bytes are spread: a device that trickles its answer
// keeps norrik-gpib no longer than its --timeout, and a peer that trickles its request is
// refused once the request's deadline has passed.
TEST_F(SimulatedBus, AMessageThatTricklesFailsAtItsOneDeadline) {
  {
    // A reply of status 0 and the 20 bytes "12345678901234567890", one byte every 100 ms.
    TricklingDevice device(14, std::string("\0\0\0\0\x14\0\0\0", 8) + "12345678901234567890");
    std::string out;
    EXPECT_EQ(Gpib({"query", "14", "*IDN?", "--timeout", "300"}, &out), 1);
    EXPECT_NE(out.find("did not answer in time"), std::string::npos) << out;
  }
  std::int32_t result = 0;
  NiDeviceInterfaceObj* object = CreateNiDeviceInterfaceObj(Record(12).data(), &result);
  ASSERT_EQ(Call<NiEnableEntry>(object, kNiEntryEnable), kNiResultSuccess);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, nd::DeviceSocketPath(12).c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A whole write request of 30 bytes, a byte every 100 ms: past the bus's deadline of 2 s.
  std::thread peer([fd] { Trickle(fd, std::string("W\x1e\0\0\0", 5) + std::string(30, 'x'), 100); });
  timeval bound{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::uint8_t reply[8] = {};
  EXPECT_EQ(::recv(fd, reply, sizeof reply, MSG_WAITALL), 8);
  std::int32_t status;
  std::memcpy(&status, reply, 4);
  EXPECT_EQ(status, nd::kBusBadRequest);
  ::shutdown(fd, SHUT_RDWR);
  peer.join();
  ::close(fd);
  // The device serves the next request at once.
  std::string out;
  alignas(4) static std::uint8_t buffer[8];
  ASSERT_EQ(Call<NiPostInputEntry>(object, kNiEntryPostInput, static_cast<void*>(buffer), 8u, 1), kNiResultSuccess);
  EXPECT_EQ(Gpib({"write", "12", "ok", "--timeout", kAnswerBound}, &out), 0) << out;
  DeleteNiDeviceInterfaceObj(object, &result);
}

// Peers that connect and send nothing hold their own connections only: a controller's query is
// answered while they wait, with more of them than the device's queue of connections holds and
// more than it keeps at once (the oldest make room). The query's bound is far below what the
// idle peers would take if they were served one after another (two seconds each).
TEST_F(SimulatedBus, IdlePeersDoNotKeepTheControllerFromTheDevice) {
  std::int32_t result = 0;
  NiDeviceInterfaceObj* object = CreateNiDeviceInterfaceObj(Record(12).data(), &result);
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(Call<NiEnableEntry>(object, kNiEntryEnable), kNiResultSuccess);
  alignas(4) static std::uint8_t buffer[16];
  // Every message is answered with "42", and the buffer is posted again for the next one.
  auto onMessage = [](std::int32_t, std::uint32_t, void* context, std::int32_t) -> std::int32_t {
    auto* self = static_cast<NiDeviceInterfaceObj*>(context);
    Call<NiQueueResponseEntry>(self, kNiEntryQueueResponse, static_cast<const void*>("42"), 2u, 1);
    Call<NiPostInputEntry>(self, kNiEntryPostInput, static_cast<void*>(buffer), 16u, 1);
    return 1;
  };
  ASSERT_EQ(Call<NiInstallEventEntry>(object, kNiEntryInstallEvent, 1, NiEventCallback(onMessage),
                                      static_cast<void*>(object)),
            kNiResultSuccess);
  ASSERT_EQ(Call<NiPostInputEntry>(object, kNiEntryPostInput, static_cast<void*>(buffer), 16u, 1), kNiResultSuccess);
  for (int peers : {12, 150}) {
    std::vector<int> idle;
    for (int i = 0; i < peers; ++i) {
      // Not blocking: a connection the device's queue has no room for is refused at once.
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, nd::DeviceSocketPath(12).c_str());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        idle.push_back(fd);
      else
        ::close(fd);
    }
    EXPECT_GE(idle.size(), 8u) << peers;
    std::string out;
    EXPECT_EQ(Gpib({"query", "12", "*IDN?", "--timeout", "10000"}, &out), 0) << peers << ": " << out;
    EXPECT_EQ(out, "42\n") << peers;
    for (int fd : idle) ::close(fd);
  }
  DeleteNiDeviceInterfaceObj(object, &result);
}

// An answer is printed as one line: control bytes and backslashes escaped, a final line feed
// taken as its end.
TEST_F(SimulatedBus, AnswersArePrintedWithControlBytesEscaped) {
  std::int32_t result = 0;
  NiDeviceInterfaceObj* object = CreateNiDeviceInterfaceObj(Record(12).data(), &result);
  ASSERT_EQ(Call<NiEnableEntry>(object, kNiEntryEnable), kNiResultSuccess);
  const std::string answer = "A\x1b[2J\rB\\C\n";
  ASSERT_EQ(Call<NiQueueResponseEntry>(object, kNiEntryQueueResponse, static_cast<const void*>(answer.data()),
                                       static_cast<std::uint32_t>(answer.size()), 1),
            kNiResultSuccess);
  std::string out;
  EXPECT_EQ(Gpib({"read", "12", "--timeout", kAnswerBound}, &out), 0);
  EXPECT_EQ(out, "A\\x1B[2J\\x0DB\\x5CC\n");
  DeleteNiDeviceInterfaceObj(object, &result);
}

TEST_F(SimulatedBus, RequestsThatDoNotDecodeAreRefused) {
  std::int32_t result = 0;
  NiDeviceInterfaceObj* object = CreateNiDeviceInterfaceObj(Record(12).data(), &result);
  ASSERT_EQ(Call<NiEnableEntry>(object, kNiEntryEnable), kNiResultSuccess);
  // Raw bytes straight onto the device's socket: an unknown operation and a length that lies.
  for (std::string raw : {std::string("Z\0\0\0\0", 5), std::string("W\xff\xff\xff\x7f", 5), std::string("W\x05\0\0\0ab", 7)}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, nd::DeviceSocketPath(12).c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval bound{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ASSERT_EQ(::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL), ssize_t(raw.size()));
    ::shutdown(fd, SHUT_WR);
    std::uint8_t reply[8] = {};
    ASSERT_EQ(::recv(fd, reply, sizeof reply, MSG_WAITALL), 8);
    std::int32_t status;
    std::memcpy(&status, reply, 4);
    EXPECT_EQ(status, nd::kBusBadRequest);
    ::close(fd);
  }
  DeleteNiDeviceInterfaceObj(object, &result);
}

}  // namespace
