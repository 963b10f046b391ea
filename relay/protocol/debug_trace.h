// The relay's debug-trace lines: TraceMsg and DebugMsg.
//
// Each composes one line of at most 255 characters, a tick-count stamp "[%d d %02d:%02d:%02d:%03d] :"
// followed by the formatted message. The relay has no output for them: the line goes to the
// installed trace sink, and without one (always, outside tests) it is discarded.
#pragma once

#include <string>

#include "platform/win32/wintypes.h"

// A tick count (ms) split for display: days, hours 0-23, minutes, seconds, milliseconds.
struct TickParts {
  DWORD days, hours, minutes, seconds, milliseconds;
};
TickParts SplitTicks(DWORD ticks);
// The stamp every trace line and error report starts with: "[D d HH:MM:SS:mmm] :" for `ticks`.
std::string FormatTickStamp(DWORD ticks);

bool TraceMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool DebugMsg(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Receives every composed trace line while installed (tests); one at a time.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void Line(const std::string& line) = 0;
};
// Installs `sink` (null removes it) and answers the sink it replaces. The sink must outlive its
// installation and take calls from any thread.
TraceSink* SetTraceSink(TraceSink* sink);
