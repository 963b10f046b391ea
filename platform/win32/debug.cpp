#include "platform/win32/debug.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/win32/platform_file.h"
#include "platform/win32/text.h"

namespace norrik {

namespace {

struct CaptureState {
  std::mutex lock;
  bool active = false;
  std::vector<std::string> texts;
};

CaptureState& Capture() {
  static CaptureState* state = new CaptureState;
  return *state;
}

void WriteAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void Emit(std::string text) {
  {
    CaptureState& c = Capture();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.active) {
      c.texts.push_back(std::move(text));
      return;
    }
  }
  std::string line = "[" + std::to_string(getpid()) + "] " + text;
  if (line.empty() || line.back() != '\n') line += '\n';
  const char* logName = std::getenv("NORRIK_DEBUG_LOG");
  if (logName && *logName) {
    int fd = OpenPlatformFile(logName, O_WRONLY | O_APPEND | O_CREAT);
    if (fd >= 0) {
      WriteAll(fd, line);
      close(fd);
      return;
    }
  }
  WriteAll(STDERR_FILENO, line);
}

}  // namespace

DebugOutputCapture::DebugOutputCapture() {
  CaptureState& c = Capture();
  std::lock_guard<std::mutex> guard(c.lock);
  c.active = true;
  c.texts.clear();
}

DebugOutputCapture::~DebugOutputCapture() {
  CaptureState& c = Capture();
  std::lock_guard<std::mutex> guard(c.lock);
  c.active = false;
  c.texts.clear();
}

std::vector<std::string> DebugOutputCapture::Texts() const {
  CaptureState& c = Capture();
  std::lock_guard<std::mutex> guard(c.lock);
  return c.texts;
}

}  // namespace norrik

extern "C" {

void OutputDebugStringA(LPCSTR lpOutputString) {
  if (!lpOutputString) return;
  norrik::Emit(norrik::Utf16ToUtf8(norrik::AnsiToUtf16(lpOutputString)));
}

void OutputDebugStringW(LPCWSTR lpOutputString) {
  if (!lpOutputString) return;
  norrik::Emit(norrik::Utf16ToUtf8(lpOutputString));
}

}  // extern "C"
