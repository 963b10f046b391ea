/*
 * Swaps the process's soft file size limit and its SIGXFSZ handling on construction and swaps both
 * back on destruction.
 */
#include "testing/file_size_limit.h"

#include <csignal>
#include <stdexcept>

namespace norrik::testing {

FileSizeLimit::FileSizeLimit(std::size_t bytes) {
  if (getrlimit(RLIMIT_FSIZE, &previous_) != 0) throw std::runtime_error("getrlimit(RLIMIT_FSIZE) failed");
  previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lowered = previous_;
  lowered.rlim_cur = static_cast<rlim_t>(bytes);
  // setrlimit refuses a soft limit above the hard one, so a larger request is cut down to the hard
  // limit.
  if (previous_.rlim_max != RLIM_INFINITY && lowered.rlim_cur > previous_.rlim_max) lowered.rlim_cur = previous_.rlim_max;
  if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) {
    std::signal(SIGXFSZ, previousHandler_);
    throw std::runtime_error("setrlimit(RLIMIT_FSIZE) failed");
  }
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &previous_);
  std::signal(SIGXFSZ, previousHandler_ == SIG_ERR ? SIG_DFL : previousHandler_);
}

}  // namespace norrik::testing
