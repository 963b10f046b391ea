// A host application played by a test thread: one UDP socket that opens a session on a module's
// port, echoes packets of its own pattern through the module and closes the session, checking
// every answer against what it sent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "relay/protocol/tests/relay_packets.h"
#include "testing/udp_peer.h"

namespace relay::testing {

class RelayHost {
 public:
  explicit RelayHost(WORD relayPort, DWORD waitMs = 10000) : m_RelayPort(relayPort), m_WaitMs(waitMs) {}

  bool IsOpen() const { return m_Peer.IsOpen(); }
  WORD Port() const { return m_Peer.Port(); }
  BYTE Session() const { return m_Session; }
  const std::string& Why() const { return m_Why; }
  // Datagrams that came in which were not the answer waited for (other hosts' echoes).
  int Foreign() const { return m_Foreign; }

  // Sends an open request and waits for its reply: the session id (1 to 8) the module gave.
  bool Open() {
    if (!m_Peer.SendTo(m_RelayPort, OpenRequest(m_Peer.Port()))) return Fail("the open request was not sent");
    auto reply = Await([](const std::vector<BYTE>& d) { return d.size() == 36 && d[1] == 1 && d[4] == 1; });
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
    if (!m_Peer.SendTo(m_RelayPort, packet)) return Fail("a packet was not sent");
    if (!Await([&](const std::vector<BYTE>& d) { return d == packet; }))
      return Fail("no echo of packet " + std::to_string(sequence));
    return true;
  }

  bool Close() {
    if (!m_Peer.SendTo(m_RelayPort, CloseRequest(m_Session))) return Fail("the close request was not sent");
    if (!Await([&](const std::vector<BYTE>& d) { return d.size() >= 17 && d[1] == 1 && d[4] == 3 && d[16] == m_Session; }))
      return Fail("no close reply");
    return true;
  }

  bool Send(const std::vector<BYTE>& datagram) { return m_Peer.SendTo(m_RelayPort, datagram); }
  std::optional<std::vector<BYTE>> Receive(int timeoutMs) { return m_Peer.Receive(timeoutMs); }

 private:
  template <class Match>
  std::optional<std::vector<BYTE>> Await(Match match) {
    for (;;) {
      auto datagram = m_Peer.Receive(static_cast<int>(m_WaitMs));
      if (!datagram) return std::nullopt;
      if (match(*datagram)) return datagram;
      ++m_Foreign;
    }
  }
  bool Fail(std::string why) {
    m_Why = std::move(why);
    return false;
  }

  norrik::testing::UdpPeer m_Peer;
  WORD m_RelayPort;
  DWORD m_WaitMs;
  BYTE m_Session = 0;
  int m_Foreign = 0;
  std::string m_Why;
};

}  // namespace relay::testing
