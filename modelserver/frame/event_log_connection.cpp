#include "modelserver/frame/event_log_connection.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "modelserver/frame/checks.h"
#include "platform/win32/text.h"

namespace {

constinit std::mutex g_eventLogLock;
// The shared instance and the number of uses held; both guarded by g_eventLogLock.
CComPtr<IEventLog> tallyrecMacros_pEventLog;
LONG LogClientCount = 0;

// Creates the instance (the shared reference is null) and switches it to the central log.
// Called with the lock held. Leaves a created instance in place when the switch fails, as the
// instance still writes, until the next first use replaces it.
bool CreateSharedEventLog(const char* pszFile, int nLine) {
  try {
    CHECK_HRESULT_AT(tallyrecMacros_pEventLog.CoCreateInstance ( __uuidof(TallyrecLib::EventLog), NULL, CLSCTX_ALL), pszFile, nLine);
    CComQIPtr<ICentralizedEventLog> pCentralizedEventLog(tallyrecMacros_pEventLog.p);
    if (!pCentralizedEventLog) return false;
    CHECK_HRESULT_AT(pCentralizedEventLog->put_UseCentralizedLog (TRUE), pszFile, nLine);
    return true;
  } catch (const LumetraError::ECOMError&) {
    return false;
  }
}

CComPtr<IEventLog> TakeWriter() {
  std::lock_guard<std::mutex> guard(g_eventLogLock);
  return tallyrecMacros_pEventLog;
}

void Write(IEventLog* pLog, LONG lEntryType, const char* pszText) noexcept {
  try {
    std::u16string wide = norrik::AnsiToUtf16(pszText ? pszText : "");
    CComBSTR bstrText(wide.c_str());
    if (!bstrText) return;
    pLog->WriteEntry(lEntryType, 0, bstrText);
  } catch (...) {
  }
}

}  // namespace

bool EventLogUse::Acquire(const char* pszFile, int nLine) {
  if (m_bHoldsUse) return true;
  CComPtr<IEventLog> pReplaced;  // released after the lock, like every last reference
  std::lock_guard<std::mutex> guard(g_eventLogLock);
  if (LogClientCount == 0) {
    // The first use creates the instance anew. One that is still set without a use is one whose
    // switch to the central log failed: it is replaced, never taken as it is.
    pReplaced.Attach(tallyrecMacros_pEventLog.Detach());
    if (!CreateSharedEventLog(pszFile, nLine)) return false;
  }
  ++LogClientCount;
  m_bHoldsUse = true;
  return true;
}

void EventLogUse::Release() noexcept {
  if (!m_bHoldsUse) return;
  m_bHoldsUse = false;
  CComPtr<IEventLog> pLast;
  {
    std::lock_guard<std::mutex> guard(g_eventLogLock);
    if (--LogClientCount == 0) pLast.Attach(tallyrecMacros_pEventLog.Detach());
  }
  // The instance goes outside the lock: its release may unload nothing that needs the lock,
  // but no lock is ever held across a call into the event log.
}

void LogToEventLog(const char* pszText) noexcept { WriteEventLogEntry(0, pszText); }

void WriteEventLogEntry(LONG lEntryType, const char* pszText) noexcept {
  try {
    CComPtr<IEventLog> pLog = TakeWriter();
    if (pLog) Write(pLog, lEntryType, pszText);
  } catch (...) {
  }
}

void LogEvent(int nLevel, LONG lEntryType, const char* pszFormat, ...) noexcept {
  if (nLevel != 1 && nLevel != 2) return;
  CComPtr<IEventLog> pLog;
  {
    std::lock_guard<std::mutex> guard(g_eventLogLock);
    if (LogClientCount == 0) return;
    pLog = tallyrecMacros_pEventLog;
  }
  if (!pLog) return;
  char szBuffer[512];
  va_list args;
  va_start(args, pszFormat);
  int n = std::vsnprintf(szBuffer, sizeof(szBuffer), pszFormat, args);
  va_end(args);
  if (n < 0) return;
  Write(pLog, lEntryType, szBuffer);
}

LONG EventLogClientCount() noexcept {
  std::lock_guard<std::mutex> guard(g_eventLogLock);
  return LogClientCount;
}

bool EventLogExists() noexcept {
  std::lock_guard<std::mutex> guard(g_eventLogLock);
  return tallyrecMacros_pEventLog != nullptr;
}

void ReleaseEventLogAtExit() noexcept {
  CComPtr<IEventLog> pLast;
  {
    std::lock_guard<std::mutex> guard(g_eventLogLock);
    pLast.Attach(tallyrecMacros_pEventLog.Detach());
  }
}
