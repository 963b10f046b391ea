#include "platform/loomtrace/loomtrace.h"

#include <cstdlib>

#include "platform/win32/endpoint.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/process.h"

namespace norrik {

DWORD LoomtraceQuietPeriodMs() {
  const char* text = std::getenv("NORRIK_LOOMTRACE_QUIET_MS");
  if (!text || !*text) return kLoomtraceDefaultQuietMs;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || text[0] == '-' || value > 0x7FFFFFFFul) return kLoomtraceDefaultQuietMs;
  return static_cast<DWORD>(value);
}

std::string LoomtraceLogPath() { return PlatformFolder("run") + "/loomtrace.log"; }

std::string LoomtraceProgramPath() { return PlatformProgramPath("loomtrace"); }

DWORD SendToLoomtrace(DWORD dwCode, const void* pData, std::size_t cbData, DWORD timeoutMs) {
  if (cbData > kLoomtraceMaxData) return ERROR_INVALID_PARAMETER;
  LONG answer = 0;
  DWORD error = SendToEndpoint(kLoomtraceEndpoint, dwCode, pData, cbData, timeoutMs, &answer);
  if (error == ERROR_SUCCESS && answer != kLoomtracePrinted) return ERROR_INVALID_DATA;
  return error;
}

bool LoomtraceViewerPresent() { return EndpointExists(kLoomtraceEndpoint); }

bool StartLoomtrace(const std::string& absolutePath) {
  if (absolutePath.empty() || absolutePath[0] != '/') return false;
  // A viewer could never take an endpoint whose lock file is no regular file: tracing is off
  // rather than a caller waiting for a viewer that ends at once.
  if (!EndpointCanBeServed(kLoomtraceEndpoint)) return false;
  MakePlatformFoldersFor(LoomtraceLogPath());
  return StartDetachedProgram(absolutePath, {"--quiet-ms", std::to_string(LoomtraceQuietPeriodMs())},
                              LoomtraceLogPath()) != FALSE;
}

}  // namespace norrik
