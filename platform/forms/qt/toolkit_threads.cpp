#include "platform/forms/qt/toolkit_threads.h"

#include <dirent.h>

#include <chrono>
#include <thread>

namespace norrik::forms {

namespace {

// The number of threads the process has (its entries in /proc/self/task); -1 when unknown.
int ThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  int count = 0;
  while (dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

}  // namespace

bool AwaitOtherThreadsEnded(int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int count = ThreadCount();
    if (count == 1) return true;
    if (count < 0 || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace norrik::forms
