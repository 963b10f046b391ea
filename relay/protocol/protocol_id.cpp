/*
 * Strips the protocol-identifier header from packets arriving on port 4 and dispatches the rest on
 * port 2 under their identifier; in the other direction Send writes such a header in front of a
 * payload and dispatches the packet on port 1. While tracing is on, both directions copy the start
 * of each packet into a ring guarded by m_TraceLock. GetLog renders the ring as text and GetTiming
 * as time and size pairs, which WriteLog and WritePkt put into files. SetTrace creates and frees
 * the ring, so the files must be written before tracing is switched off.
 */
#include "relay/protocol/protocol_id.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/win32/file_replace.h"
#include "platform/win32/paths.h"
#include "platform/win32/systime.h"
#include "relay/framework/buffer_pool.h"
#include "relay/protocol/debug_trace.h"
#include "relay/protocol/opcode_manager.h"
#include "relay/protocol/packet_headers.h"

namespace {

// The process-wide packet-trace switch, read when each layer is built. Off in the relay.
constexpr DWORD kPacketTraceSwitch = 0;
constexpr std::size_t kLogLineMax = 131;

// Appends one formatted line of at most kLogLineMax characters to `text`.
void AppendLine(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendLine(std::string& text, const char* format, ...) {
  char line[kLogLineMax + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  text += line;
}

// The 24 characters of the local date and time ("Mon Mar  2 09:05:03 2026") with every blank
// and colon made an underscore.
std::string TimeStampForFileName() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%s %s %2u %02u:%02u:%02u %04u", kDays[now.wDayOfWeek % 7],
                kMonths[(now.wMonth + 11) % 12], now.wDay, now.wHour, now.wMinute, now.wSecond, now.wYear);
  std::string name = stamp;
  for (char& c : name)
    if (c == ' ' || c == ':') c = '_';
  return name;
}

// `folder` with a separator at its end: the one the text already uses, a backslash by default.
std::string WithSeparator(const std::string& folder) {
  // An empty folder stays empty, so the path then begins with the file name. "logs/relay" gets a
  // slash; "logs" and text holding a backslash get a backslash.
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder;
  const bool posix = folder.find('\\') == std::string::npos && folder.find('/') != std::string::npos;
  return folder + (posix ? '/' : '\\');
}

// The headers of one record in the trace text; each only when it lies within the stored bytes.
void AppendHeaders(std::string& text, const CProtocolId::PacketRecord& r) {
  ProtocolIdHeader pid;
  DecodeProtocolIdHeader(r.data, sizeof r.data, &pid);
  AppendLine(text, "--- Protocol ID layer ---\n");
  const char* kind = pid.ProtocolId == kProtocolSession  ? "Session"
                     : pid.ProtocolId == kProtocolOpcode ? "Opcode"
                                                         : "Undefined";
  AppendLine(text, "HdrLen = %d ProtocolId = %d (%s) Sequence = %d\n", pid.HdrLen, pid.ProtocolId, kind,
             pid.Sequence);
  // r.length is the packet's full length and may exceed the stored bytes, so it tells whether the
  // packet had a further header, while sizeof r.data tells whether the copy holds it.
  if (pid.ProtocolId != kProtocolOpcode || r.length <= pid.HdrLen) return;
  SessionHeader session;
  if (pid.HdrLen > sizeof r.data ||
      !DecodeSessionHeader(r.data + pid.HdrLen, sizeof r.data - pid.HdrLen, &session))
    return;
  AppendLine(text, "--- Session layer ---\n");
  AppendLine(text, "HdrLen = %d  Session Id = %d ack = %d ackReq = %d SequenceId = %d AcknowledgeId = %d\n",
             session.HdrLen, session.SessionId, (session.Flags >> 7) & 1, (session.Flags >> 6) & 1,
             static_cast<int>(session.SequenceId), static_cast<int>(session.AcknowledgeId));
  const DWORD opcodeAt = DWORD{pid.HdrLen} + session.HdrLen;
  if (r.length <= opcodeAt || opcodeAt + OpcodeHeader::kSize > sizeof r.data) return;
  BYTE wire[OpcodeHeader::kSize];
  // Swapping works in place, so it is done on a copy; the record must stay in wire order for the
  // next GetLog.
  std::memcpy(wire, r.data + opcodeAt, sizeof wire);
  SwapOpcodeHeader(wire);
  OpcodeHeader op;
  std::memcpy(&op, wire, sizeof op);
  AppendLine(text, "--- Opcode layer ---\n");
  AppendLine(text, "length = %d status = %d Ack = %d opc_n = %d (%s)\n", op.length, op.status, op.Ack,
             static_cast<int>(op.opc_n), g_OpcodeManager.GetOpcodeName(op.opc_n));
  AppendLine(text, "index = %d bEncrypted = %d id = %d\n", op.index, op.bEncrypted, op.id);
}

}  // namespace

CProtocolId::CProtocolId() : CRequestWait(0), m_pfnTicks(&GetTickCount) {
  m_dwHeaderLength = kHeaderLength;
  Register(&CProtocolId::Receive, this, 4, 0, 0, 0);
  Register(&CProtocolId::SendWith<kProtocolOpcode>, this, 3, kProtocolOpcode, 0, 0);
  Register(&CProtocolId::SendWith<kProtocolRoutedOpcode>, this, 3, kProtocolRoutedOpcode, 0, 0);
  Register(&CProtocolId::SendWith<kProtocolSession>, this, 3, kProtocolSession, 0, 0);
  Register(&CProtocolId::SendWith<kProtocolRelayCommand>, this, 3, kProtocolRelayCommand, 0, 0);
  SetTrace(kPacketTraceSwitch, kTraceCapacity);
}

CProtocolId::~CProtocolId() {
  SetTrace(0, 0);
  Unregister(kAllSlots);
}

DWORD CProtocolId::Receive(void* context, BYTE* buffer, DWORD length) {
  auto* self = static_cast<CProtocolId*>(context);
  if (!buffer) return FALSE;
  // Recorded before the header is checked, so refused packets show in the trace too.
  if (self->IsTracing()) self->Record(buffer, length, kRecordReceived);
  ProtocolIdHeader header;
  // A header shorter than its own 4 bytes would put the payload inside the header, and an
  // answer written in front of that payload would land in front of the block.
  if (!DecodeProtocolIdHeader(buffer, length, &header) || header.HdrLen < kHeaderLength ||
      header.HdrLen > length) {
    g_BufferPool.Release(buffer);
    return FALSE;
  }
  // The payload begins wherever HdrLen says, so a longer header is skipped whole: 38 bytes with
  // HdrLen 4 pass on 34.
  return self->Dispatch(2, header.ProtocolId, 0, 0, buffer + header.HdrLen, length - header.HdrLen);
}

bool CProtocolId::Send(BYTE* payload, DWORD length, BYTE identifier) {
  if (!payload) return false;
  BYTE* block = g_BufferPool.BlockOf(payload);
  // The four header bytes go directly in front of the payload, so the payload must lie at least
  // that far into its block. Otherwise the block is released; a pointer that belongs to no pool
  // block is left alone.
  if (!block || payload - block < static_cast<std::ptrdiff_t>(kHeaderLength)) {
    if (block) g_BufferPool.Release(payload);
    return false;
  }
  BYTE* packet = payload - kHeaderLength;
  packet[0] = static_cast<BYTE>(kHeaderLength);
  packet[1] = identifier;
  // fetch_add gives concurrent senders different numbers; on the wire the number wraps from 65535
  // to 0.
  WriteBigEndian16(packet + 2, m_wSequence.fetch_add(1));
  // Recorded before Dispatch, which hands the block on; it must not be read afterwards.
  if (IsTracing()) Record(packet, length + kHeaderLength, kRecordSent);
  return Dispatch(1, 0, 0, 0, packet, length + kHeaderLength) != 0;
}

void CProtocolId::Record(const BYTE* packet, DWORD length, BYTE direction) {
  std::lock_guard lock(m_TraceLock);
  // The caller tested IsTracing without the lock, so the ring may have been freed since.
  if (m_Ring.empty()) return;
  PacketRecord& r = m_Ring[m_dwWriteIndex];
  r.time = m_pfnTicks();
  r.length = length;
  r.flags = direction;
  const DWORD copied = length < kRecordBytes ? length : kRecordBytes;
  std::memcpy(r.data, packet, copied);
  // Clears what the slot's previous packet left, so a short packet's missing header bytes decode
  // as 0.
  std::memset(r.data + copied, 0, kRecordBytes - copied);
  // With a capacity of 4 the fifth packet overwrites slot 0, the oldest, and the fill stays at 4.
  m_dwWriteIndex = (m_dwWriteIndex + 1) % m_dwCapacity;
  if (m_dwFill < m_dwCapacity) ++m_dwFill;
}

bool CProtocolId::SetTrace(DWORD on, DWORD capacity) {
  std::lock_guard lock(m_TraceLock);
  // Asking for the present state changes nothing, so a new capacity takes hold only after
  // switching off and on again, which drops the records.
  if ((on != 0) == (m_dwTracing.load() != 0)) return true;
  if (on) {
    if (capacity == 0) return false;
    try {
      m_Ring.assign(capacity, PacketRecord{});
    } catch (const std::bad_alloc&) {
      TraceMsg("ProtocolId: Error allocating memory");
      m_Ring.clear();
      return false;
    }
    m_dwCapacity = capacity;
    m_dwWriteIndex = m_dwFill = 0;
    m_dwTracing = 1;
    return true;
  }
  std::vector<PacketRecord>().swap(m_Ring);
  m_dwCapacity = m_dwWriteIndex = m_dwFill = 0;
  m_dwTracing = 0;
  return true;
}

// Call with m_TraceLock held and use the pointers only while it is, since they point into the
// ring. The walk begins at the write index, the oldest record once the ring is full; before that
// the empty slots come first and are skipped. With capacity 4 and two records it visits 2, 3, 0, 1
// and keeps 0 and 1.
std::vector<const CProtocolId::PacketRecord*> CProtocolId::FilledRecords() const {
  std::vector<const PacketRecord*> filled;
  filled.reserve(m_dwFill);
  for (DWORD i = 0; i < m_dwCapacity; ++i) {
    const PacketRecord& r = m_Ring[(m_dwWriteIndex + i) % m_dwCapacity];
    if (r.length > 0) filled.push_back(&r);
  }
  return filled;
}

std::optional<std::string> CProtocolId::GetLog(const char* title) const {
  std::lock_guard lock(m_TraceLock);
  if (m_Ring.empty()) return std::nullopt;
  try {
    std::string text;
    if (title) {
      // The title line is cut to the line length, its line break kept.
      text.append(title, strnlen(title, kLogLineMax - 1));
      text += '\n';
    }
    int number = 0;
    for (const PacketRecord* r : FilledRecords()) {
      const TickParts t = SplitTicks(r->time);
      AppendLine(text, "%s\n", std::string(87, '-').c_str());
      AppendLine(text, "#%d  %02ud %02u:%02u:%02u:%03u %s   %d bytes\n", ++number, t.days, t.hours, t.minutes,
                 t.seconds, t.milliseconds,
                 (r->flags & kRecordReceived) ? "Rx   Host <---- Target" : "Tx   Host ----> Target   ",
                 static_cast<int>(r->length));
      AppendHeaders(text, *r);
    }
    return text;
  } catch (const std::bad_alloc&) {
    TraceMsg("ProtocolId:GetLog failed to allocate memory");
    return std::nullopt;
  }
}

std::optional<std::vector<CProtocolId::TimingEntry>> CProtocolId::GetTiming(bool received, bool sent) const {
  std::lock_guard lock(m_TraceLock);
  if (m_Ring.empty()) return std::nullopt;
  try {
    const std::vector<const PacketRecord*> filled = FilledRecords();
    std::vector<TimingEntry> table;
    if (filled.empty()) return table;
    // The oldest record of either direction is the origin, so separate received and sent tables
    // share one time scale. A packet received at tick 1000 and one sent at 1040 give offsets 0 and
    // 40, whichever table is asked for.
    const DWORD base = filled.front()->time;
    for (const PacketRecord* r : filled) {
      const bool isReceived = (r->flags & kRecordReceived) != 0;
      if ((isReceived && received) || (!isReceived && sent)) table.emplace_back(r->time - base, r->length);
    }
    return table;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::string CProtocolId::TraceFilePath(const char* name, const char* extension) const {
  // The stamp counts whole seconds, so a second file of the same name and extension within one
  // second replaces the first.
  const std::string text = WithSeparator(m_LogFolder) + TimeStampForFileName() + "_" + name + extension;
  return norrik::MapPathUtf8(text);
}

bool CProtocolId::WriteLog(const char* title, const char* name) {
  const std::optional<std::string> text = GetLog(title);
  if (!text) return false;
  // Written whole and renamed into place: whatever stood at the name is never opened.
  return norrik::ReplaceFileContent(TraceFilePath(name, ".log"), *text);
}

bool CProtocolId::WritePkt(bool received, bool sent, const char* name) {
  const std::optional<std::vector<TimingEntry>> table = GetTiming(received, sent);
  if (!table) return false;
  std::string text = "Time   Size\n";
  for (const auto& [offset, length] : *table) {
    char lines[96];
    // Each packet becomes three points, so that a plot shows a spike from zero: offset 40 and size
    // 120 give 40 0, 40 120 and 40 0. The longest possible lines take 57 characters, within the
    // buffer.
    std::snprintf(lines, sizeof lines, "%u    0\n%u    %u\n%u    0\n", offset, offset, length, offset);
    text += lines;
  }
  return norrik::ReplaceFileContent(TraceFilePath(name, ".pkt"), text);
}
