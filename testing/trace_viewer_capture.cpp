#include "testing/trace_viewer_capture.h"

#include <fstream>

namespace norrik::testing {

TraceViewerCapture::TraceViewerCapture(const std::string& outPath) : path_(outPath) {
  out_ = std::fopen(outPath.c_str(), "w+");
  opened_ = out_ && viewer_.Open() == LoomtraceViewer::OpenResult::kOpened;
  if (opened_) thread_ = std::thread([this] { viewer_.Run(out_, stop_); });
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
