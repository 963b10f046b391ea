// A trace viewer served on a thread of the test, for the current platform root, whose printed
// lines the test reads back.
#pragma once

#include <atomic>
#include <chrono>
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
  // Serves with `quietPeriod` (see LoomtraceViewer::Run), so that the viewer ends by itself, but
  // with a session of this process open in it from the start: the quiet period cannot end it
  // before the test has done its part and called CloseSession(). The quiet period counts from
  // the start of serving, and a loaded machine may keep the test from opening its session that
  // long: serving is then begun again, until the session is open in a viewer that serves.
  TraceViewerCapture(const std::string& outPath, std::chrono::milliseconds quietPeriod);
  ~TraceViewerCapture();
  TraceViewerCapture(const TraceViewerCapture&) = delete;
  TraceViewerCapture& operator=(const TraceViewerCapture&) = delete;

  // Whether this capture serves the root's viewer (with a quiet period: with its session open).
  bool opened() const { return opened_; }
  // Closes the session the capture opened with a quiet period; whether the viewer printed that.
  bool CloseSession();
  // Whether the serving has ended by itself (its quiet period passed, or the root went).
  bool ended() const { return ended_; }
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
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace norrik::testing
