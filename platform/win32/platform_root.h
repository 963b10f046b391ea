// The platform root: the one folder under which the platform keeps everything on disk.
#pragma once

#include <string>

#include "platform/win32/wintypes.h"

namespace norrik {

// $NORRIK_ROOT, else $XDG_DATA_HOME/norrik, else $HOME/.local/share/norrik. Read on each call,
// so a test may point it elsewhere with setenv.
NORRIK_API std::string PlatformRoot();
// The path of a folder below the root ("registry", "run", "run/com", ...). Nothing is made: a
// reader finds a missing folder missing, and a root being removed under running programs is
// never filled again by what they read.
NORRIK_API std::string PlatformFolder(const char* name);

// For a writer about to create the file, socket or folder at `path`: when `path` lies below the
// root, makes the folders missing between the root and `path` (not `path` itself), but only while
// the root itself exists, and never one this process found or made before (for an earlier write)
// and finds gone now: a root or folder removed under running programs stays removed (an `rm -rf`
// of the root does not find a folder it emptied filled again) and the write fails instead. The run folder and everything in it are private to the user (mode 0700,
// also given to a run folder found looser); other folders get 0755 less the umask. Whether the
// folder `path` is in exists then (for a path outside the root, only that is looked at).
NORRIK_API bool MakePlatformFoldersFor(const std::string& path);

// Whether the root folder exists.
NORRIK_API bool PlatformRootExists();
// Makes the root folder (with its parents) when it is missing; whether it exists then. Only a
// program's start and a command asked to write (registering, adding a key, plugging a module)
// make a root. A root made anew has its folders made again by the writes that need them.
NORRIK_API bool MakePlatformRoot();
// For a tool's start: whether it may go on. A command that writes (`writes`) makes a missing
// root; any other finds it missing, prints "PROGRAM: the platform root PATH does not exist" to
// standard error and may not.
NORRIK_API bool PlatformRootReadyForTool(const char* program, bool writes);

}  // namespace norrik
