// A trace viewer served on a thread of the test, for the current platform root, whose printed
// lines the test reads back.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/loomtrace/loomtrace_viewer.h"

namespace norrik::testing {

// Opens the viewer of the platform root NORRIK_ROOT names at construction and serves it on a
// thread of its own, printing to the file at `outPath` (created or emptied), until destruction,
// which stops and joins that thread. When another viewer already serves the root, opened() is
// false and nothing is served. Lines() may be called from any thread.
class TraceViewerCapture {
 public:
  explicit TraceViewerCapture(const std::string& outPath);
  ~TraceViewerCapture();
  TraceViewerCapture(const TraceViewerCapture&) = delete;
  TraceViewerCapture& operator=(const TraceViewerCapture&) = delete;

  // Whether this capture serves the root's viewer.
  bool opened() const { return opened_; }
  // The lines printed so far, without their time stamps ("HH:MM:SS.mmm ").
  std::vector<std::string> Lines() const { return LinesWithoutTimes(path_); }

  // The lines of a viewer's output file (this capture's or a viewer program's) without their
  // time stamps; empty when the file cannot be read.
  static std::vector<std::string> LinesWithoutTimes(const std::string& path);

 private:
  std::string path_;
  LoomtraceViewer viewer_;
  std::FILE* out_ = nullptr;
  bool opened_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace norrik::testing
