#include "relay/framework/request_wait.h"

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
  m_dwAwaited = identifier;
  m_hEvent = event;
  return true;
}

bool CRequestWait::Wait() {
  HANDLE event = m_hEvent;
  if (!event) return false;
  for (DWORD t = 0; t < m_dwTries; ++t)
    if (WaitForSingleObject(event, m_dwTimeout) == WAIT_OBJECT_0) return true;
  return false;
}

bool CRequestWait::Signal(DWORD identifier) {
  HANDLE event = m_hEvent;
  if (!event || m_dwAwaited != identifier) return false;
  SetEvent(event);
  return true;
}

bool CRequestWait::Reset() {
  HANDLE event = m_hEvent;
  if (!event) return true;
  m_hEvent = nullptr;
  m_dwAwaited = 0xFFFFFFFF;
  CloseHandle(event);
  LeaveCriticalSection(&m_Lock);
  return true;
}
