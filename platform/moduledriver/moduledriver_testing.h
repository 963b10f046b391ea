// The test face of the simulated module driver: what a test does to the modules that no
// program could (queue any frame, stall the link, fail a call), and what it reads back.
//
// Everything here acts on the process's one simulated platform, the one the driver objects of
// this process use. Modules are added and removed through the description (PlugModule,
// UnplugModule write hardware/units.ini); a running driver notices within about 100 ms.
#pragma once

#include <string>
#include <vector>

#include "platform/moduledriver/moduledriver.h"
#include "platform/win32/wintypes.h"

namespace norrik::moduledriver {

// Makes CLSID_ModuleDriver and CLSID_ModulePower creatable in this process without a registry
// entry.
NORRIK_API void UseInProcess();
// Forgets every simulated module (their threads end), every failure set and the power server's
// state (ResetPowerServer); the next call reads the description afresh.
NORRIK_API void ResetPlatform();

// For its lifetime: the process in the multithreaded apartment, both servers creatable in
// process, the platform read afresh on first use; at its end everything forgotten again.
class InProcessModuleServers {
 public:
  InProcessModuleServers() : m_hrJoin(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {
    UseInProcess();
    ResetPlatform();
  }
  ~InProcessModuleServers() {
    ResetPlatform();
    if (SUCCEEDED(m_hrJoin)) CoUninitialize();
  }
  InProcessModuleServers(const InProcessModuleServers&) = delete;
  InProcessModuleServers& operator=(const InProcessModuleServers&) = delete;
  // Whether this object joined the apartment first (S_OK).
  bool Joined() const { return m_hrJoin == S_OK; }

 private:
  HRESULT m_hrJoin;
};

// Puts a module with this identifier and model into a slot / empties a slot (the description).
NORRIK_API bool PlugModule(int unit, int slot, long moduleId, const std::string& model);
NORRIK_API bool UnplugModule(int unit, int slot);

// The driver calls a failure can be set on.
enum class DriverCall {
  kInitialize,
  kGetModulePositions,
  kGetModule,
  kGetModuleCount,
  kGetAccessMode,
  kSetAccessMode,
  kReadRegisters,
  kWriteRegisters,
  kReadIdentification,
  kWriteIdentification,
  kAdvise,
  kPrepareEvents,
};
inline constexpr ULONG kAnyPosition = 0xFFFFFFFF;
// From now on `call` answers `hr` (at `position`, or anywhere), without doing anything.
NORRIK_API void FailCall(DriverCall call, HRESULT hr, ULONG position = kAnyPosition);
NORRIK_API void ClearFailures();

// Queues a frame with `payload` and `flags` toward the relay, with its notification. False when
// no module is at the position.
NORRIK_API bool QueueFrame(ULONG position, const std::vector<BYTE>& payload, BYTE flags);
// Queues raw bytes toward the relay (a broken frame, garbage); with `notify` a notification
// follows.
NORRIK_API bool QueueBytes(ULONG position, const std::vector<BYTE>& bytes, bool notify);
// The module gives `afterBytes` more bytes of its output and then stalls; -1 ends the stall.
NORRIK_API bool StallOutput(ULONG position, int afterBytes);
// Whether a stall holds back output the module has queued (the relay has read up to it).
NORRIK_API bool OutputStalled(ULONG position);
// Holds the module's transmitter busy (status bit 1) or lets it go.
NORRIK_API bool HoldTransmitterBusy(ULONG position, bool busy);

// One event of a module's link, with the tick count (ms) at which it happened.
struct LinkEvent {
  ULONGLONG tick;
  std::string text;
};
// The link record of the module at the position (the latest events, oldest first).
NORRIK_API std::vector<LinkEvent> LinkRecord(ULONG position);
// Whether an event of that record holds `text`.
NORRIK_API bool LinkRecordHas(ULONG position, const std::string& text);

// ---- The module power server (modulepower.h) ----------------------------------------------

enum class PowerCall { kSetModuleState, kRequestRails, kReleaseRails, kRequestLoad, kReleaseLoad };
// One call the power server received, with its answer.
struct PowerCallRecord {
  PowerCall call;
  WORD moduleId;     // budget calls
  ULONG position;    // kSetModuleState
  ULONG values[4];   // the rails, or the load in values[0]
  BYTE state;        // kSetModuleState
  HRESULT result;
};
// What a module identifier holds of each supply.
struct PowerBudget {
  ULONG rails[4] = {};
  ULONG load = 0;
};
// Forgets every state, grant, refusal and recorded call.
NORRIK_API void ResetPowerServer();
// From now on `call` answers E_FAIL (the server refuses it) / answers as usual again.
NORRIK_API void RefusePowerCall(PowerCall call, bool refuse);
// Every call since the last reset, oldest first.
NORRIK_API std::vector<PowerCallRecord> PowerCalls();
// The state last set for the position; -1 when none was.
NORRIK_API int ModulePowerState(ULONG position);
NORRIK_API PowerBudget GrantedBudget(WORD moduleId);

}  // namespace norrik::moduledriver
