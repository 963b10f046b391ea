// A host application's end of one module port of the relay, written from the wire format alone
// (relay/PROTOCOL.md): its own UDP socket, the packets a host writes, and bounded waits for the
// relay's answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrylink_host {

using Bytes = std::vector<std::uint8_t>;

class HostLink {
 public:
  // Binds a socket of its own and connects it to `host`:`port` (IPv4 dotted), so that the
  // address the relay sees as the source is known before anything is sent. The socket's own port
  // is `sourcePort`, or one the system picks for 0: the relay knows a sender by its address and
  // port, so runs that use one source port are one sender to it. *error says why not.
  bool Open(const std::string& host, std::uint16_t port, std::string* error, std::uint16_t sourcePort = 0);
  ~HostLink();

  // This host's address as the relay reads it from a packet (last octet first) and its port.
  Bytes OwnAddressBytes() const;
  std::uint16_t OwnPort() const { return ownPort_; }

  bool Send(const Bytes& datagram);
  // The next datagram that `accept` takes, skipping the others, until `deadline`.
  template <class Accept>
  std::optional<Bytes> WaitFor(std::chrono::steady_clock::time_point deadline, Accept accept) {
    for (;;) {
      std::optional<Bytes> got = Receive(deadline);
      if (!got) return std::nullopt;
      if (accept(*got)) return got;
    }
  }

 private:
  std::optional<Bytes> Receive(std::chrono::steady_clock::time_point deadline);

  int socket_ = -1;
  std::uint32_t ownAddress_ = 0;  // host byte order: the first octet highest
  std::uint16_t ownPort_ = 0;
};

// Packets a host writes. Sequence numbers are the host's own.
Bytes OpenRequest(const Bytes& address, std::uint16_t port, std::uint16_t sequence);
Bytes CloseRequest(std::uint8_t session, std::uint16_t sequence);
Bytes OpcodePacket(std::uint8_t session, std::size_t size, std::uint32_t serial, std::uint16_t sequence);
// A relay command with its 7-byte command header and `body`.
Bytes RelayCommand(std::uint8_t code, std::uint8_t peerId, const Bytes& body, std::uint16_t sequence);

// Readers of what comes back; each checks the datagram holds what it reads.
std::optional<std::uint8_t> SessionCode(const Bytes& d);
std::optional<std::uint8_t> CommandCode(const Bytes& d);
// The command header's start in a relay datagram.
std::size_t CommandStart(const Bytes& d);

}  // namespace ferrylink_host
