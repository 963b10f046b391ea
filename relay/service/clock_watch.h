// The bridge's clock watch: a thread that notices when the computer's clock jumps or its time
// zone changes, and tells every module (a time synchronisation), and that asks every module
// once a second whether it shows life.
//
// A cycle lasts ten seconds: at its start the clock and the zone are compared with the last
// cycle's (flags: 1 the clock differs by more than 15 s, 2 the bias changed, 4 the zone state or
// the daylight bias changed); then, once a second, every module is polled. Time comes from the
// platform's time source (norrik::SetTimeSource), so tests can move the clock.
#pragma once

#include <functional>

#include "platform/win32/sync.h"
#include "platform/win32/systime.h"

inline constexpr WORD kClockFlagTime = 1;
inline constexpr WORD kClockFlagBias = 2;
inline constexpr WORD kClockFlagDaylight = 4;

// What the watch compares from one cycle to the next; all 0 before the first.
struct ClockWatchState {
  DWORD dwLastClock = 0;
  DWORD dwLastZoneState = 0;
  SHORT sLastBias = 0;
  LONG lLastDaylightBias = 0;

  // The flags for the clock `now` (seconds since 1970) and the zone, and the state moved on to
  // them.
  WORD Update(DWORD now, DWORD zoneState, const TIME_ZONE_INFORMATION& zone);
};

class CClockWatch {
 public:
  // `sync` gets the flags of a cycle that found a change; `poll` is called once a second. Both
  // run on the watch's thread.
  CClockWatch(std::function<void(WORD flags)> sync, std::function<void()> poll);
  // Stops the thread when it runs.
  ~CClockWatch();
  CClockWatch(const CClockWatch&) = delete;
  CClockWatch& operator=(const CClockWatch&) = delete;

  // Starts the thread; false when it cannot be made.
  bool Start();
  // Signals the stop and waits for the thread (it ends after its current poll), signalling
  // again every 10 ms; at once when it was never started.
  void Stop();

  // Tests: a shorter cycle and poll period (10000 and 1000 ms otherwise).
  void SetPeriods(DWORD cycleMs, DWORD pollMs) {
    m_dwCycleMs = cycleMs;
    m_dwPollMs = pollMs;
  }

 private:
  static DWORD ThreadMain(LPVOID self);
  void RunCycles();

  std::function<void(WORD)> m_Sync;
  std::function<void()> m_Poll;
  ClockWatchState m_State;
  HANDLE m_hStopEvent = nullptr;
  HANDLE m_hThread = nullptr;
  DWORD m_dwCycleMs = 10000;
  DWORD m_dwPollMs = 1000;
};
