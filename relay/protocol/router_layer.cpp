#include "relay/protocol/router_layer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/win32/threads.h"
#include "relay/framework/buffer_pool.h"
#include "relay/framework/end_thread.h"
#include "relay/host/udp_channel.h"
#include "relay/module/module_channel.h"
#include "relay/protocol/opcode_endpoint.h"
#include "relay/protocol/packet_headers.h"

namespace {

// Session message codes and relay command codes the router acts on.
constexpr BYTE kSessionOpenRequest = 0;
constexpr BYTE kSessionOpenReply = 1;
constexpr BYTE kSessionAccepted = 7;
constexpr BYTE kCommandPeerIdRequest = 0;
constexpr BYTE kCommandPeerIdAnswer = 1;
constexpr BYTE kCommandPeerIdReleased = 3;
constexpr BYTE kSessionCloseRequest = 2;
// Where a close request names its session (byte 16 with a 4-byte header), as the module reads it.
constexpr DWORD kCloseSessionAt = 12;

// Where an open request carries the host's address and port, counted from the end of the
// identifier header (bytes 30-33 and 34-35 of a packet whose header has 4 bytes).
constexpr DWORD kOpenAddressAt = 26;
constexpr DWORD kOpenPortAt = 30;
constexpr DWORD kOpenRequestBody = 32;
// An open reply's result and session id (bytes 15 and 16 with a 4-byte header).
constexpr DWORD kOpenResultAt = 11;

// Which byte of a module session message holds its session id (counted as above), and whether
// the message ends the session.
struct SessionRule {
  BYTE code;
  DWORD idAt;
  bool ends;
};
constexpr SessionRule kSessionRules[] = {
    {1, 12, false}, {3, 12, true}, {4, 11, false}, {6, 14, false}, {8, 12, false},
    {10, 12, false}, {11, 11, true}, {12, 11, false},
};

// The packet's identifier header, when it is one the router can read: at least its own 4
// bytes, and no longer than the packet. Its length in *headerLength.
bool ReadableHeader(const BYTE* buffer, DWORD length, DWORD* headerLength) {
  if (!buffer || length < ProtocolIdHeader::kSize) return false;
  *headerLength = buffer[0];
  return *headerLength >= ProtocolIdHeader::kSize && *headerLength <= length;
}

// A relay command the router can read: its command header's first four bytes are there and its
// length byte is at least 7.
bool ReadableCommand(const BYTE* buffer, DWORD length, DWORD headerLength) {
  return length >= headerLength + 4 && buffer[headerLength + CommandHeader::kHeaderLength] >= CommandHeader::kSize;
}

// Releases the block without counting: the stack is being taken down or the module side failed.
bool Drop(BYTE* buffer) {
  if (buffer) g_BufferPool.Release(buffer);
  return false;
}

bool Drop(BYTE* buffer, DropReason why) {
  g_DropCounts.Count(why);
  return Drop(buffer);
}

// The module reads a session message at fixed places, behind a 4-byte header; the router reads
// only what the module reads alike.
bool ReadableSessionMessage(DWORD length, DWORD headerLength) {
  return headerLength == ProtocolIdHeader::kSize && length > headerLength;
}

// Commands whose answers go to the module and which change nothing there: a host may send them
// without a peer id.
bool ReadsForTheModule(BYTE code) { return code == 4 || code == 6 || code == 12; }

bool SameSender(const CRouterLayer::PeerEntry& entry, const PacketSource& sender) {
  return sender.known && entry.sourceAddress == sender.address && entry.sourcePort == sender.port;
}

// What a sender holds or waits for in a list: its entries the relay has not ended.
std::size_t HeldCount(const std::vector<CRouterLayer::PeerEntry>& list, const PacketSource& sender) {
  return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [&](const CRouterLayer::PeerEntry& e) {
    return !e.ending && SameSender(e, sender);
  }));
}

// A close request for session `id` as a host makes it (the session id at byte 16), in a new block.
BYTE* NewCloseRequest(BYTE id) {
  BYTE* block = g_BufferPool.Alloc(0);
  if (!block) return nullptr;
  std::memset(block, 0, kCloseSessionAt + 5);
  block[0] = ProtocolIdHeader::kSize;
  block[1] = kProtocolSession;
  block[ProtocolIdHeader::kSize] = kSessionCloseRequest;
  block[ProtocolIdHeader::kSize + kCloseSessionAt] = id;
  return block;
}

}  // namespace

CRouterLayer::CRouterLayer() {
  Register(&CRouterLayer::FromHost, this, 3, 0, 0, 0);
  Register(&CRouterLayer::FromModule, this, 4, 0, 0, 0);
  Register(&CRouterLayer::ToModule, this, 3, 2, 0, 0);
  Register(&CRouterLayer::ToHost, this, 4, 1, 0, 0);
}

CRouterLayer::~CRouterLayer() {
  Shutdown();
  {
    std::lock_guard<std::mutex> lock(m_PeerLock);
    m_SessionPeers.clear();
    m_CommandPeers.clear();
  }
  Unregister(kAllSlots);
}

DWORD CRouterLayer::FromHost(void* context, BYTE* buffer, DWORD length) {
  return static_cast<CRouterLayer*>(context)->RouteFromHost(buffer, length) ? TRUE : FALSE;
}

DWORD CRouterLayer::ToModule(void* context, BYTE* buffer, DWORD length) {
  // The endpoint's packets: a block it answers in still carries the host's sender.
  return static_cast<CRouterLayer*>(context)->RouteToModule(buffer, length, g_BufferPool.GetSource(buffer), false)
             ? TRUE
             : FALSE;
}

DWORD CRouterLayer::ToHost(void* context, BYTE* buffer, DWORD length) {
  return static_cast<CRouterLayer*>(context)->RouteToHost(buffer, length) ? TRUE : FALSE;
}

DWORD CRouterLayer::FromModule(void* context, BYTE* buffer, DWORD length) {
  auto* self = static_cast<CRouterLayer*>(context);
  DWORD headerLength = 0;
  if (!ReadableHeader(buffer, length, &headerLength)) return Drop(buffer, DropReason::kMalformed);
  if (buffer[1] != kProtocolRelayCommand) return self->RouteToHost(buffer, length) ? TRUE : FALSE;
  if (!ReadableCommand(buffer, length, headerLength)) return Drop(buffer, DropReason::kMalformed);
  return self->Dispatch(2, 0, 0, 0, buffer, length);
}

bool CRouterLayer::RouteFromHost(BYTE* buffer, DWORD length) {
  DWORD headerLength = 0;
  if (!ReadableHeader(buffer, length, &headerLength)) return Drop(buffer, DropReason::kMalformed);
  const PacketSource sender = g_BufferPool.GetSource(buffer);
  DropReason why = DropReason::kMalformed;
  switch (buffer[1]) {
    case kProtocolSession:
      if (!ReadableSessionMessage(length, headerLength)) return Drop(buffer, DropReason::kMalformed);
      break;
    case kProtocolRelayCommand:
      if (!ReadableCommand(buffer, length, headerLength)) return Drop(buffer, DropReason::kMalformed);
      if (buffer[headerLength + CommandHeader::kCode] == kCommandPeerIdRequest)
        return TakePeerId(buffer, length, headerLength, sender);
      break;
    default:
      break;
  }
  if (!ActsForItsOwn(buffer, length, headerLength, sender, &why)) return Drop(buffer, why);
  if (buffer[1] != kProtocolRelayCommand) return RouteToModule(buffer, length, sender, true);
  return Dispatch(2, 0, 0, 0, buffer, length) != 0;
}

bool CRouterLayer::TakePeerId(BYTE* buffer, DWORD length, DWORD headerLength, const PacketSource& sender) {
  // The host's address and port directly behind the command header.
  const DWORD at = headerLength + buffer[headerLength + CommandHeader::kHeaderLength];
  if (length < at + 6) return Drop(buffer, DropReason::kMalformed);
  const DWORD address = ReadBigEndian32(buffer + at);
  const WORD port = ReadBigEndian16(buffer + at + 4);
  DropReason why = DropReason::kMalformed;
  if (!AcceptablePeer(address, sender, &why)) return Drop(buffer, why);
  bool refused = false;
  BYTE replaced = kUnboundId;
  AddCommandPeer(address, port, sender, &refused, &replaced);
  COpcodeEndpoint* endpoint = m_pEndpoint.load();
  bool sent;
  if (!refused) {
    sent = Dispatch(2, 0, 0, 0, buffer, length) != 0;
  } else {
    g_DropCounts.Count(DropReason::kListFull);
    sent = endpoint && endpoint->RefusePeerId(buffer + headerLength, length - headerLength);
    if (!endpoint) g_BufferPool.Release(buffer);
    // The refusal ends the entry on its way out; one whose answer never left must not take the
    // next host's.
    RemoveUnbound(kCommandList, address, port, sender);
  }
  // The id the host asked again for (its answer lost, most likely) is held by nobody now: it
  // goes back only after the new one was taken, so that the port never looks left by every host.
  if (replaced != kUnboundId && endpoint) endpoint->GiveBackPeerId(replaced);
  return sent;
}

bool CRouterLayer::ActsForItsOwn(const BYTE* buffer, DWORD length, DWORD headerLength, const PacketSource& sender,
                                 DropReason* why) const {
  if (!m_bCheckPeerAddress.load()) return true;
  const BYTE* payload = buffer + headerLength;
  const DWORD payloadLength = length - headerLength;
  *why = DropReason::kNotOwner;
  switch (buffer[1]) {
    case kProtocolSession:
      if (payload[0] == kSessionOpenRequest) return true;  // its address is checked as it is learned
      if (payload[0] != kSessionCloseRequest) return HeldBy(kSessionList, 0, sender, true);
      if (payloadLength <= kCloseSessionAt) {
        *why = DropReason::kMalformed;
        return false;
      }
      return HeldBy(kSessionList, payload[kCloseSessionAt], sender);
    case kProtocolOpcode:
    case kProtocolRoutedOpcode:
      if (payloadLength < 2) {
        *why = DropReason::kMalformed;
        return false;
      }
      return HeldBy(kSessionList, payload[1], sender);  // the session header's Session Id
    case kProtocolRelayCommand: {
      const BYTE peer = payload[CommandHeader::kPeerId];
      if (peer == CommandHeader::kNoPeer && ReadsForTheModule(payload[CommandHeader::kCode])) return true;
      return HeldBy(kCommandList, peer, sender);
    }
    default:
      return true;  // not routed: dropped as malformed further on
  }
}

bool CRouterLayer::RouteToModule(BYTE* buffer, DWORD length, const PacketSource& sender, bool fromHost) {
  DWORD headerLength = 0;
  CModuleChannel* module = m_pModuleChannel.load();
  if (!ReadableHeader(buffer, length, &headerLength)) return Drop(buffer, DropReason::kMalformed);
  if (!m_pUdpChannel.load() || !module) return Drop(buffer);
  switch (buffer[1]) {
    case kProtocolOpcode:
    case kProtocolRelayCommand:
    case kProtocolRoutedOpcode:
      return module->Send(buffer, length);
    case kProtocolSession:
      if (!ReadableSessionMessage(length, headerLength)) return Drop(buffer, DropReason::kMalformed);
      if (buffer[headerLength] != kSessionOpenRequest) return module->Send(buffer, length);
      return OpenSession(module, buffer, length, sender, fromHost);
    default:
      return Drop(buffer, DropReason::kMalformed);
  }
}

bool CRouterLayer::OpenSession(CModuleChannel* module, BYTE* buffer, DWORD length, const PacketSource& sender,
                               bool fromHost) {
  const DWORD headerLength = buffer[0];
  if (length < headerLength + kOpenRequestBody) return Drop(buffer, DropReason::kMalformed);
  const DWORD address = ReadBigEndian32(buffer + headerLength + kOpenAddressAt);
  const WORD port = ReadBigEndian16(buffer + headerLength + kOpenPortAt);
  DropReason why = DropReason::kMalformed;
  if (!AcceptablePeer(address, sender, &why)) return Drop(buffer, why);
  // A flood from one sender is dropped here, with no lock taken, once it was refused before.
  if (fromHost && RefusedBefore(address, port, sender)) return Drop(buffer, DropReason::kListFull);
  // A request that would be refused costs nothing more: no look at the module, which takes a
  // poll of its link, and nothing it held is replaced.
  std::vector<BYTE> answer;
  DWORD answerAddress = 0;
  WORD answerPort = 0;
  {
    std::lock_guard<std::mutex> lock(m_PeerLock);
    SweepEnding();
    DWORD until = 0;
    switch (JudgeOpen(buffer, length, address, port, sender, &answer, &answerAddress, &answerPort, &until)) {
      case OpenVerdict::kOpen:
        break;
      case OpenVerdict::kDrop:
        if (fromHost) RememberRefusal(address, port, sender, until, m_SessionEpoch.load(std::memory_order_acquire));
        return Drop(buffer, DropReason::kListFull);
      case OpenVerdict::kAnswer:
        g_BufferPool.Release(buffer);
        buffer = nullptr;
        break;
    }
  }
  if (!buffer) {
    // The reply the module gave this very request, once more; the module hears nothing of it.
    CUdpChannel* udp = m_pUdpChannel.load();
    if (m_bEnding.load() || !udp || answer.empty() || answer.size() > CBufferPool::kBlockSize) return false;
    BYTE* block = g_BufferPool.Alloc(0);
    if (!block) return false;
    std::memcpy(block, answer.data(), answer.size());
    std::lock_guard<std::mutex> lock(m_SendLock);
    udp->SetRemoteAddress(answerAddress);
    udp->SetRemotePort(answerPort);
    return udp->Send(block, static_cast<DWORD>(answer.size()));
  }
  BYTE replaced = kUnboundId;
  {
    std::lock_guard<std::mutex> lock(m_OpenCloseLock);
    if (m_bShutdown) return Drop(buffer);
    if (!(module->GetLinkFlags() & CChannel::kLinkKeepOpen)) {
      COpcodeEndpoint* endpoint = m_pEndpoint.load();
      if (!endpoint || !endpoint->RequestIdlePower()) return Drop(buffer);
      if (module->RequestOpen() != CChannel::kRequestDone) {
        // Nothing is open to need it: the next open request asks again.
        endpoint->ReleaseIdlePower();
        return Drop(buffer);
      }
    }
    module->SetLinkFlags(module->GetLinkFlags() | CChannel::kLinkKeepOpen);
    module->SetEnabled(true);
    if (!module->WaitModuleAlive(m_dwAliveTimeoutMs.load())) return Drop(buffer);
    if (!AddPeer(kSessionList, address, port, sender, &replaced, buffer, length))
      return Drop(buffer, DropReason::kListFull);
  }
  // The session this host asked again for (its reply lost, most likely) reaches nobody any more:
  // the module closes it before it opens the next.
  if (replaced != kUnboundId && !CloseAtModule(replaced)) ForgetEnding(replaced);
  // Listed before this look, the request is waited for by a teardown that began meanwhile;
  // listed after it, it must not open a session nobody would end.
  if (m_bEnding.load()) {
    RemoveUnbound(kSessionList, address, port, sender);
    return Drop(buffer);
  }
  if (module->Send(buffer, length)) return true;
  // Never to be answered: the entry must not take the next host's reply.
  RemoveUnbound(kSessionList, address, port, sender);
  return false;
}

bool CRouterLayer::CloseAtModule(BYTE id) {
  CModuleChannel* module = m_pModuleChannel.load();
  BYTE* request = module ? NewCloseRequest(id) : nullptr;
  if (!request) return false;
  return module->Send(request, ProtocolIdHeader::kSize + kCloseSessionAt + 1);
}

void CRouterLayer::EndUnwantedSession(BYTE id) {
  {
    std::lock_guard<std::mutex> lock(m_PeerLock);
    SweepEnding();
    // A full list: the close goes all the same, its reply to nobody.
    if (m_SessionPeers.size() < kMaxPeers) m_SessionPeers.push_back(PeerEntry{0, 0, id, 0, 0, 0, 1, GetTickCount()});
    SessionsChanged();
  }
  if (!CloseAtModule(id)) ForgetEnding(id);
}

void CRouterLayer::ForgetEnding(BYTE id) {
  std::lock_guard<std::mutex> lock(m_PeerLock);
  const auto entry = std::find_if(m_SessionPeers.begin(), m_SessionPeers.end(),
                                  [id](const PeerEntry& e) { return e.ending && e.id == id; });
  if (entry != m_SessionPeers.end()) m_SessionPeers.erase(entry);
  SessionsChanged();
}

void CRouterLayer::SweepEnding() {
  const DWORD now = GetTickCount();
  if (std::erase_if(m_SessionPeers, [now](const PeerEntry& e) { return e.ending && now - e.since >= kOpenReplyWaitMs; }))
    SessionsChanged();
}

bool CRouterLayer::RouteToHost(BYTE* buffer, DWORD length) {
  DWORD headerLength = 0;
  CUdpChannel* udp = m_pUdpChannel.load();
  if (!ReadableHeader(buffer, length, &headerLength)) return Drop(buffer, DropReason::kMalformed);
  if (!udp || !m_pModuleChannel.load()) return Drop(buffer);
  const BYTE* payload = buffer + headerLength;
  const DWORD payloadLength = length - headerLength;
  BYTE listType = 0;
  BYTE id = kUnboundId;
  bool ends = false;
  bool openReply = false;
  switch (buffer[1]) {
    case kProtocolOpcode:
    case kProtocolRoutedOpcode:
      if (payloadLength < 2) return Drop(buffer, DropReason::kMalformed);
      listType = kOpcodeList;
      id = payload[1];  // the session header's Session Id
      break;
    case kProtocolSession: {
      if (!ReadableSessionMessage(length, headerLength)) return Drop(buffer, DropReason::kMalformed);
      const BYTE code = payload[0];
      const auto rule = std::find_if(std::begin(kSessionRules), std::end(kSessionRules),
                                     [&](const SessionRule& r) { return r.code == code; });
      if (rule == std::end(kSessionRules) || payloadLength <= rule->idAt) return Drop(buffer, DropReason::kMalformed);
      listType = kSessionList;
      id = payload[rule->idAt];
      ends = rule->ends;
      if (code == kSessionOpenReply) {
        openReply = true;
        if (payload[kOpenResultAt] != kSessionAccepted) id = kUnboundId;
        ends = id == kUnboundId;
      }
      break;
    }
    case kProtocolRelayCommand: {
      if (!ReadableCommand(buffer, length, headerLength)) return Drop(buffer, DropReason::kMalformed);
      const BYTE code = payload[CommandHeader::kCode];
      listType = kCommandList;
      id = payload[CommandHeader::kPeerId];
      if (code == kCommandPeerIdAnswer) {
        openReply = true;
        if (payload[CommandHeader::kStatus] != 0) id = kUnboundId;
        ends = id == kUnboundId;
      } else if (code == kCommandPeerIdReleased) {
        ends = true;
      } else if (code != 16 && code != 18 && code != 20 && code != 22) {
        return Drop(buffer, DropReason::kMalformed);
      }
      break;
    }
    default:
      return Drop(buffer, DropReason::kMalformed);
  }
  DWORD address = 0;
  WORD port = 0;
  bool ending = false;
  bool unwanted = false;
  {
    // An open reply binds its entry and is routed by it under one lock: a teardown that ended
    // the session in between would keep from its host the reply the teardown waited for.
    std::lock_guard<std::mutex> lock(m_PeerLock);
    const PeerEntry* entry =
        openReply ? BindFirstUnbound(*List(listType), id, buffer, length) : FindEntry(*List(listType), id);
    if (!entry && !openReply) return Drop(buffer, DropReason::kUnknownSession);
    unwanted = !entry;
    if (entry) {
      address = entry->address;
      port = entry->port;
      ending = entry->ending;
    }
  }
  if (unwanted) {
    // A session the module opened for nobody would stay taken at the module for good.
    if (listType == kSessionList && id != kUnboundId) EndUnwantedSession(id);
    return Drop(buffer, DropReason::kUnknownSession);
  }
  if (ends) {
    RemovePeer(listType, id);
    if (listType == kSessionList && IsPeerListEmpty(kSessionList)) StartCloseThread();
  }
  // What the module still sends for a session the relay ended goes to nobody.
  if (ending) return Drop(buffer, DropReason::kUnknownSession);
  std::lock_guard<std::mutex> lock(m_SendLock);
  udp->SetRemoteAddress(address);
  udp->SetRemotePort(port);
  return udp->Send(buffer, length);
}

bool CRouterLayer::AcceptablePeer(DWORD address, const PacketSource& sender, DropReason* why) const {
  // The address as its dotted octets read, first octet highest.
  BYTE octets[4];
  std::memcpy(octets, &address, sizeof octets);
  const DWORD dotted = static_cast<DWORD>(octets[0]) << 24 | static_cast<DWORD>(octets[1]) << 16 |
                       static_cast<DWORD>(octets[2]) << 8 | octets[3];
  const bool single = dotted != 0 && dotted != 0xFFFFFFFF && (dotted >> 28) != 0xE;
  *why = DropReason::kMalformed;
  if (!single) return false;
  if (!m_bCheckPeerAddress.load()) return true;
  *why = DropReason::kNotOwner;
  return sender.known && sender.address == address;
}

// ---- Peer lists ----------------------------------------------------------------------------

std::vector<CRouterLayer::PeerEntry>* CRouterLayer::List(BYTE listType) {
  if (listType == kSessionList || listType == kOpcodeList) return &m_SessionPeers;
  return listType == kCommandList ? &m_CommandPeers : nullptr;
}

const std::vector<CRouterLayer::PeerEntry>* CRouterLayer::List(BYTE listType) const {
  return const_cast<CRouterLayer*>(this)->List(listType);
}

bool CRouterLayer::AddPeer(BYTE listType, DWORD address, WORD port, const PacketSource& sender, BYTE* replaced,
                           const BYTE* request, DWORD requestLength) {
  std::lock_guard<std::mutex> lock(m_PeerLock);
  if (replaced) *replaced = kUnboundId;
  std::vector<PeerEntry>* list = List(listType);
  if (!list) return false;
  const bool sessions = list == &m_SessionPeers;
  if (sessions && !SessionRoom(address, port, sender)) return false;
  const BYTE held = ReplaceOwnEntry(*list, address, port, sender, sessions);
  if (replaced) *replaced = held;
  if (sessions) SessionsChanged();
  if (list->size() >= kMaxPeers) return false;
  list->push_back(PeerEntry{address, port, kUnboundId, 1, sender.address, sender.port, 0, GetTickCount()});
  if (sessions && request) list->back().request.assign(request, request + requestLength);
  return true;
}

std::vector<CRouterLayer::PeerEntry>::const_iterator CRouterLayer::OwnEntry(const std::vector<PeerEntry>& list,
                                                                            DWORD address, WORD port,
                                                                            const PacketSource& sender) const {
  // With the check on, another sender naming the same reply address keeps nobody's entry from
  // its holder.
  const bool anySender = !m_bCheckPeerAddress.load();
  return std::find_if(list.begin(), list.end(), [&](const PeerEntry& e) {
    return !e.ending && e.address == address && e.port == port && (anySender || SameSender(e, sender));
  });
}

bool CRouterLayer::SessionRoom(DWORD address, WORD port, const PacketSource& sender) const {
  const std::vector<PeerEntry>& list = m_SessionPeers;
  // One open request of a sender at a time waits for the module's reply.
  const DWORD now = GetTickCount();
  const DWORD wait = m_dwOpenReplyWaitMs.load();
  if (std::any_of(list.begin(), list.end(), [&](const PeerEntry& e) {
        return e.unbound && !e.ending && SameSender(e, sender) && now - e.since < wait;
      }))
    return false;
  // What the list and the sender would hold once its own entry for that reply address is
  // replaced: a held session stays listed (ending), a request still unanswered goes.
  const auto own = OwnEntry(list, address, port, sender);
  const bool replacing = own != list.end();
  const std::size_t size = list.size() - (replacing && own->unbound ? 1 : 0);
  const std::size_t held = HeldCount(list, sender) - (replacing && SameSender(*own, sender) ? 1 : 0);
  return size < kMaxPeers && held < kMaxSessionsPerSender;
}

CRouterLayer::OpenVerdict CRouterLayer::JudgeOpen(const BYTE* request, DWORD length, DWORD address, WORD port,
                                                  const PacketSource& sender, std::vector<BYTE>* answer, DWORD* to,
                                                  WORD* toPort, DWORD* until) {
  const DWORD now = GetTickCount();
  const DWORD wait = m_dwOpenReplyWaitMs.load();
  *until = now;  // a refusal that is not remembered
  // One open request of a sender at a time waits for the module's reply: the reply that comes
  // answers the next ones too.
  for (const PeerEntry& e : m_SessionPeers)
    if (e.unbound && !e.ending && SameSender(e, sender) && now - e.since < wait) {
      *until = e.since + wait;
      return OpenVerdict::kDrop;
    }
  // Within the wait, the session this sender's request opened is not closed and opened anew
  // for a repeat: the link carries one frame at a time for every host of the module.
  const auto own = m_SessionPeers.begin() + (OwnEntry(m_SessionPeers, address, port, sender) - m_SessionPeers.cbegin());
  if (own != m_SessionPeers.end() && !own->unbound && now - own->since < wait) {
    if (own->repeats >= kOpenRepeatAnswers) {
      *until = own->since + wait;
      return OpenVerdict::kDrop;
    }
    ++own->repeats;
    const bool same = !own->reply.empty() && own->request.size() == length &&
                      std::equal(own->request.begin(), own->request.end(), request);
    if (!same) return OpenVerdict::kDrop;
    *answer = own->reply;
    *to = own->address;
    *toPort = own->port;
    return OpenVerdict::kAnswer;
  }
  if (!SessionRoom(address, port, sender)) {
    *until = now + wait;
    return OpenVerdict::kDrop;
  }
  return OpenVerdict::kOpen;
}

namespace {

// Whether tick `until` is still ahead of `now` (the tick count wraps).
bool Ahead(DWORD until, DWORD now) { return static_cast<std::int32_t>(until - now) > 0; }

}  // namespace

bool CRouterLayer::RefusedBefore(DWORD address, WORD port, const PacketSource& sender) const {
  const std::uint32_t epoch = m_SessionEpoch.load(std::memory_order_acquire);
  for (const OpenRefusal& refusal : m_OpenRefusals)
    if (refusal.Names(address, port, sender)) return refusal.epoch == epoch && Ahead(refusal.until, GetTickCount());
  return false;
}

void CRouterLayer::RememberRefusal(DWORD address, WORD port, const PacketSource& sender, DWORD until,
                                   std::uint32_t epoch) {
  if (!Ahead(until, GetTickCount())) return;
  // The sender's own place again, else the oldest one.
  auto slot = std::find_if(m_OpenRefusals.begin(), m_OpenRefusals.end(),
                           [&](const OpenRefusal& r) { return r.Names(address, port, sender); });
  if (slot == m_OpenRefusals.end()) {
    slot = m_OpenRefusals.begin() + static_cast<std::ptrdiff_t>(m_NextRefusal);
    m_NextRefusal = (m_NextRefusal + 1) % kOpenRefusals;
  }
  *slot = OpenRefusal{sender.address, sender.port, address, port, until, epoch, true};
}

BYTE CRouterLayer::ReplaceOwnEntry(std::vector<PeerEntry>& list, DWORD address, WORD port,
                                   const PacketSource& sender, bool keepHeld) const {
  const auto same = list.begin() + (OwnEntry(list, address, port, sender) - list.cbegin());
  if (same == list.end()) return kUnboundId;
  const BYTE held = same->unbound ? kUnboundId : same->id;
  if (keepHeld && held != kUnboundId) {
    same->ending = 1;
    same->since = GetTickCount();
  } else
    list.erase(same);
  return held;
}

void CRouterLayer::AddCommandPeer(DWORD address, WORD port, const PacketSource& sender, bool* refused,
                                  BYTE* replaced) {
  std::lock_guard<std::mutex> lock(m_PeerLock);
  *replaced = ReplaceOwnEntry(m_CommandPeers, address, port, sender, false);
  *refused = m_CommandPeers.size() >= kMaxPeers || HeldCount(m_CommandPeers, sender) >= kMaxPeerIdsPerSender;
  m_CommandPeers.push_back(PeerEntry{address, port, kUnboundId, 1, sender.address, sender.port});
}

void CRouterLayer::RemoveUnbound(BYTE listType, DWORD address, WORD port, const PacketSource& sender) {
  std::lock_guard<std::mutex> lock(m_PeerLock);
  std::vector<PeerEntry>* list = List(listType);
  if (!list) return;
  const auto left = std::find_if(list->begin(), list->end(), [&](const PeerEntry& e) {
    return e.unbound && e.address == address && e.port == port && SameSender(e, sender);
  });
  if (left != list->end()) list->erase(left);
  if (list == &m_SessionPeers) SessionsChanged();
}

bool CRouterLayer::HeldBy(BYTE listType, BYTE id, const PacketSource& sender, bool anyId) const {
  std::lock_guard<std::mutex> lock(m_PeerLock);
  const std::vector<PeerEntry>* list = List(listType);
  if (!list) return false;
  return std::any_of(list->begin(), list->end(), [&](const PeerEntry& e) {
    return !e.unbound && !e.ending && (anyId || e.id == id) && SameSender(e, sender);
  });
}

const CRouterLayer::PeerEntry* CRouterLayer::FindEntry(const std::vector<PeerEntry>& list, BYTE id) const {
  // A session id the module gave again after closing it for the relay belongs to the new holder.
  const PeerEntry* found = nullptr;
  for (const PeerEntry& entry : list)
    if (entry.id == id && (!found || found->ending)) found = &entry;
  return found;
}

bool CRouterLayer::AssignPeerId(BYTE listType, BYTE id, const BYTE* reply, DWORD replyLength) {
  std::lock_guard<std::mutex> lock(m_PeerLock);
  std::vector<PeerEntry>* list = List(listType);
  return list && BindFirstUnbound(*list, id, reply, replyLength);
}

const CRouterLayer::PeerEntry* CRouterLayer::BindFirstUnbound(std::vector<PeerEntry>& peers, BYTE id,
                                                             const BYTE* reply, DWORD replyLength) {
  std::vector<PeerEntry>* list = &peers;
  auto entry = std::find_if(list->begin(), list->end(), [](const PeerEntry& e) { return e.unbound; });
  if (entry == list->end()) return nullptr;
  entry->id = id;
  entry->unbound = 0;
  if (list == &m_SessionPeers) SessionsChanged();
  if (list == &m_SessionPeers && id != kUnboundId && reply) entry->reply.assign(reply, reply + replyLength);
  if (list == &m_SessionPeers && id != kUnboundId) {
    // The module gives out only a session id it does not hold: an older entry with that id
    // belongs to a session the module no longer has (it was switched off or unplugged meanwhile),
    // and would take the new holder's packets.
    std::size_t bound = static_cast<std::size_t>(entry - list->begin());
    // From the back, so that the entries still to be looked at keep their places.
    for (std::size_t i = list->size(); i-- > 0;)
      if (i != bound && !(*list)[i].unbound && (*list)[i].id == id) {
        list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
        if (i < bound) --bound;
      }
    return &(*list)[bound];
  }
  return &*entry;
}

bool CRouterLayer::FindPeer(BYTE listType, BYTE id, DWORD* address, WORD* port) const {
  std::lock_guard<std::mutex> lock(m_PeerLock);
  const std::vector<PeerEntry>* list = List(listType);
  if (!list) return false;
  for (const PeerEntry& entry : *list)
    if (entry.id == id) {
      if (address) *address = entry.address;
      if (port) *port = entry.port;
      return true;
    }
  return false;
}

bool CRouterLayer::RemovePeer(BYTE listType, BYTE id) {
  std::lock_guard<std::mutex> lock(m_PeerLock);
  std::vector<PeerEntry>* list = List(listType);
  if (!list) return false;
  const PeerEntry* found = FindEntry(*list, id);
  if (!found) return false;
  list->erase(list->begin() + (found - list->data()));
  if (list == &m_SessionPeers) SessionsChanged();
  return true;
}

bool CRouterLayer::IsPeerListEmpty(BYTE listType) const {
  std::lock_guard<std::mutex> lock(m_PeerLock);
  const std::vector<PeerEntry>* list = List(listType);
  return !list || list->empty();
}

std::vector<CRouterLayer::PeerEntry> CRouterLayer::GetPeers(BYTE listType) const {
  std::lock_guard<std::mutex> lock(m_PeerLock);
  const std::vector<PeerEntry>* list = List(listType);
  return list ? *list : std::vector<PeerEntry>{};
}

// ---- Closing the module channel ------------------------------------------------------------

void CRouterLayer::StartCloseThread() {
  std::lock_guard<std::mutex> lock(m_CloseThreadLock);
  if (m_bCloseStopped) return;
  m_bClosePending = true;
  // A running thread looks at the pending flag again before it ends.
  if (m_bCloseRunning) return;
  if (m_hCloseThread) {
    // It has decided to end and takes no lock any more: this wait is short.
    while (!EndThread(m_hCloseThread, [] {}, kEndThreadBoundMs, "router close")) {
    }
    CloseHandle(m_hCloseThread);
    m_hCloseThread = nullptr;
  }
  m_bCloseRunning = true;
  m_hCloseThread = CreateThread(nullptr, 0, &CRouterLayer::CloseModuleThread, this, 0, nullptr);
  if (!m_hCloseThread) {
    m_bCloseRunning = false;
    m_bClosePending = false;
  }
}

DWORD CRouterLayer::CloseModuleThread(LPVOID parameter) {
  auto* self = static_cast<CRouterLayer*>(parameter);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(self->m_CloseThreadLock);
      if (!self->m_bClosePending) {
        self->m_bCloseRunning = false;
        return 0;
      }
      self->m_bClosePending = false;
    }
    self->CloseModuleIfIdle();
  }
}

void CRouterLayer::CloseModuleIfIdle() {
  std::lock_guard<std::mutex> lock(m_OpenCloseLock);
  // A session opened since the decision keeps the channel open.
  if (!IsPeerListEmpty(kSessionList)) return;
  CModuleChannel* module = m_pModuleChannel.load();
  if (!module || !(module->GetLinkFlags() & CChannel::kLinkKeepOpen)) return;
  if (COpcodeEndpoint* endpoint = m_pEndpoint.load()) endpoint->ReleaseIdlePower();
  module->SetLinkFlags(module->GetLinkFlags() & ~CChannel::kLinkKeepOpen);
  module->SetEnabled(false);
  module->RequestClose();
}

void CRouterLayer::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(m_OpenCloseLock);
    m_bShutdown = true;
  }
  HANDLE thread;
  {
    std::lock_guard<std::mutex> lock(m_CloseThreadLock);
    m_bCloseStopped = true;
    thread = std::exchange(m_hCloseThread, nullptr);
  }
  if (!thread) return;
  // The thread finishes the close it has begun (the channel's request is bounded).
  while (!EndThread(thread, [] {}, kEndThreadBoundMs, "router close")) {
  }
  CloseHandle(thread);
}

bool CRouterLayer::EndSessions(DWORD ms) {
  m_bEnding = true;
  if (!m_pModuleChannel.load()) return IsPeerListEmpty(kSessionList);
  // Polls `done` for at most `ms`.
  auto waitFor = [ms](auto done) {
    const DWORD start = GetTickCount();
    for (;;) {
      if (done()) return true;
      if (GetTickCount() - start >= ms) return false;
      Sleep(5);
    }
  };
  // An open request on its way opens a session at the module too: its reply is waited for, so
  // that the session it brings is closed with the others. One the module has left unanswered
  // past the open wait will not be answered.
  waitFor([&] {
    std::lock_guard<std::mutex> lock(m_PeerLock);
    const DWORD now = GetTickCount();
    const DWORD wait = m_dwOpenReplyWaitMs.load();
    return std::none_of(m_SessionPeers.begin(), m_SessionPeers.end(),
                        [&](const PeerEntry& e) { return e.unbound && !e.ending && now - e.since < wait; });
  });
  std::vector<BYTE> held;
  {
    std::lock_guard<std::mutex> lock(m_PeerLock);
    std::erase_if(m_SessionPeers, [](const PeerEntry& e) { return e.unbound && !e.ending; });
    for (PeerEntry& entry : m_SessionPeers)
      if (!entry.ending) {
        entry.ending = 1;
        entry.since = GetTickCount();
        held.push_back(entry.id);
      }
    SessionsChanged();
  }
  for (BYTE id : held)
    if (!CloseAtModule(id)) ForgetEnding(id);
  return waitFor([&] { return IsPeerListEmpty(kSessionList); });
}

bool CRouterLayer::WaitCloseIdle(DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_CloseThreadLock);
      if (!m_bCloseRunning && !m_bClosePending) return true;
    }
    if (GetTickCount() - start >= ms) return false;
    Sleep(5);
  }
}
