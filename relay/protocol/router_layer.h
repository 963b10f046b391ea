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
// Each entry also keeps its sender, the source address and port of the datagram that asked.
// With the peer check on, a host datagram that acts for a session or a peer id is taken only
// from the sender that holds it, whatever reply address that sender named: an identifier-2 or
// 4 packet and a close request (session code 2) for their session, any other session message
// only from a sender holding a session, and a relay command other than 0 for the peer id it
// names (commands 4, 6 and 12, whose answers go to the module and which change nothing, also
// with no peer id, 255). A reopen replaces only its own sender's entry, and what that entry held
// is ended rather than lost: a replaced peer id is given back to the endpoint once the new one is
// answered, a replaced session is closed at the module (a close request of the relay's own,
// whose reply goes to nobody). An accepted open reply that no host waits for any more (a second
// reply to a host that asked twice before the first came) is closed at the module the same way.
// One sender holds at most kMaxPeerIdsPerSender peer ids, checked or not; a command 0 that finds
// its sender at that figure or the command list full is answered by the endpoint as when no id
// is left (status 2). One sender holds at most kMaxSessionsPerSender sessions (and open requests
// waiting for their reply); an open request over that is dropped, as is one from a sender whose
// last open request still waits for its reply (for kOpenReplyWaitMs at most): the module answers
// each open request over its link, one frame at a time, and a flood of them would hold up every
// other host's packets behind those answers. For the same reason a sender's repeats of an open
// request whose session still stands cost the link nothing within the open wait: the first
// kOpenRepeatAnswers of them are looked at, and those identical to the request that opened the
// session are answered with the reply the module gave it (a host whose reply was lost gets its
// session); the others are dropped. Once the wait is over, a repeat replaces the session as
// above, so that one sender costs the link at most one close and one open per wait.
// Such a request is refused before the router looks at the module (a poll of the link); and a
// refusal that will hold for a while is remembered by the receive thread (OpenRefusal), so that
// the sender's next requests are dropped before the peer lock, at the cost of garbage.
//
// Session messages are read at the places the module reads them, behind a 4-byte identifier
// header: one with another HdrLen is dropped both ways, so that the router and the module never
// take one message for two different ones. Every drop but those of a stack being taken down
// is counted in g_DropCounts.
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

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win32/sync.h"
#include "relay/framework/buffer_pool.h"
#include "relay/framework/drop_counts.h"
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
  // Peer ids one sender (source address and port) may hold at once.
  static constexpr std::size_t kMaxPeerIdsPerSender = 4;
  // Sessions one sender may hold (or wait for) at once on one module.
  static constexpr std::size_t kMaxSessionsPerSender = 2;
  // How long a sender's open request waits for its reply before the sender may ask again, and
  // how long after it the session it opened is kept from a repeat of the request.
  static constexpr DWORD kOpenReplyWaitMs = 3000;
  // A sender's repeats of an open request within that wait that are looked at (and answered
  // when identical to the request that opened the session): a host retrying every 400 ms gets
  // each retry answered.
  static constexpr BYTE kOpenRepeatAnswers = 8;
  // How long taking a stack down waits for the module to answer the opens and closes still on
  // their way (EndSessions).
  static constexpr DWORD kEndSessionsWaitMs = 2000;
  static constexpr BYTE kUnboundId = 255;
  // How long an open waits for the module to show life.
  static constexpr DWORD kModuleAliveTimeoutMs = 90000;

  struct PeerEntry {
    DWORD address = 0;  // as it goes into a socket address
    WORD port = 0;
    BYTE id = kUnboundId;
    BYTE unbound = 1;
    DWORD sourceAddress = 0;  // the sender of the request that learned it
    WORD sourcePort = 0;
    // 1 once the relay has closed its session at the module: held by nobody, what the module
    // still sends for it goes to nobody, and its close reply removes it.
    BYTE ending = 0;
    DWORD since = 0;  // GetTickCount when it was learned
    // Session list: the open request that listed it and the module's accepted reply to it, which
    // answers the sender's identical repeats within the open wait; how many repeats came.
    std::vector<BYTE> request{};
    std::vector<BYTE> reply{};
    BYTE repeats = 0;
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

  // Whether a learned address must be the datagram's source address, and a datagram acting for a
  // session or peer id must come from its holder (on unless set).
  void SetCheckPeerAddress(bool on) { m_bCheckPeerAddress.store(on); }
  // How long an open waits for the module to show life (tests); kModuleAliveTimeoutMs otherwise.
  void SetModuleAliveTimeout(DWORD ms) { m_dwAliveTimeoutMs.store(ms); }
  // How long a sender's open request keeps its next one out (tests); kOpenReplyWaitMs otherwise.
  void SetOpenReplyWait(DWORD ms) {
    m_dwOpenReplyWaitMs.store(ms);
    SessionsChanged();
  }

  static DWORD FromHost(void* context, BYTE* buffer, DWORD length);
  static DWORD FromModule(void* context, BYTE* buffer, DWORD length);
  static DWORD ToModule(void* context, BYTE* buffer, DWORD length);
  static DWORD ToHost(void* context, BYTE* buffer, DWORD length);

  // Peer lists (each call under the peer lock alone). AddPeer replaces the entry of the same
  // address and port (and, with the peer check on, the same sender); false when the list is full
  // or, for the session list, the sender holds its share. A replaced session list entry that held
  // a session stays as an ending one, and its session id goes to *replaced (kUnboundId when none):
  // the caller closes it at the module.
  // `request` (when given) is kept with a session list entry; AssignPeerId keeps `reply` with
  // the entry it binds.
  bool AddPeer(BYTE listType, DWORD address, WORD port, const PacketSource& sender = {},
               BYTE* replaced = nullptr, const BYTE* request = nullptr, DWORD requestLength = 0);
  bool AssignPeerId(BYTE listType, BYTE id, const BYTE* reply = nullptr, DWORD replyLength = 0);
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
  // Ends, at the module, every session the router has listed, so that the module is free for
  // the next stack: lets no open request through any more, waits (at most `ms`) for the replies
  // to those still on their way, sends the module a close request for every session held, and
  // waits (at most `ms` again) for the close replies. Called by the stack teardown while the module channel still carries packets; the
  // hosts hear nothing more of their sessions. True when the list is empty at the end.
  bool EndSessions(DWORD ms = kEndSessionsWaitMs);

 private:
  // A refusal of a sender's open requests naming one reply address that holds until `until`
  // unless the session list changes first (its epoch).
  struct OpenRefusal {
    DWORD sourceAddress = 0;
    WORD sourcePort = 0;
    DWORD address = 0;
    WORD port = 0;
    DWORD until = 0;
    std::uint32_t epoch = 0;
    bool used = false;
    bool Names(DWORD otherAddress, WORD otherPort, const PacketSource& sender) const {
      return used && sourceAddress == sender.address && sourcePort == sender.port && address == otherAddress &&
             port == otherPort;
    }
  };
  // What becomes of an open request (JudgeOpen).
  enum class OpenVerdict {
    kOpen,    // goes to the module
    kAnswer,  // answered with the reply the relay holds
    kDrop,    // over a share
  };
  static constexpr std::size_t kOpenRefusals = 8;

  bool RouteFromHost(BYTE* buffer, DWORD length);
  bool RouteToModule(BYTE* buffer, DWORD length, const PacketSource& sender, bool fromHost);
  bool RouteToHost(BYTE* buffer, DWORD length);
  // `fromHost`: called on the receive thread, which alone keeps the remembered refusals.
  bool OpenSession(CModuleChannel* module, BYTE* buffer, DWORD length, const PacketSource& sender, bool fromHost);
  // Under the peer lock: the verdict on an open request of `sender` naming `address`:`port`.
  // kAnswer puts the reply and where it goes into *answer, *to and *toPort; kDrop puts into
  // *until how long requests of the sender for that reply address will be dropped unless the
  // list changes first.
  OpenVerdict JudgeOpen(const BYTE* request, DWORD length, DWORD address, WORD port, const PacketSource& sender,
                        std::vector<BYTE>* answer, DWORD* to, WORD* toPort, DWORD* until);
  // The receive thread's remembered refusals: whether one still holds for this request, and
  // remembering one.
  bool RefusedBefore(DWORD address, WORD port, const PacketSource& sender) const;
  void RememberRefusal(DWORD address, WORD port, const PacketSource& sender, DWORD until, std::uint32_t epoch);
  // Under the peer lock, after any change of the session list: remembered refusals lapse.
  void SessionsChanged() { m_SessionEpoch.fetch_add(1, std::memory_order_release); }
  // Has the module close session `id`, a session no host holds any more; its entry (ending) was
  // listed before, so that the close reply is taken and goes to nobody. False when the request
  // could not be made or handed to the module channel.
  bool CloseAtModule(BYTE id);
  // An accepted open reply for session `id` that no host waits for: lists an ending entry for it
  // and closes it at the module.
  void EndUnwantedSession(BYTE id);
  // Takes the ending entry of session `id` off the list: its close could not be sent, so no
  // reply will take it.
  void ForgetEnding(BYTE id);
  // Under the peer lock: takes off the ending entries whose close the module has not answered
  // within kOpenReplyWaitMs (a module unplugged or switched off answers none), so that they hold
  // no place of the list and keep the module channel from closing no longer.
  void SweepEnding();
  // Under the peer lock: the sender's own (not ending) entry for that reply address, the one a
  // new request of it replaces; any sender's with the peer check off.
  std::vector<PeerEntry>::const_iterator OwnEntry(const std::vector<PeerEntry>& list, DWORD address, WORD port,
                                                  const PacketSource& sender) const;
  // Under the peer lock: whether an open request of `sender` naming `address`:`port` may be
  // listed: no open request of the sender waits for its reply, and, once its own entry for that
  // reply address is replaced, the list has a place and the sender is under its share.
  bool SessionRoom(DWORD address, WORD port, const PacketSource& sender) const;
  // Under the peer lock: binds the first unbound entry of `peers` to `id` (keeping `reply` with a
  // session), as AssignPeerId does; the entry bound, or null when none waits.
  const PeerEntry* BindFirstUnbound(std::vector<PeerEntry>& peers, BYTE id, const BYTE* reply, DWORD replyLength);
  // Under the peer lock: the entry a module packet for `id` reaches, or null.
  const PeerEntry* FindEntry(const std::vector<PeerEntry>& list, BYTE id) const;
  // Command 0: learns its host and has the endpoint answer it, or refuse it when the sender's
  // share or the list is used up.
  bool TakePeerId(BYTE* buffer, DWORD length, DWORD headerLength, const PacketSource& sender);
  // Whether `address` (read from the packet) may be learned for a datagram from `sender`; when
  // not, why.
  bool AcceptablePeer(DWORD address, const PacketSource& sender, DropReason* why) const;
  // With the peer check on: whether the host datagram in `buffer` from `sender` acts only for
  // what that sender holds; when not, why. Always true with the check off.
  bool ActsForItsOwn(const BYTE* buffer, DWORD length, DWORD headerLength, const PacketSource& sender,
                     DropReason* why) const;
  // Whether a bound entry of the list holds `id` for `sender` (any id when `anyId`).
  bool HeldBy(BYTE listType, BYTE id, const PacketSource& sender, bool anyId = false) const;
  // Command 0's entry, under the lock as one step: replaces the sender's own entry for the same
  // address and port, then appends. *refused when the sender already holds its share or the list
  // is full: the entry is appended all the same, to carry the refusal to the sender. The peer id
  // the replaced entry held goes to *replaced (kUnboundId when none), to be given back.
  void AddCommandPeer(DWORD address, WORD port, const PacketSource& sender, bool* refused, BYTE* replaced);
  // Removes an entry still unbound for `address`, `port` and `sender` (an answer that never came).
  void RemoveUnbound(BYTE listType, DWORD address, WORD port, const PacketSource& sender);
  // Under the peer lock: takes the entry of the same address and port (and, with the peer check
  // on, the same sender) out of the list: removed, or, with `keepHeld` and a session held, left
  // as an ending entry. The id it held, kUnboundId when none.
  BYTE ReplaceOwnEntry(std::vector<PeerEntry>& list, DWORD address, WORD port, const PacketSource& sender,
                       bool keepHeld) const;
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
  std::atomic<DWORD> m_dwOpenReplyWaitMs{kOpenReplyWaitMs};

  mutable std::mutex m_PeerLock;
  std::vector<PeerEntry> m_SessionPeers;
  std::vector<PeerEntry> m_CommandPeers;
  std::atomic<std::uint32_t> m_SessionEpoch{0};  // counts the session list's changes
  // Read and written by the receive thread alone (FromHost), without a lock.
  std::array<OpenRefusal, kOpenRefusals> m_OpenRefusals{};
  std::size_t m_NextRefusal = 0;
  std::mutex m_SendLock;      // a destination and its send go together
  std::mutex m_OpenCloseLock; // the module channel's open and close decisions
  bool m_bShutdown = false;   // under m_OpenCloseLock: no more opens
  std::atomic<bool> m_bEnding{false};  // the stack is being taken down: no more sessions

  std::mutex m_CloseThreadLock;  // guards the four below
  HANDLE m_hCloseThread = nullptr;
  bool m_bCloseRunning = false;
  bool m_bClosePending = false;
  bool m_bCloseStopped = false;
};
