// The event log TallyrecLib: class EventLog, an in-process server that appends each entry
// (time, process, type, id, text) as one line to a log file under $NORRIK_ROOT/eventlog/.
//
// Created through CoCreateInstance once its library is registered (DllRegisterServer). Entries
// are written with one append under an exclusive file lock, so several processes may write to
// the same log at once and no line is ever split or interleaved.
// A log file is capped: an entry that would take it past 4 MiB first renames it to ".old"
// (replacing the older one), so a log and its predecessor never hold more than twice that.
#pragma once

#include <string>
#include <vector>

#include "platform/com/event_log_interface.h"
#include "platform/com/interfaces.h"

// IEventLog, the entry types and the class's CLSID are declared with the COM layer, which
// writes entries of its own (event_log_interface.h).

struct ICentralizedEventLog : IUnknown {
  // Entries written after a TRUE go to the central log, after a FALSE (the start) to the log of
  // this process's program. Always S_OK.
  virtual HRESULT put_UseCentralizedLog(BOOL bUse) = 0;
  // E_POINTER for a null out-pointer.
  virtual HRESULT get_UseCentralizedLog(BOOL* pbUse) = 0;

 protected:
  ~ICentralizedEventLog() = default;
};

// Typed writers: each appends one entry of its type (as WriteEntry with that type) and fails as
// WriteEntry fails.
struct ILog : IUnknown {
  virtual HRESULT LogInformation(LONG lId, BSTR bstrText) = 0;
  virtual HRESULT LogWarning(LONG lId, BSTR bstrText) = 0;
  virtual HRESULT LogError(LONG lId, BSTR bstrText) = 0;

 protected:
  ~ILog() = default;
};

// Where the entries go: the file the next entry is appended to, as the central switch stands.
// E_POINTER for a null out-pointer.
struct IEventLogTarget : IUnknown {
  virtual HRESULT get_LogFile(BSTR* pbstrPath) = 0;

 protected:
  ~IEventLogTarget() = default;
};

DECLARE_INTERFACE_IID(ILog, "{BE700BD1-A057-11D4-8560-00D0B7834D49}");
DECLARE_INTERFACE_IID(IEventLogTarget, "{A3630D00-A05C-11D4-8560-00D0B7834D49}");
DECLARE_INTERFACE_IID(ICentralizedEventLog, "{CF418500-A05C-11D4-8560-00D0B7834D49}");

namespace TallyrecLib {
// The class itself, so that __uuidof(TallyrecLib::EventLog) names its CLSID.
struct EventLog;
}  // namespace TallyrecLib

template <>
struct InterfaceTraits<TallyrecLib::EventLog> {
  static constexpr IID iid = TallyrecLib::CLSID_EventLog;
};

namespace norrik {

// One entry as read back from a log file.
struct EventLogEntry {
  std::string time;      // local time, "YYYY-MM-DD hh:mm:ss.mmm"
  int process = 0;       // id of the writing process
  std::string program;   // name of the writing program
  LONG type = 0;
  LONG id = 0;
  std::u16string text;
};

// The file that holds the central log, and the one that holds the log of `program`.
NORRIK_API std::string CentralEventLogPath();
NORRIK_API std::string ProgramEventLogPath(const std::string& program);

// Every well-formed entry of the log file at `path`, in the order written (none when the file
// is missing). Lines that do not parse are skipped.
NORRIK_API std::vector<EventLogEntry> ReadEventLogEntries(const std::string& path);

}  // namespace norrik
