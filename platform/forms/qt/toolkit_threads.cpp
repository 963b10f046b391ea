#include "platform/forms/qt/toolkit_threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace norrik::forms {

namespace {

// The names the toolkit gives the threads it ends with its application object.
bool EndsWithTheApplication(const std::string& name) { return name == "Thread (pooled)" || name == "QXcbEventQueue"; }

// The names of the toolkit's threads that end only with the clean-up at exit.
bool EndsAtExit(const std::string& name) { return name == "QDBusConnection"; }

// How many threads of the process have a name `kind` takes (by the names in /proc/self/task);
// -1 when that cannot be told.
int ThreadsOfKind(bool (*kind)(const std::string&)) {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  int count = 0;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    // Plain reads: this also runs at exit, after the library's streams have gone.
    const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
    const int comm = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (comm < 0) continue;  // a thread that ended since the folder was read: not counted
    char name[64];
    const ssize_t n = read(comm, name, sizeof name);
    close(comm);
    if (n > 0 && kind(std::string(name, static_cast<std::size_t>(name[n - 1] == '\n' ? n - 1 : n)))) ++count;
  }
  closedir(tasks);
  return count;
}

bool AwaitThreadsOfKindEnded(bool (*kind)(const std::string&), int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int count = ThreadsOfKind(kind);
    if (count == 0) return true;
    if (count < 0 || std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int g_exitTimeoutMs = 0;

}  // namespace

bool AwaitToolkitWorkersEnded(int timeoutMs) { return AwaitThreadsOfKindEnded(EndsWithTheApplication, timeoutMs); }

// Handlers run in the reverse order of their registration: registered before the toolkit makes
// its D-Bus connection (and with it the clean-up that stops the thread), this one runs after it.
void AwaitToolkitThreadsAtExit(int timeoutMs) {
  static bool registered = false;
  g_exitTimeoutMs = timeoutMs;
  if (registered) return;
  registered = true;
  std::atexit([] { AwaitThreadsOfKindEnded(EndsAtExit, g_exitTimeoutMs); });
}

}  // namespace norrik::forms
