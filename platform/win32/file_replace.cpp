#include "platform/win32/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>

#include "platform/win32/platform_file.h"

namespace norrik {

namespace {

std::int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool WriteAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The temporary file this process fills before renaming it over `path`: named with the process
// id, so that one left behind by a writer that died can be told from one being written, and a
// number of its own, so that two threads writing at once never share one.
std::string TemporaryFileOf(const std::string& path) {
  static std::atomic<unsigned> next{0};
  return path + "." + std::to_string(getpid()) + "." + std::to_string(next++) + ".tmp";
}

// How many names CreateTemporaryFileOf tries before it gives up: each one it skips is taken by
// a file someone else put there.
constexpr int kTemporaryNameTries = 64;

// Creates this process's next temporary file of `path` (mode 0644 less the umask), named in
// `temporary`; its descriptor, or -1 with the errno of the last try in `cause`. The file is always a new one: anything already at the
// name (a file, a link planted by whoever can write the folder) is never opened, truncated or
// followed, and the next name is tried instead; what is written there then cannot reach outside
// the folder, nor can the file renamed over `path` be a link.
int CreateTemporaryFileOf(const std::string& path, std::string& temporary, int* cause) {
  for (int tries = 0; tries < kTemporaryNameTries; ++tries) {
    temporary = TemporaryFileOf(path);
    FileError error;
    const int fd = OpenPlatformFile(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, &error, 0644);
    if (fd < 0) *cause = error.errnum ? error.errnum : EIO;
    if (fd >= 0 || error.errnum != EEXIST) return fd;
  }
  return -1;
}

// Whether `text` is a number as this system writes one: decimal digits, no sign, no leading
// zero, at most `digits` long.
bool IsPlainNumber(std::string_view text, std::size_t digits) {
  return !text.empty() && text.size() <= digits && text.find_first_not_of("0123456789") == std::string_view::npos &&
         (text[0] != '0' || text.size() == 1);
}

// The writer's process id in a temporary's name "PID.N" (or "PID", as older writers named
// them), written as TemporaryFileOf writes them; 0 for a name that is no writer's.
pid_t WriterOf(std::string_view id) {
  std::string_view pid = id.substr(0, id.find('.'));
  if (pid.size() < id.size() && !IsPlainNumber(id.substr(pid.size() + 1), 10)) return 0;
  if (!IsPlainNumber(pid, 9) || pid == "0") return 0;
  return static_cast<pid_t>(std::stol(std::string(pid)));
}

// Whether the process `pid` may still write: it exists and has not ended. One that has ended
// and waits for its parent to collect it (a writer killed under a parent that has not yet
// waited for it) writes no more. A process this one may not look at counts as running.
bool WriterRuns(pid_t pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = open(stat.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return !(kill(pid, 0) != 0 && errno == ESRCH);  // no /proc: the kernel says
  char text[512];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return true;
  const std::string_view fields(text, static_cast<std::size_t>(n));
  // The program's name in parentheses may hold anything; the state follows its last ')'.
  const std::size_t name = fields.rfind(')');
  if (name == std::string_view::npos || name + 2 >= fields.size()) return true;
  const char state = fields[name + 2];
  return state != 'Z' && state != 'X';
}

// Removes the temporary files of `path` whose writers no longer exist (killed mid-write, each
// left a whole file's size behind). A file whose process still lives is left alone.
void RemoveDeadWritersFiles(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
  constexpr std::string_view kSuffix = ".tmp";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() <= prefix.size() + kSuffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - kSuffix.size()) != kSuffix)
      continue;
    const pid_t pid = WriterOf(name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size()));
    if (pid <= 0 || pid == getpid()) continue;
    if (!WriterRuns(pid)) unlinkat(dirfd(dir), std::string(name).c_str(), 0);
  }
  closedir(dir);
}

}  // namespace

bool LockFileBounded(int fd, int mode, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::microseconds(50);
  while (flock(fd, mode | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Short pauses first: most holders are done within a write.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
  return true;
}

FileLock::FileLock(const std::string& path, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  fd_ = OpenPlatformFile(path, O_RDWR | O_CREAT, nullptr, 0644);
  if (fd_ >= 0 && !LockFileBounded(fd_, LOCK_EX, deadline)) {
    close(fd_);
    fd_ = -1;
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

bool ReplaceFileContent(const std::string& path, std::string_view content, struct stat* written, FileError* error) {
  // The first failure's errno, for the caller to say why.
  int cause = 0;
  auto failed = [&cause](bool ok) {
    if (!ok && cause == 0) cause = errno ? errno : EIO;
    return ok;
  };
  RemoveDeadWritersFiles(path);
  std::string temporary;
  const int fd = CreateTemporaryFileOf(path, temporary, &cause);
  if (fd < 0) {
    if (error) *error = FileError{FileFault::kUnwritable, cause, 0, path};
    return false;
  }
  errno = 0;
  bool ok = failed(WriteAll(fd, content)) && failed(fdatasync(fd) == 0);
  // Later than the file it replaces, whatever the clock says: a file system that reuses the old
  // inode number could otherwise give the new content the old identity.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t stamp = Nanoseconds(now);
  struct stat old;
  if (stat(path.c_str(), &old) == 0 && stamp <= Nanoseconds(old.st_mtim)) stamp = Nanoseconds(old.st_mtim) + 1;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(stamp / 1000000000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(stamp % 1000000000);
  ok = ok && failed(futimens(fd, times) == 0);
  struct stat status;
  ok = ok && failed(fstat(fd, &status) == 0);
  ok = failed(close(fd) == 0) && ok;
  if (!ok || !failed(rename(temporary.c_str(), path.c_str()) == 0)) {
    unlink(temporary.c_str());
    if (error) *error = FileError{FileFault::kUnwritable, cause, 0, path};
    return false;
  }
  if (written) *written = status;
  return true;
}

}  // namespace norrik
