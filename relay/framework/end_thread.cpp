/*
 * Repeats a request to end and a short wait until the thread's handle is signalled or the time
 * bound has passed.
 */
#include "relay/framework/end_thread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/win32/debug.h"

namespace {

constexpr DWORD kAskAgainMs = 1000;

}  // namespace

bool EndThread(HANDLE thread, const std::function<void()>& ask, DWORD boundMs, const char* name) {
  const auto start = std::chrono::steady_clock::now();
  const auto bound = std::chrono::milliseconds(boundMs);
  for (;;) {
    // A thread that has already ended is not asked: an ask may wait for an answer it cannot give.
    if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) return true;
    ask();
    // Time spent inside ask counts towards the bound. If it uses up the rest, the wait below
    // becomes a single poll with a zero timeout.
    const auto spent = std::chrono::steady_clock::now() - start;
    const auto left = spent >= bound ? std::chrono::milliseconds(0)
                                     : std::chrono::duration_cast<std::chrono::milliseconds>(bound - spent);
    // With quick asks and a bound of 2500 ms, the rounds last about 1000, 1000 and 500 ms.
    const DWORD round = static_cast<DWORD>(std::min<long long>(left.count(), kAskAgainMs));
    if (WaitForSingleObject(thread, round) == WAIT_OBJECT_0) return true;
    if (std::chrono::steady_clock::now() - start >= bound) {
      char line[200];
      std::snprintf(line, sizeof line, "relay: the %s thread has not ended %u ms after being asked to\n",
                    name, static_cast<unsigned>(boundMs));
      OutputDebugStringA(line);
      return false;
    }
  }
}
