// Ending a relay thread: asking it to end and waiting for it, within a bound.
#pragma once

#include <functional>

#include "platform/win32/sync.h"

// How long a relay thread may take to end once asked before the wait is reported.
constexpr DWORD kEndThreadBoundMs = 10000;

// Waits for `thread` to end, calling `ask` (which asks it to end) before the first wait and
// again every second: a thread busy elsewhere may miss or consume a request made while it was
// not waiting. True once the thread has ended. False, with one line naming `name` on the debug
// output, when it has not ended about `boundMs` after the first ask; the handle is then still
// open and the thread may still be running, so the caller must not free what the thread uses.
bool EndThread(HANDLE thread, const std::function<void()>& ask, DWORD boundMs, const char* name);
