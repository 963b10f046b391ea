// CRouterLayer: the layer between a module stack's UDP channel and its module channel, which
// decides where every packet goes.
//
// Host datagrams of protocol identifiers 1, 2 and 4 go to the module channel; identifier 3 (the
// relay's commands) goes up on port 2 to the first protocol-identifier layer and the opcode
// endpoint. Module packets of identifiers 1, 2 and 4 go to the host the router picks from its
// peer lists; identifier 3 goes up as well. The endpoint's answers come down to ToHost (through
// the first protocol-identifier layer) or ToModule (through the second).
//
// The UDP socket does not route by sender: the router learns each host from the address and
// port that its session open request or its command 0 carries (the octets last first, see
// relay/PROTOCOL.md), binds it to the id the answer assigns (first unbound host first) and
// forgets it when the answer that ends its link has gone to it. The address must be the
// datagram's own source address (unless the peer check is off) and a single host's: 0.0.0.0,
// broadcast and multicast are refused. Each list holds at most kMaxPeers hosts.
//
// The module channel opens for the first host session and closes, on a short thread of the
// router's own, when the last session has ended; open and close decisions are taken under one
// lock, and the close thread checks again under it that no session came meanwhile.
//
// Every rule reads only bytes the packet holds: the bytes it routes by are counted from the end
// of the identifier header the packet declares (HdrLen, at least 4). A packet too short for its
// rule, or of an identifier, code or command not routed, is dropped: released, answer false.
//
// Entry points (context: the router; each owns its block): FromHost on port 3 (0, 0, 0),
// FromModule on port 4 (0, 0, 0), ToModule on port 3 (2, 0, 0), ToHost on port 4 (1, 0, 0).
//
// Threading: FromHost and ToModule run on the UDP receive thread, FromModule and ToHost on the
// module transport's thread, the endpoint's senders (the clock watch among them) reach ToHost
// and ToModule too. The links are atomic; Shutdown joins the close thread, and the stack teardown
// calls it before closing the channels and clearing the links.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/win32/sync.h"
#include "relay/framework/layer.h"

class CUdpChannel;
class CModuleChannel;
class COpcodeEndpoint;

class CRouterLayer : public CLayer {
 public:
  // List types.
  static constexpr BYTE kSessionList = 1;  // 1 and 2 name the session list
  static constexpr BYTE kOpcodeList = 2;
  static constexpr BYTE kCommandList = 3;
  static constexpr std::size_t kMaxPeers = 64;
  static constexpr BYTE kUnboundId = 255;
  // How long an open waits for the module to show life.
  static constexpr DWORD kModuleAliveTimeoutMs = 90000;

  struct PeerEntry {
    DWORD address = 0;  // as it goes into a socket address
    WORD port = 0;
    BYTE id = kUnboundId;
    BYTE unbound = 1;
  };

  CRouterLayer();
  // Joins the close thread, empties the lists and unregisters every slot.
  ~CRouterLayer() override;

  void SetUdpChannel(CUdpChannel* channel) { m_pUdpChannel.store(channel); }
  void SetModuleChannel(CModuleChannel* channel) { m_pModuleChannel.store(channel); }
  void SetEndpoint(COpcodeEndpoint* endpoint) { m_pEndpoint.store(endpoint); }
  CUdpChannel* GetUdpChannel() const { return m_pUdpChannel.load(); }
  CModuleChannel* GetModuleChannel() const { return m_pModuleChannel.load(); }
  COpcodeEndpoint* GetEndpoint() const { return m_pEndpoint.load(); }

  // Whether a learned address must be the datagram's source address (on unless set).
  void SetCheckPeerAddress(bool on) { m_bCheckPeerAddress.store(on); }
  // How long an open waits for the module to show life (tests); kModuleAliveTimeoutMs otherwise.
  void SetModuleAliveTimeout(DWORD ms) { m_dwAliveTimeoutMs.store(ms); }

  static DWORD FromHost(void* context, BYTE* buffer, DWORD length);
  static DWORD FromModule(void* context, BYTE* buffer, DWORD length);
  static DWORD ToModule(void* context, BYTE* buffer, DWORD length);
  static DWORD ToHost(void* context, BYTE* buffer, DWORD length);

  // Peer lists (each call under the peer lock alone). AddPeer replaces the entry of the same
  // address and port; false when the list is full.
  bool AddPeer(BYTE listType, DWORD address, WORD port);
  bool AssignPeerId(BYTE listType, BYTE id);
  bool FindPeer(BYTE listType, BYTE id, DWORD* address, WORD* port) const;
  bool RemovePeer(BYTE listType, BYTE id);
  bool IsPeerListEmpty(BYTE listType) const;
  std::vector<PeerEntry> GetPeers(BYTE listType) const;

  // Ends the router's decisions on the module channel: waits for an open in progress, lets no
  // new one start, and joins the close thread (which finishes a close it has begun). Called by
  // the stack teardown before the channels close; the destructor calls it too.
  void Shutdown();
  // Waits, at most `ms`, until no close is pending or running; true when none is (tests).
  bool WaitCloseIdle(DWORD ms);

 private:
  bool RouteFromHost(BYTE* buffer, DWORD length);
  bool RouteToModule(BYTE* buffer, DWORD length);
  bool RouteToHost(BYTE* buffer, DWORD length);
  bool OpenSession(CModuleChannel* module, BYTE* buffer, DWORD length);
  // Whether `address` (read from the packet) may be learned for the datagram in `buffer`.
  bool AcceptablePeer(const BYTE* buffer, DWORD address) const;
  std::vector<PeerEntry>* List(BYTE listType);
  const std::vector<PeerEntry>* List(BYTE listType) const;

  void StartCloseThread();
  static DWORD CloseModuleThread(LPVOID parameter);
  void CloseModuleIfIdle();

  std::atomic<CUdpChannel*> m_pUdpChannel{nullptr};
  std::atomic<CModuleChannel*> m_pModuleChannel{nullptr};
  std::atomic<COpcodeEndpoint*> m_pEndpoint{nullptr};
  std::atomic<bool> m_bCheckPeerAddress{true};
  std::atomic<DWORD> m_dwAliveTimeoutMs{kModuleAliveTimeoutMs};

  mutable std::mutex m_PeerLock;
  std::vector<PeerEntry> m_SessionPeers;
  std::vector<PeerEntry> m_CommandPeers;
  std::mutex m_SendLock;      // a destination and its send go together
  std::mutex m_OpenCloseLock; // the module channel's open and close decisions
  bool m_bShutdown = false;   // under m_OpenCloseLock: no more opens

  std::mutex m_CloseThreadLock;  // guards the four below
  HANDLE m_hCloseThread = nullptr;
  bool m_bCloseRunning = false;
  bool m_bClosePending = false;
  bool m_bCloseStopped = false;
};
