/*
 * A background thread compares the clock and time zone with the previous cycle's, hands changes to
 * m_Sync, then calls m_Poll at intervals until the cycle ends. Between polls it sleeps on the
 * event that Stop signals, so a stop cuts the sleep short.
 */
#include "relay/service/clock_watch.h"

#include <cstdlib>

#include "platform/win32/threads.h"

namespace {

constexpr DWORD kJumpSeconds = 15;

}  // namespace

WORD ClockWatchState::Update(DWORD now, DWORD zoneState, const TIME_ZONE_INFORMATION& zone) {
  WORD flags = 0;
  // With cycles 10 s apart, a clock set forward 6 s gives 16 and is flagged; one set back 20 s
  // gives 10 and passes. Against the zeroed first state an ordinary clock counts as a jump.
  const DWORD difference = now > dwLastClock ? now - dwLastClock : dwLastClock - now;
  if (difference > kJumpSeconds) flags |= kClockFlagTime;
  if (sLastBias != static_cast<SHORT>(zone.Bias)) flags |= kClockFlagBias;
  if (dwLastZoneState != zoneState || lLastDaylightBias != zone.DaylightBias) flags |= kClockFlagDaylight;
  dwLastZoneState = zoneState;
  dwLastClock = now;
  sLastBias = static_cast<SHORT>(zone.Bias);
  lLastDaylightBias = zone.DaylightBias;
  return flags;
}

CClockWatch::CClockWatch(std::function<void(WORD)> sync, std::function<void()> poll)
    : m_Sync(std::move(sync)), m_Poll(std::move(poll)) {
  m_hStopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

CClockWatch::~CClockWatch() {
  // The thread uses this object and waits on the event, so it must end before the handle is
  // closed.
  Stop();
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
}

bool CClockWatch::Start() {
  if (m_hThread || !m_hStopEvent) return false;
  m_hThread = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
  return m_hThread != nullptr;
}

// Must not be called from m_Sync or m_Poll: they run on the thread waited for here, so the wait
// would not end.
void CClockWatch::Stop() {
  if (!m_hThread) return;
  do {
    SetEvent(m_hStopEvent);
  } while (WaitForSingleObject(m_hThread, 10) == WAIT_TIMEOUT);
  CloseHandle(m_hThread);
  m_hThread = nullptr;
}

DWORD CClockWatch::ThreadMain(LPVOID self) {
  static_cast<CClockWatch*>(self)->RunCycles();
  return 0;
}

void CClockWatch::RunCycles() {
  bool stop = false;
  while (!stop) {
    const DWORD cycleStart = GetTickCount();
    TIME_ZONE_INFORMATION zone{};
    const DWORD zoneState = GetTimeZoneInformation(&zone);
    const DWORD now = static_cast<DWORD>(norrik::UnixTimeNow());
    const WORD flags = m_State.Update(now, zoneState, zone);
    if (flags != 0 && m_Sync) m_Sync(flags);

    const DWORD polls = m_dwPollMs ? m_dwCycleMs / m_dwPollMs : 0;
    for (DWORD i = 0; i < polls; ++i) {
      if (WaitForSingleObject(m_hStopEvent, m_dwPollMs) == WAIT_OBJECT_0) {
        stop = true;
        break;
      }
      if (m_Poll) m_Poll();
      if (GetTickCount() - cycleStart > m_dwCycleMs) break;
    }
    // A cycle that lasted longer than its period moves the last clock on by the whole seconds
    // it overran, so slow polls are not taken for a clock jump.
    const DWORD elapsed = GetTickCount() - cycleStart;
    // If a 10000 ms cycle took 32000 ms, 22 s are added and the next difference is 10, not 32.
    if (elapsed > m_dwCycleMs) m_State.dwLastClock += (elapsed - m_dwCycleMs) / 1000;
  }
}
