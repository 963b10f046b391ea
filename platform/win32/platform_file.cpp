#include "platform/win32/platform_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <tuple>

#include "platform/win32/errors.h"
#include "platform/win32/file_replace.h"

namespace norrik {

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

FileFault FaultOfErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return FileFault::kMissing;
    case EACCES:
    case EPERM:
      return FileFault::kDenied;
    case EISDIR:  // a folder opened for writing
    case ENXIO:   // a named pipe without a reader, or a device without its hardware
    case ELOOP:   // a link where O_NOFOLLOW wants none
    case ENODEV:
      return FileFault::kNotRegular;
    case ENOMEM:
      return FileFault::kOutOfMemory;
    default:
      return FileFault::kUnreadable;
  }
}

bool Fail(FileError* error, FileFault fault, int errnum, const std::string& path, std::size_t cap = 0) {
  if (error) {
    error->fault = fault;
    error->errnum = errnum;
    error->cap = cap;
    error->path = path;
  }
  return false;
}

std::string CapText(std::size_t cap) {
  if (cap >= kMiB && cap % kMiB == 0) return std::to_string(cap / kMiB) + " MiB";
  if (cap >= 1024 && cap % 1024 == 0) return std::to_string(cap / 1024) + " KiB";
  return std::to_string(cap) + " bytes";
}

}  // namespace

std::string FileError::Text() const {
  switch (fault) {
    case FileFault::kNone:
      return path + ": no error";
    case FileFault::kMissing:
      return path + " does not exist";
    case FileFault::kDenied:
      return path + " cannot be opened: access is denied";
    case FileFault::kNotRegular:
      return path + " is not a regular file";
    case FileFault::kTooLarge:
      return path + " is larger than the limit of " + CapText(cap);
    case FileFault::kOutOfMemory:
      return path + " cannot be read: not enough memory";
    case FileFault::kUnwritable:
      return path + " cannot be written" + (errnum ? std::string(": ") + std::strerror(errnum) : std::string());
    case FileFault::kUnreadable:
      break;
  }
  return path + " cannot be read" + (errnum ? std::string(": ") + std::strerror(errnum) : std::string());
}

DWORD FileError::Win32Code() const {
  switch (fault) {
    case FileFault::kNone:
      return ERROR_SUCCESS;
    case FileFault::kMissing:
      return ERROR_FILE_NOT_FOUND;
    case FileFault::kDenied:
      return ERROR_ACCESS_DENIED;
    case FileFault::kNotRegular:
    case FileFault::kTooLarge:
      return ERROR_INVALID_DATA;
    case FileFault::kOutOfMemory:
      return ERROR_NOT_ENOUGH_MEMORY;
    case FileFault::kUnwritable:
      return ERROR_CANTWRITE;
    case FileFault::kUnreadable:
      break;
  }
  return ERROR_GEN_FAILURE;
}

int OpenPlatformFile(const std::string& path, int flags, FileError* error, mode_t mode, struct stat* status) {
  // A writer never goes through a link: one planted at a log's name would have the platform
  // append to any file its user may write, or open a device read-write.
  if ((flags & O_ACCMODE) != O_RDONLY) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(error, FaultOfErrno(errno), errno, path), -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int e = errno;
    close(fd);
    return Fail(error, FileFault::kUnreadable, e, path), -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return Fail(error, FileFault::kNotRegular, 0, path), -1;
  }
  // A regular file: handed back as a plain descriptor, so that a program given it (a detached
  // program's log) sees nothing unusual, unless the caller asked for it non-blocking.
  if (!(flags & O_NONBLOCK)) {
    const int flagsNow = fcntl(fd, F_GETFL);
    if (flagsNow >= 0) fcntl(fd, F_SETFL, flagsNow & ~O_NONBLOCK);
  }
  if (status) *status = st;
  return fd;
}

namespace {

// ReadOpenPlatformFile, given the file's status when the caller has it already.
bool ReadOpen(int fd, const std::string& path, std::size_t cap, std::string& content, FileError* error,
              const struct stat* known) {
  content.clear();
  try {
    struct stat st;
    if (!known && fstat(fd, &st) == 0) known = &st;
    if (known && known->st_size > 0) {
      if (static_cast<std::uint64_t>(known->st_size) > cap) return Fail(error, FileFault::kTooLarge, 0, path, cap);
      content.reserve(static_cast<std::size_t>(known->st_size));
    }
    char buffer[65536];
    for (;;) {
      // One byte past the cap is enough to know the file holds too much.
      const std::size_t room = cap + 1 - content.size();
      const ssize_t n = read(fd, buffer, std::min(sizeof buffer, room));
      if (n < 0 && errno == EINTR) continue;
      // A regular file opened non-blocking reads as a blocking one on the usual file systems;
      // one that says otherwise is read blocking.
      if (n < 0 && errno == EAGAIN) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) continue;
      }
      if (n < 0) {
        const int e = errno;
        content.clear();
        return Fail(error, e == ENOMEM ? FileFault::kOutOfMemory : FileFault::kUnreadable, e, path);
      }
      if (n == 0) return true;
      content.append(buffer, static_cast<std::size_t>(n));
      if (content.size() > cap) {
        content.clear();
        content.shrink_to_fit();
        return Fail(error, FileFault::kTooLarge, 0, path, cap);
      }
    }
  } catch (const std::bad_alloc&) {
    content.clear();
    content.shrink_to_fit();
    return Fail(error, FileFault::kOutOfMemory, ENOMEM, path);
  }
}

}  // namespace

bool ReadOpenPlatformFile(int fd, const std::string& path, std::size_t cap, std::string& content,
                          FileError* error) {
  return ReadOpen(fd, path, cap, content, error, nullptr);
}

bool ReadPlatformFile(const std::string& path, PlatformFileKind kind, std::string& content, FileError* error,
                      int extraFlags, struct stat* status) {
  content.clear();
  // The descriptor is read here and closed: a regular file reads alike either way.
  // The status the open took sizes the read.
  struct stat st;
  if (!status) status = &st;
  const int fd = OpenPlatformFile(path, O_RDONLY | O_NONBLOCK | extraFlags, error, 0, status);
  if (fd < 0) return false;
  const bool ok = ReadOpen(fd, path, PlatformFileCap(kind), content, error, status);
  close(fd);
  return ok;
}

bool AppendWholeLines(int fd, const std::string& path, std::string_view lines, FileError* error,
                      std::size_t* appended, bool endsWhole) {
  if (appended) *appended = 0;
  struct stat before {};
  if (!endsWhole && fstat(fd, &before) != 0) return Fail(error, FileFault::kUnwritable, errno, path);
  std::string joined;
  std::string_view out = lines;
  if (!endsWhole && before.st_size > 0 && !lines.empty()) {
    char last = '\n';
    if (pread(fd, &last, 1, before.st_size - 1) == 1 && last != '\n') {
      const bool crlf = lines.size() >= 2 && lines.substr(lines.size() - 2) == "\r\n";
      try {
        joined.reserve(lines.size() + 2);
        joined = crlf ? "\r\n" : "\n";
        joined += lines;
      } catch (const std::bad_alloc&) {
        return Fail(error, FileFault::kOutOfMemory, ENOMEM, path);
      }
      out = joined;
    }
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : EIO;
      // What went out of a line that could not be finished is taken back: the next line must
      // neither follow a torn one nor be glued to it. Appended, it ends where this descriptor's
      // offset stands; it is taken back only while it is still the file's end, as another
      // process may append to the same log without a lock, and its lines are not ours to cut.
      struct stat now;
      const off_t end = done > 0 ? lseek(fd, 0, SEEK_CUR) : -1;
      if (end >= static_cast<off_t>(done) && fstat(fd, &now) == 0 && now.st_size == end) {
        int rc;
        do rc = ftruncate(fd, end - static_cast<off_t>(done));
        while (rc != 0 && errno == EINTR);
      }
      return Fail(error, FileFault::kUnwritable, e, path);
    }
    done += static_cast<std::size_t>(n);
  }
  if (appended) *appended = done;
  return true;
}

namespace {

// The file each log path named when this process last opened it for appending, and the folder
// it lay in.
// A folder's identity: its inode, and its birth time where the file system keeps one, as a
// folder made anew may be given the removed one's inode number.
using FolderIdentity = std::tuple<dev_t, ino_t, std::int64_t, std::uint32_t>;

struct OpenedLog {
  dev_t device;
  ino_t inode;
  FolderIdentity folder;
};

// The identity of the folder that holds `path`, or nullopt when it is gone.
std::optional<FolderIdentity> FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct statx st {};
  if (statx(AT_FDCWD, folder.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
  const bool born = (st.stx_mask & STATX_BTIME) != 0;
  return FolderIdentity{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, born ? st.stx_btime.tv_sec : 0,
                        born ? st.stx_btime.tv_nsec : 0};
}
std::mutex g_openedLogsLock;
std::map<std::string, OpenedLog>& OpenedLogs() {
  static auto* logs = new std::map<std::string, OpenedLog>;  // written by threads until the end
  return *logs;
}

}  // namespace

int OpenLogForAppend(const std::string& path, FileError* error, mode_t mode, struct stat* status) {
  struct stat own;
  if (!status) status = &own;
  bool known = false;
  OpenedLog last{};
  {
    std::lock_guard<std::mutex> guard(g_openedLogsLock);
    auto it = OpenedLogs().find(path);
    if (it != OpenedLogs().end()) {
      known = true;
      last = it->second;
    }
  }
  FileError why;
  int fd = OpenPlatformFile(path, O_RDWR | O_APPEND | (known ? 0 : O_CREAT), &why, mode, status);
  if (fd < 0 && known && why.fault == FileFault::kMissing) {
    // Gone since this process wrote it: begun anew when the file it wrote is now the rotated
    // one (a writer renamed it and has not yet made the next), or when its folder is another
    // one (a root made anew). A log removed from the folder it lay in is left removed, or
    // `rm -rf` of the root would find the folder filled again behind it.
    struct stat old;
    const bool rotated =
        lstat((path + ".old").c_str(), &old) == 0 && old.st_dev == last.device && old.st_ino == last.inode;
    const auto folder = FolderOf(path);
    const bool newFolder = folder && *folder != last.folder;
    if (rotated || newFolder) fd = OpenPlatformFile(path, O_RDWR | O_APPEND | O_CREAT, &why, mode, status);
  }
  if (fd < 0) {
    if (error) *error = why;
    return -1;
  }
  const OpenedLog now{status->st_dev, status->st_ino, FolderOf(path).value_or(FolderIdentity{})};
  std::lock_guard<std::mutex> guard(g_openedLogsLock);
  OpenedLogs()[path] = now;
  return fd;
}

namespace {
// How long an appender waits for another one's write: a file held locked by a stuck process
// costs a line, not the program.
constexpr auto kAppendLockWait = std::chrono::seconds(2);
}  // namespace

bool AppendPlatformFile(const std::string& path, std::string_view lines, FileError* error, mode_t mode) {
  const int fd = OpenPlatformFile(path, O_RDWR | O_APPEND | O_CREAT, error, mode);
  if (fd < 0) return false;
  if (!LockFileBounded(fd, LOCK_EX, std::chrono::steady_clock::now() + kAppendLockWait)) {
    const int e = errno;
    close(fd);
    return Fail(error, FileFault::kUnwritable, e == EWOULDBLOCK ? 0 : e, path);
  }
  bool ok = AppendWholeLines(fd, path, lines, error);
  if (close(fd) != 0 && ok) ok = Fail(error, FileFault::kUnwritable, errno, path);
  return ok;
}

}  // namespace norrik
