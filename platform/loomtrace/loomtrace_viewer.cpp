#include "platform/loomtrace/loomtrace_viewer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include "platform/loomtrace/loomtrace.h"
#include "platform/win32/platform_file.h"

namespace norrik {

namespace {

using Clock = std::chrono::steady_clock;

// How often the serving loop looks at its stop flag, its sessions and its quiet period.
constexpr DWORD kServeSliceMs = 200;

// Prints each line of `text` (lines end at line feeds) after the time, then flushes once.
void PrintLines(std::FILE* out, const char* text, std::size_t len) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm local{};
  time_t seconds = tv.tv_sec;
  localtime_r(&seconds, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(tv.tv_usec / 1000));
  const char* end = text + len;
  for (const char* line = text;;) {
    const char* brk = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    const char* stop = brk ? brk : end;
    std::fputs(stamp, out);
    std::fwrite(line, 1, static_cast<std::size_t>(stop - line), out);
    std::fputc('\n', out);
    if (!brk) break;
    line = brk + 1;
  }
  std::fflush(out);
}

bool ProcessRuns(DWORD pid) { return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

// Open sessions by process, and the messages that open and close them.
class Sessions {
 public:
  // Prints the message; false when it is malformed (then nothing is printed).
  bool Handle(std::FILE* out, const EndpointMessage& m) {
    switch (m.code) {
      case kLoomtraceText: {
        // The line ends at its first zero byte, which must lie inside the data.
        const void* nul = m.data.empty() ? nullptr : std::memchr(m.data.data(), 0, m.data.size());
        if (!nul) return false;
        const char* text = reinterpret_cast<const char*>(m.data.data());
        PrintLines(out, text, static_cast<std::size_t>(static_cast<const char*>(nul) - text));
        return true;
      }
      case kLoomtraceOpen:
      case kLoomtraceClose: {
        if (!m.data.empty()) return false;
        if (m.code == kLoomtraceOpen) {
          ++m_open[m.senderProcessId];
        } else if (auto it = m_open.find(m.senderProcessId); it != m_open.end() && --it->second == 0) {
          m_open.erase(it);
        }
        char marker[96];
        int n = std::snprintf(marker, sizeof(marker), "--- session %s by process %lu ---",
                              m.code == kLoomtraceOpen ? "opened" : "closed",
                              static_cast<unsigned long>(m.senderProcessId));
        PrintLines(out, marker, static_cast<std::size_t>(n));
        return true;
      }
      default:
        return false;
    }
  }
  // Forgets the sessions of processes that have ended without closing them.
  void ForgetEnded() {
    for (auto it = m_open.begin(); it != m_open.end();)
      it = ProcessRuns(it->first) ? std::next(it) : m_open.erase(it);
  }
  bool AnyOpen() const { return !m_open.empty(); }

 private:
  std::map<DWORD, int> m_open;
};

}  // namespace

void LoomtraceViewer::RotateIfFull(std::FILE* out) {
  if (m_logPath.empty()) return;
  struct stat status {};
  if (::fstat(fileno(out), &status) != 0 || static_cast<std::size_t>(status.st_size) < m_logCap) return;
  std::fflush(out);
  ::rename(m_logPath.c_str(), (m_logPath + ".old").c_str());
  const int fd = OpenPlatformFile(m_logPath, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return;  // printing goes on in the old file, which is not renamed twice
  ::dup2(fd, fileno(out));
  ::close(fd);
}

LoomtraceViewer::OpenResult LoomtraceViewer::Open() {
  m_openError = ERROR_SUCCESS;
  m_endpoint = Endpoint::Create(kLoomtraceEndpoint, &m_openError);
  if (m_endpoint) return OpenResult::kOpened;
  return m_openError == ERROR_ALREADY_EXISTS ? OpenResult::kAnotherViewerRuns : OpenResult::kFailed;
}

int LoomtraceViewer::Run(std::FILE* out, const std::atomic<bool>& stop,
                         std::optional<std::chrono::milliseconds> quietPeriod) {
  if (!m_endpoint) return 1;
  Sessions sessions;
  Clock::time_point lastActivity = Clock::now();
  while (!stop) {
    bool handled = m_endpoint->ReceiveOne(
        [&](const EndpointMessage& m) { return sessions.Handle(out, m) ? kLoomtracePrinted : LONG{0}; },
        kServeSliceMs);
    sessions.ForgetEnded();
    Clock::time_point now = Clock::now();
    if (handled) RotateIfFull(out);
    if (handled || sessions.AnyOpen()) lastActivity = now;
    if (quietPeriod && now - lastActivity >= *quietPeriod) break;
    if (!m_endpoint->StillReachable()) break;
  }
  m_endpoint.reset();
  return 0;
}

}  // namespace norrik
