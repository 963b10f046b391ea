// The process-wide statics of the model server, built in one fixed order by one object that the
// program builds first and destroys last:
//   1. the multithreaded apartment is joined (left last);
//   2. the error manager installs its handlers (the exception registries need no building:
//      they are constant-initialised and outlive every other static);
//   3. the trace session is opened: the root's viewer is used, or started and awaited, with a
//      bound;
//   4. the shared event-log reference starts empty.
// Destruction runs in reverse: the event log is released if still held, the viewer gets its
// close message, the error manager is deleted, the apartment is left.
#pragma once

#include <string>

class ProcessStatics {
 public:
  // `strViewerPath`: the viewer program to start when none serves the root (absolute; empty
  // starts none).
  explicit ProcessStatics(const std::string& strViewerPath);
  ~ProcessStatics();
  ProcessStatics(const ProcessStatics&) = delete;
  ProcessStatics& operator=(const ProcessStatics&) = delete;
};
