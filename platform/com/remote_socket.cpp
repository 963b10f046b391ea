#include "platform/com/remote_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/com/guid.h"
#include "platform/com/remote_wire.h"
#include "platform/win32/platform_root.h"

namespace norrik::remote {

std::string SocketFolder() {
  std::string folder = PlatformFolder("run") + "/com";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return folder;
  chmod(folder.c_str(), 0700);
  return folder;
}

std::string ClassSocketPath(REFCLSID clsid) {
  return SocketFolder() + "/" + FormatGuidUtf8(clsid) + ".sock";
}

namespace {

// Fills `addr` for `path`. A path too long for a socket address is reached through the
// process's descriptor of its folder; `dirFd` then holds that descriptor, to be closed after use.
bool MakeAddress(const std::string& path, sockaddr_un& addr, int& dirFd) {
  dirFd = -1;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::string target = path;
  if (target.size() >= sizeof addr.sun_path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    dirFd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    target = "/proc/self/fd/" + std::to_string(dirFd) + path.substr(slash);
    if (target.size() >= sizeof addr.sun_path) {
      close(dirFd);
      dirFd = -1;
      return false;
    }
  }
  std::memcpy(addr.sun_path, target.c_str(), target.size() + 1);
  return true;
}

}  // namespace

bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

int Listen(const std::string& path) {
  sockaddr_un addr;
  int dirFd;
  if (!MakeAddress(path, addr, dirFd)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    unlink(addr.sun_path);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
      close(fd);
      fd = -1;
    }
  }
  if (dirFd >= 0) close(dirFd);
  return fd;
}

int Connect(const std::string& path) {
  sockaddr_un addr;
  int dirFd;
  if (!MakeAddress(path, addr, dirFd)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    fd = -1;
  }
  if (dirFd >= 0) close(dirFd);
  if (fd >= 0 && !PeerIsSameUser(fd)) {
    close(fd);
    fd = -1;
  }
  return fd;
}

bool SendFrame(int fd, const std::vector<std::uint8_t>& frame) {
  std::size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

bool ReceiveExactly(int fd, std::uint8_t* p, std::size_t n, int timeoutMs,
                    std::chrono::steady_clock::time_point deadline) {
  std::size_t got = 0;
  while (got < n) {
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return false;
      pollfd pfd{fd, POLLIN, 0};
      int r = poll(&pfd, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
    }
    ssize_t k = recv(fd, p + got, n - got, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    got += static_cast<std::size_t>(k);
  }
  return true;
}

// Receives the rest of a frame whose first `have` header bytes are in `head`.
bool ReceiveRest(int fd, std::uint8_t (&head)[4], std::size_t have, std::vector<std::uint8_t>& body,
                 int timeoutMs, std::chrono::steady_clock::time_point deadline) {
  if (!ReceiveExactly(fd, head + have, 4 - have, timeoutMs, deadline)) return false;
  std::uint32_t len = static_cast<std::uint32_t>(head[0]) | (static_cast<std::uint32_t>(head[1]) << 8) |
                      (static_cast<std::uint32_t>(head[2]) << 16) |
                      (static_cast<std::uint32_t>(head[3]) << 24);
  if (len > kMaxFrame) return false;
  // The body grows as its bytes arrive: it never holds more than twice what came (or 64 KiB).
  constexpr std::size_t kFirstStep = 64u << 10;
  body.clear();
  while (body.size() < len) {
    std::size_t got = body.size();
    std::size_t step = std::min<std::size_t>(len - got, std::max(got, kFirstStep));
    body.resize(got + step);
    if (!ReceiveExactly(fd, body.data() + got, step, timeoutMs, deadline)) return false;
  }
  return true;
}

}  // namespace

bool ReceiveFrame(int fd, std::vector<std::uint8_t>& body, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  std::uint8_t head[4];
  return ReceiveRest(fd, head, 0, body, timeoutMs, deadline);
}

bool ReceiveRequestFrame(int fd, std::vector<std::uint8_t>& body, int frameTimeoutMs) {
  std::uint8_t head[4];
  ssize_t k;
  do {
    k = recv(fd, head, 1, 0);
  } while (k < 0 && errno == EINTR);
  if (k != 1) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(frameTimeoutMs);
  return ReceiveRest(fd, head, 1, body, frameTimeoutMs, deadline);
}

}  // namespace norrik::remote
