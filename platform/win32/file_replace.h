// Files that several processes rewrite whole (the registry's hives, the hardware description):
// a lock file that makes the writers take turns, and the atomic replacement of a file's content.
//
// A reader of such a file sees the old content or the new one, never a part, and a reader that
// notices changes by the file's identity (inode, modification time, size) sees every
// replacement: the new file's modification time is always later than the one it replaces, even
// when the file system hands the old inode number out again within the clock's resolution.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/win32/platform_file.h"
#include "platform/win32/wintypes.h"

namespace norrik {

// Takes flock's `mode` (LOCK_EX or LOCK_SH) on `fd`, trying again until `deadline` while another
// holder has it. False when the deadline passes first or flock fails for another reason.
NORRIK_API bool LockFileBounded(int fd, int mode, std::chrono::steady_clock::time_point deadline);

// An exclusive lock on the lock file at `path` (created, mode 0644, when missing; never removed),
// taken within `wait` on construction and held until destruction. Other threads of this process
// wait for it too: each holder opens the file for itself.
class NORRIK_API FileLock {
 public:
  FileLock(const std::string& path, std::chrono::milliseconds wait);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // False when the file could not be opened or the lock was not had in time.
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Makes `content` the content of the file at `path` (a Linux path): written to a temporary file
// beside it (named after this process, so that one left by a writer that died is removed by the
// next write), flushed to the disk, given a modification time later than the old file's, and
// renamed over the old file. The temporary is always a file of its own making: whatever stands
// at its name (a link, a file) is left alone and another name taken, so the write never goes
// through a link and `path` never becomes one. The new file is created with mode 0644 less the
// umask. When
// `written` is given it receives the new file's status. False, with the old file untouched and no
// temporary left, when the file could not be written; `error`, when given, then says why
// (kUnwritable with the system's errno: no space left, access denied, ...).
//
// Writers that read the file, change it and write it back hold a FileLock around all three;
// concurrent calls without one cannot mix their contents, but the last one wins.
NORRIK_API bool ReplaceFileContent(const std::string& path, std::string_view content,
                                   struct stat* written = nullptr, FileError* error = nullptr);

}  // namespace norrik
