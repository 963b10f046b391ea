#include "platform/com/remote_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/remote_socket.h"
#include "platform/win32/paths.h"
#include "platform/win32/platform_file.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

namespace norrik::remote {

namespace {

using Clock = std::chrono::steady_clock;

int StartTimeoutMs() {
  return PositiveIntFromEnvironment("NORRIK_SERVER_START_TIMEOUT_MS", 10000);
}

// The program registered for the class, as an argument vector, or empty.
std::vector<std::string> LocalServerCommand(REFCLSID clsid) {
  std::u16string value =
      RegReadText(HKEY_CLASSES_ROOT, u"CLSID\\" + FormatGuid(clsid) + u"\\LocalServer32").value_or(u"");
  if (value.empty()) return {};
  // An unquoted path with blanks that names an existing file as a whole is the program (as the
  // system's loader accepts); otherwise the line is split by the Windows rules.
  std::vector<std::u16string> words;
  if (value[0] != u'"' && FileCanBeOpenedForReading(value))
    words.push_back(value);
  else
    words = SplitCommandLine(value);
  if (words.empty() || words[0].empty()) return {};
  std::vector<std::string> argv;
  argv.push_back(MapPathUtf8(Utf16ToUtf8(words[0])));
  for (std::size_t i = 1; i < words.size(); ++i) argv.push_back(Utf16ToUtf8(words[i]));
  return argv;
}

// Starts the server detached from this process (its own process group; output to a log under
// run/). It stays in the client's session: the kernel schedules each session as a group of its
// own, and a server in another group made every call's hand-over cross both groups, which cost
// eight clients calling at once about half their calls. False when it could not be executed.
bool StartServer(const std::vector<std::string>& command, const std::string& logPath) {
  if (command.empty()) return false;
  std::vector<std::string> arguments(command.begin() + 1, command.end());
  arguments.push_back("-Embedding");
  return StartDetachedProgram(command[0], arguments, logPath, nullptr, Detachment::kOwnProcessGroup) != FALSE;
}

// Watches the socket folder for links made in it, so that a wait for a server's endpoint wakes
// as soon as the server publishes it. Without a watch (out of inotify instances) a wait looks
// again every few milliseconds.
//
// Closing an inotify instance waits for the kernel's grace period, several milliseconds, which
// would be most of a server start. So each thread keeps one instance for its life and only moves
// its watch: added for one start, removed after it.
class EndpointWatch {
 public:
  explicit EndpointWatch(const std::string& folder) : fd_(ThreadInstance()) {
    if (fd_ < 0) return;
    Drain();  // what an earlier watch left is of no interest
    wd_ = inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    if (wd_ < 0) fd_ = -1;
  }
  ~EndpointWatch() {
    if (fd_ >= 0) inotify_rm_watch(fd_, wd_);
  }
  EndpointWatch(const EndpointWatch&) = delete;
  EndpointWatch& operator=(const EndpointWatch&) = delete;

  // Waits until something is made in the folder or `until` passes; true when something was.
  bool Wait(Clock::time_point until) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    if (fd_ < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 2)));
      return false;
    }
    // Events are only a hint to look again; a long wait is cut so a missed one costs little.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0) return false;
    Drain();
    return true;
  }

 private:
  struct Instance {
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ~Instance() {
      if (fd >= 0) close(fd);
    }
  };
  static int ThreadInstance() {
    thread_local Instance instance;
    return instance.fd;
  }
  void Drain() {
    alignas(inotify_event) char events[4096];
    while (read(fd_, events, sizeof events) > 0) {
    }
  }

  int fd_;
  int wd_ = -1;
};

// Connects to `path`, waiting (bounded) for a server that is starting to publish it.
int ConnectWhenPublished(const std::string& path, EndpointWatch& watch, Clock::time_point deadline) {
  for (;;) {
    int fd = Connect(path);
    if (fd >= 0 || Clock::now() >= deadline) return fd;
    watch.Wait(deadline);
  }
}

// Takes the start lock of a class, waiting at most until `deadline`. The lock is held only while
// one client starts the server and connects to it, so a waiter looks again soon, and at once
// (after a short pause) when the watch sees the server publish its endpoint.
int LockStart(const std::string& path, EndpointWatch& watch, Clock::time_point deadline) {
  constexpr auto kFirstPause = std::chrono::milliseconds(1);
  constexpr auto kLongestPause = std::chrono::milliseconds(10);
  int fd = OpenPlatformFile(path, O_RDWR | O_CREAT);
  if (fd < 0) return -1;
  auto pause = kFirstPause;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (Clock::now() >= deadline) {
      close(fd);
      return -1;
    }
    pause = watch.Wait(std::min(deadline, Clock::now() + pause)) ? kFirstPause : std::min(2 * pause, kLongestPause);
  }
  return fd;
}

}  // namespace

int ConnectLocalServer(REFCLSID clsid, HRESULT& failure) {
  failure = S_OK;
  const std::string path = ClassSocketPath(clsid);
  int fd = Connect(path);
  if (fd >= 0) return fd;
  std::vector<std::string> command = LocalServerCommand(clsid);
  if (command.empty()) {
    failure = REGDB_E_CLASSNOTREG;
    return -1;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(StartTimeoutMs());
  const std::string folder = SocketFolder();
  const std::string base = folder + "/" + FormatGuidUtf8(clsid);
  // The watch is made before the server can publish, so no event is missed.
  EndpointWatch watch(folder);
  int lock = LockStart(base + ".start", watch, deadline);
  if (lock < 0) {
    failure = CO_E_SERVER_EXEC_FAILURE;
    return -1;
  }
  // Another client may have started it while we waited for the lock.
  fd = Connect(path);
  if (fd < 0 && StartServer(command, base + ".log")) fd = ConnectWhenPublished(path, watch, deadline);
  close(lock);
  if (fd < 0) failure = CO_E_SERVER_EXEC_FAILURE;
  return fd;
}

}  // namespace norrik::remote
