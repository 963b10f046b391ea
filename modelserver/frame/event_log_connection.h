// The model server's shared connection to the event log (TallyrecLib's EventLog class).
//
// All model objects share one instance: the first use creates it and switches it to the
// central log, the last use given back releases it. The use count and the shared reference
// change only under the event-log lock; the trace lock may be taken inside it (a failed creation
// writes an exception log), never the other way round. A writer takes its own reference under
// the lock and writes after releasing it, so no lock is held across a call into the event log.
//
// A use is counted only when it was taken: an object records whether it holds one and gives it
// back only then, so the count always equals the number of live holders. Every acquisition made
// while no use is held creates the instance anew: after a failed creation, and in place of an
// instance whose switch to the central log failed (which goes on writing until then).
#pragma once

#include "platform/com/atlbase.h"
#include "platform/tallyrec/tallyrec.h"

// One model object's use of the connection. Not copyable; gives its use back when destroyed.
class EventLogUse {
 public:
  EventLogUse() = default;
  ~EventLogUse() { Release(); }
  EventLogUse(const EventLogUse&) = delete;
  EventLogUse& operator=(const EventLogUse&) = delete;

  // Takes one use (once; later calls while holding change nothing) and returns whether this
  // object now holds one. Creates the instance when no use is held (replacing one left by a
  // failed switch); a creation or switch that fails is written as an exception log (with
  // `pszFile` and `nLine`) and the use is not taken. Exceptions other than the framework's COM
  // error (lack of memory) pass on.
  bool Acquire(const char* pszFile, int nLine);
  // Gives the use back when one is held; the last use releases the instance. Never throws.
  void Release() noexcept;
  bool HoldsUse() const noexcept { return m_bHoldsUse; }

 private:
  bool m_bHoldsUse = false;
};

// Writes `pszText` (ANSI) as one entry with the values 0 and 0 when the instance exists.
// Never throws; a failed write is dropped.
void LogToEventLog(const char* pszText) noexcept;

// Writes `pszText` as one entry with `lEntryType` and 0 when the instance exists. Never throws.
void WriteEventLogEntry(LONG lEntryType, const char* pszText) noexcept;

// When `nLevel` is 1 or 2, there is a use and the instance exists: formats by the printf rules
// into 512 bytes (cut to 511 characters) and writes it with `lEntryType` and 0. Never throws.
void LogEvent(int nLevel, LONG lEntryType, const char* pszFormat, ...) noexcept
    __attribute__((format(printf, 3, 4)));

// The number of uses held now.
LONG EventLogClientCount() noexcept;
// Whether the shared instance exists now.
bool EventLogExists() noexcept;

// Process exit: releases the shared instance if it is still held.
void ReleaseEventLogAtExit() noexcept;
