/*
 * Turns a tick count and a printf-style message into one bounded line and hands it to the sink.
 * TraceMsg and DebugMsg both go through ComposeLine, which puts the FormatTickStamp stamp in
 * front. The sink pointer is atomic, so it can be exchanged while other threads trace.
 */
#include "relay/protocol/debug_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/win32/sync.h"

namespace {

constexpr std::size_t kTraceLineMax = 255;

std::atomic<TraceSink*> g_TraceSink{nullptr};

void ComposeLine(const char* format, va_list args) {
  TraceSink* sink = g_TraceSink.load();
  char line[kTraceLineMax + 1];
  int used = std::snprintf(line, sizeof line, "%s", FormatTickStamp(GetTickCount()).c_str());
  if (used < 0) used = 0;
  // snprintf returns the length it wanted, which may exceed the buffer; without this test the
  // subtraction below could wrap.
  if (static_cast<std::size_t>(used) < sizeof line)
    std::vsnprintf(line + used, sizeof line - static_cast<std::size_t>(used), format, args);
  if (sink) sink->Line(line);
}

}  // namespace

TickParts SplitTicks(DWORD ticks) {
  // 90061001 ms give 90061 s, hence 1 d 01:01:01:001.
  const DWORD seconds = ticks / 1000;
  return TickParts{seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60, ticks % 1000};
}

std::string FormatTickStamp(DWORD ticks) {
  const TickParts t = SplitTicks(ticks);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%u d %02u:%02u:%02u:%03u] :", t.days, t.hours, t.minutes,
                t.seconds, t.milliseconds);
  return stamp;
}

bool TraceMsg(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ComposeLine(format, args);
  va_end(args);
  return true;
}

bool DebugMsg(int /*level*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ComposeLine(format, args);
  va_end(args);
  return true;
}

TraceSink* SetTraceSink(TraceSink* sink) { return g_TraceSink.exchange(sink); }
