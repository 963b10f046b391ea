// Services: the service control manager's calls, with systemd as the manager.
//
// Installing: OpenSCManagerA names the folder the manager keeps its units in, $NORRIK_SYSTEMD_DIR,
// else /etc/systemd/system for root and ~/.config/systemd/user for anyone else. CreateServiceA
// writes the unit file there, named after the service (ServiceUnitName: "Lumetra Ferrylink" is
// "lumetra-ferrylink.service"), with the display name as Description= (what systemctl shows),
// the service's command line as ExecStart (each argument quoted), Environment=NORRIK_ROOT= when
// that is set, Type=notify and no restart; an automatic start also links the unit into the
// target's wants folder, as enabling it would. DeleteService
// removes the unit and its link. The manager is not asked to reload its units: after an install
// or removal under systemd, `systemctl daemon-reload` (with --user for a user's folder) does it.
//
// Running: StartServiceCtrlDispatcherA runs the table's one service's main function on a thread
// of its own and turns signals into controls for the handler the service registers: SIGTERM,
// SIGINT and SIGHUP a STOP, SIGUSR1 a POWEREVENT suspend (PBT_APMSUSPEND), SIGUSR2 a POWEREVENT
// resume (PBT_APMRESUMEAUTOMATIC). It returns once the main function has returned. Without a
// dispatcher (a program run by hand with its own loop) RegisterServiceCtrlHandlerExA fails with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT. SetServiceStatus writes the status to
// $NORRIK_ROOT/run/<short name>.status (the service name's last word in lower case) and, when
// the process runs under systemd (NOTIFY_SOCKET is set), tells systemd: READY=1 when running,
// STOPPING=1 when stopping, STATUS= always, and EXTEND_TIMEOUT_USEC= with the wait hint for a
// pending state reported with a checkpoint above 0 (a long start or stop that goes on: systemd
// then waits that much longer than its own time-out before it gives up).
//
// Tests install a ServiceManagerFake, which takes the place of the manager: registration
// succeeds without a dispatcher, the test injects controls, and every status report is recorded.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/sync.h"
#include "platform/win32/threads.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

// Service types, start types, error control.
#define SERVICE_WIN32_OWN_PROCESS 0x00000010
#define SERVICE_AUTO_START 0x00000002
#define SERVICE_DEMAND_START 0x00000003
#define SERVICE_ERROR_IGNORE 0x00000000
#define SERVICE_ERROR_NORMAL 0x00000001

// Access rights (accepted; the folder's own permissions decide).
#define SC_MANAGER_CONNECT 0x0001
#define SC_MANAGER_CREATE_SERVICE 0x0002
#define SC_MANAGER_ALL_ACCESS 0xF003F
#define SERVICE_CHANGE_CONFIG 0x0002
#define SERVICE_ALL_ACCESS 0xF01FF
#ifndef DELETE
#define DELETE 0x00010000L
#endif

// States.
#define SERVICE_STOPPED 0x00000001
#define SERVICE_START_PENDING 0x00000002
#define SERVICE_STOP_PENDING 0x00000003
#define SERVICE_RUNNING 0x00000004
#define SERVICE_PAUSED 0x00000007

// Controls, the controls accepted, power events.
#define SERVICE_CONTROL_STOP 0x00000001
#define SERVICE_CONTROL_PAUSE 0x00000002
#define SERVICE_CONTROL_CONTINUE 0x00000003
#define SERVICE_CONTROL_INTERROGATE 0x00000004
#define SERVICE_CONTROL_SHUTDOWN 0x00000005
#define SERVICE_CONTROL_POWEREVENT 0x0000000D
#define SERVICE_ACCEPT_STOP 0x00000001
#define SERVICE_ACCEPT_POWEREVENT 0x00000040
#define PBT_APMSUSPEND 0x0004
#define PBT_APMRESUMESUSPEND 0x0007
#define PBT_APMRESUMEAUTOMATIC 0x0012

// ChangeServiceConfig2A information levels.
#define SERVICE_CONFIG_DESCRIPTION 1
#define SERVICE_CONFIG_PRESHUTDOWN_INFO 7

#ifndef NO_ERROR
#define NO_ERROR 0L
#endif
#define ERROR_SERVICE_ALREADY_RUNNING 1056L
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#define ERROR_FAILED_SERVICE_CONTROLLER_CONNECT 1063L
#define ERROR_SERVICE_EXISTS 1073L
#define ERROR_SERVICE_NOT_IN_EXE 1083L

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD dwNumServicesArgs, LPSTR* lpServiceArgVectors);
struct SERVICE_TABLE_ENTRYA {
  LPSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD dwControl, DWORD dwEventType, LPVOID lpEventData,
                                        LPVOID lpContext);

struct SERVICE_DESCRIPTIONA {
  LPSTR lpDescription;
};
// The time the manager gives the service to stop, in milliseconds (TimeoutStopSec of the unit).
struct SERVICE_PRESHUTDOWN_INFO {
  DWORD dwPreshutdownTimeout;
};

extern "C" {

// The manager of this machine (lpMachineName and lpDatabaseName must be null): a handle on its
// unit folder, created when missing if SC_MANAGER_CREATE_SERVICE is asked (a folder that is
// missing otherwise holds no units). Null with ERROR_ACCESS_DENIED when something other than a
// folder is in its place, or when for that right it cannot be made or written.
NORRIK_API SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess);
// Writes the service's unit (see above). lpBinaryPathName is a Windows command line, split by
// SplitCommandLine; its program must be an absolute path. Only own-process services; the load
// order group, dependencies, account and password must be null (the local system account).
// Null with ERROR_SERVICE_EXISTS when the unit exists (it is left as it is),
// ERROR_INVALID_PARAMETER for anything else it cannot write, or the file error.
NORRIK_API SC_HANDLE CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName,
                                    DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                                    DWORD dwErrorControl, LPCSTR lpBinaryPathName,
                                    LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCSTR lpDependencies,
                                    LPCSTR lpServiceStartName, LPCSTR lpPassword);
// Null with ERROR_SERVICE_DOES_NOT_EXIST when the manager has no unit of that name.
NORRIK_API SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess);
// Removes the unit file and its wants link. FALSE with the file error when it cannot.
NORRIK_API BOOL DeleteService(SC_HANDLE hService);
// SERVICE_CONFIG_DESCRIPTION sets the comment the unit begins with (Description= keeps the display
// name); SERVICE_CONFIG_PRESHUTDOWN_INFO its TimeoutStopSec= (rounded up to whole seconds). Other
// levels fail with ERROR_INVALID_PARAMETER.
NORRIK_API BOOL ChangeServiceConfig2A(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo);
NORRIK_API BOOL CloseServiceHandle(SC_HANDLE hSCObject);

// See above. FALSE with ERROR_INVALID_PARAMETER for an empty table, ERROR_SERVICE_ALREADY_RUNNING
// while another dispatcher runs in the process, or the error of the thread it could not start.
NORRIK_API BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* lpServiceStartTable);
// Registers the handler of the dispatcher's service (by name) for the signals' controls. Null
// with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when no dispatcher runs (and no fake manager is
// installed), ERROR_SERVICE_NOT_IN_EXE for another name.
NORRIK_API SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(LPCSTR lpServiceName,
                                                               LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                               LPVOID lpContext);
// Reports the status (see above). FALSE with ERROR_INVALID_HANDLE for a handle that no
// registration gave.
NORRIK_API BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus);

}  // extern "C"

namespace norrik {

// The unit name of a service name: lower case, each run of characters other than letters and
// digits one '-', none at either end ("Lumetra Ferrylink" gives "lumetra-ferrylink").
NORRIK_API std::string ServiceUnitName(std::string_view serviceName);
// The folder OpenSCManagerA uses (see above).
NORRIK_API std::string ServiceUnitFolder();
// The status file SetServiceStatus writes for a service name.
NORRIK_API std::string ServiceStatusPath(std::string_view serviceName);
// Lines ("KEY=value\n" each) the program adds to its status file every time it is written, from
// the thread that writes it; an empty function adds none. `lines` must not report a status.
NORRIK_API void SetServiceStatusLines(std::function<std::string()> lines);
// Writes the status file again: the last status reported, with the lines as they are now. False
// when no status has been reported yet (no dispatcher, or before the first report) and when the
// file could not be written (a full disk): the caller tries again later.
NORRIK_API bool RefreshServiceStatus();
// Whether the status file lags behind: a status has been reported and the file's last write
// (of a report or of a refresh) failed.
NORRIK_API bool ServiceStatusBehind();
// The state's name in the status file and systemd's STATUS= ("RUNNING", "STOP_PENDING", ...).
NORRIK_API const char* ServiceStateName(DWORD state);

// The test face: while an instance lives it is the manager. RegisterServiceCtrlHandlerExA
// succeeds for any name and keeps the handler; SetServiceStatus records each report (and writes
// no file, tells nobody). At most one instance at a time.
class NORRIK_API ServiceManagerFake {
 public:
  ServiceManagerFake();
  ~ServiceManagerFake();
  ServiceManagerFake(const ServiceManagerFake&) = delete;
  ServiceManagerFake& operator=(const ServiceManagerFake&) = delete;

  // Calls the registered handler on this thread, as the manager's dispatcher thread would; its
  // answer, or ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when nothing has registered yet.
  DWORD Control(DWORD control, DWORD eventType = 0);
  // Whether a handler has registered, and under which name.
  bool Registered() const;
  std::string RegisteredName() const;
  // Every report so far, oldest first.
  std::vector<SERVICE_STATUS> Reports() const;
  // Waits at most timeoutMs for a report of `state` beyond the first `skip` reports; its index,
  // or -1.
  int WaitForReport(DWORD state, DWORD timeoutMs, std::size_t skip = 0) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace norrik
