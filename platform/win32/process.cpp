#include "platform/win32/process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/kernel_objects.h"
#include "platform/win32/platform_file.h"
#include "platform/win32/text.h"

extern char** environ;

namespace norrik::detail {

namespace {

std::mutex g_orphanLock;
std::vector<pid_t>& Orphans() {
  static std::vector<pid_t>* orphans = new std::vector<pid_t>;
  return *orphans;
}

// Collects the programs left to the list (only when no reaper could take them), at the next
// start or close.
void ReapOrphans() {
  std::lock_guard<std::mutex> guard(g_orphanLock);
  auto& orphans = Orphans();
  for (std::size_t i = 0; i < orphans.size();) {
    pid_t r = waitpid(orphans[i], nullptr, WNOHANG);
    if (r == orphans[i] || (r < 0 && errno == ECHILD)) {
      orphans[i] = orphans.back();
      orphans.pop_back();
    } else {
      ++i;
    }
  }
}

// A program whose handle was closed while it ran, as the reaper follows it.
struct Orphan {
  pid_t pid;
  int pidfd;
};

// Collects programs whose handles were closed while they ran as soon as each ends, so none
// stays a zombie until the next start. One thread, made at the first such close, waits on a
// pidfd of each and collects only those pids: children whose handles are open (waited through
// their handles) and children other code started (and waits for itself) are never touched.
class Reaper {
 public:
  // Hands `pid` (a child of this process, ended or not, not yet collected) to the reaper. False
  // when it cannot follow it (no pidfd, no thread): the caller keeps it on the list.
  static bool Adopt(pid_t pid) {
    Reaper* reaper = Instance();
    if (!reaper) return false;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return false;
    {
      std::lock_guard<std::mutex> guard(reaper->lock_);
      reaper->arrived_.push_back({pid, pidfd});
    }
    const std::uint64_t one = 1;
    if (write(reaper->wake_, &one, sizeof one) < 0) {
      // The counter is past its bound only when the thread has a wake pending anyway.
    }
    return true;
  }

 private:
  Reaper() = default;

  // The process's reaper, made (and its thread started) at the first call; null when it
  // cannot be. A child made by fork starts its own: its parent's thread is not in it.
  static Reaper* Instance() {
    static std::mutex made;
    static Reaper* reaper = nullptr;
    std::lock_guard<std::mutex> guard(made);
    if (reaper && reaper->owner_ == getpid()) return reaper;
    auto* fresh = new Reaper;  // lives as long as the process: its thread waits to the end
    fresh->owner_ = getpid();
    fresh->wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fresh->wake_ < 0) {
      delete fresh;
      return nullptr;
    }
    // The thread takes no signal meant for the program's own threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    bool started = true;
    try {
      std::thread([fresh] { fresh->Run(); }).detach();
    } catch (...) {
      started = false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!started) {
      close(fresh->wake_);
      delete fresh;
      return nullptr;
    }
    reaper = fresh;
    return reaper;
  }

  void Run() {
    std::vector<Orphan> followed;
    std::vector<pollfd> polled;
    for (;;) {
      polled.assign(1, pollfd{wake_, POLLIN, 0});
      for (const Orphan& orphan : followed) polled.push_back({orphan.pidfd, POLLIN, 0});
      if (poll(polled.data(), polled.size(), -1) < 0) continue;  // EINTR: look again
      if (polled[0].revents) {
        std::uint64_t count;
        while (read(wake_, &count, sizeof count) > 0) {
        }
        std::lock_guard<std::mutex> guard(lock_);
        followed.insert(followed.end(), arrived_.begin(), arrived_.end());
        arrived_.clear();
      }
      // A readable pidfd is a program that has ended: collected, and no longer followed.
      std::vector<Orphan> running;
      for (std::size_t i = 0; i < followed.size(); ++i) {
        const bool ended = i + 1 < polled.size() && polled[i + 1].revents != 0;
        if (ended && waitpid(followed[i].pid, nullptr, WNOHANG) != 0) {
          close(followed[i].pidfd);
        } else {
          running.push_back(followed[i]);
        }
      }
      followed.swap(running);
    }
  }

  std::mutex lock_;
  std::vector<Orphan> arrived_;
  int wake_ = -1;
  pid_t owner_ = 0;
};

class Process : public KernelObject {
 public:
  explicit Process(pid_t pid) : pid_(pid) {}
  ~Process() override {
    if (exited_) return;
    if (!Reaper::Adopt(pid_)) {
      std::lock_guard<std::mutex> guard(g_orphanLock);
      Orphans().push_back(pid_);
    }
    ReapOrphans();
  }

  Acquired TryAcquire(DWORD) override { return Poll() ? Acquired::Yes : Acquired::No; }
  void Undo(DWORD) override {}
  bool NeedsPolling() const override { return true; }

  // With the kernel lock held: whether the program has ended (collecting it when it just did).
  bool Poll() {
    if (exited_) return true;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      if (WIFEXITED(status))
        exitCode_ = static_cast<DWORD>(WEXITSTATUS(status));
      else if (WIFSIGNALED(status))
        exitCode_ = terminated_ ? terminateCode_ : 128u + static_cast<DWORD>(WTERMSIG(status));
    } else if (r < 0 && errno == ECHILD) {
      exited_ = true;  // collected elsewhere: the code is lost
    }
    return exited_;
  }

  const pid_t pid_;
  bool exited_ = false;
  DWORD exitCode_ = 0;
  bool terminated_ = false;
  DWORD terminateCode_ = 0;
};

}  // namespace
}  // namespace norrik::detail

using namespace norrik::detail;

extern "C" {

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  auto process = FindHandleOf<Process>(hProcess);
  if (!process) return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(KernelLock());
  *lpExitCode = process->Poll() ? process->exitCode_ : STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  auto process = FindHandleOf<Process>(hProcess);
  if (!process) return FALSE;
  {
    std::lock_guard<std::mutex> guard(KernelLock());
    if (process->Poll()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    process->terminated_ = true;
    process->terminateCode_ = uExitCode;
    kill(process->pid_, SIGKILL);
  }
  KernelChanged().notify_all();
  return TRUE;
}

}  // extern "C"

namespace norrik {

HANDLE StartProgram(const std::string& program, const std::vector<std::string>& arguments, DWORD* processId) {
  ReapOrphans();
  if (program.empty() || program[0] != '/') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int err = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    SetLastError(ErrorFromErrno(err));
    return nullptr;
  }
  HANDLE h = AddHandle(std::make_shared<Process>(pid));
  if (!h) return nullptr;
  if (processId) *processId = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return h;
}

namespace {

// What the two processes of a detached start share with the caller. They run in the caller's
// memory (as a vfork child does) while the calling thread is held, so they never copy its page
// tables: a fork of a large client cost most of a server's start.
struct DetachedStart {
  char* const* argv;
  char* const* envp;
  int in;
  int log;
  pid_t program;  // written by the middle process
  int error;      // errno of a failed step, written by the process that failed
  char* programStack;
  bool ownSession;
};

constexpr std::size_t kStartStack = 64u << 10;

// The C library's clone under the name no sanitizer wraps: ThreadSanitizer's wrapper of `clone`
// treats the child as a fork and resets its bookkeeping, which a child in our memory would
// reset for us.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* arg, ...);

// `fd` moved above 0, 1 and 2 (a caller may have closed one), so that putting the program's
// standard streams in place never overwrites it.
int AboveStandardStreams(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int e = errno;
  close(fd);
  errno = e;
  return moved;
}

// Both run in the caller's memory with the caller's thread-local data, so they call the kernel
// directly: a library's wrapper (the sanitizers' among them) could change state the caller
// shares. Signals stay blocked until the program's own handlers are all reset.
#define NORRIK_RAW_CHILD __attribute__((no_sanitize("address", "thread", "undefined"), noinline))

NORRIK_RAW_CHILD int RunDetachedProgram(void* arg) {
  auto* start = static_cast<DetachedStart*>(arg);
  if (!start->ownSession) syscall(SYS_setpgid, 0, 0);
  syscall(SYS_dup3, start->in, 0, 0);
  syscall(SYS_dup3, start->log, 1, 0);
  syscall(SYS_dup3, start->log, 2, 0);
  syscall(SYS_close_range, 3u, ~0u, 0u);
  // The kernel's sigaction layout: handler, flags, restorer, mask.
  struct KernelAction {
    void* handler;
    unsigned long flags;
    void* restorer;
    unsigned long mask;
  };
  for (int sig = 1; sig < 65; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    KernelAction old{};
    if (syscall(SYS_rt_sigaction, sig, nullptr, &old, sizeof(unsigned long)) != 0) continue;
    const bool always = sig == SIGPIPE || sig == SIGCHLD || sig == SIGINT || sig == SIGTERM ||
                        sig == SIGHUP || sig == SIGQUIT;
    if (old.handler == reinterpret_cast<void*>(SIG_DFL) ||
        (old.handler == reinterpret_cast<void*>(SIG_IGN) && !always))
      continue;
    KernelAction dfl{reinterpret_cast<void*>(SIG_DFL), 0, nullptr, 0};
    syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof(unsigned long));
  }
  unsigned long none = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
  syscall(SYS_execve, start->argv[0], start->argv, start->envp);
  start->error = errno;
  syscall(SYS_exit_group, 127);
  return 127;
}

// The middle process: a session of its own when asked, the program started from it (and held
// until it runs), then gone, so the system adopts the program at once.
NORRIK_RAW_CHILD int RunDetachedMiddle(void* arg) {
  auto* start = static_cast<DetachedStart*>(arg);
  if (start->ownSession) syscall(SYS_setsid);
  pid_t pid = __clone(RunDetachedProgram, start->programStack + kStartStack, CLONE_VM | CLONE_VFORK | SIGCHLD, start);
  if (pid < 0)
    start->error = errno;
  else
    start->program = pid;
  syscall(SYS_exit_group, 0);
  return 0;
}

}  // namespace

BOOL StartDetachedProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& logPath, DWORD* processId, Detachment detachment, FileError* logError) {
  if (program.empty() || program[0] != '/') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  DetachedStart start{argv.data(), environ, -1, -1, 0, 0, nullptr, detachment == Detachment::kOwnSession};
  start.in = AboveStandardStreams(open("/dev/null", O_RDONLY | O_CLOEXEC));
  // The log lies under the platform root: a named pipe or device there must not hold the start.
  FileError unopened;
  start.log = AboveStandardStreams(OpenPlatformFile(logPath, O_WRONLY | O_CREAT | O_APPEND, &unopened));
  if (logError) *logError = FileError{};
  if (start.log < 0 && unopened && logError) {
    // A caller that can say so starts the program without its log rather than not at all.
    *logError = unopened;
    start.log = AboveStandardStreams(open("/dev/null", O_WRONLY | O_CLOEXEC));
  }
  void* stacks = mmap(nullptr, 2 * kStartStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  auto release = [&] {
    for (int fd : {start.in, start.log})
      if (fd >= 0) close(fd);
    if (stacks != MAP_FAILED) munmap(stacks, 2 * kStartStack);
  };
  if (start.in < 0 || start.log < 0 || stacks == MAP_FAILED) {
    DWORD e = start.in >= 0 && start.log < 0 && unopened ? unopened.Win32Code() : ErrorFromErrno(errno);
    release();
    SetLastError(e);
    return FALSE;
  }
  start.programStack = static_cast<char*>(stacks) + kStartStack;
  // The children start with every signal blocked: a handler of the caller's must never run in
  // them, since they share its memory.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t middle = __clone(RunDetachedMiddle, static_cast<char*>(stacks) + kStartStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  int cloneError = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // With CLONE_VFORK the middle has ended when clone returns; it only has to be collected.
  if (middle > 0) {
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  release();
  const int err = middle < 0 ? cloneError : start.error;
  if (err != 0 || start.program <= 0) {
    SetLastError(err ? ErrorFromErrno(err) : ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (processId) *processId = static_cast<DWORD>(start.program);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

std::string PlatformProgramPath(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return {};
  std::string folder;
  if (const char* bin = std::getenv("NORRIK_BIN"); bin && bin[0] == '/') {
    folder = bin;
  } else {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      folder.assign(self, static_cast<std::size_t>(n));
      folder.erase(folder.rfind('/'));
    }
  }
  std::string path = folder + "/" + std::string(name);
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && name.size() > 4 &&
      EqualsNoCase(Utf8ToUtf16(name.substr(name.size() - 4)), u".exe")) {
    std::string bare = folder + "/" + std::string(name.substr(0, name.size() - 4));
    if (stat(bare.c_str(), &st) == 0) return bare;
  }
  return path;
}

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
  std::size_t i = 0;
  while (i < line.size() && blank(line[i])) ++i;
  if (i >= line.size()) return args;
  // The program name.
  std::u16string program;
  if (line[i] == u'"') {
    std::size_t close = line.find(u'"', i + 1);
    std::size_t stop = close == std::u16string_view::npos ? line.size() : close;
    program = std::u16string(line.substr(i + 1, stop - i - 1));
    i = close == std::u16string_view::npos ? line.size() : close + 1;
  } else {
    std::size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    program = std::u16string(line.substr(start, i - start));
  }
  args.push_back(std::move(program));
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(line[i]))) {
      if (line[i] == u'\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == u'\\') {
          ++n;
          ++i;
        }
        if (i < line.size() && line[i] == u'"') {
          arg.append(n / 2, u'\\');
          if (n % 2 == 1) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(n, u'\\');
        }
      } else if (line[i] == u'"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace norrik
