/*
 * Lets one thread wait for an answer that another thread reports. A successful Arm returns with
 * the critical section still held and Reset leaves it, so both must run on the same thread. The
 * event handle and the awaited identifier pass between the threads under the event lock.
 */
#include "relay/framework/request_wait.h"

#include <utility>

CRequestWait::CRequestWait(BYTE mode) {
  if (mode != 0) {
    m_dwTries = 0;
    m_dwTimeout = 0;
  }
  InitializeCriticalSection(&m_Lock);
}

CRequestWait::~CRequestWait() {
  Reset();
  DeleteCriticalSection(&m_Lock);
}

bool CRequestWait::Arm(DWORD identifier) {
  EnterCriticalSection(&m_Lock);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) {
    LeaveCriticalSection(&m_Lock);
    return false;
  }
  std::lock_guard<std::mutex> guard(m_EventLock);
  m_dwAwaited = identifier;
  m_hEvent = event;
  return true;
}

// The waiter's own event: only its Reset closes it, on the waiter's thread.
bool CRequestWait::Wait() {
  HANDLE event;
  {
    std::lock_guard<std::mutex> guard(m_EventLock);
    event = m_hEvent;
  }
  if (!event) return false;
  for (DWORD t = 0; t < m_dwTries; ++t)
    if (WaitForSingleObject(event, m_dwTimeout) == WAIT_OBJECT_0) return true;
  return false;
}

bool CRequestWait::Signal(DWORD identifier) {
  std::lock_guard<std::mutex> guard(m_EventLock);
  if (!m_hEvent || m_dwAwaited != identifier) return false;
  SetEvent(m_hEvent);
  return true;
}

bool CRequestWait::Reset() {
  HANDLE event;
  {
    std::lock_guard<std::mutex> guard(m_EventLock);
    // Taking the handle out under the lock lets CloseHandle run outside it: a later Signal finds
    // null and answers false.
    event = std::exchange(m_hEvent, nullptr);
    m_dwAwaited = 0xFFFFFFFF;
  }
  if (!event) return true;
  CloseHandle(event);
  LeaveCriticalSection(&m_Lock);
  return true;
}
