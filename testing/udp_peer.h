// A UDP socket on 127.0.0.1 for tests that play a host application: it sends datagrams to a
// port and waits, within a bound, for the next one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace norrik::testing {

class UdpPeer {
 public:
  // Binds 127.0.0.1 on a port the system picks; IsOpen says whether it worked.
  UdpPeer();
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  bool IsOpen() const { return socket_ >= 0; }
  // This socket's port, host byte order.
  std::uint16_t Port() const { return port_; }
  // Sends one datagram to 127.0.0.1:`port`; whether all of it went.
  bool SendTo(std::uint16_t port, const std::vector<std::uint8_t>& datagram);
  // The next datagram, waiting at most `timeoutMs`; none when nothing came.
  std::optional<std::vector<std::uint8_t>> Receive(int timeoutMs = 5000);

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

// A port of 127.0.0.1 that was free a moment ago (bound and let go): for a program that must
// be told its port before it starts.
std::uint16_t FreeUdpPort();

}  // namespace norrik::testing
