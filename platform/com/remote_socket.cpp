#include "platform/com/remote_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/com/guid.h"
#include "platform/com/remote_wire.h"
#include "platform/win32/errors.h"
#include "platform/win32/platform_root.h"

namespace norrik::remote {

int PositiveIntFromEnvironment(const char* name, int fallback) {
  const char* s = std::getenv(name);
  int v = s ? std::atoi(s) : 0;
  return v > 0 ? v : fallback;
}

std::string SocketFolder() { return PlatformFolder("run/com"); }

std::string ClassSocketPath(REFCLSID clsid) {
  return SocketFolder() + "/" + FormatGuidUtf8(clsid) + ".sock";
}

HRESULT CheckSocketFolder(const std::string& folder) {
  // A class's start record is the longest name (its link and log are shorter, a server's socket
  // far shorter); a temporary name is made through the folder's descriptor, whatever its length.
  constexpr std::size_t kLongestName = sizeof "{00000000-0000-0000-0000-000000000000}.start" - 1;
  return folder.size() + 1 + kLongestName < PATH_MAX ? S_OK : HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
}

std::string ServerSocketName(pid_t pid) { return "p" + std::to_string(pid) + ".sock"; }

pid_t ServerOfSocketName(std::string_view name) {
  constexpr std::string_view kPrefix = "p", kSuffix = ".sock";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return 0;
  const std::string_view digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // Digits only, and few enough that the number fits: any other name is not a server's.
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return 0;
  pid_t pid = 0;
  for (char c : digits) pid = pid * 10 + (c - '0');
  return pid;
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

namespace {

bool PeerCredentials(int fd, ucred& cred) {
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
}

}  // namespace

bool PeerIsSameUser(int fd) {
  ucred cred{};
  return PeerCredentials(fd, cred) && cred.uid == geteuid();
}

pid_t PeerProcess(int fd) {
  ucred cred{};
  return PeerCredentials(fd, cred) ? cred.pid : 0;
}

int Listen(const std::string& path) {
  sockaddr_un addr;
  int dirFd;
  if (!MakeAddress(path, addr, dirFd)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    unlink(addr.sun_path);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, SOMAXCONN) != 0) {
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
  // A server that has stopped accepting while its queue of connections is full would hold the
  // connect for ever: it is given up after a bound (the send time-out bounds a Unix socket's
  // connect), and the socket then sends without one.
  constexpr timeval kConnectBound{10, 0};
  constexpr timeval kNoBound{0, 0};
  if (fd >= 0 && (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kConnectBound, sizeof kConnectBound) != 0 ||
                  connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kNoBound, sizeof kNoBound) != 0)) {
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

bool SendFrame(int fd, std::span<const std::uint8_t> frame) {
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

// What one read asks for: small frames, and the head of a large one, arrive through it.
constexpr std::size_t kBufferSize = 64u << 10;
// The first part of a large frame's block taken from the budget; each further part doubles
// what came.
constexpr std::size_t kFirstStep = 64u << 10;
// A server that waits this long for the next frame gives the block it kept for large frames
// back: an idle connection holds no more than its small buffer.
constexpr int kKeepBlockMs = 100;

std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Whether bytes (or the end of the connection) arrive on `fd` within `ms`.
bool ReadableWithin(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int n;
  while ((n = poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  return n != 0;
}

}  // namespace

bool FrameBudget::Take(std::size_t n) {
  std::size_t used = used_.load();
  do {
    if (n > cap_.load() || used > cap_.load() - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n));
  return true;
}

FrameReceiver::~FrameReceiver() { ReleaseBlock(); }

void FrameReceiver::ReleaseBlock() {
  if (!block_) return;
  munmap(block_, blockSize_);
  // The budget gets the bytes back only once the system has them.
  if (budget_) budget_->Give(filled_);
  block_ = nullptr;
  blockSize_ = filled_ = 0;
}

void FrameReceiver::Rest() {
  ReleaseBlock();
  if (begin_ != end_) return;
  std::vector<std::uint8_t>().swap(buf_);
  begin_ = end_ = 0;
}

void FrameReceiver::SetReceiveTimeout(long ms) {
  // A time-out a little longer than the deadline needs, or not much shorter, is kept: a read
  // that ends early is repeated, and a socket call per read would cost as much as the read.
  if (ms == 0 ? timeoutMs_ == 0 : (timeoutMs_ != 0 && timeoutMs_ <= ms + 2 && timeoutMs_ >= ms / 2)) return;
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) timeoutMs_ = ms;
}

long FrameReceiver::ReadSome(std::uint8_t* p, std::size_t n, bool bounded, Clock::time_point deadline) {
  for (;;) {
    long wait = 0;
    if (bounded) {
      wait = static_cast<long>(
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (wait <= 0) return -1;
    }
    SetReceiveTimeout(wait);
    ssize_t k = recv(fd_, p, n, 0);
    if (k > 0) return static_cast<long>(k);
    // A time-out of the socket's ends the wait only once the deadline has passed.
    if (k < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && bounded))) continue;
    return -1;
  }
}

bool FrameReceiver::Fill(bool bounded, Clock::time_point deadline) {
  if (buf_.empty()) buf_.resize(kBufferSize);
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (end_ == buf_.size()) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  long k = ReadSome(buf_.data() + end_, buf_.size() - end_, bounded, deadline);
  if (k < 0) return false;
  end_ += static_cast<std::size_t>(k);
  return true;
}

bool FrameReceiver::ReceiveStarted(std::span<const std::uint8_t>& body, bool bounded, Clock::time_point deadline) {
  body = {};
  while (end_ - begin_ < 4)
    if (!Fill(bounded, deadline)) return false;
  const std::uint32_t len = LoadU32(buf_.data() + begin_);
  if (len > kMaxFrame) return false;
  begin_ += 4;
  if (4 + std::size_t{len} <= buf_.size()) {
    // A frame that fits the buffer is handed out from it.
    while (end_ - begin_ < len)
      if (!Fill(bounded, deadline)) return false;
    body = {buf_.data() + begin_, len};
    begin_ += len;
    return true;
  }
  // A large frame is read straight into a block that holds it whole (the one kept from an
  // earlier frame when it is large enough), so its bytes are never moved. Only the part that
  // may be filled next is taken from the budget, doubling what came (or the rest, when it is
  // within one more step). A frame that fails (cut short, stalled, or over the budget) gives
  // the block back at once.
  if (block_ && blockSize_ < len) ReleaseBlock();
  if (!block_) {
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t size = (std::size_t{len} + page - 1) / page * page;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    block_ = static_cast<std::uint8_t*>(p);
    blockSize_ = size;
  }
  std::size_t got = 0;
  const auto fail = [this] {
    ReleaseBlock();
    return false;
  };
  while (got < len) {
    if (got == filled_) {
      const std::size_t doubled = got + std::max(got, kFirstStep);
      const std::size_t limit = doubled + kFirstStep >= len ? len : doubled;
      if (budget_ && !budget_->Take(limit - filled_)) return fail();
      filled_ = limit;
    }
    const std::size_t room = std::min<std::size_t>(filled_, len) - got;
    if (begin_ < end_) {
      // The head of the frame came with the read before (nothing of the next frame can have).
      const std::size_t n = std::min(room, end_ - begin_);
      std::memcpy(block_ + got, buf_.data() + begin_, n);
      begin_ += n;
      got += n;
      continue;
    }
    long k = ReadSome(block_ + got, room, bounded, deadline);
    if (k < 0) return fail();
    got += static_cast<std::size_t>(k);
  }
  body = {block_, len};
  return true;
}

bool FrameReceiver::FrameReady() const {
  return end_ - begin_ >= 4 && end_ - begin_ - 4 >= LoadU32(buf_.data() + begin_);
}

bool FrameReceiver::Receive(std::vector<std::uint8_t>& body, int timeoutMs) {
  std::span<const std::uint8_t> frame;
  const bool received = ReceiveStarted(
      frame, timeoutMs >= 0, Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs));
  body.assign(frame.begin(), frame.end());
  // A client holds its replies in their own memory: the block goes back at once.
  ReleaseBlock();
  return received;
}

bool FrameReceiver::ReceiveRequest(std::span<const std::uint8_t>& body, int frameTimeoutMs) {
  body = {};
  if (begin_ == end_) {
    // Frames that follow one another reuse the block; a connection that idles gives it back.
    if (block_ && !ReadableWithin(fd_, kKeepBlockMs)) ReleaseBlock();
    // A frame starts with its first byte; the wait for it has no bound.
    if (!Fill(false, Clock::time_point{})) return false;
  }
  return ReceiveStarted(body, true, Clock::now() + std::chrono::milliseconds(frameTimeoutMs));
}

}  // namespace norrik::remote
