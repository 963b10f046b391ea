// The file of the running program.
#pragma once

#include "platform/win32/wintypes.h"

extern "C" {

// The absolute path of the running program (hModule must be null: libraries are not named).
// Returns its length without the NUL; when it does not fit in nSize characters the path is cut
// to nSize - 1, terminated, and nSize is returned with ERROR_INSUFFICIENT_BUFFER. 0 with the last
// error on failure (ERROR_INVALID_PARAMETER for a module handle or a null buffer).
NORRIK_API DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

}  // extern "C"
