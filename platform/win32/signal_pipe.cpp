#include "platform/win32/signal_pipe.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace norrik::detail {
namespace {

constexpr int kSignals = 65;
std::atomic<int> g_fds[kSignals];
std::atomic<pid_t> g_owners[kSignals];

void OnSignal(int sig) {
  const int saved = errno;
  if (sig <= 0 || sig >= kSignals || getpid() != g_owners[sig].load()) {
    signal(sig, SIG_DFL);
    raise(sig);
  } else {
    const unsigned char b = static_cast<unsigned char>(sig);
    ssize_t ignored = write(g_fds[sig].load(), &b, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

void CatchSignalInto(int sig, int writeFd, struct sigaction* old) {
  if (sig <= 0 || sig >= kSignals) return;
  g_fds[sig] = writeFd;
  g_owners[sig] = getpid();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, old);
}

}  // namespace norrik::detail
