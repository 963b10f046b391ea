#include "platform/win32/root_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "platform/win32/platform_root.h"

namespace norrik {

namespace {

constexpr auto kLookPeriod = std::chrono::milliseconds(250);

}  // namespace

RootPresence::RootPresence()
    : path_(PlatformRoot()), folder_(open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

RootPresence::~RootPresence() {
  if (folder_ >= 0) close(folder_);
}

bool RootPresence::Present() const {
  struct stat held, named;
  return folder_ >= 0 && fstat(folder_, &held) == 0 && held.st_nlink > 0 && stat(path_.c_str(), &named) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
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
