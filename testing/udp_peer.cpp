/*
 * Gives tests a UDP socket bound to loopback on a port the system picks. After construction there
 * is either a bound socket with its port recorded, or -1 and port 0, and sending and receiving
 * check for that first.
 */
#include "testing/udp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace norrik::testing {

namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

UdpPeer::UdpPeer() {
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return;
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(socket_);
    socket_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
}

UdpPeer::~UdpPeer() {
  if (socket_ >= 0) close(socket_);
}

bool UdpPeer::SendTo(std::uint16_t port, const std::vector<std::uint8_t>& datagram) {
  if (socket_ < 0) return false;
  const sockaddr_in to = Loopback(port);
  const ssize_t sent =
      sendto(socket_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return sent == static_cast<ssize_t>(datagram.size());
}

std::optional<std::vector<std::uint8_t>> UdpPeer::Receive(int timeoutMs) {
  if (socket_ < 0) return std::nullopt;
  pollfd wait{socket_, POLLIN, 0};
  // A timeout (0) and a poll error (-1) both come back as no datagram.
  if (poll(&wait, 1, timeoutMs) <= 0) return std::nullopt;
  // 65536 bytes exceed the largest UDP payload over IPv4, so none is cut; an empty datagram gives
  // an empty vector.
  std::vector<std::uint8_t> datagram(65536);
  const ssize_t got = recv(socket_, datagram.data(), datagram.size(), MSG_DONTWAIT);
  if (got < 0) return std::nullopt;
  datagram.resize(static_cast<std::size_t>(got));
  return datagram;
}

// The temporary peer closes its socket on return; 0 means that binding failed.
std::uint16_t FreeUdpPort() {
  UdpPeer peer;
  return peer.Port();
}

}  // namespace norrik::testing
