// Bringing SIGTERM and SIGINT to a Qt program's event loop, where the program may do anything,
// instead of into a signal handler, where it may do almost nothing.
#pragma once

#include <signal.h>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace norrik::forms {

// While it lives, SIGTERM and SIGINT no longer end the process: each one that arrives makes the
// event loop of the thread that made the notifier call `onSignal` (signals that arrive close
// together may be told once). The handler itself only writes a byte to a pipe. `onSignal` runs
// under RunGuarded: what it throws goes to the untrapped-error hook and the loop goes on.
//
// Make it after the QCoreApplication, on the thread that runs the event loop. One may live in a
// process at a time: while another lives, or when its pipe cannot be made, it watches nothing
// (Watching() is false) and the signals keep their handling. Its end puts back the handling the
// two signals had before it.
class TerminationSignalNotifier {
 public:
  explicit TerminationSignalNotifier(std::function<void()> onSignal);
  ~TerminationSignalNotifier();
  TerminationSignalNotifier(const TerminationSignalNotifier&) = delete;
  TerminationSignalNotifier& operator=(const TerminationSignalNotifier&) = delete;

  bool Watching() const { return m_notifier != nullptr; }

 private:
  void OnReadable();

  std::function<void()> m_onSignal;
  int m_pipe[2] = {-1, -1};
  struct sigaction m_previousTerm {};
  struct sigaction m_previousInt {};
  std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace norrik::forms
