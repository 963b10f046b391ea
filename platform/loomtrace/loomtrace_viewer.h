// The viewer's side: serves the platform root's "Loomtrace" endpoint and prints each line it
// receives with its time.

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <chrono>
#include <string>

#include "platform/win32/endpoint.h"
#include "platform/win32/wintypes.h"

namespace norrik {

class NORRIK_API LoomtraceViewer {
 public:
  LoomtraceViewer() = default;
  ~LoomtraceViewer() = default;
  LoomtraceViewer(const LoomtraceViewer&) = delete;
  LoomtraceViewer& operator=(const LoomtraceViewer&) = delete;

  enum class OpenResult { kOpened, kAnotherViewerRuns, kFailed };
  // Takes the endpoint of the current platform root. Of several viewers that try at once exactly
  // one gets kOpened; the others get kAnotherViewerRuns. An endpoint left by a viewer that died
  // is taken over. On kFailed, OpenError() says why.
  OpenResult Open();
  DWORD OpenError() const { return m_openError; }

  // Serves until `stop` becomes true, or, with `quietPeriod`, until no session has been open and
  // no message has come for that long. Prints each message to `out` as one line, flushed before
  // the sender gets its answer: "HH:MM:SS.mmm text" for a text line, and
  // "HH:MM:SS.mmm --- session opened by process PID ---" (or "closed") for a session's open and
  // close. A session whose process has ended without closing it counts as closed. Malformed
  // messages are refused and print nothing. Also ends when the endpoint's files were removed
  // (the platform root is gone). Returns 0, or 1 when the endpoint was not open. The endpoint
  // is given up before Run returns.
  int Run(std::FILE* out, const std::atomic<bool>& stop,
          std::optional<std::chrono::milliseconds> quietPeriod = std::nullopt);

  // Makes Run treat `out` as the log file at `path`: once it holds `capBytes` or more, it is
  // renamed to path + ".old" (replacing the older one) and printing goes on in a new file, so
  // the log and its predecessor stay within about twice the cap.
  void RotateLogAt(std::string path, std::size_t capBytes) {
    m_logPath = std::move(path);
    m_logCap = capBytes;
  }

 private:
  void RotateIfFull(std::FILE* out);

  std::string m_logPath;
  std::size_t m_logCap = 0;
  std::unique_ptr<Endpoint> m_endpoint;
  DWORD m_openError = ERROR_SUCCESS;
};

}  // namespace norrik
