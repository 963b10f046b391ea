/*
 * Takes each opcode packet delivered on port 4, turns its header to host order in place, deciphers
 * a payload marked as enciphered, and then stores the packet as an acknowledgement or passes it to
 * the object registered under its opcode number. The packet is one pool block, and whoever holds
 * it last must release it. A sender arms an entry with ArmAcknowledge before its request goes out,
 * waits on the event and collects the answer with TakeAcknowledge; threads share the entries under
 * m_AckLock. ReportError can write trace files and wait for an external program, so reporting a
 * refusal may hold up the thread.
 */
#include "relay/protocol/opcode_manager.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/win32/process.h"
#include "relay/framework/buffer_pool.h"
#include "relay/protocol/debug_trace.h"
#include "relay/protocol/protocol_id.h"

namespace {

constexpr std::size_t kReportMax = 1023;
constexpr std::size_t kPeerAddressMax = 99;
constexpr DWORD kTeaDelta = 0x9E3779B9;
constexpr DWORD kTeaCycles = 32;

void ReverseBytes(BYTE* p, std::size_t n) { std::reverse(p, p + n); }

DWORD ReadLittleEndian32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

void WriteLittleEndian32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// The packet logger takes an address, nothing else: a dotted quad of four decimal parts.
bool IsDottedQuad(const std::string& text) {
  in_addr parsed;
  return !text.empty() && text.size() <= 15 &&
         text.find_first_not_of("0123456789.") == std::string::npos &&
         inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

}  // namespace

// Reversing bytes is its own inverse, so a second call puts the header back in wire order. Wire
// bytes 00 12 become 12 00, which the little-endian machine reads as 18. The offsets must follow
// the packed OpcodeHeader, whose single bytes need no turning.
void SwapOpcodeHeader(BYTE* header) {
  ReverseBytes(header + 0, 2);   // length
  ReverseBytes(header + 5, 4);   // opc_n
  ReverseBytes(header + 9, 2);   // index
  ReverseBytes(header + 11, 2);  // id
  ReverseBytes(header + 13, 4);  // the unnamed 32-bit field
}

DWORD CBaseOpcode::Execute(void* /*context*/, OpcodeHeader* header, OpcodeReply* /*reply*/) {
  if (header) g_BufferPool.Release(header);
  return 0;
}

BYTE* CBaseOpcode::NewHeader() {
  BYTE* block = g_BufferPool.Alloc(0);
  if (!block) return nullptr;
  std::memset(block, 0, OpcodeHeader::kSize);
  auto* header = reinterpret_cast<OpcodeHeader*>(block);
  header->length = OpcodeHeader::kSize;
  header->index = 0xFFFF;
  header->opc_n = m_dwNumber;
  return block;
}

BYTE* CBaseOpcode::CopyHeader(const OpcodeHeader* header) {
  BYTE* block = g_BufferPool.Alloc(0);
  if (!block) return nullptr;
  std::memcpy(block, header, OpcodeHeader::kSize);
  reinterpret_cast<OpcodeHeader*>(block)->length = OpcodeHeader::kSize;
  return block;
}

COpcodeManager::COpcodeManager() : m_Wait(0) {
  m_Wait.m_dwTimeout = 4000;
  m_Wait.m_dwHeaderLength = OpcodeHeader::kSize;
  Register(&COpcodeManager::OpcodeManagerReceive, this, 4, 0, 0, 0);
}

COpcodeManager::~COpcodeManager() {
  Unregister(kAllSlots);
  for (AckEntry& entry : m_Acks) {
    if (entry.packet) g_BufferPool.Release(entry.packet);
    if (entry.event) CloseHandle(entry.event);
  }
}

DWORD COpcodeManager::OpcodeManagerReceive(void* context, BYTE* buffer, DWORD length) {
  OpcodeReply reply;
  return static_cast<COpcodeManager*>(context)->Manager(context, buffer, &reply, length);
}

DWORD COpcodeManager::RefuseIncompatible(BYTE* header) {
  ++m_HeaderTooShort;
  g_BufferPool.Release(header);
  ReportError("COpcodeManager: API incompatibility");
  return 0;
}

DWORD COpcodeManager::Manager(void* context, BYTE* header, OpcodeReply* reply, DWORD packetLength) {
  if (!header) {
    ReportError("COpcodeManager: pHeader == NULL");
    return 0;
  }
  if (packetLength == 0) {
    g_BufferPool.Release(header);
    ReportError("COpcodeManager: BufLength == 0");
    return 0;
  }
  // Lengths first: nothing of the header or the payload is read before it is known to be there.
  if (packetLength < OpcodeHeader::kSize) return RefuseIncompatible(header);
  SwapOpcodeHeader(header);
  auto* h = reinterpret_cast<OpcodeHeader*>(header);
  // The upper bound keeps packetLength - h->length from wrapping below zero; equality is allowed
  // and means an empty payload.
  if (h->length <= 8 || h->length > packetLength) return RefuseIncompatible(header);

  const bool modeMismatch = h->bEncrypted != m_bMode;
  bool checkFailed = false;
  if (h->bEncrypted != 0) checkFailed = !DecryptPayload(header + h->length, packetLength - h->length);

  if (h->Ack != 0) {
    // Once this answers true the entry owns the block and the waiting thread may already have
    // released it, so h must not be touched again. On false the block is still held here, which
    // the report below relies on.
    if (setAcknowledgeBuffer(h)) return 1;
    const char* name = h->opc_n >= kOpcodeCount ? "Unknown" : GetOpcodeName(h->opc_n);
    ReportError("OpcodeManager : Opcode %d (%s) id #%d rejected, reason : Not in list",
                static_cast<int>(h->opc_n), name, static_cast<int>(h->id));
    ++m_AckRefused;
    g_BufferPool.Release(header);
    return 0;
  }

  if (h->opc_n >= kOpcodeCount) {
    ReportError("OpcodeManager : Invalid opcode number %d", static_cast<int>(h->opc_n));
    ++m_OutOfRange;
  } else {
    DebugMsg(3, "OpcodeManager::Manager : Opcode %d (%s) received id #%d", static_cast<int>(h->opc_n),
             GetOpcodeName(h->opc_n), static_cast<int>(h->id));
    // A packet is counted once: with mode 0, an enciphered packet whose check word also fails
    // counts as a mode mismatch only.
    if (modeMismatch) {
      ReportError("OpcodeManager : Encryption mode mismatch");
      ++m_ModeMismatch;
    } else if (checkFailed) {
      ReportError("OpcodeManager : Encryption key mismatch");
      ++m_CheckFailed;
    } else if (CBaseOpcode* opcode = m_Opcodes[h->opc_n].object.get()) {
      return opcode->Execute(context, h, reply);
    } else {
      TraceMsg("OpcodeManager : Opcode %d not registered", static_cast<int>(h->opc_n));
      ++m_NotRegistered;
    }
  }
  // Out-of-range, mismatched, undecipherable and unregistered opcodes end here: dropped, yet
  // answered with 1, while unreadable headers and unmatched acknowledgements answer 0.
  g_BufferPool.Release(header);
  return 1;
}

bool COpcodeManager::setAcknowledgeBuffer(OpcodeHeader* header) {
  const int id = header->id;
  BYTE* previous = nullptr;
  {
    std::unique_lock lock(m_AckLock);
    AckEntry* entry = header->index < kAckEntries ? &m_Acks[header->index] : nullptr;
    if (!entry || !entry->event) {
      // Unlocked before reporting, because ReportError may wait for the packet logger and would
      // block the other users of the entries meanwhile.
      lock.unlock();
      ReportError("COpcodeManager::setAcknowledgeBuffer : Opcode id #%d rejected, reason : Not an acknowledge buffer",
                  id);
      return false;
    }
    if (entry->id != header->id) {
      lock.unlock();
      ReportError("COpcodeManager::setAcknowledgeBuffer : Opcode id #%d rejected, reason : invalid ID", id);
      return false;
    }
    previous = entry->packet;
    entry->packet = reinterpret_cast<BYTE*>(header);
    // Set under the lock: TakeAcknowledge closes the event once it has the entry.
    SetEvent(entry->event);
  }
  // A second acknowledgement replaces the first, which nobody collects any more.
  if (previous) g_BufferPool.Release(previous);
  return true;
}

const char* COpcodeManager::GetOpcodeName(DWORD number) const {
  if (number >= kOpcodeCount) return "Invalid";
  if (!m_Opcodes[number].object) return "Not registered";
  return m_Opcodes[number].name.c_str();
}

void COpcodeManager::ReportError(const char* format, ...) {
  char text[kReportMax + 1];
  const char* peer = m_bHasHostPeer ? m_HostPeerAddress.c_str() : "0.0.0.0";
  int used = std::snprintf(text, sizeof text, "ip:%s %s", peer, FormatTickStamp(GetTickCount()).c_str());
  if (used < 0) used = 0;
  if (static_cast<std::size_t>(used) < sizeof text) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + used, sizeof text - static_cast<std::size_t>(used), format, args);
    va_end(args);
  }
  TraceMsg("ERROR: %s\n", text);
  if (m_pHostTrace && m_pHostTrace->IsTracing()) {
    m_pHostTrace->WriteLog(text, "Host");
    m_pHostTrace->WritePkt(true, false, "Host_Rx");
    m_pHostTrace->WritePkt(false, true, "Host_Tx");
    if (m_bHasHostPeer) StartPacketLogger(m_HostPeerAddress);
  }
}

void COpcodeManager::StartPacketLogger(const std::string& address) const {
  // The address goes to the logger as one argument of its own, and only when it is an address:
  // no text of a peer can turn into a command.
  if (!IsDottedQuad(address)) {
    TraceMsg("OpcodeManager : packet logger not started, \"%s\" is no IPv4 address", address.c_str());
    return;
  }
  const std::string program = norrik::PlatformProgramPath("wirescribe");
  if (program.empty()) return;
  HANDLE process = norrik::StartProgram(program, {"-ip" + address});
  if (!process) {
    TraceMsg("OpcodeManager : cannot start %s", program.c_str());
    return;
  }
  // The calling thread blocks here for up to m_dwReportWaitMs, 10 seconds by default. On a timeout
  // only the handle is closed and the program runs on.
  if (WaitForSingleObject(process, m_dwReportWaitMs) != WAIT_OBJECT_0)
    TraceMsg("OpcodeManager : the packet logger is still running, going on without it");
  CloseHandle(process);
}

bool COpcodeManager::DecryptPayload(BYTE* data, DWORD size) const {
  // size < 4 is tested first because size - 4 is unsigned and would wrap. 20 bytes are two blocks
  // and a check word; 4 bytes are a check word alone, which must then be 0.
  if (size < 4 || (size - 4) % 8 != 0) return false;
  DWORD sum = 0;
  for (DWORD offset = 0; offset < size - 4; offset += 8) {
    DWORD v0 = ReadLittleEndian32(data + offset);
    DWORD v1 = ReadLittleEndian32(data + offset + 4);
    // Deciphering starts from the sum that enciphering ends with, 32 * 0x9E3779B9 modulo 2^32 =
    // 0xC6EF3720, and steps back to 0. v1 is undone before v0, the reverse of enciphering, because
    // each v0 step needs the v1 just restored.
    DWORD s = kTeaDelta * kTeaCycles;
    for (DWORD cycle = 0; cycle < kTeaCycles; ++cycle) {
      v1 -= ((v0 << 4) + m_Key[2]) ^ (v0 + s) ^ ((v0 >> 5) + m_Key[3]);
      v0 -= ((v1 << 4) + m_Key[0]) ^ (v1 + s) ^ ((v1 >> 5) + m_Key[1]);
      s -= kTeaDelta;
    }
    WriteLittleEndian32(data + offset, v0);
    WriteLittleEndian32(data + offset + 4, v1);
    // Adds the block's first plain byte, so it must follow the write-back. Blocks starting with
    // 0x10 and 0xF5 give 0x105, which the unenciphered check word holds as 05 01 00 00.
    sum += data[offset];
  }
  return ReadLittleEndian32(data + size - 4) == sum;
}

bool COpcodeManager::RegisterOpcode(std::unique_ptr<CBaseOpcode> opcode, const char* name) {
  if (!opcode || opcode->GetNumber() >= kOpcodeCount) return false;
  Registration& r = m_Opcodes[opcode->GetNumber()];
  if (r.object) return false;
  r.name = name ? name : "";
  r.object = std::move(opcode);
  return true;
}

// The event's presence marks the entry as armed, so when CreateEventW fails the entry stays free
// and the caller gets null. The entry keeps the handle; the caller waits on it but must leave
// closing it to TakeAcknowledge.
HANDLE COpcodeManager::ArmAcknowledge(DWORD index, WORD id) {
  if (index >= kAckEntries) return nullptr;
  std::lock_guard lock(m_AckLock);
  AckEntry& entry = m_Acks[index];
  if (entry.event) return nullptr;
  entry.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  entry.id = id;
  return entry.event;
}

// Clearing the entry under the lock makes a later acknowledgement for it be refused. The event is
// closed here, so no thread may still be waiting on it.
BYTE* COpcodeManager::TakeAcknowledge(DWORD index) {
  if (index >= kAckEntries) return nullptr;
  HANDLE event;
  BYTE* packet;
  {
    std::lock_guard lock(m_AckLock);
    AckEntry& entry = m_Acks[index];
    event = entry.event;
    packet = entry.packet;
    entry = AckEntry{};
  }
  if (event) CloseHandle(event);
  return packet;
}

void COpcodeManager::SetKey(const BYTE key[16]) {
  for (int i = 0; i < 4; ++i) m_Key[i] = ReadLittleEndian32(key + 4 * i);
}

void COpcodeManager::SetHostPeer(const char* address) {
  m_bHasHostPeer = address != nullptr;
  m_HostPeerAddress = address ? std::string(address).substr(0, kPeerAddressMax) : std::string();
}

COpcodeManager::Counters COpcodeManager::GetCounters() const {
  return Counters{m_HeaderTooShort, m_AckRefused, m_OutOfRange, m_ModeMismatch, m_CheckFailed, m_NotRegistered};
}
