// The one way the platform and its programs open the files they keep under the platform root
// (hives, hardware files, store files, profiles, XML documents and dictionaries, logs, lock
// files). Anyone who can write under the root can put a named pipe, a device, a link to one or
// a folder where a file is expected, or make a file endless: such a file must end in an error,
// never in a hang, an endless read or an aborted program.
//
// Every open is non-blocking (a named pipe cannot hold it) and close-on-exec, and what it opened
// must be a regular file or it is closed again with nothing read. A file opened for writing is
// never reached through a link: a link planted at a log's or lock's name is refused, never
// followed out of the root or to a device. Each kind of file has a size
// cap; a read never takes more than the cap (one byte past it tells a file that grew), and an
// allocation failure while reading is an error like any other.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win32/wintypes.h"

namespace norrik {

// What a file holds, which decides how much of it may be read.
enum class PlatformFileKind {
  kHive,        // registry/*.reg
  kHardware,    // hardware/*.ini and the GPIB bus's files
  kStore,       // knobstore/**/*.conf
  kProfile,     // ini files read by the profile functions
  kDocument,    // XML documents and dictionaries
  kLog,         // event logs, trace log, class logs, link logs (when read back)
  kPicture,     // the icons and bitmaps products name for their applications
};

// The most bytes a file of `kind` may hold.
constexpr std::size_t PlatformFileCap(PlatformFileKind kind) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  switch (kind) {
    case PlatformFileKind::kHive:
    case PlatformFileKind::kHardware:
    case PlatformFileKind::kProfile:
      return 16 * kMiB;
    case PlatformFileKind::kStore:
    case PlatformFileKind::kPicture:
      return 1 * kMiB;
    case PlatformFileKind::kDocument:
    case PlatformFileKind::kLog:
      return 64 * kMiB;
  }
  return 1 * kMiB;
}

// Why a file could not be opened or read.
enum class FileFault {
  kNone,
  kMissing,      // no such file (or a folder on its path is missing)
  kDenied,       // the access rights refuse it
  kNotRegular,   // a folder, named pipe, device, socket or a link to one
  kTooLarge,     // over its kind's cap
  kUnreadable,   // any other failure of open or read
  kUnwritable,   // a write that failed (no space left, a file too large, an I/O error)
  kOutOfMemory,  // no memory for its content
};

struct FileError {
  FileFault fault = FileFault::kNone;
  int errnum = 0;       // the system's errno, when one caused it
  std::size_t cap = 0;  // the cap passed, for kTooLarge
  std::string path;

  explicit operator bool() const { return fault != FileFault::kNone; }
  // A line for a person: "/root/hardware/units.ini is not a regular file".
  std::string Text() const;
  // The Win32 error closest to the fault (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
  // ERROR_INVALID_DATA for a file that is no regular file or is too large,
  // ERROR_NOT_ENOUGH_MEMORY, ERROR_GEN_FAILURE).
  DWORD Win32Code() const;
};

// Opens `path` with `flags` (O_RDONLY, O_RDWR | O_CREAT, O_WRONLY | O_APPEND | O_CREAT, ...,
// O_NOFOLLOW allowed), always adding O_NONBLOCK, O_CLOEXEC and O_NOCTTY, and O_NOFOLLOW to an
// open for writing (a link at `path` is then kNotRegular); `mode` for a file it creates. The descriptor of a regular file, or -1 with `error` set (when given). `status`,
// when given, receives the file's status. The descriptor is handed back blocking unless `flags`
// holds O_NONBLOCK (for a caller that only looks at the file and closes it: two calls fewer).
NORRIK_API int OpenPlatformFile(const std::string& path, int flags, FileError* error = nullptr,
                                mode_t mode = 0600, struct stat* status = nullptr);

// Reads the open regular file `fd` (opened from `path`) from its current position into `content`
// (replaced), at most `cap` bytes: false with `error` set when it holds more or cannot be read.
NORRIK_API bool ReadOpenPlatformFile(int fd, const std::string& path, std::size_t cap, std::string& content,
                                     FileError* error = nullptr);

// Opens (OpenPlatformFile, read-only plus `extraFlags`) and reads the whole file at `path`
// within its kind's cap. `status`, when given, receives the status of the file read.
NORRIK_API bool ReadPlatformFile(const std::string& path, PlatformFileKind kind, std::string& content,
                                 FileError* error = nullptr, int extraFlags = 0, struct stat* status = nullptr);

// Appends `lines`, whole lines each ending in a line break, to the regular file `fd` opened from
// `path` for reading and appending (O_RDWR | O_APPEND): all of them or nothing. A file that does
// not end in a line break (a line torn by a writer that died) gets one first, so the first line
// starts on its own ("\r\n" when `lines` ends so, else "\n"); `endsWhole` leaves that look out
// for a caller that knows the file ends with a line it wrote whole itself. On a write that fails
// part way (no space left, the file size limit) the file is cut back to its size before. The
// caller holds the file's lock when other writers may append at once. False with `error`
// (kUnwritable and the system's errno) set when given; `appended`, when given, receives the
// bytes added.
NORRIK_API bool AppendWholeLines(int fd, const std::string& path, std::string_view lines, FileError* error = nullptr,
                                 std::size_t* appended = nullptr, bool endsWhole = false);

// Opens the log at `path` for appending (O_RDWR | O_APPEND, as OpenPlatformFile opens it),
// making it (with `mode`) when missing, except once this process has opened it before and finds
// it gone without a rotation: a log renamed to path + ".old" (by any writer, past its cap) is
// begun anew, but one removed (the root or its folder being emptied) is not made again, so the
// removal of a root succeeds while its programs write. Such an open fails with kMissing; a log
// another process has begun again since is appended to. The descriptor, or -1 with `error`
// set (when given); `status`, when given, receives the file's status.
NORRIK_API int OpenLogForAppend(const std::string& path, FileError* error = nullptr, mode_t mode = 0600,
                                struct stat* status = nullptr);

// Appends `lines` (whole lines, as AppendWholeLines takes them) to the file at `path` (created
// with `mode` when missing), opened as OpenPlatformFile opens it and locked against other
// appenders for the write. False, with `error` set when given and nothing written, when it could
// not be opened, locked or written.
NORRIK_API bool AppendPlatformFile(const std::string& path, std::string_view lines, FileError* error = nullptr,
                                   mode_t mode = 0600);

}  // namespace norrik
