// The orderly end of a local server on SIGTERM and SIGINT. The handler only writes the signal's
// number to a pipe; a thread of its own turns it into WM_QUIT for the thread the program named,
// or, when there is none, withdraws the classes and removes the sockets before the signal ends
// the process as it would have.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/com/combase.h"
#include "platform/com/remote.h"
#include "platform/win32/message_queue.h"
#include "platform/win32/threads.h"

namespace norrik::remote {
namespace {

int g_pipe[2] = {-1, -1};
pid_t g_owner = 0;
std::atomic<DWORD> g_quitThread{0};

void OnSignal(int sig) {
  const int saved = errno;
  if (getpid() != g_owner) {
    // A child forked without exec still has the handler: the watch is its parent's.
    signal(sig, SIG_DFL);
    raise(sig);
  } else {
    const unsigned char b = static_cast<unsigned char>(sig);
    ssize_t ignored = write(g_pipe[1], &b, 1);
    (void)ignored;
  }
  errno = saved;
}

[[noreturn]] void EndBySignal(int sig) {
  RemovePublishedSockets();
  signal(sig, SIG_DFL);
  raise(sig);
  _exit(128 + sig);
}

void Watch() {
  bool quitPosted = false;
  for (;;) {
    unsigned char sig = 0;
    ssize_t n = read(g_pipe[0], &sig, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    // The first signal asks the program to end its own way; a second one, or a program that
    // cannot be asked, ends it here.
    const DWORD thread = g_quitThread.load();
    if (!quitPosted && thread != 0 && PostThreadMessageW(thread, WM_QUIT, 0, 0)) {
      quitPosted = true;
      continue;
    }
    EndBySignal(sig);
  }
}

}  // namespace

void WatchTerminationSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe2(g_pipe, O_CLOEXEC) != 0) return;
    g_owner = getpid();
    try {
      std::thread(Watch).detach();
    } catch (const std::system_error&) {
      close(g_pipe[0]);
      close(g_pipe[1]);
      return;
    }
    for (int sig : {SIGTERM, SIGINT}) {
      struct sigaction old {};
      // A disposition the program chose itself (ignored, or its own handler) is kept.
      if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL)
        continue;
      struct sigaction sa {};
      sa.sa_handler = OnSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      sigaction(sig, &sa, nullptr);
    }
  });
}

}  // namespace norrik::remote

namespace norrik {

void QuitOnTerminationSignals() { remote::g_quitThread = GetCurrentThreadId(); }

}  // namespace norrik
