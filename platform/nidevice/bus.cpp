/*
 * Carries requests and replies between a program and the device processes of a simulated GPIB bus,
 * over one local stream socket and one lock file per address. SendBusRequest checks the lock,
 * connects, sends an operation byte, a length and the data, then reads a status, a length and the
 * answer. The serving side collects bytes until DecodeBusRequest finds a whole request, and
 * replies with SendBusReply. Within each of the two sending calls a single deadline covers all
 * waiting. The remaining functions read the board's and instruments' description and the state
 * files under run/gpib.
 */
#include "platform/nidevice/bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/win32/ini.h"
#include "platform/win32/platform_file.h"
#include "platform/win32/platform_root.h"

namespace norrik::nidevice {

namespace {

// The address has at least two digits: "dev", 5 and ".sock" give run/gpib/dev05.sock.
std::string BusFile(const char* kind, int address, const char* suffix) {
  char name[32];
  std::snprintf(name, sizeof name, "/%s%02d%s", kind, address, suffix);
  return PlatformFolder("run/gpib") + name;
}

using Clock = std::chrono::steady_clock;

// How often a wait looks at its stop flag.
constexpr int kStopLookMs = 50;

// The deadline of a message: every read and write of it shares it.
struct Deadline {
  Clock::time_point at;
  const std::atomic<bool>* stop = nullptr;
  static Deadline In(DWORD ms, const std::atomic<bool>* stop = nullptr) {
    return {Clock::now() + std::chrono::milliseconds(ms), stop};
  }
  // Waits until `fd` is ready for `events`; false once the deadline has passed or stop is set.
  bool Wait(int fd, short events) const {
    // With a stop flag the wait is cut into slices of at most 50 ms; a slice that ends without an
    // event, or a signal, leads back to both checks. A hang-up or error on the socket also counts
    // as ready, and the caller's recv or send then meets it.
    for (;;) {
      if (stop && stop->load()) return false;
      // Rounded up, so that a last fraction of a millisecond is still waited for instead of
      // counting as none.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count();
      if (left <= 0) return false;
      const int slice = static_cast<int>(stop ? std::min<long long>(left, kStopLookMs) : left);
      pollfd p{fd, events, 0};
      const int n = ::poll(&p, 1, slice);
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  }
};

// True only when all the bytes came. If the peer closes early recv gives 0 and the call fails,
// with part of the buffer already filled.
bool ReadFull(int fd, void* buffer, std::size_t size, const Deadline& deadline) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (size > 0) {
    if (!deadline.Wait(fd, POLLIN)) return false;
    // Does not block even if the readiness has gone again; the loop returns to the wait, which
    // keeps to the deadline.
    ssize_t n = ::recv(fd, p, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteFull(int fd, const void* buffer, std::size_t size, const Deadline& deadline) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  while (size > 0) {
    if (!deadline.Wait(fd, POLLOUT)) return false;
    // MSG_NOSIGNAL turns a peer that has closed into an error return; without it SIGPIPE could end
    // the process.
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetLe32(const std::uint8_t* p) {
  // The top byte is widened to unsigned first: from 0x80 up, shifting it by 24 would not fit an
  // int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool KnownOp(std::uint8_t op) {
  switch (static_cast<BusOp>(op)) {
    case BusOp::Write:
    case BusOp::Read:
    case BusOp::SerialPoll:
    case BusOp::Trigger:
    case BusOp::Clear:
      return true;
  }
  return false;
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values, which a plain char above 0x7F can have.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The NUL-separated list a profile call fills, as texts; `room` grows until the list fits.
std::vector<std::string> ProfileList(const char* section, const std::string& file) {
  std::vector<char> room(4096);
  for (;;) {
    DWORD n = section ? GetPrivateProfileSectionA(section, room.data(), static_cast<DWORD>(room.size()), file.c_str())
                      : GetPrivateProfileStringA(nullptr, nullptr, "", room.data(), static_cast<DWORD>(room.size()),
                                                 file.c_str());
    // A list that was cut returns the room less 2, so 4094 of 4096 means trying again with 8192.
    // At 1 MiB the growing stops and what fitted is used.
    if (n + 2 < room.size() || room.size() >= (1u << 20)) {
      std::vector<std::string> items;
      for (std::size_t at = 0; at < n && room[at] != '\0';) {
        std::string item(room.data() + at);
        at += item.size() + 1;
        items.push_back(std::move(item));
      }
      return items;
    }
    room.resize(room.size() * 2);
  }
}

}  // namespace

std::string DeviceSocketPath(int address) { return BusFile("dev", address, ".sock"); }
std::string DeviceLockPath(int address) { return BusFile("dev", address, ".lock"); }
std::string ServiceRequestPath(int address) { return BusFile("srq", address, ""); }
std::string InstrumentAnswerPath(int address) { return BusFile("inst", address, ".answer"); }
std::string BoardFilePath() { return PlatformFolder("hardware") + "/gpib-board"; }
std::string InstrumentsFilePath() { return PlatformFolder("hardware") + "/gpib.ini"; }

bool BoardPresent() {
  struct stat st;
  // Only a regular file counts; a folder of that name is no board.
  return stat(BoardFilePath().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<Instrument> ReadInstruments() {
  std::vector<Instrument> instruments;
  const std::string file = InstrumentsFilePath();
  for (const std::string& section : ProfileList(nullptr, file)) {
    Instrument instrument;
    instrument.section = section;
    for (const std::string& entry : ProfileList(section.c_str(), file)) {
      std::size_t eq = entry.find('=');
      if (eq == std::string::npos) continue;
      std::string key = entry.substr(0, eq);
      std::string value = entry.substr(eq + 1);
      if (Upper(key) == "ADDRESS") {
        char* end = nullptr;
        long a = std::strtol(value.c_str(), &end, 10);
        // The whole value must be a number in range: "5x" stops before its end and an empty value
        // has no digits, so both leave the address as it was.
        if (end && *end == '\0' && !value.empty() && a >= 0 && a <= kMaxPrimaryAddress) instrument.address = int(a);
      } else {
        // emplace keeps the first of two entries whose keys differ only in case.
        instrument.answers.emplace(Upper(key), value);
      }
    }
    if (instrument.address >= 0) instruments.push_back(std::move(instrument));
  }
  return instruments;
}

bool DeviceServes(int address) {
  int fd = OpenPlatformFile(DeviceLockPath(address), O_RDONLY);
  if (fd < 0) return false;
  // The lock is tried shared, so several callers asking at once do not take each other for the
  // device; only an exclusive holder makes it fail. The system drops a lock when its process ends,
  // so a leftover file alone does not count as serving.
  bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

bool ServiceRequested(int address) {
  struct stat st;
  return stat(ServiceRequestPath(address).c_str(), &st) == 0;
}

bool PeerHasLeft(int fd) {
  pollfd p{fd, 0, 0};
  // No events are asked for because poll reports a hang-up regardless, and the timeout of 0 makes
  // this a look without waiting.
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

// Judges as early as it can: a wrong operation on the first byte, an excessive length once the 5
// header bytes are there. Until then `missing` tells how many more bytes to read: 3 bytes give 2,
// a bare header announcing 10 gives 10. Bytes after the request are ignored.
BusRequestState DecodeBusRequest(const std::vector<std::uint8_t>& bytes, BusRequest* request, std::size_t* missing) {
  constexpr std::size_t kHeader = 5;
  if (!bytes.empty() && !KnownOp(bytes[0])) return BusRequestState::Invalid;
  if (bytes.size() < kHeader) {
    if (missing) *missing = kHeader - bytes.size();
    return BusRequestState::Incomplete;
  }
  const std::uint32_t length = GetLe32(bytes.data() + 1);
  if (length > kMaxBusMessage) return BusRequestState::Invalid;
  if (bytes.size() < kHeader + length) {
    if (missing) *missing = kHeader + length - bytes.size();
    return BusRequestState::Incomplete;
  }
  if (request) {
    request->op = static_cast<BusOp>(bytes[0]);
    request->data.assign(bytes.begin() + kHeader, bytes.begin() + kHeader + length);
  }
  return BusRequestState::Whole;
}

bool SendBusReply(int fd, const BusReply& reply, const std::atomic<bool>* stop) {
  if (reply.data.size() > kMaxBusMessage) return false;
  const Deadline deadline = Deadline::In(kBusIoTimeoutMs, stop);
  std::uint8_t header[8];
  PutLe32(header, static_cast<std::uint32_t>(reply.status));
  PutLe32(header + 4, static_cast<std::uint32_t>(reply.data.size()));
  // The data follow only a complete header, and both use up the same deadline.
  return WriteFull(fd, header, sizeof header, deadline) && WriteFull(fd, reply.data.data(), reply.data.size(), deadline);
}

BusReply SendBusRequest(int address, const BusRequest& request, DWORD timeoutMs) {
  const Deadline deadline = Deadline::In(timeoutMs);
  if (address < 0 || address > kMaxPrimaryAddress || request.data.size() > kMaxBusMessage) return {kBusBadRequest, {}};
  if (!DeviceServes(address)) return {kBusNoDevice, {}};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = DeviceSocketPath(address);
  // The path must fit together with its closing NUL.
  if (path.size() >= sizeof addr.sun_path) return {kBusNoDevice, {}};
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {kBusNoDevice, {}};
  // Timeout is the starting answer, so an exchange that breaks off after connecting is reported as
  // one.
  BusReply reply{kBusTimeout, {}};
  // A device whose queue of connections is full keeps a connect waiting: the exchange's deadline
  // bounds that wait too.
  const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline.at - Clock::now()).count();
  // A send timeout of zero would mean waiting for ever, so at least 1000 microseconds are set even
  // when the deadline has passed. 2500000 microseconds become 2 s and 500000.
  const timeval bound{static_cast<time_t>(std::max<long long>(left, 1000) / 1000000),
                      static_cast<suseconds_t>(std::max<long long>(left, 1000) % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // These three errors mean the connect ran out of time; others, such as a refused connection,
    // mean nobody serves there.
    if (errno != EAGAIN && errno != EINPROGRESS && errno != ETIMEDOUT) reply.status = kBusNoDevice;
  } else {
    std::uint8_t header[5];
    header[0] = static_cast<std::uint8_t>(request.op);
    PutLe32(header + 1, static_cast<std::uint32_t>(request.data.size()));
    std::uint8_t answer[8];
    if (WriteFull(fd, header, sizeof header, deadline) &&
        WriteFull(fd, request.data.data(), request.data.size(), deadline) &&
        ReadFull(fd, answer, sizeof answer, deadline)) {
      std::uint32_t length = GetLe32(answer + 4);
      if (length > kMaxBusMessage) {
        reply.status = kBusBadRequest;
      } else {
        reply.data.resize(length);
        // The device's status is taken only once its data are complete. A reply cut short keeps
        // the timeout status and returns no partial data.
        if (length == 0 || ReadFull(fd, reply.data.data(), length, deadline))
          reply.status = static_cast<std::int32_t>(GetLe32(answer));
        else
          reply.data.clear();
      }
    }
  }
  ::close(fd);
  return reply;
}

}  // namespace norrik::nidevice
