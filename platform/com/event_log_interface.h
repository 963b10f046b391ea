// The event log's class and its first interface, as the COM layer itself writes to it: a fault
// of its own that a person must be told of (a server started without its output log) becomes an
// entry of the log of the program that met it. The event log library (platform/tallyrec,
// tallyrec.h) implements them; a program where no event log is registered writes no entry.
#pragma once

#include "platform/com/interfaces.h"

struct IEventLog : IUnknown {
  // Appends one entry. `lType` and `lId` are the caller's; a null text is an empty one.
  // E_FAIL when the log file cannot be written.
  virtual HRESULT WriteEntry(LONG lType, LONG lId, BSTR bstrText) = 0;

 protected:
  ~IEventLog() = default;
};

DECLARE_INTERFACE_IID(IEventLog, "{A8438B80-BDBE-4660-86DD-B04BDAC061F6}");

// The entry types the log's own writers use.
inline constexpr LONG EVENTLOG_ERROR_TYPE = 1;
inline constexpr LONG EVENTLOG_WARNING_TYPE = 2;
inline constexpr LONG EVENTLOG_INFORMATION_TYPE = 4;

namespace TallyrecLib {
inline constexpr CLSID CLSID_EventLog = MakeGuid("{8D9ACCD0-9F66-11D4-8560-00D0B7834D49}");
}  // namespace TallyrecLib
