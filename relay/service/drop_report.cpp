#include "relay/service/drop_report.h"

#include "platform/win32/service.h"
#include "platform/win32/threads.h"
#include "relay/framework/drop_counts.h"
#include "relay/framework/end_thread.h"

CDropReport::CDropReport(DWORD periodMs) : m_dwPeriodMs(periodMs) {
  norrik::SetServiceStatusLines([] { return g_DropCounts.StatusLines(); });
  m_LastWritten = g_DropCounts.StatusLines();
  m_hStopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (m_hStopEvent) m_hThread = CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr);
}

CDropReport::~CDropReport() {
  if (m_hThread) {
    // It waits for the event between writes: its end is one file write away at most.
    while (!EndThread(m_hThread, [this] { SetEvent(m_hStopEvent); }, kEndThreadBoundMs, "drop report")) {
    }
    CloseHandle(m_hThread);
  }
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
  norrik::SetServiceStatusLines(nullptr);
}

DWORD CDropReport::ThreadMain(LPVOID self) {
  static_cast<CDropReport*>(self)->Run();
  return 0;
}

void CDropReport::Run() {
  while (WaitForSingleObject(m_hStopEvent, m_dwPeriodMs) == WAIT_TIMEOUT) {
    const std::string now = g_DropCounts.StatusLines();
    // Before the first status report there is no file to write: it is tried again next period.
    if (now != m_LastWritten && norrik::RefreshServiceStatus()) m_LastWritten = now;
  }
}
