/*
 * Implements the host's socket and builds and reads the datagrams exchanged with the relay. Open
 * connects the socket, so sending needs no address and the kernel delivers only datagrams from
 * that address and port; it also records the local address and port. The builders start from a
 * zeroed buffer with a 4-byte header, and the readers take byte 0 of a datagram as the offset
 * where the part after the header begins.
 */
#include "tools/ferrylink-host/host_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace ferrylink_host {

namespace {

constexpr std::size_t kMaxDatagram = 65536;

// Writes the high byte first: 0x1234 becomes 12 34. The caller makes sure that at + 1 lies inside
// b.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

// `size` must be at least 4, the length of this header; the bytes after it stay zero for the
// caller to fill.
Bytes IdentifierHeader(std::uint8_t identifier, std::uint16_t sequence, std::size_t size) {
  Bytes b(size, 0);
  b[0] = 4;
  b[1] = identifier;
  Put16(b, 2, sequence);
  return b;
}

}  // namespace

bool HostLink::Open(const std::string& host, std::uint16_t port, std::string* error, std::uint16_t sourcePort) {
  sockaddr_in relay{};
  relay.sin_family = AF_INET;
  relay.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &relay.sin_addr) != 1) {
    *error = "not an IPv4 address: " + host;
    return false;
  }
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The source port has to be bound before connect, which would otherwise pick one. On failure the
  // socket stays in the member, and the destructor closes it.
  if (socket_ >= 0 && sourcePort != 0) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_ANY);
    source.sin_port = htons(sourcePort);
    if (bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      *error = "cannot use source port " + std::to_string(sourcePort) + ": " + std::strerror(errno);
      return false;
    }
  }
  if (socket_ < 0 || connect(socket_, reinterpret_cast<sockaddr*>(&relay), sizeof relay) != 0) {
    *error = std::string("cannot reach ") + host + ": " + std::strerror(errno);
    return false;
  }
  // Connecting a UDP socket sends nothing, but it fixes the local address and port, which can be
  // read here.
  sockaddr_in own{};
  socklen_t size = sizeof own;
  if (getsockname(socket_, reinterpret_cast<sockaddr*>(&own), &size) != 0) {
    *error = std::string("no address of its own: ") + std::strerror(errno);
    return false;
  }
  ownAddress_ = ntohl(own.sin_addr.s_addr);
  ownPort_ = ntohs(own.sin_port);
  return true;
}

HostLink::~HostLink() {
  if (socket_ >= 0) close(socket_);
}

Bytes HostLink::OwnAddressBytes() const {
  // The relay reads the four bytes as a number that goes unchanged into a socket address: the
  // dotted address travels last octet first.
  return {static_cast<std::uint8_t>(ownAddress_), static_cast<std::uint8_t>(ownAddress_ >> 8),
          static_cast<std::uint8_t>(ownAddress_ >> 16), static_cast<std::uint8_t>(ownAddress_ >> 24)};
}

bool HostLink::Send(const Bytes& datagram) {
  return send(socket_, datagram.data(), datagram.size(), 0) == static_cast<ssize_t>(datagram.size());
}

std::optional<Bytes> HostLink::Receive(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The cast drops fractions: with less than 1 ms left, poll gets 0 and makes one last check.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return std::nullopt;
    pollfd wait{socket_, POLLIN, 0};
    const int ready = poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    Bytes datagram(kMaxDatagram);
    const ssize_t got = recv(socket_, datagram.data(), datagram.size(), MSG_DONTWAIT);
    // An error a connected socket reports (nobody listens at the port) ends nothing: the wait
    // goes on until its deadline.
    if (got < 0) continue;
    datagram.resize(static_cast<std::size_t>(got));
    return datagram;
  }
}

Bytes OpenRequest(const Bytes& address, std::uint16_t port, std::uint16_t sequence) {
  Bytes b = IdentifierHeader(1, sequence, 36);
  b[4] = 0;  // open request
  // `address` must hold at least 4 bytes.
  std::memcpy(&b[30], address.data(), 4);
  Put16(b, 34, port);
  return b;
}

Bytes CloseRequest(std::uint8_t session, std::uint16_t sequence) {
  Bytes b = IdentifierHeader(1, sequence, 17);
  b[4] = 2;
  b[16] = session;
  return b;
}

// `size` must be at least 6, as bytes 4 and 5 are written unconditionally. At exactly 6 no pattern
// byte fits, and packets of one session differ only in their sequence number.
Bytes OpcodePacket(std::uint8_t session, std::size_t size, std::uint32_t serial, std::uint16_t sequence) {
  Bytes b = IdentifierHeader(2, sequence, size);
  b[4] = 12;  // the session header's length
  b[5] = session;
  // A pattern of its own for every packet, so an echo of another packet never passes.
  for (std::size_t i = 6; i < size; ++i) b[i] = static_cast<std::uint8_t>(serial * 31 + i * 7 + (serial >> 8));
  return b;
}

Bytes RelayCommand(std::uint8_t code, std::uint8_t peerId, const Bytes& body, std::uint16_t sequence) {
  Bytes b = IdentifierHeader(3, sequence, 4 + 7);
  b[4] = 7;
  b[5] = peerId;
  b[6] = code;
  b[7] = 0;
  b[8] = 0;
  b[9] = 0;
  b[10] = 7;
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// With d[0] = 4 the code is byte 4, so at least 5 bytes are needed.
std::optional<std::uint8_t> SessionCode(const Bytes& d) {
  if (d.size() < 4 || d[1] != 1 || d[0] < 4 || d.size() <= d[0]) return std::nullopt;
  return d[d[0]];
}

std::size_t CommandStart(const Bytes& d) { return d.empty() ? 0 : d[0]; }

// Asks for the whole 7-byte command header, so callers may read its other bytes unchecked. With
// d[0] = 4 that is 11 bytes and the code is byte 6, where RelayCommand puts it.
std::optional<std::uint8_t> CommandCode(const Bytes& d) {
  if (d.size() < 4 || d[1] != 3 || d[0] < 4 || d.size() < static_cast<std::size_t>(d[0]) + 7) return std::nullopt;
  return d[d[0] + 2];
}

}  // namespace ferrylink_host
