// Records the relay's trace lines (TraceMsg, DebugMsg, the opcode manager's reports) while it
// lives, and hands them on to the capture it was made inside, so captures nest.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "relay/protocol/debug_trace.h"

namespace relay::testing {

class TraceCapture : public TraceSink {
 public:
  TraceCapture() : outer_(SetTraceSink(this)) {}
  ~TraceCapture() override { SetTraceSink(outer_); }
  void Line(const std::string& line) override {
    {
      std::lock_guard guard(lock_);
      lines_.push_back(line);
    }
    if (outer_) outer_->Line(line);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }
  // The lines that contain `text`, in order.
  std::vector<std::string> With(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& l : Lines())
      if (l.find(text) != std::string::npos) found.push_back(l);
    return found;
  }
  // The messages of the "ERROR: " reports, without their stamp, in order.
  std::vector<std::string> Reports() const {
    std::vector<std::string> found;
    for (const std::string& l : Lines()) {
      const std::size_t at = l.find("ERROR: ip:");
      if (at == std::string::npos) continue;
      const std::size_t message = l.find("] :", at);
      // A report without its stamp is kept whole, so a test comparing messages shows it.
      std::string text = message == std::string::npos ? l.substr(at) : l.substr(message + 3);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      found.push_back(text);
    }
    return found;
  }

 private:
  TraceSink* outer_;
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace relay::testing
