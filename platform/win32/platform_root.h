// The platform root: the one folder under which the platform keeps everything on disk.
#pragma once

#include <string>

#include "platform/win32/wintypes.h"

namespace norrik {

// $NORRIK_ROOT, else $XDG_DATA_HOME/norrik, else $HOME/.local/share/norrik. Read on each call,
// so a test may point it elsewhere with setenv.
NORRIK_API std::string PlatformRoot();
// A folder below the root ("registry", "run", ...), created (with parents) when missing, but
// only while the root itself exists: a root removed under running programs stays removed, and
// what they would write there fails instead. The "run" folder is made private to the user (mode
// 0700).
NORRIK_API std::string PlatformFolder(const char* name);

// Whether the root folder exists.
NORRIK_API bool PlatformRootExists();
// Makes the root folder (with its parents) when it is missing; whether it exists then. Only a
// program's start and a command asked to write (registering, adding a key, plugging a module)
// make a root.
NORRIK_API bool MakePlatformRoot();
// For a tool's start: whether it may go on. A command that writes (`writes`) makes a missing
// root; any other finds it missing, prints "PROGRAM: the platform root PATH does not exist" to
// standard error and may not.
NORRIK_API bool PlatformRootReadyForTool(const char* program, bool writes);

}  // namespace norrik
