// Console control events: a signal handler writes the signal's number to a pipe, and a thread
// of its own runs the program's handlers, so that they may take locks and wait.
#include "platform/win32/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/signal_pipe.h"

namespace {

std::mutex g_lock;
std::vector<PHANDLER_ROUTINE> g_handlers;
bool g_ignoreCtrlC = false;
int g_pipe[2] = {-1, -1};

void Watch() {
  for (;;) {
    unsigned char sig = 0;
    ssize_t n = read(g_pipe[0], &sig, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    const DWORD event = sig == SIGINT ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
    std::vector<PHANDLER_ROUTINE> handlers;
    {
      std::lock_guard<std::mutex> lock(g_lock);
      if (event == CTRL_C_EVENT && g_ignoreCtrlC) continue;
      handlers = g_handlers;
    }
    bool handled = false;
    for (auto it = handlers.rbegin(); it != handlers.rend() && !handled; ++it) handled = (*it)(event) != FALSE;
    if (!handled) {
      signal(sig, SIG_DFL);
      raise(sig);
      _exit(128 + sig);
    }
  }
}

// Installs the signal handlers and the watch thread once.
bool StartWatch() {
  static bool started = false;
  if (started) return true;
  if (pipe2(g_pipe, O_CLOEXEC) != 0) return false;
  try {
    std::thread(Watch).detach();
  } catch (const std::system_error&) {
    close(g_pipe[0]);
    close(g_pipe[1]);
    return false;
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) norrik::detail::CatchSignalInto(sig, g_pipe[1]);
  started = true;
  return true;
}

}  // namespace

extern "C" BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL bAdd) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!HandlerRoutine) {
    g_ignoreCtrlC = bAdd != FALSE;
    return StartWatch() ? TRUE : FALSE;
  }
  if (!bAdd) {
    auto it = std::find(g_handlers.rbegin(), g_handlers.rend(), HandlerRoutine);
    if (it == g_handlers.rend()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    g_handlers.erase(std::next(it).base());
    return TRUE;
  }
  if (!StartWatch()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  g_handlers.push_back(HandlerRoutine);
  return TRUE;
}
