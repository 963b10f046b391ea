// Where the tests find their helper program, and bounded waits: for a file it creates, for a
// condition.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/win32/process.h"

namespace norrik::testing {

inline std::string HelperPath() { return PlatformProgramPath("norrik-win32-helper"); }

inline bool WaitForFile(const std::string& path, int timeoutMs = 10000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  struct stat st;
  while (stat(path.c_str(), &st) != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Waits, looking every 5 ms, until `done` holds, at most `timeoutMs`; whether it held.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace norrik::testing
