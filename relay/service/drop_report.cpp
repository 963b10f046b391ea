#include "relay/service/drop_report.h"

#include "platform/win32/service.h"
#include "platform/win32/threads.h"
#include "relay/framework/drop_counts.h"
#include "relay/framework/end_thread.h"

CDropReport::CDropReport(DWORD periodMs, std::function<std::string()> otherLines, std::function<bool()> refresh)
    : m_dwPeriodMs(periodMs), m_Refresh(refresh ? std::move(refresh) : norrik::RefreshServiceStatus) {
  norrik::SetServiceStatusLines([otherLines = std::move(otherLines)] {
    return g_DropCounts.StatusLines() + (otherLines ? otherLines() : std::string());
  });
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
    // Before the first status report there is no file to write, and a write may fail (a full
    // disk): either way the counts are not the file's yet, and the next period tries again.
    if ((now != m_LastWritten || norrik::ServiceStatusBehind()) && m_Refresh()) m_LastWritten = now;
  }
}
