// Shows the relay's drop counts (g_DropCounts) in the service's status file while it runs.
//
// The status file is written when the service's state changes; the counts change in between.
// While a CDropReport lives, the status file carries the counts as lines of their own
// (CDropCounts::StatusLines), and a thread of its own writes the file again, at most once per
// period, when they have changed since it last did. Without a status file (run by hand, with
// no service manager) it writes nothing.
//
// Threading: build and destroy it on one thread; the destructor stops the thread (one file
// write away at most) and takes the lines out of the status file's next writes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/sync.h"

class CDropReport {
 public:
  static constexpr DWORD kPeriodMs = 1000;

  explicit CDropReport(DWORD periodMs = kPeriodMs);
  ~CDropReport();
  CDropReport(const CDropReport&) = delete;
  CDropReport& operator=(const CDropReport&) = delete;

 private:
  static DWORD ThreadMain(LPVOID self);
  void Run();

  DWORD m_dwPeriodMs;
  HANDLE m_hStopEvent = nullptr;
  HANDLE m_hThread = nullptr;
  std::string m_LastWritten;  // the lines the file last carried (the thread's own)
};
