// The EventLog class and its in-process server entry points.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/com/atlcom.h"
#include "platform/tallyrec/tallyrec.h"
#include "platform/win32/file_replace.h"
#include "platform/win32/platform_file.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/text.h"

CComModule _Module;

namespace {

std::string ReadProgramName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  // The name becomes part of a file name: keep it to harmless characters.
  for (char& c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) c = '_';
  if (name.empty() || name[0] == '.') name = "program" + name;
  return name;
}

// The program's name, read once: a load that writes thousands of entries does not read it for
// each (a process keeps its name until it runs another program, which loads this anew).
const std::string& ProgramName() {
  static const std::string name = ReadProgramName();
  return name;
}

std::string LocalTimeText() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm local{};
  time_t seconds = tv.tv_sec;
  localtime_r(&seconds, &local);
  char text[40];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(tv.tv_usec / 1000));
  return text;
}

// Keeps an entry on one line: backslash, tab, carriage return and line feed are escaped.
std::string EscapeField(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string UnescapeField(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char n = text[++i];
      out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += text[i];
    }
  }
  return out;
}

// How long a writer waits for another one's line: a log held locked by a stuck process costs a
// line, not the program.
constexpr auto kLogLockWait = std::chrono::seconds(2);
// The most a log file grows to before it is rotated once, to ".old".
constexpr std::size_t kEventLogCap = 4u << 20;

// Opens the log at `path` and locks it for an append of `bytes`: when the log would grow past
// the cap it is first renamed to path + ".old" (replacing the older one) and a new one begun,
// so a log and its one predecessor stay within twice the cap. A writer that opened the log
// before another renamed it finds, once it holds the lock, that its file is no longer the log,
// and opens the new one. -1 when it cannot be opened or locked in time.
int OpenLockedForAppend(const std::string& path, std::size_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + kLogLockWait;
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct stat opened {};
    // A log this process wrote and finds removed (not rotated) is not made again.
    int fd = norrik::OpenLogForAppend(path, nullptr, 0600, &opened);
    if (fd < 0) return -1;
    if (!norrik::LockFileBounded(fd, LOCK_EX, deadline)) {
      ::close(fd);
      return -1;
    }
    struct stat now {}, named {};
    const bool current = ::fstat(fd, &now) == 0 && ::stat(path.c_str(), &named) == 0 && named.st_ino == now.st_ino &&
                         named.st_dev == now.st_dev;
    if (current && (now.st_size == 0 || static_cast<unsigned long long>(now.st_size) + bytes <= kEventLogCap))
      return fd;
    if (current) ::rename(path.c_str(), (path + ".old").c_str());
    ::flock(fd, LOCK_UN);
    ::close(fd);
  }
  return -1;
}

bool AppendLine(const std::string& path, const std::string& line) {
  norrik::MakePlatformFoldersFor(path);
  int fd = OpenLockedForAppend(path, line.size());
  if (fd < 0) return false;
  const bool ok = norrik::AppendWholeLines(fd, path, line);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return ok;
}

class CEventLog : public CComObjectRootEx<CComMultiThreadModel>,
                  public IEventLog,
                  public ICentralizedEventLog,
                  public ILog,
                  public IEventLogTarget {
 public:
  static constexpr bool kAggregatable = false;

  BEGIN_COM_MAP(CEventLog)
  COM_INTERFACE_ENTRY(IEventLog)
  COM_INTERFACE_ENTRY(ICentralizedEventLog)
  COM_INTERFACE_ENTRY(ILog)
  COM_INTERFACE_ENTRY(IEventLogTarget)
  END_COM_MAP()

  HRESULT WriteEntry(LONG lType, LONG lId, BSTR bstrText) override {
    try {
      const std::string& program = ProgramName();
      std::string line = LocalTimeText() + "\t" + std::to_string(::getpid()) + "\t" + program +
                         "\t" + std::to_string(lType) + "\t" + std::to_string(lId) + "\t" +
                         EscapeField(norrik::Utf16ToUtf8(
                             std::u16string_view(bstrText ? bstrText : u"", SysStringLen(bstrText)))) +
                         "\n";
      return AppendLine(TargetPath(program), line) ? S_OK : E_FAIL;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT LogInformation(LONG lId, BSTR bstrText) override {
    return WriteEntry(EVENTLOG_INFORMATION_TYPE, lId, bstrText);
  }
  HRESULT LogWarning(LONG lId, BSTR bstrText) override {
    return WriteEntry(EVENTLOG_WARNING_TYPE, lId, bstrText);
  }
  HRESULT LogError(LONG lId, BSTR bstrText) override {
    return WriteEntry(EVENTLOG_ERROR_TYPE, lId, bstrText);
  }
  HRESULT get_LogFile(BSTR* pbstrPath) override {
    if (!pbstrPath) return E_POINTER;
    *pbstrPath = nullptr;
    try {
      std::u16string path = norrik::Utf8ToUtf16(TargetPath(ProgramName()));
      *pbstrPath = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
      return *pbstrPath ? S_OK : E_OUTOFMEMORY;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  HRESULT put_UseCentralizedLog(BOOL bUse) override {
    m_bCentral = bUse != FALSE;
    return S_OK;
  }
  HRESULT get_UseCentralizedLog(BOOL* pbUse) override {
    if (!pbUse) return E_POINTER;
    *pbUse = m_bCentral.load() ? TRUE : FALSE;
    return S_OK;
  }

 private:
  std::string TargetPath(const std::string& program) const {
    return m_bCentral.load() ? norrik::CentralEventLogPath() : norrik::ProgramEventLogPath(program);
  }

  std::atomic<bool> m_bCentral{false};
};


}  // namespace

namespace norrik {

std::string CentralEventLogPath() { return PlatformFolder("eventlog") + "/central.log"; }

std::string ProgramEventLogPath(const std::string& program) {
  return PlatformFolder("eventlog") + "/" + program + ".log";
}

std::vector<EventLogEntry> ReadEventLogEntries(const std::string& path) {
  std::vector<EventLogEntry> entries;
  std::string content;
  if (!ReadPlatformFile(path, PlatformFileKind::kLog, content)) return entries;
  std::istringstream in(std::move(content));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (int i = 0; i < 5; ++i) {
      std::size_t tab = line.find('\t', start);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    if (fields.size() != 5) continue;
    EventLogEntry e;
    try {
      e.time = fields[0];
      e.process = std::stoi(fields[1]);
      e.program = fields[2];
      e.type = static_cast<LONG>(std::stol(fields[3]));
      e.id = static_cast<LONG>(std::stol(fields[4]));
    } catch (...) {
      continue;
    }
    e.text = Utf8ToUtf16(UnescapeField(line.substr(start)));
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace norrik

extern "C" {

NORRIK_API HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != TallyrecLib::CLSID_EventLog) return CLASS_E_CLASSNOTAVAILABLE;
  return CreateClassFactory<CEventLog>(riid, ppv);
}

NORRIK_API HRESULT DllCanUnloadNow() { return _Module.GetLockCount() == 0 ? S_OK : S_FALSE; }

}  // extern "C"
