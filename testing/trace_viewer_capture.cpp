#include "testing/trace_viewer_capture.h"

#include <fstream>

#include "platform/loomtrace/loomtrace.h"

namespace norrik::testing {

TraceViewerCapture::TraceViewerCapture(const std::string& outPath) : path_(outPath) {
  out_ = std::fopen(outPath.c_str(), "w+");
  opened_ = out_ && viewer_.Open() == LoomtraceViewer::OpenResult::kOpened;
  if (opened_) thread_ = std::thread([this] { viewer_.Run(out_, stop_); });
}

TraceViewerCapture::TraceViewerCapture(const std::string& outPath, std::chrono::milliseconds quietPeriod)
    : path_(outPath) {
  out_ = std::fopen(outPath.c_str(), "w+");
  if (!out_) return;
  // Each try that fails costs a quiet period at most: a machine that keeps the test from its
  // open that long so many times over is not one to run tests on.
  for (int tries = 0; tries < 20 && !opened_; ++tries) {
    if (viewer_.Open() != LoomtraceViewer::OpenResult::kOpened) return;
    stop_ = false;
    ended_ = false;
    thread_ = std::thread([this, quietPeriod] {
      viewer_.Run(out_, stop_, quietPeriod);
      ended_ = true;
    });
    opened_ = SendToLoomtrace(kLoomtraceOpen, nullptr, 0, 10000) == ERROR_SUCCESS;
    if (!opened_) {
      stop_ = true;
      thread_.join();
    }
  }
}

bool TraceViewerCapture::CloseSession() {
  return SendToLoomtrace(kLoomtraceClose, nullptr, 0, 10000) == ERROR_SUCCESS;
}

TraceViewerCapture::~TraceViewerCapture() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (out_) std::fclose(out_);
}

std::vector<std::string> TraceViewerCapture::LinesWithoutTimes(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line.size() >= 13 ? line.substr(13) : line);
  return lines;
}

}  // namespace norrik::testing
