// Console control events: what a console program learns when it is asked to end. SIGINT is
// CTRL_C_EVENT, SIGTERM and SIGHUP are CTRL_CLOSE_EVENT.
#pragma once

#include "platform/win32/wintypes.h"

#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_SHUTDOWN_EVENT 6

using PHANDLER_ROUTINE = BOOL (*)(DWORD dwCtrlType);

extern "C" {

// Adds (bAdd TRUE) or removes a handler. Each event runs the handlers on a thread of the
// layer's own, the last added first, until one answers TRUE; when none does (or none is
// installed once the first was added) the program ends as the signal would have ended it. A
// null handler with TRUE makes the program ignore CTRL_C_EVENT. FALSE with
// ERROR_INVALID_PARAMETER for removing a handler that is not installed.
NORRIK_API BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL bAdd);

}  // extern "C"
