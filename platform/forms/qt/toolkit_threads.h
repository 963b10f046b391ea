// The end of a Qt program's process.
#pragma once

namespace norrik::forms {

// Waits, at most `timeoutMs`, until the calling thread is the process's only one; whether it
// is. Qt's pooled workers (image conversion and scaling use them) are told to stop when the
// application object goes, but each still runs its thread's clean-up after that: a program that
// returns from main meanwhile ends with that clean-up undone, and under load that is often.
// Called after the application object is gone, so the process ends with nothing half-finished.
bool AwaitOtherThreadsEnded(int timeoutMs);

}  // namespace norrik::forms
