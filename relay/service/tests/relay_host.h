// A host application played by a test thread: one UDP socket that opens a session on a module's
// port, echoes packets of its own pattern through the module and closes the session, checking
// every answer against what it sent. The socket is connected to the relay's port, so datagrams
// from anywhere else (another test's relay answering a host that had this port before) never
// reach it.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "relay/protocol/tests/relay_packets.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace relay::testing {

// The relay's last line at its stop when every packet buffer came back to the pool.
inline const std::string kPoolIntact = "pool: 1024 of 1024 blocks free, status 0x00000000\n";

class RelayHost {
 public:
  explicit RelayHost(WORD relayPort, DWORD waitMs = 10000) : m_RelayPort(relayPort), m_WaitMs(waitMs) {
    m_Socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_Socket < 0 || bind(m_Socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      Fail("no socket");
      return;
    }
    m_Port = ntohs(address.sin_port);
    address.sin_port = htons(relayPort);
    if (connect(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("no socket");
  }
  ~RelayHost() {
    if (m_Socket >= 0) close(m_Socket);
  }
  RelayHost(const RelayHost&) = delete;
  RelayHost& operator=(const RelayHost&) = delete;

  // How long each answer is waited for from now on.
  void SetWait(DWORD waitMs) { m_WaitMs = waitMs; }

  bool IsOpen() const { return m_Socket >= 0 && m_Port != 0; }
  WORD Port() const { return m_Port; }
  BYTE Session() const { return m_Session; }
  const std::string& Why() const { return m_Why; }
  // Datagrams that came in which were not the answer waited for (other hosts' echoes).
  int Foreign() const { return m_Foreign; }
  // The first bytes of the first of them.
  const std::string& FirstForeign() const { return m_FirstForeign; }

  // Sends an open request and waits for its reply: the session id (1 to 8) the module gave.
  // The first open of a module also powers it up and waits for it to show life, which a loaded
  // machine can make slow: this wait is at least 30 s.
  bool Open() {
    if (!Send(OpenRequest(m_Port))) return Fail("the open request was not sent");
    const DWORD wait = m_WaitMs;
    m_WaitMs = std::max<DWORD>(m_WaitMs, 30000);
    auto reply = Await([](const std::vector<BYTE>& d) { return d.size() == 36 && d[1] == 1 && d[4] == 1; });
    m_WaitMs = wait;
    if (!reply) return Fail("no open reply");
    if ((*reply)[16] < 1 || (*reply)[16] > 8) return Fail("the open was refused");
    m_Session = (*reply)[16];
    return true;
  }

  // One identifier-2 packet of `size` bytes: the session, the pattern byte everywhere else and the
  // sequence number in bytes 6 and 7; true when its echo comes back byte for byte.
  bool Echo(WORD sequence, BYTE pattern, std::size_t size = 64) {
    std::vector<BYTE> packet = OpcodePacket(m_Session, size, pattern);
    packet[6] = static_cast<BYTE>(sequence >> 8);
    packet[7] = static_cast<BYTE>(sequence);
    if (!Send(packet)) return Fail("a packet was not sent");
    if (!Await([&](const std::vector<BYTE>& d) { return d == packet; }))
      return Fail("no echo of packet " + std::to_string(sequence));
    return true;
  }

  bool Close() {
    if (!Send(CloseRequest(m_Session))) return Fail("the close request was not sent");
    if (!Await([&](const std::vector<BYTE>& d) { return d.size() >= 17 && d[1] == 1 && d[4] == 3 && d[16] == m_Session; }))
      return Fail("no close reply");
    return true;
  }

  // Takes a peer id for this host (relay command 0), which the relay's answers to its commands
  // are routed by.
  bool TakePeerId() {
    if (!Send(PeerIdRequest(m_Port))) return Fail("the peer-id request was not sent");
    auto answer = Await([](const std::vector<BYTE>& d) { return d.size() == 12 && d[1] == 3 && d[6] == 1; });
    if (!answer) return Fail("no peer-id answer");
    if ((*answer)[7] != 0) return Fail("no peer id was given");
    m_PeerId = (*answer)[5];
    return true;
  }
  // Relay command `code` with `body` under this host's peer id: the status of its answer, or
  // nothing when no answer came.
  std::optional<BYTE> CommandStatus(BYTE code, const std::vector<BYTE>& body) {
    if (!Send(Command(code, m_PeerId, body))) return std::nullopt;
    const BYTE answerCode = static_cast<BYTE>(code + 1);
    auto answer = Await([&](const std::vector<BYTE>& d) {
      return d.size() >= 11 && d[1] == 3 && d[5] == m_PeerId && d[6] == answerCode;
    });
    if (!answer) return std::nullopt;
    return (*answer)[7];
  }

  bool Send(const std::vector<BYTE>& datagram) {
    return send(m_Socket, datagram.data(), datagram.size(), 0) == static_cast<ssize_t>(datagram.size());
  }
  // The next datagram from the relay within `timeoutMs`. An error the socket reports (nobody at
  // the relay's port yet) is passed over.
  std::optional<std::vector<BYTE>> Receive(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd wait{m_Socket, POLLIN, 0};
      if (poll(&wait, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return std::nullopt;
      std::vector<BYTE> datagram(65536);
      const ssize_t got = recv(m_Socket, datagram.data(), datagram.size(), MSG_DONTWAIT);
      if (got >= 0) {
        datagram.resize(static_cast<std::size_t>(got));
        return datagram;
      }
      if (left.count() <= 0) return std::nullopt;
    }
  }

 private:
  template <class Match>
  std::optional<std::vector<BYTE>> Await(Match match) {
    for (;;) {
      auto datagram = Receive(static_cast<int>(m_WaitMs));
      if (!datagram) return std::nullopt;
      if (match(*datagram)) return datagram;
      if (m_Foreign++ == 0) {
        for (std::size_t i = 0; i < datagram->size() && i < 20; ++i) m_FirstForeign += std::to_string((*datagram)[i]) + " ";
      }
    }
  }
  bool Fail(std::string why) {
    m_Why = std::move(why);
    return false;
  }

  int m_Socket = -1;
  WORD m_Port = 0;
  WORD m_RelayPort;
  DWORD m_WaitMs;
  BYTE m_Session = 0;
  BYTE m_PeerId = 255;
  int m_Foreign = 0;
  std::string m_FirstForeign;
  std::string m_Why;
};

}  // namespace relay::testing
