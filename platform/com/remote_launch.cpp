#include "platform/com/remote_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/combase.h"
#include "platform/com/event_log_interface.h"
#include "platform/com/guid.h"
#include "platform/com/oleauto.h"
#include "platform/com/remote_socket.h"
#include "platform/win32/paths.h"
#include "platform/win32/platform_file.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/text.h"

namespace norrik::remote {

namespace {

using Clock = std::chrono::steady_clock;

// The longest a client waits for a server that is starting (loading its data, say) to publish
// its class. The wait ends sooner when that server dies.
constexpr int kDefaultStartTimeoutMs = 60000;
int StartTimeoutMs() {
  return PositiveIntFromEnvironment("NORRIK_SERVER_START_TIMEOUT_MS", kDefaultStartTimeoutMs);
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
// The process id of the started server, or 0 when it could not be executed. A log that cannot
// be opened (a link or a named pipe at its name, say) costs the server's output, not the start:
// `logError` then says which file and why.
pid_t StartServer(const std::vector<std::string>& command, const std::string& logPath, FileError& logError) {
  if (command.empty()) return 0;
  std::vector<std::string> arguments(command.begin() + 1, command.end());
  arguments.push_back("-Embedding");
  DWORD pid = 0;
  if (!StartDetachedProgram(command[0], arguments, logPath, &pid, Detachment::kOwnProcessGroup, &logError)) return 0;
  return static_cast<pid_t>(pid);
}

// Tells the program's event log (when one is registered) that the server of `clsid` was started
// without its output log, naming the file and why.
void ReportServerStartedWithoutLog(REFCLSID clsid, const FileError& logError) {
  IEventLog* log = nullptr;
  if (FAILED(CoCreateInstance(TallyrecLib::CLSID_EventLog, nullptr, CLSCTX_INPROC_SERVER, IID_IEventLog,
                              reinterpret_cast<void**>(&log))) ||
      !log)
    return;
  const std::u16string text = u"The server of class " + FormatGuid(clsid) +
                              u" was started without its output log: " + Utf8ToUtf16(logError.Text());
  BSTR entry = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (entry) {
    log->WriteEntry(EVENTLOG_WARNING_TYPE, static_cast<LONG>(logError.Win32Code()), entry);
    SysFreeString(entry);
  }
  log->Release();
}

// A server some client started, as its start lock's file records it: which process (its id and
// its start time, so that a later process of the same id is not taken for it) and when.
struct StartRecord {
  pid_t pid = 0;
  unsigned long long processStart = 0;  // in clock ticks after boot, as /proc has it
  long long startedMs = 0;              // the steady clock when it was started
};

// When the process `pid` started (/proc/PID/stat's 22nd field), or 0 when it does not run (a
// zombie has ended).
unsigned long long ProcessStartTicks(pid_t pid) {
  if (pid <= 0) return 0;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  // The name in parentheses may hold anything; the fields after its last ')' are plain.
  const char* p = strrchr(text, ')');
  if (!p || p[1] != ' ' || p[2] == 'Z' || p[2] == 'X') return 0;
  p += 2;
  for (int field = 3; field < 22; ++field) {
    p = strchr(p, ' ');
    if (!p) return 0;
    ++p;
  }
  return std::strtoull(p, nullptr, 10);
}

long long SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Writes the record of a server just started into the held lock's file.
void WriteStartRecord(int lockFd, pid_t pid) {
  const std::string text = std::to_string(pid) + " " + std::to_string(ProcessStartTicks(pid)) + " " +
                           std::to_string(SteadyMs()) + "\n";
  if (ftruncate(lockFd, 0) == 0) {
    ssize_t written = pwrite(lockFd, text.data(), text.size(), 0);
    (void)written;  // without a record, a later client starts a server of its own as before
  }
}

// A server that has published is no longer starting: a later client that finds its class gone
// (a single-use class handed out, a server ending) starts another.
void ClearStartRecord(int lockFd) {
  if (ftruncate(lockFd, 0) != 0) {
    // A record that stays only makes a later client wait for this server while it runs.
  }
}

StartRecord ReadStartRecord(int lockFd) {
  char text[96];
  const ssize_t n = pread(lockFd, text, sizeof text - 1, 0);
  StartRecord record;
  if (n <= 0) return record;
  text[n] = '\0';
  long long pid = 0;
  if (std::sscanf(text, "%lld %llu %lld", &pid, &record.processStart, &record.startedMs) != 3 || pid <= 0 ||
      pid > INT32_MAX)
    return {};
  record.pid = static_cast<pid_t>(pid);
  return record;
}

// Whether the recorded server still runs (the same process, not a later one of its id).
bool StillRuns(const StartRecord& record) {
  return record.pid > 0 && record.processStart != 0 && ProcessStartTicks(record.pid) == record.processStart;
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

bool PassedOver(const ServerSearch& search, pid_t server) {
  return std::find(search.passedOver.begin(), search.passedOver.end(), server) != search.passedOver.end();
}

// Connects to the class link at `path` unless it leads to a server the search passes over.
int ConnectServing(const std::string& path, const ServerSearch& search) {
  int fd = Connect(path);
  if (fd >= 0 && PassedOver(search, PeerProcess(fd))) {
    close(fd);
    return -1;
  }
  return fd;
}

// Connects to `path` once the starting server `record` publishes it. -1 when that server ends
// first or `deadline` passes.
int ConnectWhenPublished(const std::string& path, const ServerSearch& search, const StartRecord& record,
                         EndpointWatch& watch, Clock::time_point deadline) {
  for (;;) {
    int fd = ConnectServing(path, search);
    if (fd >= 0) return fd;
    // It may have published and ended at once: the link is looked at once more after it ended.
    if (!StillRuns(record)) return ConnectServing(path, search);
    if (Clock::now() >= deadline) return -1;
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

ServerSearch NewServerSearch() { return {Clock::now() + std::chrono::milliseconds(StartTimeoutMs()), {}}; }

int ConnectLocalServer(REFCLSID clsid, const ServerSearch& search, HRESULT& failure) {
  failure = S_OK;
  const std::string path = ClassSocketPath(clsid);
  int fd = ConnectServing(path, search);
  if (fd >= 0) return fd;
  std::vector<std::string> command = LocalServerCommand(clsid);
  if (command.empty()) {
    failure = REGDB_E_CLASSNOTREG;
    return -1;
  }
  const int boundMs = StartTimeoutMs();
  const auto deadline = search.deadline;
  const std::string folder = SocketFolder();
  // A root too deep for the start record and the server's socket files: the server could never
  // publish there, so none is started and nothing is made.
  failure = CheckSocketFolder(folder);
  if (FAILED(failure)) return -1;
  const std::string base = folder + "/" + FormatGuidUtf8(clsid);
  // Starting a server writes its start record there; the watch needs the folder too.
  MakePlatformFoldersFor(base + ".start");
  // The watch is made before the server can publish, so no event is missed.
  EndpointWatch watch(folder);
  int lock = LockStart(base + ".start", watch, deadline);
  FileError logError;
  if (lock < 0) {
    failure = CO_E_SERVER_EXEC_FAILURE;
    return -1;
  }
  for (;;) {
    // Another client may have started it while we waited for the lock.
    fd = ConnectServing(path, search);
    if (fd >= 0) break;
    // A server that another client started and that still runs is starting (or loading) yet,
    // though that client gave up or ended: it is waited for, within the bound from its start,
    // and never joined by a second one. One that ends without publishing (one that was just
    // ending, say) leaves the start to us, as does one started longer ago than the bound.
    // (A client with a short bound of its own gives up on it sooner, but does not take it for
    // a server that stopped starting.) One that refused this client has published and is past
    // its start.
    const StartRecord earlier = ReadStartRecord(lock);
    const long long startBoundMs = std::max(boundMs, kDefaultStartTimeoutMs);
    if (StillRuns(earlier) && !PassedOver(search, earlier.pid) && SteadyMs() - earlier.startedMs < startBoundMs) {
      const auto itsDeadline = std::min(
          deadline, Clock::now() + std::chrono::milliseconds(earlier.startedMs + startBoundMs - SteadyMs()));
      fd = ConnectWhenPublished(path, search, earlier, watch, itsDeadline);
      if (fd >= 0) ClearStartRecord(lock);
      if (fd >= 0 || Clock::now() >= itsDeadline) break;
      continue;
    }
    // Our own start: it ends in failure when the server ends before it publishes.
    const pid_t pid = StartServer(command, base + ".log", logError);
    if (pid <= 0) break;
    WriteStartRecord(lock, pid);
    StartRecord started = ReadStartRecord(lock);
    if (started.pid != pid) started = StartRecord{pid, ProcessStartTicks(pid), SteadyMs()};
    fd = ConnectWhenPublished(path, search, started, watch, deadline);
    if (fd >= 0) ClearStartRecord(lock);
    break;
  }
  close(lock);
  if (logError) ReportServerStartedWithoutLog(clsid, logError);
  if (fd < 0) failure = CO_E_SERVER_EXEC_FAILURE;
  return fd;
}

}  // namespace norrik::remote
