// CBridge: the relay's one live object while the service runs. Making it reads the
// configuration, finds out the platform type, walks the modules the module driver lists and
// builds one module stack for every module the configuration names; then its clock watch sends
// the modules time synchronisations and polls them. Destroying it stops the clock watch and takes
// every stack down.
//
// Every configuration error is reported (ShowErrorBox) and ends the configuration step: the
// bridge then holds no stacks and answers false to IsConfigured (the service does not start on
// it). Lines on the standard error stream: one per stack built, "stack unit=U slot=S port=P".
// A configured module whose stack cannot be built (its port taken, an address that is not this
// computer's) is reported and left out; its port is noted as not served. The ports served and
// those left out are lines of the service's status file (PortStatusLines).
//
// While the walk waits for the shared mutex, it tells the service that its start goes on
// (ReportServiceProgress) at least every 10 s, each time for 40 s: a module manager holding the
// mutex for long must not make the service manager give the start up.
//
// Threading: made and destroyed on one thread, the service's, which has joined the
// multithreaded apartment. The clock watch reads the stack list without a lock: the list is
// complete before the watch starts and is taken down only after it has stopped.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "relay/service/bridge_config.h"
#include "relay/service/clock_watch.h"
#include "relay/service/module_stack.h"

inline constexpr char kSharedMutexName[] = "QuozSrvMutex";


class CBridge {
 public:
  CBridge();
  ~CBridge();
  CBridge(const CBridge&) = delete;
  CBridge& operator=(const CBridge&) = delete;

  // The configuration step (run by the constructor): false after the first reported error.
  bool LoadConfiguration();
  // What the constructor's configuration step answered.
  bool IsConfigured() const { return m_bConfigured; }

  bool IsConfiguredModule(WORD moduleId) const { return m_Config.IsConfiguredModule(moduleId); }
  DWORD GetPlatformType() const { return m_dwPlatformType; }
  // The stacks built, in the order they were built.
  const std::vector<ModuleStack>& GetStacks() const { return m_Stacks; }
  // The ports of configured modules whose stacks could not be built, in the walk's order.
  const std::vector<WORD>& GetUnservedPorts() const { return m_UnservedPorts; }
  // How many modules of the last load could not be served (a port past 65535 among them, which
  // GetUnservedPorts cannot name).
  int GetStackFailures() const { return m_nStackFailures; }

  // The status file's lines about the ports of the last load that went past the configuration:
  // "SERVED_PORTS=" with the ports the living bridge serves (none once it is gone) and
  // "UNSERVED_PORTS=" with those it could not serve, each a list separated by commas. "" before
  // such a load, and after a load that failed in its configuration. Any thread.
  static std::string PortStatusLines();

  // Tests: how long the walk waits for the shared mutex per module (60 s otherwise), and the
  // clock watch's periods.
  static void SetMutexWaitMs(DWORD ms);
  static void SetClockWatchPeriods(DWORD cycleMs, DWORD pollMs);

 private:
  // Steps of the load after the configuration: the shared mutex (and the driver's initialisation
  // when the relay is its first holder), then one module after the other under the mutex.
  bool WalkModules(HANDLE mutex);
  static DWORD WaitForSharedMutex(HANDLE mutex);
  void ServeModule(ULONG position, bool* poweredUp);
  void AddModuleStack(const ModuleStack& stack);
  void DestroyAllStacks();

  void SyncTime(WORD flags);
  void PollModules();

  CRelayConfiguration m_Config;
  bool m_bConfigured = false;
  DWORD m_dwPlatformType = kPlatformOther;
  std::vector<ModuleStack> m_Stacks;
  std::vector<WORD> m_UnservedPorts;
  int m_nStackFailures = 0;
  std::unique_ptr<CClockWatch> m_pClockWatch;
};
