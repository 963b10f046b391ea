#include "platform/forms/qt/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

#include "platform/forms/untrapped_error.h"

namespace norrik::forms {

namespace {

// The write end of the living notifier's pipe, -1 when none lives; read by the handler, which
// may run on any thread.
std::atomic<int> g_writeEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free fd");
// The value that holds the place while the notifier that took it makes its pipe.
constexpr int kClaimed = -2;

void OnTerminationSignal(int) {
  const int saved = errno;
  const int fd = g_writeEnd.load();
  const char byte = 1;
  // A full pipe already has the event loop's attention: a byte lost then changes nothing.
  if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
  }
  errno = saved;
}

}  // namespace

TerminationSignalNotifier::TerminationSignalNotifier(std::function<void()> onSignal)
    : m_onSignal(std::move(onSignal)) {
  // The place is taken before the pipe is made, so that a notifier that finds another living
  // never makes a pipe only to close it; the handler writes to no negative fd.
  int expected = -1;
  if (!g_writeEnd.compare_exchange_strong(expected, kClaimed)) return;
  if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    m_pipe[0] = m_pipe[1] = -1;
    g_writeEnd.store(-1);
    return;
  }
  g_writeEnd.store(m_pipe[1]);
  m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { OnReadable(); });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  // Other threads' blocking calls go on through a signal rather than failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, &m_previousTerm);
  sigaction(SIGINT, &action, &m_previousInt);
}

TerminationSignalNotifier::~TerminationSignalNotifier() {
  if (!m_notifier) return;
  sigaction(SIGTERM, &m_previousTerm, nullptr);
  sigaction(SIGINT, &m_previousInt, nullptr);
  g_writeEnd.store(-1);
  m_notifier.reset();
  ::close(m_pipe[0]);
  ::close(m_pipe[1]);
}

void TerminationSignalNotifier::OnReadable() {
  // Drained first, so that a signal arriving while the callback runs is told again.
  char drain[16];
  while (::read(m_pipe[0], drain, sizeof drain) > 0) {
  }
  // Straight from the notifier's slot: nothing the callback throws may cross the event loop.
  if (m_onSignal) RunGuarded(m_onSignal);
}

}  // namespace norrik::forms
