#include "platform/win32/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/win32/kernel_objects.h"
#include "platform/win32/text.h"

extern char** environ;

namespace norrik::detail {

namespace {

std::mutex g_orphanLock;
std::vector<pid_t>& Orphans() {
  static std::vector<pid_t>* orphans = new std::vector<pid_t>;
  return *orphans;
}

// Collects programs whose handles were closed while they ran, so none stays a zombie for long.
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

class Process : public KernelObject {
 public:
  explicit Process(pid_t pid) : pid_(pid) {}
  ~Process() override {
    if (exited_) return;
    {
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

// Reads exactly `size` bytes, or fewer at end of file or after `timeoutMs` without data.
std::size_t ReadReport(int fd, void* into, std::size_t size, int timeoutMs) {
  std::size_t got = 0;
  while (got < size) {
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = read(fd, static_cast<char*>(into) + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

BOOL StartDetachedProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& logPath, DWORD* processId) {
  if (program.empty() || program[0] != '/') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Everything the children use is prepared here: after fork only async-signal-safe calls run.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int report[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {in, log, report[0], report[1]})
      if (fd >= 0) close(fd);
  };
  if (in < 0 || log < 0 || pipe2(report, O_CLOEXEC) != 0) {
    DWORD e = ErrorFromErrno(errno);
    closeAll();
    SetLastError(e);
    return FALSE;
  }
  // The report pipe carries the program's process id from the middle process, then, when the
  // exec fails, its errno; it reaches end of file once the program runs.
  pid_t middle = fork();
  if (middle < 0) {
    DWORD e = ErrorFromErrno(errno);
    closeAll();
    SetLastError(e);
    return FALSE;
  }
  if (middle == 0) {
    setsid();
    pid_t child = fork();
    if (child == 0) {
      dup2(in, 0);
      dup2(log, 1);
      dup2(log, 2);
      int keep = report[1] > 2 ? report[1] : 3;
      if (report[1] != keep) {
        dup3(report[1], keep, O_CLOEXEC);
      }
      if (keep > 3) close_range(3, static_cast<unsigned>(keep - 1), 0);
      close_range(static_cast<unsigned>(keep + 1), ~0u, 0);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
      execv(argv[0], argv.data());
      int err = errno;
      ssize_t ignored = write(keep, &err, sizeof err);
      (void)ignored;
      _exit(127);
    }
    int pid = static_cast<int>(child);
    ssize_t ignored = write(report[1], &pid, sizeof pid);
    (void)ignored;
    _exit(child < 0 ? 1 : 0);
  }
  close(report[1]);
  report[1] = -1;
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int pid = 0;
  int err = 0;
  bool forked = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                ReadReport(report[0], &pid, sizeof pid, 5000) == sizeof pid && pid > 0;
  bool failed = !forked || ReadReport(report[0], &err, sizeof err, 5000) == sizeof err;
  closeAll();
  if (failed) {
    SetLastError(err ? ErrorFromErrno(err) : ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  if (processId) *processId = static_cast<DWORD>(pid);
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
