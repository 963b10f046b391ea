// Inside the layer only: signals turned into bytes on a pipe, so that a thread of the layer's own
// can act on them with locks and waits that a signal handler may not use.
#pragma once

#include <signal.h>

namespace norrik::detail {

// Catches `sig` with a handler that only writes the signal's number (one byte) to `writeFd`,
// keeping errno; the disposition it replaces goes to *old when given. In a child forked without
// exec the handler gives the signal its default action again and raises it.
void CatchSignalInto(int sig, int writeFd, struct sigaction* old = nullptr);

}  // namespace norrik::detail
