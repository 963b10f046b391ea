// Windows path texts and the Linux files they name.
//
// The suite keeps path texts exactly as its data gives them ("C:\Program Files\x.exe",
// "..\Bin\"); only when a file is opened is the text mapped to a Linux path: a drive letter X:
// goes to $NORRIK_ROOT/drive_x, backslashes become slashes, and a component that does not exist
// with its exact case is looked up ignoring case, as the original file system would (when
// several spellings match, the first in byte order is taken). A text that starts with a single
// backslash is rooted on the system drive C:. POSIX paths (starting with '/') work as well.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/platform_file.h"
#include "platform/win32/wintypes.h"

extern "C" {

// The Windows folder, always "C:\WINDOWS" (mapped under the platform root like any C: path).
// Returns its length without the NUL when it fits in uSize characters, else the room needed
// (NUL included) and writes nothing.
NORRIK_API UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);

}  // extern "C"

namespace norrik {

// The Linux path (UTF-8) to open for a path text. Relative texts stay relative to the current
// folder. Never fails: a path that does not exist maps to the best spelling it can.
NORRIK_API std::string MapPath(std::u16string_view path);
NORRIK_API std::string MapPathUtf8(std::string_view path);

// Whether the text names a regular file that opens for reading (a folder never counts).
NORRIK_API bool FileCanBeOpenedForReading(std::u16string_view path);

// ReadPlatformFile of the file MapPath(path) names, with the same answer: a plain drive path is
// read with its exact spelling first, and only a read that fails looks at the mapping, so that a
// file that exists as written costs no look-up besides its read.
NORRIK_API bool ReadMappedFile(std::u16string_view path, PlatformFileKind kind, std::string& content,
                               FileError* error = nullptr);

}  // namespace norrik
