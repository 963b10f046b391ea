#include "modelserver/frame/exception_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/loomtrace/loomtrace.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/systime.h"
#include "platform/win32/threads.h"

namespace LumetraError {

namespace {

// Held around the open, every text and the close. Constant-initialised: it exists for every
// static object's life, whatever the order of their construction.
constinit std::mutex g_traceLock;

DWORD CurrentThreadId() { return GetCurrentThreadId(); }

// After a line the viewer did not take, nothing more is sent for this long: a viewer that has
// stopped answering would otherwise cost every later line its full bound under the trace lock.
constexpr std::chrono::seconds kSilenceAfterFailure{10};
// Under g_traceLock: until when, and for the viewer of which platform root.
std::chrono::steady_clock::time_point g_silentUntil{};
std::string g_strSilentRoot;

void Silence() {
  g_silentUntil = std::chrono::steady_clock::now() + kSilenceAfterFailure;
  g_strSilentRoot = norrik::PlatformRoot();
}

// Under g_traceLock: whether a message may be sent now.
bool MayDeliver() {
  return std::chrono::steady_clock::now() >= g_silentUntil || norrik::PlatformRoot() != g_strSilentRoot;
}

// A viewer that answers, but slowly, would cost every line its answer (a load that writes
// thousands of lines, thousands of times that). An answer this slow counts against a budget of
// the process for the viewer of its platform root; once the budget is spent the trace is
// silenced as for a viewer that does not answer, and each slow answer after a silence silences
// it again at once.
constexpr auto kSlowAnswer = std::chrono::milliseconds(100);
constexpr auto kSlowAnswersBudget = std::chrono::seconds(1);
// Under g_traceLock: the time slow answers have taken so far, and for which platform root.
std::chrono::steady_clock::duration g_slowAnswers{};
std::string g_strSlowRoot;

// Under g_traceLock: sends one message; a viewer that runs but did not take it, or that has
// answered slowly for too long, silences the trace for a while. True when it was delivered.
bool Deliver(DWORD dwCode, const void* pData, std::size_t cbData) {
  const auto start = std::chrono::steady_clock::now();
  DWORD dwResult = norrik::SendToLoomtrace(dwCode, pData, cbData);
  const auto took = std::chrono::steady_clock::now() - start;
  if (dwResult != ERROR_SUCCESS && dwResult != ERROR_FILE_NOT_FOUND) {
    Silence();
  } else if (took >= kSlowAnswer) {
    const std::string root = norrik::PlatformRoot();
    if (root != g_strSlowRoot) {
      g_strSlowRoot = root;
      g_slowAnswers = {};
    }
    g_slowAnswers += took;
    if (g_slowAnswers >= kSlowAnswersBudget) Silence();
  }
  return dwResult == ERROR_SUCCESS;
}

// Sends the lines of `pszText` (a final line feed ends the last line, it does not begin one),
// as many together as one message holds: a block of lines costs one round trip, not one each.
void SendLines(const char* pszText) {
  std::string batch;
  bool pending = false;  // batch holds at least one line (which may be empty)
  auto flush = [&] {
    bool delivered = !pending || Deliver(norrik::kLoomtraceText, batch.c_str(), batch.size() + 1);
    batch.clear();
    pending = false;
    return delivered;
  };
  const char* pStart = pszText;
  for (;;) {
    const char* pBreak = std::strchr(pStart, '\n');
    std::size_t nLen = pBreak ? static_cast<std::size_t>(pBreak - pStart) : std::strlen(pStart);
    if (!pBreak && nLen == 0) break;
    // A line too long for one message is cut; the frame never sends more than 1023 anyway.
    if (nLen >= norrik::kLoomtraceMaxData) nLen = norrik::kLoomtraceMaxData - 1;
    if (pending && batch.size() + 1 + nLen >= norrik::kLoomtraceMaxData && !flush()) return;
    if (pending) batch += '\n';
    batch.append(pStart, nLen);
    pending = true;
    if (!pBreak) break;
    pStart = pBreak + 1;
  }
  flush();
}

// Formats by the printf rules as TracePrintf does, cut to 1023 characters; false on a format
// error. `cut` says whether the text was cut.
bool FormatTrace(std::string& out, bool& cut, const char* pszFormat, va_list args) __attribute__((format(printf, 3, 0)));
bool FormatTrace(std::string& out, bool& cut, const char* pszFormat, va_list args) {
  char szBuffer[1024];
  int n = std::vsnprintf(szBuffer, sizeof(szBuffer), pszFormat, args);
  if (n < 0) return false;
  out = szBuffer;
  cut = static_cast<std::size_t>(n) >= sizeof(szBuffer);
  return true;
}

// Appends the printf-style text to `out` as TracePrintf sends it: a text so cut still ends its
// line.
void AppendTracef(std::string& out, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
void AppendTracef(std::string& out, const char* pszFormat, ...) {
  std::string text;
  bool cut = false;
  va_list args;
  va_start(args, pszFormat);
  const bool formatted = FormatTrace(text, cut, pszFormat, args);
  va_end(args);
  if (!formatted) return;
  out += text;
  if (cut) out += '\n';
}

}  // namespace

// ---- records ----------------------------------------------------------------------------

ExceptionLogRecord::ExceptionLogRecord(const std::string& strComment, const std::string& strText1,
                                       const std::string& strText2, const std::string& strFile,
                                       int nLine, DWORD dwErrorCode)
    : m_strComment(strComment),
      m_strText1(strText1),
      m_strText2(strText2),
      m_strFile(strFile),
      m_nLine(nLine),
      m_strComputer(GetTheComputerName()),
      m_dwProcess(GetCurrentProcessId()),
      m_dwThread(CurrentThreadId()),
      m_dwErrorCode(dwErrorCode) {}

void ExceptionLogRecord::DumpBlock(const char* pszHeading, const std::string& strMessage,
                                   bool bClassCode, DWORD dwClassCode) const {
  // The block goes to the viewer as one message.
  std::string block;
  AppendTracef(block, "\n===================================================\n");
  AppendTracef(block, "%s", pszHeading);
  AppendTracef(block, "===================================================\n");
  AppendTracef(block, "\tError Code = 0x%X\n", m_dwErrorCode);
  if (bClassCode) AppendTracef(block, "\tExceptionClassCode = 0x%X\n", dwClassCode);
  AppendTracef(block, "\tError Message = '%s'\n", strMessage.c_str());
  AppendTracef(block, "\tDevelopper's comment = '%s'\n", m_strComment.c_str());
  AppendTracef(block, "\tFile = '%s', Line = '%d'\n", m_strFile.c_str(), m_nLine);
  AppendTracef(block, "\tComputer = '%s', Process = '0x%X', Thread = '0x%X'\n", m_strComputer.c_str(),
               m_dwProcess, m_dwThread);
  AppendTracef(block, "===================================================\n\n");
  SendTraceText(block.c_str());
}

namespace {
std::string TextOf(const char* psz) { return psz ? std::string(psz) : std::string(); }
}  // namespace

BaseExceptionLogRecord::BaseExceptionLogRecord(const CBaseException& e, const char* pszComment,
                                               const char* pszFile, int nLine, DWORD dwErrorCode)
    : ExceptionLogRecord(TextOf(pszComment), std::string(), std::string(), TextOf(pszFile), nLine,
                         dwErrorCode),
      m_exception(e) {}

void BaseExceptionLogRecord::DumpBaseException() const {
  DumpBlock(" EXCEPTION LOG (CBaseException-derived):\n", m_exception.GetErrorMessage(), false, 0);
}

DbcExceptionLogRecord::DbcExceptionLogRecord(const CDBCException& e, const char* pszComment,
                                             const char* pszFile, int nLine, DWORD dwErrorCode)
    : ExceptionLogRecord(TextOf(pszComment), std::string(), std::string(), TextOf(pszFile), nLine,
                         dwErrorCode),
      m_exception(e) {}

void DbcExceptionLogRecord::DumpDbcException() const {
  DumpBlock(" EXCEPTION LOG (CDBCException-derived):\n", m_exception.GetErrorMessage(), false, 0);
}

ForeignExceptionLogRecord::ForeignExceptionLogRecord(const CForeignException& e,
                                                     const char* pszComment, const char* pszFile,
                                                     int nLine, DWORD dwErrorCode)
    : ExceptionLogRecord(TextOf(pszComment), std::string(), std::string(), TextOf(pszFile), nLine,
                         dwErrorCode),
      m_exception(e) {}

void ForeignExceptionLogRecord::DumpForeignException() const {
  DumpBlock(" EXCEPTION LOG (Foreign to framework):\n", m_exception.GetErrorMessage(),
            true, m_exception.GetExceptionClassCode());
}

void LogException(const std::exception& e, const char* pszComment, const char* pszFile, int nLine,
                  DWORD dwErrorCode) {
  if (IsBaseFamilyException(&e)) {
    BaseExceptionLogRecord record(static_cast<const CBaseException&>(e), pszComment, pszFile, nLine,
                                  dwErrorCode);
    record.Dump();
  } else if (IsDbcFamilyException(&e)) {
    DbcExceptionLogRecord record(static_cast<const CDBCException&>(e), pszComment, pszFile, nLine,
                                 dwErrorCode);
    record.Dump();
  } else {
    CForeignException wrapper(e);
    ForeignExceptionLogRecord record(wrapper, pszComment, pszFile, nLine,
                                     wrapper.GetExceptionClassCode());
    record.Dump();
  }
}

// ---- trace texts ------------------------------------------------------------------------

std::string GetTheComputerName() {
  char szName[16] = {0};  // the system's limit of 15 characters and the terminating zero
  DWORD nSize = sizeof(szName);
  if (!GetComputerNameA(szName, &nSize)) return std::string();
  std::string strName;
  try {
    strName = szName;
  } catch (...) {
    TracePrintf("\r\nInternal exception occurred from LumetraError::GetTheComputerName().");
  }
  return strName;
}

void TracePrintf(const char* pszFormat, ...) {
  std::string text;
  bool cut = false;
  va_list args;
  va_start(args, pszFormat);
  const bool formatted = FormatTrace(text, cut, pszFormat, args);
  va_end(args);
  if (formatted) SendTraceText(text.c_str());
}

namespace {

// The texts a thread gathers while a TraceBatch lives on it: each ends its last line.
struct GatheredTrace {
  int depth = 0;
  std::string text;
  std::chrono::steady_clock::time_point first{};
};
thread_local GatheredTrace t_gathered;

constexpr std::size_t kBatchBytes = 60u << 10;
constexpr auto kBatchAge = std::chrono::milliseconds(100);

void SendNow(const char* pszText) {
  std::lock_guard<std::mutex> guard(g_traceLock);
  if (MayDeliver()) SendLines(pszText);
}

void SendGathered() noexcept {
  if (t_gathered.text.empty()) return;
  try {
    SendNow(t_gathered.text.c_str());
  } catch (...) {
  }
  t_gathered.text.clear();
}

}  // namespace

TraceBatch::TraceBatch() noexcept { ++t_gathered.depth; }

TraceBatch::~TraceBatch() {
  if (--t_gathered.depth == 0) SendGathered();
}

void SendTraceText(const char* pszText) {
  if (!pszText || !*pszText) return;
  if (t_gathered.depth == 0) {
    SendNow(pszText);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (t_gathered.text.empty()) t_gathered.first = now;
  t_gathered.text += pszText;
  // Each text's last line stays a line of its own.
  if (t_gathered.text.back() != '\n') t_gathered.text += '\n';
  if (t_gathered.text.size() >= kBatchBytes || now - t_gathered.first >= kBatchAge) SendGathered();
}

bool OpenTraceSession(const std::string& strViewerPath, int nWaitMs) {
  using Clock = std::chrono::steady_clock;
  std::lock_guard<std::mutex> guard(g_traceLock);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nWaitMs);
  Clock::time_point nextStart = Clock::now();
  for (;;) {
    // A viewer that serves the root already is used; one is started only when none does. A
    // viewer that is just ending its quiet period may vanish between the two: start again then.
    DWORD dwResult = norrik::SendToLoomtrace(norrik::kLoomtraceOpen, nullptr, 0);
    if (dwResult == ERROR_SUCCESS) return true;
    if (dwResult != ERROR_FILE_NOT_FOUND && dwResult != ERROR_BROKEN_PIPE) {
      Silence();  // it runs and does not answer
      return false;
    }
    if (Clock::now() >= nextStart && !norrik::LoomtraceViewerPresent()) {
      if (!norrik::StartLoomtrace(strViewerPath)) return false;
      nextStart = Clock::now() + std::chrono::milliseconds(500);
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void CloseTraceSession() {
  std::lock_guard<std::mutex> guard(g_traceLock);
  if (MayDeliver()) Deliver(norrik::kLoomtraceClose, nullptr, 0);
}

std::string ConfiguredViewerPath() { return norrik::LoomtraceProgramPath(); }

}  // namespace LumetraError
