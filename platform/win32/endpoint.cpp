#include "platform/win32/endpoint.h"

#include "platform/win32/platform_file.h"
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "platform/win32/platform_file.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/run_files.h"
#include "platform/win32/text.h"

namespace norrik {

namespace {

using Clock = std::chrono::steady_clock;

struct Header {
  std::uint32_t code;
  std::uint32_t length;
};

std::string LockPath(std::u16string_view name) { return detail::RunFilePath("endpoint", Utf16ToUtf8(name), ".lock"); }
// Socket addresses hold little more than 100 bytes: the socket is named by a digest of the name
// (the lock file beside it carries the readable form).
std::string SocketName(std::u16string_view name) { return "endpoint." + detail::NameDigest(Utf16ToUtf8(name)) + ".sock"; }

// Calls fn with the address of a socket file in the run folder. A path too long for a socket
// address goes through the folder's descriptor instead.
template <class Fn>
int WithAddress(const std::string& fileName, Fn fn) {
  std::string folder = PlatformFolder("run");
  std::string path = folder + "/" + fileName;
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  int dirFd = -1;
  if (path.size() >= sizeof addr.sun_path) {
    dirFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return -1;
    path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + fileName;
    if (path.size() >= sizeof addr.sun_path) {
      close(dirFd);
      errno = ENAMETOOLONG;
      return -1;
    }
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int rc = fn(reinterpret_cast<const sockaddr*>(&addr), static_cast<socklen_t>(sizeof addr), path);
  int saved = errno;
  if (dirFd >= 0) close(dirFd);
  errno = saved;
  return rc;
}

// Whether the socket `fileName` in `folder` can be named by its path.
bool SocketPathFits(const std::string& folder, const std::string& fileName) {
  return folder.size() + 1 + fileName.size() < PATH_MAX;
}

bool LockByte(int fd, short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Whether a live process holds the endpoint's lock; looks without taking it.
bool Served(std::u16string_view name) {
  int fd = OpenPlatformFile(LockPath(name), O_RDONLY);
  if (fd < 0) return false;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  bool held = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  close(fd);
  return held;
}

timeval ToTimeval(Clock::duration d) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  if (us < 1000) us = 1000;
  timeval tv;
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  return tv;
}

void SetTimeouts(int fd, Clock::duration d) {
  timeval tv = ToTimeval(d);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

Endpoint::Endpoint(int listener, int lockFd, std::string path) : listener_(listener), lockFd_(lockFd), path_(std::move(path)) {}

std::unique_ptr<Endpoint> Endpoint::Create(std::u16string_view name, DWORD* error) {
  auto fail = [&](DWORD e) {
    if (error) *error = e;
    return std::unique_ptr<Endpoint>();
  };
  // The endpoint removes its socket, and tells whether it is still reachable, by the socket's
  // path: a root too deep for that path serves no endpoint and makes nothing.
  std::string folder = PlatformFolder("run");
  std::string finalName = SocketName(name);
  if (!SocketPathFits(folder, finalName)) return fail(ERROR_FILENAME_EXCED_RANGE);
  FileError lockError;
  MakePlatformFoldersFor(LockPath(name));
  int lockFd = OpenPlatformFile(LockPath(name), O_RDWR | O_CREAT, &lockError);
  if (lockFd < 0) return fail(lockError.Win32Code());
  if (!LockByte(lockFd, F_WRLCK)) {
    close(lockFd);
    return fail(errno == EAGAIN || errno == EACCES ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno));
  }
  // Bind under a name of our own, then rename it over whatever a dead server left: a sender
  // always finds either the old socket (refused) or the new one, never no file at all. The
  // temporary name is longer than the final one: it is reached through the folder's descriptor.
  std::string tempName = finalName + "." + std::to_string(getpid());
  int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  int dirFd = listener < 0 ? -1 : open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    DWORD e = ErrorFromErrno(errno);
    if (listener >= 0) close(listener);
    close(lockFd);
    return fail(e);
  }
  unlinkat(dirFd, tempName.c_str(), 0);
  int rc = WithAddress(tempName, [&](const sockaddr* a, socklen_t n, const std::string&) { return bind(listener, a, n); });
  if (rc != 0 || listen(listener, 16) != 0 || renameat(dirFd, tempName.c_str(), dirFd, finalName.c_str()) != 0) {
    DWORD e = ErrorFromErrno(errno);
    unlinkat(dirFd, tempName.c_str(), 0);
    close(dirFd);
    close(listener);
    close(lockFd);
    return fail(e);
  }
  close(dirFd);
  if (error) *error = ERROR_SUCCESS;
  return std::unique_ptr<Endpoint>(new Endpoint(listener, lockFd, folder + "/" + finalName));
}

Endpoint::~Endpoint() {
  unlink(path_.c_str());
  close(listener_);
  close(lockFd_);
}

bool Endpoint::ReceiveOne(const std::function<LONG(const EndpointMessage&)>& handler, DWORD timeoutMs) {
  const bool forever = timeoutMs == 0xFFFFFFFFu;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
  std::vector<char> buffer(sizeof(Header) + kMaxEndpointData + 1);
  for (;;) {
    int wait = -1;
    if (!forever) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left < 0) left = 0;
      wait = static_cast<int>(left);
    }
    pollfd p{listener_, POLLIN, 0};
    int ready = poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int conn = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // Out of descriptors or memory: the connection stays queued and poll would report it again
      // at once, so pause instead of spinning, and let the caller's bound decide.
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
        auto pause = std::chrono::milliseconds(50);
        if (!forever) pause = std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
        if (!forever && Clock::now() >= deadline) return false;
      }
      continue;
    }
    ucred peer;
    socklen_t peerSize = sizeof peer;
    bool sameUser = getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0 && peer.uid == geteuid();
    // A connection may not hold the receiver for long, nor forever.
    Clock::duration allowed = std::chrono::seconds(5);
    if (!forever) allowed = std::max<Clock::duration>(deadline - Clock::now(), std::chrono::milliseconds(kEndpointSenderGrace));
    SetTimeouts(conn, allowed);
    ssize_t n = sameUser ? recv(conn, buffer.data(), buffer.size(), MSG_TRUNC) : -1;
    Header h{};
    bool valid = n >= static_cast<ssize_t>(sizeof h) && static_cast<std::size_t>(n) <= buffer.size();
    if (valid) {
      std::memcpy(&h, buffer.data(), sizeof h);
      valid = h.length <= kMaxEndpointData && static_cast<std::size_t>(n) == sizeof h + h.length;
    }
    if (!valid) {
      close(conn);
      if (!forever && Clock::now() >= deadline) return false;
      continue;
    }
    EndpointMessage message;
    message.code = h.code;
    message.senderProcessId = static_cast<DWORD>(peer.pid);
    message.data.assign(buffer.begin() + sizeof h, buffer.begin() + static_cast<std::ptrdiff_t>(sizeof h + h.length));
    LONG result = handler(message);
    send(conn, &result, sizeof result, MSG_NOSIGNAL);
    close(conn);
    return true;
  }
}

bool Endpoint::StillReachable() const {
  struct stat lockStat;
  struct stat socketStat;
  return fstat(lockFd_, &lockStat) == 0 && lockStat.st_nlink > 0 && stat(path_.c_str(), &socketStat) == 0;
}

bool EndpointExists(std::u16string_view name) { return Served(name); }

bool EndpointCanBeServed(std::u16string_view name) {
  if (!SocketPathFits(PlatformFolder("run"), SocketName(name))) return false;
  FileError error;
  const int fd = OpenPlatformFile(LockPath(name), O_RDONLY, &error);
  if (fd < 0) return error.fault == FileFault::kMissing;
  close(fd);
  return true;
}

bool WaitForEndpoint(std::u16string_view name, DWORD timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (Served(name)) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

DWORD SendToEndpoint(std::u16string_view name, DWORD code, const void* data, std::size_t size, DWORD timeoutMs,
                     LONG* result) {
  if (size > kMaxEndpointData || (size > 0 && !data)) return ERROR_INVALID_PARAMETER;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string socketName = SocketName(name);
  int fd = -1;
  for (;;) {
    fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return ErrorFromErrno(errno);
    SetTimeouts(fd, deadline - Clock::now());
    int rc = WithAddress(socketName, [&](const sockaddr* a, socklen_t n, const std::string&) { return connect(fd, a, n); });
    if (rc == 0) break;
    int err = errno;
    close(fd);
    if (err != ECONNREFUSED && err != ENOENT && err != EAGAIN) return ErrorFromErrno(err);
    // A server that holds the name but has not put its socket in place yet is worth a retry.
    if (!Served(name)) return ERROR_FILE_NOT_FOUND;
    if (Clock::now() >= deadline) return ERROR_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::vector<char> packet(sizeof(Header) + size);
  Header h{code, static_cast<std::uint32_t>(size)};
  std::memcpy(packet.data(), &h, sizeof h);
  if (size > 0) std::memcpy(packet.data() + sizeof h, data, size);
  if (send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) {
    int err = errno;
    close(fd);
    return err == EAGAIN || err == EWOULDBLOCK ? ERROR_TIMEOUT : ERROR_BROKEN_PIPE;
  }
  LONG answer = 0;
  ssize_t n;
  do {
    n = recv(fd, &answer, sizeof answer, 0);
  } while (n < 0 && errno == EINTR);
  int err = errno;
  close(fd);
  if (n == static_cast<ssize_t>(sizeof answer)) {
    if (result) *result = answer;
    return ERROR_SUCCESS;
  }
  if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) return ERROR_TIMEOUT;
  return ERROR_BROKEN_PIPE;
}

}  // namespace norrik
