// A full disk on demand: while the object lives, no file this process (or a program it starts)
// writes may grow past a given size. A write that would pass it writes what fits and the next one
// fails with EFBIG, as a write to a full disk stops part way and then fails with ENOSPC.
#pragma once

#include <sys/resource.h>

#include <cstddef>

namespace norrik::testing {

// Lowers the soft file size limit (RLIMIT_FSIZE) to `bytes` and ignores SIGXFSZ, so that passing
// the limit is a failed write, never the end of the process; the destructor gives both back.
// Programs started meanwhile inherit both. Not for use from several threads at once.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::size_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit previous_ {};
  void (*previousHandler_)(int) = nullptr;
};

}  // namespace norrik::testing
