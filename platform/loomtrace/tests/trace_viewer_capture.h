// A trace viewer served on a thread of the test for the current platform root; the lines it
// printed can be read back.
#pragma once

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/loomtrace/loomtrace_viewer.h"

class TraceViewerCapture {
 public:
  explicit TraceViewerCapture(const std::string& outPath) : path_(outPath) {
    out_ = std::fopen(outPath.c_str(), "w+");
    opened_ = viewer_.Open() == norrik::LoomtraceViewer::OpenResult::kOpened;
    if (opened_) thread_ = std::thread([this] { viewer_.Run(out_, stop_); });
  }
  ~TraceViewerCapture() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::fclose(out_);
  }
  bool opened() const { return opened_; }
  // The printed lines without their time stamps ("HH:MM:SS.mmm ").
  std::vector<std::string> Lines() const { return LinesWithoutTimes(path_); }

  // The lines of a viewer's output file without their time stamps.
  static std::vector<std::string> LinesWithoutTimes(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line.size() >= 13 ? line.substr(13) : line);
    return lines;
  }

 private:
  std::string path_;
  norrik::LoomtraceViewer viewer_;
  std::FILE* out_ = nullptr;
  bool opened_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
