// Noticing that the platform root was removed under a running program. A program that finds its
// root gone writes nothing there any more: servers end as after their last client, the shell
// ends its session (no write makes a missing root again: see MakePlatformFoldersFor).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win32/wintypes.h"

namespace norrik {

// The root as PlatformRoot() named it at construction, and whether that same folder is still
// there under its name: not removed, not renamed away, not one made again in its place. The
// folder is held open, so its inode number cannot be handed to a new folder meanwhile.
class NORRIK_API RootPresence {
 public:
  RootPresence();
  ~RootPresence();
  RootPresence(const RootPresence&) = delete;
  RootPresence& operator=(const RootPresence&) = delete;
  bool Present() const;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int folder_ = -1;
};

// Calls `gone` once, on a thread of its own, when the root (as RootPresence sees it) is gone: at
// once when it is missing already, else within a quarter of a second of its removal.
// Destruction stops the watch (and waits for a call of `gone` that has begun).
class NORRIK_API RootWatch {
 public:
  explicit RootWatch(std::function<void()> gone);
  ~RootWatch();
  RootWatch(const RootWatch&) = delete;
  RootWatch& operator=(const RootWatch&) = delete;

 private:
  RootPresence presence_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace norrik
