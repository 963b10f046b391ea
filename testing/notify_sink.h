// systemd's side of the service notification socket, for tests of what a service tells it: a
// datagram socket bound at a path, named by NOTIFY_SOCKET while the object lives (programs
// started meanwhile inherit it).
#pragma once

#include <string>
#include <vector>

#include "testing/environment.h"

namespace norrik::testing {

class NotifySink {
 public:
  // Binds the socket at `path` (a file name under a temporary folder; at most 107 bytes), in place
  // of what is there; removes it again at the end.
  explicit NotifySink(const std::string& path);
  ~NotifySink();
  NotifySink(const NotifySink&) = delete;
  NotifySink& operator=(const NotifySink&) = delete;

  // Whether the socket is bound.
  bool IsOpen() const { return fd_ >= 0; }
  // The next message within `timeoutMs`; "" when none came.
  std::string Next(int timeoutMs);
  // Every message that has come and not been taken, oldest first, without waiting.
  std::vector<std::string> Pending();

 private:
  std::string path_;
  int fd_ = -1;
  ScopedEnvironment environment_;
};

}  // namespace norrik::testing
