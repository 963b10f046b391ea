#include "platform/win32/root_watch.h"

#include <sys/stat.h>

#include <chrono>

#include "platform/win32/platform_root.h"

namespace norrik {

namespace {

constexpr auto kLookPeriod = std::chrono::milliseconds(250);

}  // namespace

RootPresence::RootPresence() : path_(PlatformRoot()) {
  struct stat st;
  existed_ = stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (existed_) {
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
}

bool RootPresence::Present() const {
  struct stat st;
  return existed_ && stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == device_ &&
         st.st_ino == inode_;
}

RootWatch::RootWatch(std::function<void()> gone)
    : thread_([this, gone = std::move(gone)] {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
          if (!presence_.Present()) {
            lock.unlock();
            gone();
            return;
          }
          wake_.wait_for(lock, kLookPeriod, [this] { return stopping_; });
        }
      }) {}

RootWatch::~RootWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

}  // namespace norrik
