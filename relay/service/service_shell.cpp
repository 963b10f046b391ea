/*
 * Runs a service as a queue of control requests served on one thread. The control handler, the
 * console handler and RequestStop only append to the queue under m_QueueLock; Run takes the
 * requests out and Serve turns each into state changes and into making or ending the bridge. The
 * status and the bridge pointer are guarded by a second lock, m_StateLock, which is not held while
 * the bridge is made or destroyed. ServiceMain and the console handler find the shell through
 * g_pProgramShell, so SetProgramServiceShell has to come first. Installing, removing and error
 * reporting are separate functions that use no shell.
 */
#include "relay/service/service_shell.h"

#include <atomic>

#include "platform/com/atlbase.h"
#include "platform/com/combase.h"
#include "platform/tallyrec/tallyrec.h"
#include "platform/win32/console.h"
#include "platform/win32/message_box.h"
#include "platform/win32/module_file.h"

namespace {

constexpr DWORD kPendingWaitHint = 500;
constexpr DWORD kRequestWaitMs = 1000;

// Atomic because the thread that sets it need not be one that reads it. The pointer does not own
// the shell, which must outlive its use here.
std::atomic<CServiceShell*> g_pProgramShell{nullptr};

}  // namespace

CServiceShell::CServiceShell(BridgeMaker makeBridge) : m_MakeBridge(std::move(makeBridge)) {
  m_Status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  m_Status.dwCurrentState = SERVICE_START_PENDING;
  m_Status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_POWEREVENT;
}

CServiceShell::~CServiceShell() {
  if (m_hRequestEvent) CloseHandle(m_hRequestEvent);
}

void CServiceShell::Run() {
  {
    std::lock_guard<std::mutex> lock(m_QueueLock);
    // Whatever was queued before Run is dropped so that the start request comes first. A stop made
    // by RequestStop survives through its flag: a queue of [stop] becomes [start, stop], so the
    // start is served and then the stop.
    m_Queue.clear();
    m_Queue.push_back(ServiceRequest{});
    if (m_StopRequested) m_Queue.push_back(ServiceRequest{SERVICE_CONTROL_STOP, 0, nullptr, this});
    // An auto-reset event, made under the queue lock so that Queue sees either no event or a
    // usable one. A request queued without a signal is not lost, because the loop looks at the
    // queue before it waits.
    m_hRequestEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_hRequestEvent) return;
  }
  const bool comJoined = CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK;
  m_hStatus = RegisterServiceCtrlHandlerExA(kServiceName, ServiceCtrlHandler, this);

  for (;;) {
    ServiceRequest request;
    // A signal can outlast its request when the loop took that request without waiting.
    // TakeRequest then answers false and the turn only checks the state. Requests still queued
    // when the state becomes SERVICE_STOPPED are not served.
    if (TakeRequest(&request)) Serve(request);
    if (CurrentState() == SERVICE_STOPPED) break;
    // Several requests may have come with one signal of the event: look at the queue first.
    while (QueueEmpty() && WaitForSingleObject(m_hRequestEvent, kRequestWaitMs) == WAIT_TIMEOUT) {
    }
  }

  {
    // Closing and clearing under the queue lock keeps a late Queue or RequestStop from signalling
    // a closed handle; it then only appends.
    std::lock_guard<std::mutex> lock(m_QueueLock);
    CloseHandle(m_hRequestEvent);
    m_hRequestEvent = nullptr;
  }
  if (comJoined) CoUninitialize();
}

void CServiceShell::Queue(const ServiceRequest& request) {
  std::lock_guard<std::mutex> lock(m_QueueLock);
  m_Queue.push_back(request);
  if (m_hRequestEvent) SetEvent(m_hRequestEvent);
}

void CServiceShell::RequestStop() {
  std::lock_guard<std::mutex> lock(m_QueueLock);
  // Nothing clears this flag, so a later Run on the same shell would also get a stop right after
  // its start.
  m_StopRequested = true;
  m_Queue.push_back(ServiceRequest{SERVICE_CONTROL_STOP, 0, nullptr, this});
  if (m_hRequestEvent) SetEvent(m_hRequestEvent);
}

void CServiceShell::ReportProgress(DWORD waitHintMs) {
  SERVICE_STATUS status;
  {
    std::lock_guard<std::mutex> lock(m_StateLock);
    if (m_Status.dwCurrentState != SERVICE_START_PENDING && m_Status.dwCurrentState != SERVICE_STOP_PENDING) return;
    // The manager takes a growing checkpoint as a sign of progress. Serve sets it back to 0 with
    // each new state, so the first report within a pending state carries 1.
    ++m_Status.dwCheckPoint;
    m_Status.dwWaitHint = waitHintMs;
    status = m_Status;
  }
  if (m_hStatus) SetServiceStatus(m_hStatus, &status);
}

DWORD CServiceShell::CurrentState() const {
  std::lock_guard<std::mutex> lock(m_StateLock);
  return m_Status.dwCurrentState;
}

DWORD CServiceShell::ExitCode() const {
  std::lock_guard<std::mutex> lock(m_StateLock);
  return m_Status.dwWin32ExitCode;
}

bool CServiceShell::HasBridge() const {
  std::lock_guard<std::mutex> lock(m_StateLock);
  return m_pBridge != nullptr;
}

bool CServiceShell::TakeRequest(ServiceRequest* request) {
  std::lock_guard<std::mutex> lock(m_QueueLock);
  if (m_Queue.empty()) return false;
  *request = m_Queue.front();
  m_Queue.pop_front();
  return true;
}

bool CServiceShell::QueueEmpty() {
  std::lock_guard<std::mutex> lock(m_QueueLock);
  return m_Queue.empty();
}

void CServiceShell::Serve(const ServiceRequest& request) {
  // The handler queues only with a non-null context, so a control that comes through it cannot be
  // mistaken for the start request.
  const bool start = request.dwControl == 0 && request.dwEventType == 0 && !request.pEventData && !request.pContext;
  {
    std::lock_guard<std::mutex> lock(m_StateLock);
    // Clears the exit code of an earlier request. The code of a failed MakeBridge stays readable
    // after Run, because that failure also sets SERVICE_STOPPED and ends the loop.
    m_Status.dwWin32ExitCode = 0;
    m_Status.dwServiceSpecificExitCode = 0;
    m_Status.dwCheckPoint = 0;
    m_Status.dwWaitHint = 0;
  }
  if (request.dwControl == SERVICE_CONTROL_INTERROGATE) {
    Report();
    return;
  }

  // Takes m_StateLock itself, and so does Report. The mutex is not recursive, so this must not be
  // called with the lock held.
  auto setState = [this](DWORD state, DWORD waitHint) {
    {
      std::lock_guard<std::mutex> lock(m_StateLock);
      m_Status.dwCurrentState = state;
      m_Status.dwCheckPoint = 0;
      m_Status.dwWaitHint = waitHint;
    }
    Report();
  };
  if (start) setState(SERVICE_START_PENDING, kPendingWaitHint);
  if (request.dwControl == SERVICE_CONTROL_STOP) setState(SERVICE_STOP_PENDING, kPendingWaitHint);

  const bool power = request.dwControl == SERVICE_CONTROL_POWEREVENT;
  const bool resume =
      power && (request.dwEventType == PBT_APMRESUMESUSPEND || request.dwEventType == PBT_APMRESUMEAUTOMATIC);
  const bool suspend = power && request.dwEventType == PBT_APMSUSPEND;
  if (start || resume) {
    // Windows can send two resume events for one wake-up; the second finds the bridge in place and
    // makes no other.
    if (!HasBridge()) MakeBridge();
  } else if (request.dwControl == SERVICE_CONTROL_STOP || suspend) {
    std::shared_ptr<void> bridge;
    {
      // Only the pointer is moved out under the lock. If the bridge ended while the lock was held,
      // a ReportProgress call during its teardown would wait for the lock forever.
      std::lock_guard<std::mutex> lock(m_StateLock);
      bridge.swap(m_pBridge);
    }
    bridge.reset();  // the bridge ends here, on this thread, outside the state lock
  }

  // Read again because MakeBridge may have changed it. A good start goes from START_PENDING to
  // RUNNING; after a failed one the state is already STOPPED, so no line below matches and the
  // failure is not overwritten.
  const DWORD state = CurrentState();
  if (state == SERVICE_START_PENDING) setState(SERVICE_RUNNING, 0);
  if (state == SERVICE_STOP_PENDING) setState(SERVICE_STOPPED, 0);
  // A suspended service serves nothing: it says so once its bridge is gone, and runs again once
  // a resume has made a new one.
  if (suspend && state == SERVICE_RUNNING) setState(SERVICE_PAUSED, 0);
  if (resume && state == SERVICE_PAUSED && HasBridge()) setState(SERVICE_RUNNING, 0);
}

void CServiceShell::MakeBridge() {
  DWORD exitCode = ERROR_NOT_ENOUGH_MEMORY;
  // Called without the state lock, so a slow maker can report progress meanwhile. An empty maker
  // counts as a failure with the default exit code.
  std::shared_ptr<void> bridge = m_MakeBridge ? m_MakeBridge(&exitCode) : nullptr;
  std::lock_guard<std::mutex> lock(m_StateLock);
  m_pBridge = std::move(bridge);
  if (!m_pBridge) {
    m_Status.dwCurrentState = SERVICE_STOPPED;
    m_Status.dwWin32ExitCode = exitCode;
    m_Status.dwCheckPoint = 0;
    m_Status.dwWaitHint = 0;
    // Sends its own copy instead of calling Report, which would try to take m_StateLock a second
    // time.
    SERVICE_STATUS status = m_Status;
    if (m_hStatus) SetServiceStatus(m_hStatus, &status);
  }
}

void CServiceShell::Report() {
  SERVICE_STATUS status;
  {
    std::lock_guard<std::mutex> lock(m_StateLock);
    status = m_Status;
  }
  if (m_hStatus) SetServiceStatus(m_hStatus, &status);
}

// Does no work itself, so the manager gets its answer at once. The event data pointer is queued
// without what it points at, and Serve only tests it for null; it must not be read through later,
// when this call has returned.
DWORD ServiceCtrlHandler(DWORD dwControl, DWORD dwEventType, LPVOID lpEventData, LPVOID lpContext) {
  if (auto* shell = static_cast<CServiceShell*>(lpContext))
    shell->Queue(ServiceRequest{dwControl, dwEventType, lpEventData, lpContext});
  return NO_ERROR;
}

void SetProgramServiceShell(CServiceShell* shell) { g_pProgramShell = shell; }

void ReportServiceProgress(DWORD waitHintMs) {
  if (CServiceShell* shell = g_pProgramShell.load()) shell->ReportProgress(waitHintMs);
}

void ServiceMain(DWORD, LPSTR*) {
  if (CServiceShell* shell = g_pProgramShell.load()) shell->Run();
}

BOOL DebugConsoleHandler(DWORD dwCtrlType) {
  CServiceShell* shell = g_pProgramShell.load();
  if (!shell || (dwCtrlType != CTRL_C_EVENT && dwCtrlType != CTRL_CLOSE_EVENT)) return FALSE;
  shell->Queue(ServiceRequest{SERVICE_CONTROL_STOP, 0, nullptr, shell});
  return TRUE;
}

namespace {

std::string LastErrorText(const char* what) {
  return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

ServiceAction InstallService() {
  char program[4096];
  // A path that does not fit is cut off and the buffer's size returned, hence the test for length
  // >= sizeof program.
  DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  if (length == 0 || length >= sizeof program) return {false, LastErrorText("cannot find the program's own file")};
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (!manager) return {false, LastErrorText(("cannot write to the service folder " + norrik::ServiceUnitFolder()).c_str())};
  // The quotes keep a path with blanks in it together as one program name.
  const std::string command = std::string("\"") + program + "\"";
  SC_HANDLE service = CreateServiceA(manager, kServiceName, kServiceName, SERVICE_CHANGE_CONFIG,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE,
                                     command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ServiceAction result;
  if (!service) {
    // Taken at once, since closing the manager handle could replace the last error. For the same
    // reason the result's text is built before the handle is closed.
    const DWORD error = GetLastError();
    if (error == ERROR_SERVICE_EXISTS)
      result = {true, std::string(kServiceName) + " is already installed"};
    else
      result = {false, LastErrorText("cannot create the service")};
    CloseServiceHandle(manager);
    return result;
  }
  // SERVICE_DESCRIPTIONA wants a pointer to writable characters, so the constant is copied; sizeof
  // counts its terminator too.
  char description[sizeof kServiceDescription];
  std::copy(std::begin(kServiceDescription), std::end(kServiceDescription), description);
  SERVICE_DESCRIPTIONA describe{description};
  SERVICE_PRESHUTDOWN_INFO stop{kServiceStopTimeoutMs};
  if (!ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &describe) ||
      !ChangeServiceConfig2A(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &stop)) {
    result = {false, LastErrorText("cannot complete the service's unit")};
    DeleteService(service);
  } else {
    result = {true, std::string(kServiceName) + " installed in " + norrik::ServiceUnitFolder()};
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

ServiceAction UninstallService() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return {false, LastErrorText(("cannot open the service folder " + norrik::ServiceUnitFolder()).c_str())};
  SC_HANDLE service = OpenServiceA(manager, kServiceName, DELETE);
  ServiceAction result;
  if (!service) {
    // A missing service makes the removal fail, whereas InstallService reports success for one
    // that already exists.
    result = {false, GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? std::string(kServiceName) + " is not installed"
                                                                     : LastErrorText("cannot open the service")};
  } else if (!DeleteService(service)) {
    result = {false, LastErrorText("cannot remove the service")};
  } else {
    result = {true, std::string(kServiceName) + " removed from " + norrik::ServiceUnitFolder()};
  }
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

void ShowErrorBox(const std::string& text, const char* caption) {
  MessageBoxA(nullptr, text.c_str(), caption ? caption : kServiceName, MB_ICONERROR | MB_SERVICE_NOTIFICATION);
  CComPtr<ILog> log;
  // When the log object cannot be made, the entry is skipped without a word and the message box
  // stays the only report.
  if (SUCCEEDED(log.CoCreateInstance(__uuidof(TallyrecLib::EventLog), nullptr, CLSCTX_ALL))) {
    CComBSTR entry((std::string(caption ? caption : kServiceName) + ": " + text).c_str());
    log->LogError(0, entry);
  }
}
