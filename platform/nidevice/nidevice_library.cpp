// The NI-Device library stand-in: interface objects that serve a primary address on the
// simulated bus of the platform root and deliver the bus's events on a thread of their own.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/nidevice/bus.h"
#include "platform/nidevice/nidevice.h"
#include "platform/nidevice/test_controller.h"
#include "platform/win32/platform_file.h"
#include "platform/win32/platform_root.h"

namespace norrik::nidevice {

namespace {

// What the test face asks of the library: injected results and the record of calls.
struct Hooks {
  std::mutex lock;
  bool active = false;
  std::map<int, std::deque<std::int32_t>> injected;
  std::vector<RecordedCall> calls;
};

Hooks& TheHooks() {
  static Hooks* hooks = new Hooks;  // lives as long as the process: callers may come late
  return *hooks;
}

// One call of the library as the test face sees it: an injected result replaces the call,
// and the result the call leaves is recorded when it ends.
class Call {
 public:
  Call(int entry, std::vector<std::int64_t> arguments, std::int32_t* result)
      : entry_(entry), arguments_(std::move(arguments)), result_(result) {
    Hooks& hooks = TheHooks();
    std::lock_guard<std::mutex> hold(hooks.lock);
    recording_ = hooks.active;
    auto it = hooks.injected.find(entry);
    if (it != hooks.injected.end() && !it->second.empty()) {
      injected_ = true;
      if (result_) *result_ = it->second.front();
      it->second.pop_front();
    }
  }
  ~Call() {
    if (!recording_) return;
    Hooks& hooks = TheHooks();
    std::lock_guard<std::mutex> hold(hooks.lock);
    if (hooks.active) hooks.calls.push_back({entry_, std::move(arguments_), result_ ? *result_ : kNiResultUntouched});
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  bool Injected() const { return injected_; }

 private:
  int entry_;
  std::vector<std::int64_t> arguments_;
  std::int32_t* result_;
  bool recording_ = false;
  bool injected_ = false;
};

struct Settings {
  int primary = 0;
  int secondary = 255;
  int type = 1;
};

std::optional<Settings> DecodeSettings(const void* record) {
  if (!record) return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(record);
  auto le32 = [p](std::size_t at) {
    return p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (static_cast<std::uint32_t>(p[at + 3]) << 24);
  };
  static const char kName[16] = "NiDSGpib";
  Settings s;
  s.type = static_cast<int>(le32(kNiSettingsOffsetType));
  s.primary = p[kNiSettingsOffsetPrimary];
  s.secondary = p[kNiSettingsOffsetSecondary];
  if (le32(kNiSettingsOffsetSize) != kNiSettingsSize) return std::nullopt;
  if (std::memcmp(p + kNiSettingsOffsetName, kName, sizeof kName) != 0) return std::nullopt;
  if (s.type < 1 || s.type > 3 || s.primary > kMaxPrimaryAddress) return std::nullopt;
  if (s.secondary > kMaxPrimaryAddress && s.secondary != 255) return std::nullopt;
  return s;
}

class Device;

// How long the event thread sleeps with nothing to do before it looks again.
constexpr long long kIdleLookMs = 200;
// The connections whose requests may be coming in at once.
constexpr std::size_t kMaxIncoming = 64;

// The enabled objects of this process by primary address, for the test face.
struct Directory {
  std::mutex lock;
  std::map<int, Device*> devices;
};

Directory& TheDirectory() {
  static Directory* directory = new Directory;
  return *directory;
}

class Device : public NiDeviceInterfaceObj {
 public:
  explicit Device(const Settings& settings);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool Start();
  bool OnEventThread() const { return std::this_thread::get_id() == thread_.get_id(); }
  int Primary() const { return settings_.primary; }

  std::int32_t Enable();
  std::int32_t InstallEvent(std::int32_t event, NiEventCallback callback, void* context);
  std::int32_t PostInput(void* data, std::uint32_t capacity);
  std::int32_t QueueResponse(const void* data, std::uint32_t length);
  std::int32_t WithdrawResponse();
  std::int32_t RequestService();
  std::int32_t ClearServiceRequest();
  bool ServiceRequested();

  // Acts on one bus request; on the event thread only. Without a reason, a write gets 2 (the
  // whole message) or 3 (cut at the buffer's capacity).
  BusReply Serve(const BusRequest& request, std::optional<std::int32_t> reason, std::optional<std::uint32_t> count);
  // Runs `job` on the event thread and waits at most timeoutMs; the job is told when the
  // object went away before it could run.
  bool RunOnEventThread(std::function<void(bool cancelled)> job, DWORD timeoutMs);

 private:
  struct Callback {
    NiEventCallback function = nullptr;
    void* context = nullptr;
  };
  // A connection whose request is still coming in, with the one deadline of that request.
  struct Incoming {
    int fd = -1;
    std::chrono::steady_clock::time_point deadline;
    std::vector<std::uint8_t> bytes;
    bool readable = false;
  };
  void ThreadMain();
  void RunJobs(bool cancelled);
  // Takes the connections waiting at the listener; false when the process is out of descriptors.
  bool AcceptConnections(std::vector<Incoming>& incoming);
  // Reads what `connection` has sent and serves or refuses its request once that is whole or
  // cannot be; true when the connection is done with (and closed).
  bool Advance(Incoming& connection);
  void Answer(int fd, const BusRequest& request);
  void Refuse(int fd);
  void Wake();

  const Settings settings_;
  std::mutex lock_;  // the fields below; never held while a callback runs
  bool enabled_ = false;
  void* inData_ = nullptr;
  std::uint32_t inCapacity_ = 0;
  const void* outData_ = nullptr;
  std::uint32_t outLength_ = 0;
  bool serviceRequested_ = false;
  Callback callbacks_[6];
  int lockFd_ = -1;
  std::string socketPath_;

  std::atomic<int> listenFd_{-1};
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex jobLock_;
  std::deque<std::function<void(bool)>> jobs_;
};

Device::Device(const Settings& settings) : settings_(settings) { table = nullptr; }

bool Device::Start() {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  try {
    thread_ = std::thread([this] { ThreadMain(); });
  } catch (...) {
    return false;
  }
  return true;
}

Device::~Device() {
  {
    std::lock_guard<std::mutex> hold(TheDirectory().lock);
    auto it = TheDirectory().devices.find(settings_.primary);
    if (it != TheDirectory().devices.end() && it->second == this) TheDirectory().devices.erase(it);
  }
  if (thread_.joinable()) {
    stop_ = true;
    Wake();
    thread_.join();
  }
  RunJobs(true);
  int listener = listenFd_.exchange(-1);
  if (listener >= 0) {
    ::close(listener);
    ::unlink(socketPath_.c_str());
  }
  if (serviceRequested_ && enabled_) ::unlink(ServiceRequestPath(settings_.primary).c_str());
  if (lockFd_ >= 0) ::close(lockFd_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void Device::Wake() {
  char byte = 1;
  if (wake_[1] >= 0) {
    ssize_t written = ::write(wake_[1], &byte, 1);
    (void)written;  // a full pipe already wakes the thread
  }
}

// The event thread waits on its wake pipe, the listener and every connection whose request is
// still coming in, all at once: a peer that connects and sends nothing (or trickles its bytes)
// holds its own connection only, until its request's deadline, and the others are served
// meanwhile. The connections waiting are capped; a new one beyond the cap ends the oldest.
void Device::ThreadMain() {
  using Clock = std::chrono::steady_clock;
  std::vector<Incoming> incoming;
  std::vector<pollfd> fds;
  Clock::time_point acceptPausedUntil{};
  while (!stop_) {
    const Clock::time_point now = Clock::now();
    const int listener = now >= acceptPausedUntil ? listenFd_.load() : -1;
    long long waitMs = kIdleLookMs;
    for (const Incoming& connection : incoming)
      waitMs = std::min<long long>(
          waitMs, std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(connection.deadline - now).count()));
    if (listener < 0 && acceptPausedUntil > now)
      waitMs = std::min<long long>(waitMs, std::chrono::ceil<std::chrono::milliseconds>(acceptPausedUntil - now).count());
    fds.assign({{wake_[0], POLLIN, 0}, {listener, POLLIN, 0}});  // poll skips a negative descriptor
    for (const Incoming& connection : incoming) fds.push_back({connection.fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), static_cast<int>(waitMs));
    char drain[64];
    while (::read(wake_[0], drain, sizeof drain) > 0) {
    }
    for (std::size_t i = 0; i < incoming.size(); ++i) incoming[i].readable = fds[i + 2].revents != 0;
    RunJobs(false);
    if (stop_) break;
    // The requests that came in, then the ones whose time is up.
    std::erase_if(incoming, [this](Incoming& connection) { return connection.readable && Advance(connection); });
    const Clock::time_point later = Clock::now();
    std::erase_if(incoming, [this, later](Incoming& connection) {
      if (connection.deadline > later) return false;
      Refuse(connection.fd);
      return true;
    });
    if (listener >= 0 && (fds[1].revents & POLLIN) && !AcceptConnections(incoming))
      acceptPausedUntil = Clock::now() + std::chrono::milliseconds(kIdleLookMs / 4);
  }
  for (const Incoming& connection : incoming) ::close(connection.fd);
}

bool Device::AcceptConnections(std::vector<Incoming>& incoming) {
  for (;;) {
    const int fd = ::accept4(listenFd_.load(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return !(errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS);
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    // The run folder is private already; a peer of another user is refused all the same.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    if (incoming.size() >= kMaxIncoming) {
      Refuse(incoming.front().fd);
      incoming.erase(incoming.begin());
    }
    Incoming connection{fd, std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusIoTimeoutMs), {}, false};
    // A controller sends its request as it connects: it is mostly there already.
    if (!Advance(connection)) incoming.push_back(std::move(connection));
    if (stop_) return true;
  }
}

bool Device::Advance(Incoming& connection) {
  for (;;) {
    BusRequest request;
    std::size_t missing = 0;
    switch (DecodeBusRequest(connection.bytes, &request, &missing)) {
      case BusRequestState::Whole:
        Answer(connection.fd, request);
        return true;
      case BusRequestState::Invalid:
        Refuse(connection.fd);
        return true;
      case BusRequestState::Incomplete:
        break;
    }
    std::uint8_t chunk[4096];
    const ssize_t n = ::recv(connection.fd, chunk, std::min(missing, sizeof chunk), MSG_DONTWAIT);
    if (n > 0) {
      connection.bytes.insert(connection.bytes.end(), chunk, chunk + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    // Cut short: the peer closed its end, or the connection failed, before the request was whole.
    Refuse(connection.fd);
    return true;
  }
}

// A controller that gave up while its request waited here has closed its end: serving it would
// hand the queued answer, the posted input buffer or the service request to nobody, and the next
// controller would find them gone.
void Device::Answer(int fd, const BusRequest& request) {
  if (!PeerHasLeft(fd)) SendBusReply(fd, Serve(request, std::nullopt, std::nullopt), &stop_);
  ::close(fd);
}

void Device::Refuse(int fd) {
  SendBusReply(fd, BusReply{kBusBadRequest, {}}, &stop_);
  ::close(fd);
}

void Device::RunJobs(bool cancelled) {
  for (;;) {
    std::function<void(bool)> job;
    {
      std::lock_guard<std::mutex> hold(jobLock_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job(cancelled);
  }
}

bool Device::RunOnEventThread(std::function<void(bool)> job, DWORD timeoutMs) {
  struct Done {
    std::mutex lock;
    std::condition_variable signal;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  {
    std::lock_guard<std::mutex> hold(jobLock_);
    jobs_.push_back([job = std::move(job), done](bool cancelled) {
      job(cancelled);
      std::lock_guard<std::mutex> hold(done->lock);
      done->done = true;
      done->signal.notify_all();
    });
  }
  Wake();
  std::unique_lock<std::mutex> wait(done->lock);
  return done->signal.wait_for(wait, std::chrono::milliseconds(timeoutMs), [&] { return done->done; });
}

BusReply Device::Serve(const BusRequest& request, std::optional<std::int32_t> reason,
                       std::optional<std::uint32_t> count) {
  std::unique_lock<std::mutex> hold(lock_);
  if (!enabled_) return {kBusNoDevice, {}};
  switch (request.op) {
    case BusOp::Write: {
      if (!inData_) return {kBusNotListening, {}};
      std::uint32_t copied = static_cast<std::uint32_t>(std::min<std::size_t>(request.data.size(), inCapacity_));
      if (copied > 0) std::memcpy(inData_, request.data.data(), copied);
      std::int32_t why = reason.value_or(request.data.size() > inCapacity_ ? 3 : 2);
      inData_ = nullptr;  // handed back with the event
      Callback callback = callbacks_[1];
      hold.unlock();
      std::int32_t answer = callback.function ? callback.function(why, count.value_or(copied), callback.context, 1) : 0;
      return {0, {static_cast<std::uint8_t>(answer)}};
    }
    case BusOp::Read: {
      if (!outData_) return {kBusNoAnswer, {}};
      const auto* bytes = static_cast<const std::uint8_t*>(outData_);
      BusReply reply{0, std::vector<std::uint8_t>(bytes, bytes + outLength_)};
      outData_ = nullptr;
      Callback callback = callbacks_[2];
      hold.unlock();
      if (callback.function) callback.function(2, static_cast<std::uint32_t>(reply.data.size()), callback.context, 1);
      return reply;
    }
    case BusOp::SerialPoll: {
      Callback callback = callbacks_[3];
      hold.unlock();
      std::uint8_t stb = callback.function ? static_cast<std::uint8_t>(callback.function(0, 0, callback.context, 0)) : 0;
      hold.lock();
      // A device-mode driver answers RQS itself while it asserts SRQ, and the poll releases it.
      if (serviceRequested_) {
        stb |= 0x40;
        serviceRequested_ = false;
        ::unlink(ServiceRequestPath(settings_.primary).c_str());
      }
      return {0, {stb}};
    }
    case BusOp::Trigger:
    case BusOp::Clear: {
      Callback callback = callbacks_[request.op == BusOp::Trigger ? 4 : 5];
      hold.unlock();
      std::int32_t answer = callback.function ? callback.function(0, 0, callback.context, 0) : 0;
      return {0, {static_cast<std::uint8_t>(request.op == BusOp::Trigger ? answer : 0)}};
    }
  }
  return {kBusBadRequest, {}};
}

std::int32_t Device::Enable() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (enabled_) return kNiResultSuccess;
    for (const Instrument& instrument : ReadInstruments())
      if (instrument.address == settings_.primary) return kNiResultDeviceAlreadyExists;
    MakePlatformFoldersFor(DeviceLockPath(settings_.primary));
    int lockFd = OpenPlatformFile(DeviceLockPath(settings_.primary), O_RDWR | O_CREAT);
    if (lockFd < 0) return kNiResultHardwareInitializationFault;
    if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
      ::close(lockFd);
      return kNiResultDeviceAlreadyExists;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = DeviceSocketPath(settings_.primary);
    int listener = path.size() < sizeof addr.sun_path ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1;
    if (listener >= 0) {
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      ::unlink(path.c_str());  // left by a device that died; we hold the address's lock
      if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 32) != 0) {
        ::close(listener);
        listener = -1;
      }
    }
    if (listener < 0) {
      ::close(lockFd);
      return kNiResultHardwareInitializationFault;
    }
    lockFd_ = lockFd;
    socketPath_ = path;
    listenFd_ = listener;
    enabled_ = true;
  }
  {
    std::lock_guard<std::mutex> hold(TheDirectory().lock);
    TheDirectory().devices[settings_.primary] = this;
  }
  Wake();
  return kNiResultSuccess;
}

std::int32_t Device::InstallEvent(std::int32_t event, NiEventCallback callback, void* context) {
  if (event < 1 || event > 5) return kNiResultDeviceSettingsInvalid;
  std::lock_guard<std::mutex> hold(lock_);
  callbacks_[event] = {callback, context};
  return kNiResultSuccess;
}

std::int32_t Device::PostInput(void* data, std::uint32_t capacity) {
  if (!data || capacity == 0) return kNiResultMsgBufferInvalid;
  if (reinterpret_cast<std::uintptr_t>(data) % 4 != 0) return kNiResultMsgBufferNotOn32BitBoundary;
  std::lock_guard<std::mutex> hold(lock_);
  if (inData_) return kNiResultInputQueueAlreadyEnabled;
  inData_ = data;
  inCapacity_ = capacity;
  return kNiResultSuccess;
}

std::int32_t Device::QueueResponse(const void* data, std::uint32_t length) {
  if (!data || length == 0) return kNiResultMsgBufferInvalid;
  std::lock_guard<std::mutex> hold(lock_);
  if (outData_) return kNiResultResponseMsgAlreadyQueued;
  outData_ = data;
  outLength_ = length;
  return kNiResultSuccess;
}

std::int32_t Device::WithdrawResponse() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!outData_) return kNiResultResponseMsgNotQueued;
  outData_ = nullptr;
  return kNiResultSuccess;
}

std::int32_t Device::RequestService() {
  std::lock_guard<std::mutex> hold(lock_);
  serviceRequested_ = true;
  if (enabled_) {
    const int fd = OpenPlatformFile(ServiceRequestPath(settings_.primary), O_WRONLY | O_CREAT);
    if (fd >= 0) ::close(fd);
  }
  return kNiResultSuccess;
}

std::int32_t Device::ClearServiceRequest() {
  std::lock_guard<std::mutex> hold(lock_);
  serviceRequested_ = false;
  if (enabled_) ::unlink(ServiceRequestPath(settings_.primary).c_str());
  return kNiResultSuccess;
}

bool Device::ServiceRequested() {
  std::lock_guard<std::mutex> hold(lock_);
  return serviceRequested_;
}

Device* AsDevice(NiDeviceInterfaceObj* self) { return static_cast<Device*>(self); }

void EnableEntry(NiDeviceInterfaceObj* self, std::int32_t* result) {
  Call call(kNiEntryEnable, {}, result);
  if (result && !call.Injected()) *result = AsDevice(self)->Enable();
}

void InstallEventEntry(NiDeviceInterfaceObj* self, std::int32_t event, NiEventCallback callback, void* context,
                       std::int32_t* result) {
  Call call(kNiEntryInstallEvent, {event, callback != nullptr}, result);
  if (result && !call.Injected()) *result = AsDevice(self)->InstallEvent(event, callback, context);
}

void PostInputEntry(NiDeviceInterfaceObj* self, void* data, std::uint32_t capacity, std::int32_t keep,
                    std::int32_t* result) {
  Call call(kNiEntryPostInput, {capacity, keep}, result);
  if (result && !call.Injected()) *result = AsDevice(self)->PostInput(data, capacity);
}

void QueueResponseEntry(NiDeviceInterfaceObj* self, const void* data, std::uint32_t length, std::int32_t keep,
                        std::int32_t* result) {
  Call call(kNiEntryQueueResponse, {length, keep}, result);
  if (result && !call.Injected()) *result = AsDevice(self)->QueueResponse(data, length);
}

void WithdrawResponseEntry(NiDeviceInterfaceObj* self, std::int32_t* result) {
  Call call(kNiEntryWithdrawResponse, {}, result);
  if (result && !call.Injected()) *result = AsDevice(self)->WithdrawResponse();
}

void RequestServiceEntry(NiDeviceInterfaceObj* self, std::int32_t* result) {
  Call call(kNiEntryRequestService, {}, result);
  if (result && !call.Injected()) *result = AsDevice(self)->RequestService();
}

void ClearServiceRequestEntry(NiDeviceInterfaceObj* self, std::int32_t* result) {
  Call call(kNiEntryClearServiceRequest, {}, result);
  if (result && !call.Injected()) *result = AsDevice(self)->ClearServiceRequest();
}

// Entries this library does not answer write no result, so the caller's preset stands: a
// driver fault.
void UnansweredEntry() {}

template <typename F>
NiTableEntry AsEntry(F function) {
  return reinterpret_cast<NiTableEntry>(function);
}

const NiTableEntry* Table() {
  static const NiTableEntry table[kNiTableSize] = {
      AsEntry(UnansweredEntry),         AsEntry(UnansweredEntry),        AsEntry(EnableEntry),
      AsEntry(InstallEventEntry),       AsEntry(UnansweredEntry),        AsEntry(UnansweredEntry),
      AsEntry(UnansweredEntry),         AsEntry(UnansweredEntry),        AsEntry(PostInputEntry),
      AsEntry(UnansweredEntry),         AsEntry(QueueResponseEntry),     AsEntry(WithdrawResponseEntry),
      AsEntry(UnansweredEntry),         AsEntry(RequestServiceEntry),    AsEntry(ClearServiceRequestEntry),
      AsEntry(UnansweredEntry),
  };
  return table;
}

// How long the test face's controller waits for a device's event thread. It serves tests alone,
// whose devices answer at once; a loaded machine can hold an event thread up for seconds, so the
// bound only catches one that hangs, unlike the bus's, which a person at a controller waits out.
constexpr DWORD kTestControllerBoundMs = 60000;

// Runs `op` on the event thread of the enabled object at `address`, within kTestControllerBoundMs.
BusReply OnDevice(int address, std::function<BusReply(Device&)> op) {
  std::lock_guard<std::mutex> hold(TheDirectory().lock);
  auto it = TheDirectory().devices.find(address);
  if (it == TheDirectory().devices.end()) return {kBusNoDevice, {}};
  Device* device = it->second;
  auto reply = std::make_shared<BusReply>(BusReply{kBusTimeout, {}});
  bool ran = device->RunOnEventThread(
      [device, reply, op](bool cancelled) {
        if (cancelled) {
          reply->status = kBusNoDevice;
          return;
        }
        *reply = op(*device);
      },
      kTestControllerBoundMs);
  return ran ? *reply : BusReply{kBusTimeout, {}};
}

}  // namespace

TestController::TestController() {
  Hooks& hooks = TheHooks();
  std::lock_guard<std::mutex> hold(hooks.lock);
  hooks.active = true;
  hooks.calls.clear();
  hooks.injected.clear();
}

TestController::~TestController() {
  Hooks& hooks = TheHooks();
  std::lock_guard<std::mutex> hold(hooks.lock);
  hooks.active = false;
  hooks.calls.clear();
  hooks.injected.clear();
}

BusReply TestController::Write(int address, std::string_view message, std::int32_t reason,
                               std::optional<std::uint32_t> count) {
  BusRequest request{BusOp::Write, std::vector<std::uint8_t>(message.begin(), message.end())};
  return OnDevice(address, [request, reason, count](Device& d) { return d.Serve(request, reason, count); });
}

BusReply TestController::Read(int address) {
  return OnDevice(address, [](Device& d) { return d.Serve({BusOp::Read, {}}, std::nullopt, std::nullopt); });
}

BusReply TestController::SerialPoll(int address) {
  return OnDevice(address, [](Device& d) { return d.Serve({BusOp::SerialPoll, {}}, std::nullopt, std::nullopt); });
}

BusReply TestController::Trigger(int address) {
  return OnDevice(address, [](Device& d) { return d.Serve({BusOp::Trigger, {}}, std::nullopt, std::nullopt); });
}

BusReply TestController::Clear(int address) {
  return OnDevice(address, [](Device& d) { return d.Serve({BusOp::Clear, {}}, std::nullopt, std::nullopt); });
}

bool TestController::ServiceRequested(int address) const {
  std::lock_guard<std::mutex> hold(TheDirectory().lock);
  auto it = TheDirectory().devices.find(address);
  return it != TheDirectory().devices.end() && it->second->ServiceRequested();
}

void TestController::InjectResult(int entry, std::int32_t result) {
  std::lock_guard<std::mutex> hold(TheHooks().lock);
  TheHooks().injected[entry].push_back(result);
}

std::vector<RecordedCall> TestController::Calls() const {
  std::lock_guard<std::mutex> hold(TheHooks().lock);
  return TheHooks().calls;
}

std::vector<RecordedCall> TestController::CallsOf(int entry) const {
  std::vector<RecordedCall> calls;
  for (RecordedCall& call : Calls())
    if (call.entry == entry) calls.push_back(std::move(call));
  return calls;
}

void TestController::ClearCalls() {
  std::lock_guard<std::mutex> hold(TheHooks().lock);
  TheHooks().calls.clear();
}

}  // namespace norrik::nidevice

using norrik::nidevice::Call;

extern "C" NiDeviceInterfaceObj* CreateNiDeviceInterfaceObj(const void* settings, std::int32_t* result) {
  using namespace norrik::nidevice;
  std::optional<Settings> decoded = DecodeSettings(settings);
  Call call(kCallCreate, {decoded ? decoded->primary : -1, decoded ? decoded->secondary : -1, decoded ? decoded->type : -1},
            result);
  if (!result || call.Injected()) return nullptr;
  if (!decoded) {
    *result = kNiResultDeviceSettingsInvalid;
    return nullptr;
  }
  if (!BoardPresent()) {
    *result = kNiResultHardwareNotFound;
    return nullptr;
  }
  auto* device = new (std::nothrow) Device(*decoded);
  if (!device || !device->Start()) {
    delete device;
    *result = kNiResultInsufficientMemory;
    return nullptr;
  }
  device->table = Table();
  *result = kNiResultSuccess;
  return device;
}

extern "C" void DeleteNiDeviceInterfaceObj(NiDeviceInterfaceObj* object, std::int32_t* result) {
  using namespace norrik::nidevice;
  Call call(kCallDelete, {}, result);
  if (!result || call.Injected()) return;
  if (!object) {
    *result = kNiResultDeviceSettingsInvalid;
    return;
  }
  auto* device = static_cast<Device*>(object);
  if (device->OnEventThread()) {
    *result = kNiResultMultiThreadNotSupported;
    return;
  }
  delete device;
  *result = kNiResultSuccess;
}
