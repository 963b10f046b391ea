/*
 * Binds a datagram socket and reads its messages one at a time, with fd_ at -1 standing for a sink
 * that could not be bound and yields nothing.
 */
#include "testing/notify_sink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace norrik::testing {

NotifySink::NotifySink(const std::string& path) : path_(path), environment_("NOTIFY_SOCKET", path.c_str()) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating NUL must fit too; a longer path leaves the sink closed, though NOTIFY_SOCKET
  // is already set by then.
  if (path.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());  // one left by an earlier sink
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

NotifySink::~NotifySink() {
  if (fd_ < 0) return;
  close(fd_);
  unlink(path_.c_str());
}

std::string NotifySink::Next(int timeoutMs) {
  if (fd_ < 0) return "";
  pollfd wait{fd_, POLLIN, 0};
  if (poll(&wait, 1, timeoutMs) <= 0) return "";
  char message[4096];
  const ssize_t n = recv(fd_, message, sizeof message, MSG_DONTWAIT);
  return n > 0 ? std::string(message, static_cast<std::size_t>(n)) : "";
}

std::vector<std::string> NotifySink::Pending() {
  std::vector<std::string> messages;
  // Next gives "" both for no message and for an empty datagram, so either one ends the loop.
  for (std::string message = Next(0); !message.empty(); message = Next(0)) messages.push_back(message);
  return messages;
}

}  // namespace norrik::testing
