// The service control manager over systemd: unit files for installing, a dispatcher that turns
// signals into controls, status reports to a file and to systemd's notification socket.
#include "platform/win32/service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/win32/file_replace.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/process.h"
#include "platform/win32/signal_pipe.h"
#include "platform/win32/text.h"

struct SC_HANDLE__ {
  bool manager = false;
  std::string folder;  // the unit folder
  std::string unit;    // services: the unit name without ".service"
};

namespace norrik {

struct ServiceManagerFake::State {
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  LPHANDLER_FUNCTION_EX handler = nullptr;
  void* context = nullptr;
  std::string name;
  std::vector<SERVICE_STATUS> reports;
};

namespace {

// The one service a process runs, its dispatcher and, in tests, the fake manager.
struct Registration {
  std::mutex lock;
  bool dispatching = false;
  std::string serviceName;
  LPHANDLER_FUNCTION_EX handler = nullptr;
  void* context = nullptr;
  std::vector<DWORD> pendingSignals;  // signals that came before the handler registered
  ServiceManagerFake::State* fake = nullptr;
};
Registration& TheRegistration() {
  static Registration* r = new Registration;  // lives as long as the process: signals may come late
  return *r;
}

SERVICE_STATUS_HANDLE const kDispatcherHandle = reinterpret_cast<SERVICE_STATUS_HANDLE>(std::uintptr_t{1});
SERVICE_STATUS_HANDLE const kFakeHandle = reinterpret_cast<SERVICE_STATUS_HANDLE>(std::uintptr_t{2});

std::string WantsTarget() { return geteuid() == 0 ? "multi-user.target" : "default.target"; }

std::string UnitPath(const SC_HANDLE__& h) { return h.folder + "/" + h.unit + ".service"; }
std::string WantsLinkPath(const SC_HANDLE__& h) {
  return h.folder + "/" + WantsTarget() + ".wants/" + h.unit + ".service";
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// One argument of ExecStart= or one assignment of Environment=, in systemd's double quotes:
// backslash and quote escaped, '%' doubled (specifiers), and for ExecStart '$' doubled.
std::string UnitQuoted(std::string_view s, bool command) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (command && c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

bool MakeFolders(const std::string& path) {
  std::string partial = !path.empty() && path[0] == '/' ? "" : ".";
  std::stringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    partial += "/" + part;
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReadWholeFile(const std::string& path, std::string* content) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 1 << 20) {
    close(fd);
    return false;
  }
  content->clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content->append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

// Sets `key=value` in the unit's section `section`, replacing the key's line when there is one.
bool SetUnitKey(const std::string& path, const std::string& section, const std::string& key,
                const std::string& value) {
  std::string content;
  if (!ReadWholeFile(path, &content)) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  std::vector<std::string> lines;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string assignment = key + "=" + value;
  std::size_t start = lines.size(), end = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == section) {
      start = i;
    } else if (start != lines.size() && !lines[i].empty() && lines[i][0] == '[') {
      end = i;
      break;
    }
  }
  if (start == lines.size()) {
    lines.insert(lines.end(), {"", section, assignment});
  } else {
    std::size_t at = end;
    for (std::size_t i = start + 1; i < end; ++i)
      if (lines[i].starts_with(key + "=")) at = i;
    if (at != end) {
      lines[at] = assignment;
    } else {
      while (at > start + 1 && lines[at - 1].empty()) --at;  // before the blank lines that end it
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), assignment);
    }
  }
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  if (!ReplaceFileContent(path, out)) {
    SetLastError(ERROR_CANTWRITE);
    return false;
  }
  return true;
}

// Puts `text` as the one comment line the unit begins with, in place of the comment lines there.
// A long text there leaves Description= to the display name, which systemctl shows.
bool SetUnitComment(const std::string& path, const std::string& text) {
  std::string content;
  if (!ReadWholeFile(path, &content)) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  std::size_t body = 0;
  while (body < content.size() && content[body] == '#') {
    const std::size_t end = content.find('\n', body);
    body = end == std::string::npos ? content.size() : end + 1;
  }
  if (!ReplaceFileContent(path, "# " + text + "\n" + content.substr(body))) {
    SetLastError(ERROR_CANTWRITE);
    return false;
  }
  return true;
}

void SendToNotifySocket(const std::string& message) {
  const char* socketPath = std::getenv("NOTIFY_SOCKET");
  if (!socketPath || !*socketPath) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::size_t length = std::strlen(socketPath);
  if (length >= sizeof address.sun_path || (socketPath[0] != '/' && socketPath[0] != '@')) return;
  std::memcpy(address.sun_path, socketPath, length);
  if (socketPath[0] == '@') address.sun_path[0] = '\0';  // the abstract namespace
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  (void)sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), size);
  close(fd);
}

// The status file's last state and the program's own lines. One writer at a time, so that a
// refresh never puts an older state back over a newer one.
struct StatusFile {
  std::mutex lock;
  std::function<std::string()> lines;
  bool written = false;
  bool behind = false;  // the file's last write failed
  std::string serviceName;
  SERVICE_STATUS last{};
};
StatusFile& TheStatusFile() {
  static StatusFile* f = new StatusFile;  // lives as long as the process, as the registration does
  return *f;
}

// Under the status file's lock. Whether the file now holds the status.
bool WriteStatusFileLocked(StatusFile& f) {
  std::ostringstream text;
  text << "STATE=" << ServiceStateName(f.last.dwCurrentState) << "\n"
       << "PID=" << getpid() << "\n"
       << "EXIT_CODE=" << f.last.dwWin32ExitCode << "\n"
       << "CHECKPOINT=" << f.last.dwCheckPoint << "\n"
       << "WAIT_HINT=" << f.last.dwWaitHint << "\n";
  if (f.lines) text << f.lines();
  const std::string statusFile = ServiceStatusPath(f.serviceName);
  MakePlatformFoldersFor(statusFile);
  f.behind = !ReplaceFileContent(statusFile, text.str());
  return !f.behind;
}

void WriteStatus(const std::string& serviceName, const SERVICE_STATUS& status) {
  {
    StatusFile& f = TheStatusFile();
    std::lock_guard<std::mutex> lock(f.lock);
    f.serviceName = serviceName;
    f.last = status;
    f.written = true;
    WriteStatusFileLocked(f);
  }

  std::string message;
  if (status.dwCurrentState == SERVICE_RUNNING) message += "READY=1\n";
  if (status.dwCurrentState == SERVICE_STOP_PENDING) message += "STOPPING=1\n";
  const bool pending = status.dwCurrentState == SERVICE_START_PENDING || status.dwCurrentState == SERVICE_STOP_PENDING;
  if (pending && status.dwCheckPoint != 0 && status.dwWaitHint != 0)
    message += "EXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<unsigned long long>(status.dwWaitHint) * 1000) + "\n";
  message += std::string("STATUS=") + ServiceStateName(status.dwCurrentState) + "\n";
  SendToNotifySocket(message);
}

// The dispatcher's signals travel through a pipe: the handler only writes the signal's number;
// 0 says the service's main function has returned, 255 that a handler has registered.
int g_signalPipe[2] = {-1, -1};
constexpr unsigned char kMainReturned = 0;
constexpr unsigned char kHandlerRegistered = 255;
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2};
constexpr std::size_t kSignalCount = std::size(kSignals);

void WakeDispatcher(unsigned char code) {
  if (g_signalPipe[1] >= 0) {
    ssize_t ignored = write(g_signalPipe[1], &code, 1);
    (void)ignored;
  }
}

// The control a signal stands for.
void ControlOfSignal(int sig, DWORD* control, DWORD* eventType) {
  *eventType = 0;
  *control = SERVICE_CONTROL_STOP;
  if (sig == SIGUSR1) {
    *control = SERVICE_CONTROL_POWEREVENT;
    *eventType = PBT_APMSUSPEND;
  } else if (sig == SIGUSR2) {
    *control = SERVICE_CONTROL_POWEREVENT;
    *eventType = PBT_APMRESUMEAUTOMATIC;
  }
}

void DeliverSignal(int sig) {
  Registration& r = TheRegistration();
  LPHANDLER_FUNCTION_EX handler;
  void* context;
  {
    std::lock_guard<std::mutex> lock(r.lock);
    if (!r.handler) {
      r.pendingSignals.push_back(static_cast<DWORD>(sig));
      return;
    }
    handler = r.handler;
    context = r.context;
  }
  DWORD control, eventType;
  ControlOfSignal(sig, &control, &eventType);
  handler(control, eventType, nullptr, context);
}

void DeliverPending() {
  Registration& r = TheRegistration();
  std::vector<DWORD> pending;
  {
    std::lock_guard<std::mutex> lock(r.lock);
    if (!r.handler) return;
    pending.swap(r.pendingSignals);
  }
  for (DWORD sig : pending) DeliverSignal(static_cast<int>(sig));
}

}  // namespace

std::string ServiceUnitName(std::string_view serviceName) {
  std::string out;
  bool gap = false;
  for (unsigned char c : serviceName) {
    if (std::isalnum(c)) {
      if (gap && !out.empty()) out += '-';
      out += static_cast<char>(std::tolower(c));
      gap = false;
    } else {
      gap = true;
    }
  }
  return out;
}

std::string ServiceUnitFolder() {
  if (const char* folder = std::getenv("NORRIK_SYSTEMD_DIR"); folder && *folder) return folder;
  if (geteuid() == 0) return "/etc/systemd/system";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return std::string(config) + "/systemd/user";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/systemd/user";
}

void SetServiceStatusLines(std::function<std::string()> lines) {
  StatusFile& f = TheStatusFile();
  std::lock_guard<std::mutex> lock(f.lock);
  f.lines = std::move(lines);
}

bool RefreshServiceStatus() {
  StatusFile& f = TheStatusFile();
  std::lock_guard<std::mutex> lock(f.lock);
  if (!f.written) return false;
  return WriteStatusFileLocked(f);
}

bool ServiceStatusBehind() {
  StatusFile& f = TheStatusFile();
  std::lock_guard<std::mutex> lock(f.lock);
  return f.written && f.behind;
}

std::string ServiceStatusPath(std::string_view serviceName) {
  std::string unit = ServiceUnitName(serviceName);
  std::size_t dash = unit.rfind('-');
  std::string shortName = dash == std::string::npos ? unit : unit.substr(dash + 1);
  if (shortName.empty()) shortName = "service";
  return PlatformFolder("run") + "/" + shortName + ".status";
}

const char* ServiceStateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "STOPPED";
    case SERVICE_START_PENDING: return "START_PENDING";
    case SERVICE_STOP_PENDING: return "STOP_PENDING";
    case SERVICE_RUNNING: return "RUNNING";
    case SERVICE_PAUSED: return "PAUSED";
    default: return "UNKNOWN";
  }
}

ServiceManagerFake::ServiceManagerFake() : state_(std::make_shared<State>()) {
  Registration& r = TheRegistration();
  std::lock_guard<std::mutex> lock(r.lock);
  r.fake = state_.get();
}

ServiceManagerFake::~ServiceManagerFake() {
  Registration& r = TheRegistration();
  std::lock_guard<std::mutex> lock(r.lock);
  if (r.fake == state_.get()) r.fake = nullptr;
}

DWORD ServiceManagerFake::Control(DWORD control, DWORD eventType) {
  LPHANDLER_FUNCTION_EX handler;
  void* context;
  {
    std::lock_guard<std::mutex> lock(state_->lock);
    handler = state_->handler;
    context = state_->context;
  }
  if (!handler) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  return handler(control, eventType, nullptr, context);
}

bool ServiceManagerFake::Registered() const {
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->handler != nullptr;
}

std::string ServiceManagerFake::RegisteredName() const {
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->name;
}

std::vector<SERVICE_STATUS> ServiceManagerFake::Reports() const {
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->reports;
}

int ServiceManagerFake::WaitForReport(DWORD state, DWORD timeoutMs, std::size_t skip) const {
  std::unique_lock<std::mutex> lock(state_->lock);
  int found = -1;
  state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (std::size_t i = skip; i < state_->reports.size(); ++i) {
      if (state_->reports[i].dwCurrentState == state) {
        found = static_cast<int>(i);
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace norrik

using namespace norrik;

extern "C" {

SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess) {
  if ((lpMachineName && *lpMachineName) || (lpDatabaseName && *lpDatabaseName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string folder = ServiceUnitFolder();
  bool create = (dwDesiredAccess & SC_MANAGER_CREATE_SERVICE) != 0;
  struct stat st {};
  const bool present = stat(folder.c_str(), &st) == 0;
  // A folder not made yet holds no units: a manager opened only to look finds none there.
  if ((present && !S_ISDIR(st.st_mode)) ||
      (create && (!MakeFolders(folder) || access(folder.c_str(), W_OK) != 0))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto* h = new SC_HANDLE__;
  h->manager = true;
  h->folder = folder;
  SetLastError(ERROR_SUCCESS);
  return h;
}

SC_HANDLE CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName,
                         DWORD /*dwDesiredAccess*/, DWORD dwServiceType, DWORD dwStartType,
                         DWORD /*dwErrorControl*/, LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup,
                         LPDWORD /*lpdwTagId*/, LPCSTR lpDependencies, LPCSTR lpServiceStartName,
                         LPCSTR lpPassword) {
  if (!hSCManager || !hSCManager->manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto given = [](LPCSTR s) { return s && *s; };
  if (!lpServiceName || ServiceUnitName(lpServiceName).empty() || !lpBinaryPathName ||
      dwServiceType != SERVICE_WIN32_OWN_PROCESS ||
      (dwStartType != SERVICE_AUTO_START && dwStartType != SERVICE_DEMAND_START) ||
      given(lpLoadOrderGroup) || given(lpDependencies) || given(lpServiceStartName) || given(lpPassword)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::u16string> arguments = SplitCommandLine(Utf8ToUtf16(lpBinaryPathName));
  if (arguments.empty() || arguments[0].empty() || arguments[0][0] != u'/') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string command;
  for (const std::u16string& argument : arguments) {
    std::string text = Utf16ToUtf8(argument);
    if (HasLineBreak(text)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    command += (command.empty() ? "" : " ") + UnitQuoted(text, true);
  }
  std::string display = lpDisplayName && *lpDisplayName ? lpDisplayName : lpServiceName;
  if (HasLineBreak(display)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }

  std::ostringstream unit;
  unit << "# " << display << "\n"
       << "[Unit]\n"
       << "Description=" << display << "\n\n"
       << "[Service]\n"
       << "Type=notify\n"
       << "ExecStart=" << command << "\n";
  if (const char* root = std::getenv("NORRIK_ROOT"); root && *root && !HasLineBreak(root))
    unit << "Environment=" << UnitQuoted(std::string("NORRIK_ROOT=") + root, false) << "\n";
  unit << "Restart=no\n\n"
       << "[Install]\n"
       << "WantedBy=" << WantsTarget() << "\n";

  auto* h = new SC_HANDLE__;
  h->folder = hSCManager->folder;
  h->unit = ServiceUnitName(lpServiceName);
  const std::string path = UnitPath(*h);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetLastError(errno == EEXIST ? ERROR_SERVICE_EXISTS : ErrorFromErrno(errno));
    delete h;
    return nullptr;
  }
  const std::string text = unit.str();
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  written = close(fd) == 0 && written;
  if (written && dwStartType == SERVICE_AUTO_START) {
    const std::string link = WantsLinkPath(*h);
    written = MakeFolders(link.substr(0, link.rfind('/'))) &&
              (symlink(path.c_str(), link.c_str()) == 0 || errno == EEXIST);
  }
  if (!written) {
    const DWORD error = ErrorFromErrno(errno);
    unlink(path.c_str());
    SetLastError(error);
    delete h;
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return h;
}

SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD /*dwDesiredAccess*/) {
  if (!hSCManager || !hSCManager->manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!lpServiceName || ServiceUnitName(lpServiceName).empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  auto* h = new SC_HANDLE__;
  h->folder = hSCManager->folder;
  h->unit = ServiceUnitName(lpServiceName);
  struct stat st {};
  if (lstat(UnitPath(*h).c_str(), &st) != 0) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    delete h;
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL DeleteService(SC_HANDLE hService) {
  if (!hService || hService->manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (unlink(WantsLinkPath(*hService).c_str()) != 0 && errno != ENOENT) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  if (unlink(UnitPath(*hService).c_str()) != 0) {
    SetLastError(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL ChangeServiceConfig2A(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo) {
  if (!hService || hService->manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpInfo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dwInfoLevel == SERVICE_CONFIG_DESCRIPTION) {
    const char* text = static_cast<SERVICE_DESCRIPTIONA*>(lpInfo)->lpDescription;
    std::string description = text ? text : "";
    if (HasLineBreak(description)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    return SetUnitComment(UnitPath(*hService), description) ? TRUE : FALSE;
  }
  if (dwInfoLevel == SERVICE_CONFIG_PRESHUTDOWN_INFO) {
    DWORD ms = static_cast<SERVICE_PRESHUTDOWN_INFO*>(lpInfo)->dwPreshutdownTimeout;
    return SetUnitKey(UnitPath(*hService), "[Service]", "TimeoutStopSec", std::to_string((ms + 999ull) / 1000))
               ? TRUE
               : FALSE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
  if (!hSCObject) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete hSCObject;
  return TRUE;
}

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* lpServiceStartTable) {
  if (!lpServiceStartTable || !lpServiceStartTable->lpServiceName || !lpServiceStartTable->lpServiceProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Registration& r = TheRegistration();
  {
    std::lock_guard<std::mutex> lock(r.lock);
    if (r.dispatching) {
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return FALSE;
    }
    r.dispatching = true;
    r.serviceName = lpServiceStartTable->lpServiceName;
    r.handler = nullptr;
    r.context = nullptr;
    r.pendingSignals.clear();
  }
  auto endDispatching = [&r] {
    std::lock_guard<std::mutex> lock(r.lock);
    r.dispatching = false;
    r.handler = nullptr;
  };
  if (pipe2(g_signalPipe, O_CLOEXEC) != 0) {
    SetLastError(ErrorFromErrno(errno));
    endDispatching();
    return FALSE;
  }
  struct sigaction old[kSignalCount];
  for (std::size_t i = 0; i < kSignalCount; ++i) detail::CatchSignalInto(kSignals[i], g_signalPipe[1], &old[i]);
  auto restore = [&] {
    for (std::size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &old[i], nullptr);
    close(g_signalPipe[0]);
    close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
  };

  LPSERVICE_MAIN_FUNCTIONA serviceMain = lpServiceStartTable->lpServiceProc;
  std::string name = lpServiceStartTable->lpServiceName;
  std::thread service;
  try {
    service = std::thread([serviceMain, name] {
      std::vector<char> nameText(name.begin(), name.end());
      nameText.push_back('\0');
      LPSTR arguments[] = {nameText.data(), nullptr};
      serviceMain(1, arguments);
      WakeDispatcher(kMainReturned);
    });
  } catch (const std::system_error&) {
    restore();
    endDispatching();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  for (;;) {
    unsigned char code = 0;
    ssize_t n = read(g_signalPipe[0], &code, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || code == kMainReturned) break;
    if (code == kHandlerRegistered)
      DeliverPending();
    else
      DeliverSignal(code);
  }
  service.join();
  restore();
  endDispatching();
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(LPCSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                    LPVOID lpContext) {
  if (!lpServiceName || !lpHandlerProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Registration& r = TheRegistration();
  std::lock_guard<std::mutex> lock(r.lock);
  if (r.fake) {
    std::lock_guard<std::mutex> fakeLock(r.fake->lock);
    r.fake->handler = lpHandlerProc;
    r.fake->context = lpContext;
    r.fake->name = lpServiceName;
    return kFakeHandle;
  }
  if (!r.dispatching) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return nullptr;
  }
  if (r.serviceName != lpServiceName) {
    SetLastError(ERROR_SERVICE_NOT_IN_EXE);
    return nullptr;
  }
  r.handler = lpHandlerProc;
  r.context = lpContext;
  WakeDispatcher(kHandlerRegistered);
  return kDispatcherHandle;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
  if (!lpServiceStatus) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Registration& r = TheRegistration();
  std::unique_lock<std::mutex> lock(r.lock);
  if (hServiceStatus == kFakeHandle && r.fake) {
    {
      std::lock_guard<std::mutex> fakeLock(r.fake->lock);
      r.fake->reports.push_back(*lpServiceStatus);
    }
    r.fake->changed.notify_all();
    return TRUE;
  }
  if (hServiceStatus != kDispatcherHandle || !r.dispatching) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::string name = r.serviceName;
  lock.unlock();
  WriteStatus(name, *lpServiceStatus);
  return TRUE;
}

}  // extern "C"
