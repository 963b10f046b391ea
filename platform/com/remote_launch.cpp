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

// Starts the server detached from this process (its own session; output to a log under run/).
// False when it could not be executed.
bool StartServer(const std::vector<std::string>& command, const std::string& logPath) {
  if (command.empty()) return false;
  std::vector<std::string> arguments(command.begin() + 1, command.end());
  arguments.push_back("-Embedding");
  return StartDetachedProgram(command[0], arguments, logPath) != FALSE;
}

// Takes the start lock of a class, waiting at most until `deadline`.
int LockStart(const std::string& path, std::chrono::steady_clock::time_point deadline) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      close(fd);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fd;
}


// Watches the socket folder for links made in it, so that the wait for a server's endpoint
// wakes as soon as the server publishes it. Without a watch (out of inotify instances) the
// wait looks again every few milliseconds.
class EndpointWatch {
 public:
  explicit EndpointWatch(const std::string& folder)
      : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0 && inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~EndpointWatch() {
    if (fd_ >= 0) close(fd_);
  }
  EndpointWatch(const EndpointWatch&) = delete;
  EndpointWatch& operator=(const EndpointWatch&) = delete;

  // Waits until something is made in the folder or `deadline` passes.
  void Wait(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    if (fd_ < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 2)));
      return;
    }
    // Events are only a hint to look again; a long wait is cut so a missed one costs little.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) > 0) {
      alignas(inotify_event) char events[4096];
      while (read(fd_, events, sizeof events) > 0) {
      }
    }
  }

 private:
  int fd_;
};

// Connects to `path`, waiting (bounded) for a server that is starting to publish it.
int ConnectWhenPublished(const std::string& path, EndpointWatch& watch, Clock::time_point deadline) {
  for (;;) {
    int fd = Connect(path);
    if (fd >= 0 || Clock::now() >= deadline) return fd;
    watch.Wait(deadline);
  }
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
  int lock = LockStart(base + ".start", deadline);
  if (lock < 0) {
    failure = CO_E_SERVER_EXEC_FAILURE;
    return -1;
  }
  // Another client may have started it while we waited for the lock.
  fd = Connect(path);
  if (fd < 0) {
    if (StartServer(command, base + ".log")) fd = ConnectWhenPublished(path, watch, deadline);
  }
  close(lock);
  if (fd < 0) failure = CO_E_SERVER_EXEC_FAILURE;
  return fd;
}

}  // namespace norrik::remote
