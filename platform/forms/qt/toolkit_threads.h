// The end of a Qt program's process.
#pragma once

namespace norrik::forms {

// Waits, at most `timeoutMs`, until no thread the toolkit ends with its application object is
// left (Qt's pooled workers, which image conversion and scaling use, and the X11 event reader);
// whether none is. Those are told to stop when the application object goes, but each still runs
// its thread's clean-up after that: a program that returns from main meanwhile ends with that
// clean-up undone, and under load that is often. Threads that live to the process's end (the
// D-Bus connection an input method or the accessibility bridge opens) are not waited for here,
// so they never hold the program for the whole bound: see AwaitToolkitThreadsAtExit. Called after the application object is gone.
bool AwaitToolkitWorkersEnded(int timeoutMs);

// Makes the process, as it ends after main, wait at most `timeoutMs` for the toolkit's threads
// that live to that point (the D-Bus connection thread, stopped by its own clean-up at exit) to
// finish leaving, for the same reason. Called in main before the application object is made,
// so that the wait comes after the toolkit's clean-up at exit and before the leak check.
void AwaitToolkitThreadsAtExit(int timeoutMs);

}  // namespace norrik::forms
