#include "platform/com/remote_socket.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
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
// The first step of a large frame's body; each further step doubles what came.
constexpr std::size_t kFirstStep = 64u << 10;
// A body of this size or more is given back to the system as soon as it is released.
constexpr std::size_t kTrimAfter = 1u << 20;

std::uint32_t LoadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

bool FrameBudget::Take(std::size_t n) {
  std::size_t used = used_.load();
  do {
    if (n > cap_.load() || used > cap_.load() - n) return false;
  } while (!used_.compare_exchange_weak(used, used + n));
  return true;
}

FrameReceiver::~FrameReceiver() {
  if (budget_ && taken_) budget_->Give(taken_);
}

namespace {

// Keeps blocks of kTrimAfter bytes or more in mappings of their own, which go back to the system
// as they are freed. By default the allocator raises its threshold for that to the largest block
// freed so far, and from then on serves large frames from the heaps of the connections' threads,
// whose free tops a trim does not give back: the memory of frames once handled or abandoned
// stayed taken, many times the budget.
void MapLargeBlocksApart() {
  static const bool done = [] { return mallopt(M_MMAP_THRESHOLD, static_cast<int>(kTrimAfter)) == 1; }();
  (void)done;
}

}  // namespace

FrameReceiver::FrameReceiver(int fd, FrameBudget* budget) : fd_(fd), budget_(budget) {
  if (budget_) MapLargeBlocksApart();
}

void FrameReceiver::ReleaseBody(std::vector<std::uint8_t>& body) {
  const std::size_t held = body.capacity();
  if (held <= kBufferSize && !taken_) return;
  std::vector<std::uint8_t>().swap(body);
  // What the heaps keep of smaller blocks goes back too.
  if (held >= kTrimAfter) malloc_trim(0);
  // The budget gets the bytes back only once the system has them.
  if (budget_ && taken_) budget_->Give(taken_);
  taken_ = 0;
}

bool FrameReceiver::GrowBody(std::vector<std::uint8_t>& body, std::size_t size) {
  if (budget_) {
    if (!budget_->Take(size)) return false;
  }
  std::vector<std::uint8_t> grown;
  grown.reserve(size);
  grown.assign(body.begin(), body.end());
  grown.resize(size);
  body.swap(grown);
  std::vector<std::uint8_t>().swap(grown);
  if (budget_) {
    budget_->Give(taken_);
    taken_ = size;
  }
  return true;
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

bool FrameReceiver::ReceiveStarted(std::vector<std::uint8_t>& body, bool bounded, Clock::time_point deadline) {
  while (end_ - begin_ < 4)
    if (!Fill(bounded, deadline)) return false;
  const std::uint32_t len = LoadU32(buf_.data() + begin_);
  if (len > kMaxFrame) return false;
  begin_ += 4;
  if (4 + std::size_t{len} <= buf_.size()) {
    // A frame that fits the buffer is handed out from it.
    while (end_ - begin_ < len)
      if (!Fill(bounded, deadline)) return false;
    body.assign(buf_.data() + begin_, buf_.data() + begin_ + len);
    begin_ += len;
    return true;
  }
  // A large frame is read straight into the body, which never holds more than twice what came
  // (or the first step). What it holds is taken from the budget first. A frame that fails
  // (cut short, stalled, or over the budget) gives its memory back at once, as a handled one does.
  ReleaseBody(body);
  std::size_t got = end_ - begin_;
  if (budget_) {
    if (!budget_->Take(got)) return false;
    taken_ = got;
  }
  body.assign(buf_.data() + begin_, buf_.data() + end_);
  begin_ = end_ = 0;
  while (got < len) {
    // Doubles what came, or takes the rest at once when it is within one more step, so that a
    // short tail never costs a copy of the whole body.
    const std::size_t doubled = got + std::max(got, kFirstStep);
    if (!GrowBody(body, doubled + kFirstStep >= len ? len : doubled)) {
      ReleaseBody(body);
      return false;
    }
    while (got < body.size()) {
      long k = ReadSome(body.data() + got, body.size() - got, bounded, deadline);
      if (k < 0) {
        ReleaseBody(body);
        return false;
      }
      got += static_cast<std::size_t>(k);
    }
  }
  return true;
}

bool FrameReceiver::FrameReady() const {
  return end_ - begin_ >= 4 && end_ - begin_ - 4 >= LoadU32(buf_.data() + begin_);
}

bool FrameReceiver::Receive(std::vector<std::uint8_t>& body, int timeoutMs) {
  return ReceiveStarted(body, timeoutMs >= 0, Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs));
}

bool FrameReceiver::ReceiveRequest(std::vector<std::uint8_t>& body, int frameTimeoutMs) {
  // A frame starts with its first byte; the wait for it has no bound.
  if (begin_ == end_ && !Fill(false, Clock::time_point{})) return false;
  return ReceiveStarted(body, true, Clock::now() + std::chrono::milliseconds(frameTimeoutMs));
}

}  // namespace norrik::remote
