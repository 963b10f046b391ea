// The relay's service shell: the control loop that keeps one bridge alive while the service
// runs, the control handler that feeds it, installing and removing the service, and the error
// report the configuration uses.
//
// The bridge is created on the start request and on a resume, destroyed on a stop and on a
// suspend, always on the thread that runs CServiceShell::Run (ServiceMain's thread). Requests
// are served one at a time, in the order they arrived. A suspend reports SERVICE_PAUSED once
// the bridge is gone; a resume that makes a bridge reports SERVICE_RUNNING again, one that
// cannot stops the service as a failed start does.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/service.h"
#include "platform/win32/sync.h"

inline constexpr char kServiceName[] = "Lumetra Ferrylink";
inline constexpr char kServiceDescription[] =
    "Provides a communication bridge between a UDP channel and the physical module, providing an "
    "abstraction of the driver used";
// The stop time-out the unit gets: the clock watch's last poll and one stack's worst teardown (two
// channel requests of 60 s each), with room.
inline constexpr DWORD kServiceStopTimeoutMs = 180000;

// One control request as the handler receives it; all four 0 is the start request.
struct ServiceRequest {
  DWORD dwControl = 0;
  DWORD dwEventType = 0;
  void* pEventData = nullptr;
  void* pContext = nullptr;
};

class CServiceShell {
 public:
  // Makes a bridge; the shell owns what it answers and ends it by dropping it. Null when it cannot
  // be made (no memory, a configuration error), with the Win32 error the service stops with in
  // *pExitCode (ERROR_NOT_ENOUGH_MEMORY unless the maker sets another). Called only on the Run
  // thread.
  using BridgeMaker = std::function<std::shared_ptr<void>(DWORD* pExitCode)>;

  explicit CServiceShell(BridgeMaker makeBridge);
  ~CServiceShell();
  CServiceShell(const CServiceShell&) = delete;
  CServiceShell& operator=(const CServiceShell&) = delete;

  // ServiceMain's work: queues the start request, joins the multithreaded apartment, registers
  // the control handler (which fails when no manager runs the service: the loop then runs all
  // the same and its reports reach nobody) and serves requests until the service has stopped.
  // Returns at once when the request event cannot be made.
  void Run();

  // The handler's work: appends the request and wakes the loop. Any thread.
  void Queue(const ServiceRequest& request);
  // Queues a stop request that holds also when made before Run has begun (Run starts on a queue
  // of its own, and would serve the start after it). Any thread.
  void RequestStop();

  // While a start or a stop is pending: reports that state again with the next checkpoint and
  // `waitHintMs`, the most the work needs before its next word (the manager extends its time-out
  // by that much). Nothing in any other state. Any thread.
  void ReportProgress(DWORD waitHintMs);

  // The state last set (SERVICE_*).
  DWORD CurrentState() const;
  // The exit code last reported: 0, or why a bridge could not be made.
  DWORD ExitCode() const;
  // Whether a bridge exists now.
  bool HasBridge() const;

 private:
  bool TakeRequest(ServiceRequest* request);
  bool QueueEmpty();
  void Serve(const ServiceRequest& request);
  void Report();
  void MakeBridge();

  BridgeMaker m_MakeBridge;
  std::mutex m_QueueLock;  // the queue and its count, shared by the handler and the loop
  std::deque<ServiceRequest> m_Queue;
  bool m_StopRequested = false;  // guarded by m_QueueLock
  HANDLE m_hRequestEvent = nullptr;
  SERVICE_STATUS_HANDLE m_hStatus = nullptr;
  mutable std::mutex m_StateLock;
  SERVICE_STATUS m_Status{};
  std::shared_ptr<void> m_pBridge;
};

// The extended control handler: queues every control (suspend queries too) on the shell given as
// context and answers NO_ERROR.
DWORD ServiceCtrlHandler(DWORD dwControl, DWORD dwEventType, LPVOID lpEventData, LPVOID lpContext);

// The program's shell, which ServiceMain runs. Set once by the program's entry.
void SetProgramServiceShell(CServiceShell* shell);
// ReportProgress on the program's shell, when one is set.
void ReportServiceProgress(DWORD waitHintMs);
void ServiceMain(DWORD dwArgc, LPSTR* lpszArgv);
// For "-debug": SIGINT, SIGTERM and SIGHUP queue a STOP on the program's shell.
BOOL DebugConsoleHandler(DWORD dwCtrlType);

// What an install or removal came to, with the text to show; the exit code follows from it.
struct ServiceAction {
  bool ok = false;
  std::string message;
};
// Registers the running program as the service (quoted path, automatic start, its description and
// stop time-out). Already installed: ok, with "already installed", the unit left as it is.
ServiceAction InstallService();
// Removes the service (a running service is not stopped first).
ServiceAction UninstallService();

// Reports a configuration error: the text with its caption ("Lumetra Ferrylink" unless given) on
// the standard error stream, and as an error entry of the event log when the log is registered.
// Returns at once.
void ShowErrorBox(const std::string& text, const char* caption = nullptr);
