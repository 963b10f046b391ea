// Shows the relay's drop counts (g_DropCounts) in the service's status file while it runs.
//
// The status file is written when the service's state changes; the counts change in between.
// While a CDropReport lives, the status file carries the counts as lines of their own
// (CDropCounts::StatusLines), followed by the program's other lines when given, and a thread of
// its own writes the file again, at most once per period, when the counts have changed since the
// file last took them or when the file's last write failed (a full disk): a write that failed
// is tried again every period until one succeeds. Without a status file (run by hand, with no
// service manager) it writes nothing.
//
// Threading: build and destroy it on one thread; the destructor stops the thread (one file
// write away at most) and takes the lines out of the status file's next writes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/win32/sync.h"

class CDropReport {
 public:
  static constexpr DWORD kPeriodMs = 1000;

  // `refresh` writes the status file again and answers whether it did (RefreshServiceStatus
  // unless given; tests watch it).
  explicit CDropReport(DWORD periodMs = kPeriodMs, std::function<std::string()> otherLines = nullptr,
                       std::function<bool()> refresh = nullptr);
  ~CDropReport();
  CDropReport(const CDropReport&) = delete;
  CDropReport& operator=(const CDropReport&) = delete;

 private:
  static DWORD ThreadMain(LPVOID self);
  void Run();

  DWORD m_dwPeriodMs;
  std::function<bool()> m_Refresh;
  HANDLE m_hStopEvent = nullptr;
  HANDLE m_hThread = nullptr;
  std::string m_LastWritten;  // the counts the file last took (the thread's own)
};
