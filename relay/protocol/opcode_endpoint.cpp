/*
 * Answers numbered relay commands and records the answers to commands sent from this side. Receive
 * checks the packet, copies its body aside, lets a handler write the answer over the request, and
 * dispatches the result by key. Handlers reach the hardware through a power client and a single
 * module handle, both opened on demand. Three locks divide the state: the peer lock guards the
 * held ids, the device lock the client and the handle, the answer lock the recorded answers. Where
 * two are needed, the peer lock is taken before the device lock.
 */
#include "relay/protocol/opcode_endpoint.h"

#include <algorithm>
#include <cstring>

#include "platform/moduledriver/moduledriver.h"
#include "platform/win32/systime.h"
#include "relay/framework/buffer_pool.h"
#include "relay/framework/drop_counts.h"
#include "relay/protocol/packet_headers.h"

namespace {

// Keys for Dispatch: commands 4, 6, 8, 10 and 12 are answered with kToModule, as is the time sync;
// 0, 2, 15, 17, 19 and 21 with kToHost.
constexpr DWORD kToHost = 1;
constexpr DWORD kToModule = 2;
// The answer's body begins here: every answer has a 7-byte header.
constexpr DWORD kBody = CommandHeader::kSize;
// The most of a request's body any command reads (command 17: flags, unit, slot and fields).
constexpr DWORD kBodyCopy = 6 + 4 + 10 + 113;
// Receive sees to it that this many bytes fit behind the command's start, so a handler may write
// any answer without a check of its own.
constexpr DWORD kLongestAnswer = COpcodeEndpoint::kIdentificationAnswerLength;
// Shares the flag word with the write bits below, so a new bit must avoid 0x10.
constexpr WORD kFlagByPosition = 0x10;
constexpr WORD kWriteModuleId = 0x01, kWriteSecondValue = 0x02, kWriteFirstText = 0x04, kWriteSecondText = 0x08;
// Where command 15's and 17's fields sit in the body.
constexpr DWORD kUnitAt = 4, kSlotAt = 5, kFieldsAt = 6;
constexpr DWORD kFirstTextSize = sizeof(ModuleIdentification::FirstText);
constexpr DWORD kSecondTextSize = sizeof(ModuleIdentification::SecondText);

// The bytes of its body each request needs; a shorter one is answered with status 255.
DWORD BodyNeeded(BYTE code) {
  switch (code) {
    case 0: return 6;   // the host's address and port
    case 4: return 2;   // clock flags
    case 8: return 1;   // the state
    case 10: return 20; // five values
    case 15: return 6;  // flags, two unused bytes, unit, slot
    // Command 17 lands here too: what it needs depends on its flags, so WriteModuleInfoCommand
    // does the check itself.
    default: return 0;
  }
}

// Turns a power operation's result into the status byte: its own failure code for a refusal.
BYTE PowerStatus(HRESULT hr, BYTE refused) {
  if (hr == S_OK) return COpcodeEndpoint::kStatusOk;
  // Callers pass E_UNEXPECTED when there is no power client, which keeps that case apart from a
  // refusal by the server.
  return hr == E_FAIL ? refused : COpcodeEndpoint::kStatusOther;
}

// Rewrites the request's header as the answer's; the value byte behind it starts cleared.
void BeginAnswer(BYTE* command, BYTE code, BYTE status) {
  // Peer id and tag are left as the request had them, so the answer carries them back. Handlers
  // call this before they write a body, since it clears the first body byte. An answer's code is
  // the request's plus one: 15 is answered by 16.
  command[CommandHeader::kHeaderLength] = CommandHeader::kSize;
  command[CommandHeader::kCode] = static_cast<BYTE>(code + 1);
  command[CommandHeader::kStatus] = status;
  command[CommandHeader::kTrailer] = CommandHeader::kSize;
  command[kBody] = 0;
}

// What lies past the request in its block is an earlier packet's: the answer carries none of it.
void ClearPastRequest(BYTE* command, DWORD length) {
  if (length < kLongestAnswer) std::memset(command + length, 0, kLongestAnswer - length);
}

// A text field taken from `size` bytes at most: it ends at its first NUL or at the field's end.
std::string TextField(const BYTE* bytes, DWORD available, DWORD size) {
  // Text that fills its field needs no NUL: the limit ends it. With 3 bytes available in a larger
  // field, at most 3 are looked at.
  const DWORD limit = std::min(available, size);
  const auto* text = reinterpret_cast<const char*>(bytes);
  return std::string(text, static_cast<std::size_t>(std::find(text, text + limit, '\0') - text));
}

}  // namespace

COpcodeEndpoint::COpcodeEndpoint() : m_Wait(0) {
  Register(&COpcodeEndpoint::Receive, this, 4, 0, 0, 0);
}

COpcodeEndpoint::~COpcodeEndpoint() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_DeviceLock);
    ClosePowerClient();
    m_pHandle.reset();
    m_bHandleOpen = false;
  }
  // The device lock has been dropped by now: GiveBackPeerId takes the device lock while holding
  // the peer lock, and nesting them the other way round here could deadlock.
  Unregister(kAllSlots);
  std::lock_guard<std::mutex> lock(m_PeerLock);
  m_PeerIds.clear();
}

// A power client that is already open keeps the position and idle budget it was built with;
// handles look at m_Position on each use.
bool COpcodeEndpoint::SetModuleParameters(ULONG position, const CModulePower::Budget& idle) {
  m_Position = position;
  m_Idle = idle;
  return true;
}

// ---- Commands ------------------------------------------------------------------------------

DWORD COpcodeEndpoint::Receive(void* context, BYTE* buffer, DWORD length) {
  // The 0 here leaves the buffer untouched. The early returns of 1 further down mean that the
  // packet has been dealt with and its buffer released.
  if (!context || !buffer) return 0;
  auto* self = static_cast<COpcodeEndpoint*>(context);
  // Answerable has already released the buffer when it answers false; a second release here would
  // be wrong.
  if (!Answerable(buffer, length)) return 1;
  const BYTE code = buffer[CommandHeader::kCode];
  const DWORD headerLength = buffer[CommandHeader::kHeaderLength];
  // The body is read from a copy: the answer is written over the request.
  BYTE body[kBodyCopy] = {};
  // A 12-byte packet with a 7-byte header has a 5-byte body; a header length beyond the packet
  // gives 0. The rest of the copy stays zero, so handlers may read at fixed offsets.
  const DWORD bodyLength = length > headerLength ? std::min(length - headerLength, kBodyCopy) : 0;
  if (bodyLength) std::memcpy(body, buffer + headerLength, bodyLength);

  Answer answer{0, 0};
  switch (code) {
    // These are answers, not requests: they are stored for whoever waits, and nothing is sent
    // back.
    case 1: case 3: case 16: case 18: case 20: case 22:
      self->RecordAnswer(code, buffer, length);
      g_BufferPool.Release(buffer);
      return 1;
    case 0: case 2: case 4: case 6: case 8: case 10: case 12: case 15: case 17: case 19: case 21:
      break;
    default:
      g_DropCounts.Count(DropReason::kMalformed);
      g_BufferPool.Release(buffer);
      return 1;
  }
  // Must follow Answerable, which makes sure that the block has room for the longest answer.
  ClearPastRequest(buffer, length);
  if (bodyLength < BodyNeeded(code)) {
    // Too short for what the request must carry: the answer of its usual length, cleared.
    static constexpr struct { BYTE code; DWORD length; DWORD key; } kShort[] = {
        {0, 8, kToHost}, {4, 16, kToModule}, {8, 8, kToModule}, {10, 8, kToModule}, {15, 134, kToHost}};
    // Each code for which BodyNeeded is not 0 needs a row here. Without one the length would stay
    // 0 and the size of the memset below would wrap.
    for (const auto& s : kShort)
      if (s.code == code) answer = {s.length, s.key};
    std::memset(buffer + kBody, 0, answer.length - kBody);
    BeginAnswer(buffer, code, kStatusOther);
    if (code == 0) buffer[CommandHeader::kPeerId] = CommandHeader::kNoPeer;
  } else {
    switch (code) {
      case 0: answer = self->AllocatePeerId(buffer); break;
      case 2: answer = self->ReleasePeerId(buffer); break;
      case 4: answer = self->ReadClockCommand(buffer, bodyLength, body); break;
      case 15: answer = self->ReadModuleInfoCommand(buffer, bodyLength, body); break;
      case 17: answer = self->WriteModuleInfoCommand(buffer, bodyLength, body); break;
      case 19: answer = self->ProbeIdleCommand(buffer); break;
      case 21:
        BeginAnswer(buffer, code, kStatusOk);
        buffer[kBody] = self->m_bModuleReady.load();
        answer = {8, kToHost};
        break;
      // Commands 6, 8, 10 and 12 share one handler because they all work on the power client.
      default: answer = self->PowerCommand(code, buffer, bodyLength, body); break;
    }
  }
  return self->Dispatch(1, answer.key, 0, 0, buffer, answer.length);
}

bool COpcodeEndpoint::Answerable(BYTE* buffer, DWORD length) {
  // A header the endpoint cannot read, or a block without room for the longest answer, is
  // dropped: answers are written in place.
  BYTE* block = g_BufferPool.BlockOf(buffer);
  // The length test comes first because the header bytes are read only after it. For the room
  // test, a command starting 100 bytes into its block needs 100 plus kLongestAnswer bytes of
  // block.
  if (length <= CommandHeader::kStatus || buffer[CommandHeader::kHeaderLength] < CommandHeader::kSize || !block ||
      static_cast<DWORD>(buffer - block) + kLongestAnswer > CBufferPool::kBlockSize) {
    g_DropCounts.Count(DropReason::kMalformed);
    g_BufferPool.Release(buffer);
    return false;
  }
  return true;
}

// Answers a peer id request with a refusal, without touching the list of ids. It makes the same
// checks as Receive, so on a false from Answerable the buffer is already gone.
bool COpcodeEndpoint::RefusePeerId(BYTE* command, DWORD length) {
  if (!command) return false;
  if (!Answerable(command, length)) return false;
  ClearPastRequest(command, length);
  BeginAnswer(command, 0, kStatusNoFreePeerId);
  command[CommandHeader::kPeerId] = CommandHeader::kNoPeer;
  return Dispatch(1, kToHost, 0, 0, command, 8) != 0;
}

COpcodeEndpoint::Answer COpcodeEndpoint::AllocatePeerId(BYTE* command) {
  BYTE id = CommandHeader::kNoPeer;
  {
    std::lock_guard<std::mutex> lock(m_PeerLock);
    // Takes the lowest free id: with 0, 1 and 3 held, the next is 2. If none is free, id stays
    // kNoPeer, and the status below follows from that. Search and insertion share one lock hold,
    // so two requests cannot get the same id.
    for (int candidate = 0; candidate < CommandHeader::kNoPeer; ++candidate)
      if (std::find(m_PeerIds.begin(), m_PeerIds.end(), candidate) == m_PeerIds.end()) {
        id = static_cast<BYTE>(candidate);
        m_PeerIds.push_back(id);
        break;
      }
  }
  {
    // A client that cannot be had now is tried again by the next operation that needs it.
    std::lock_guard<std::recursive_mutex> lock(m_DeviceLock);
    EnsurePowerClient();
  }
  BeginAnswer(command, 0, id == CommandHeader::kNoPeer ? kStatusNoFreePeerId : kStatusOk);
  command[CommandHeader::kPeerId] = id;
  return {8, kToHost};
}

COpcodeEndpoint::Answer COpcodeEndpoint::ReleasePeerId(BYTE* command) {
  // The id is read from the header before the answer is written, and BeginAnswer leaves it there,
  // so the host sees which id was meant.
  const BYTE status = GiveBackPeerId(command[CommandHeader::kPeerId]) ? kStatusOk : kStatusPeerIdNotHeld;
  BeginAnswer(command, 2, status);
  return {8, kToHost};
}

bool COpcodeEndpoint::GiveBackPeerId(BYTE id) {
  std::lock_guard<std::mutex> lock(m_PeerLock);
  const auto found = std::find(m_PeerIds.begin(), m_PeerIds.end(), id);
  // Worked out before the erase, which invalidates the iterator.
  const bool held = found != m_PeerIds.end();
  if (held) m_PeerIds.erase(found);
  // The test is on the list, not on `held`, so an unknown id also leads here when no ids are held.
  // The peer lock stays held throughout: no new host can get an id while the module is being
  // switched off.
  if (m_PeerIds.empty()) {
    // The last host has gone: the module is switched off and its whole budget given back.
    std::lock_guard<std::recursive_mutex> device(m_DeviceLock);
    if (EnsurePowerClient()) m_pPower->SetState(0);
    if (m_bPowerOpen && m_pPower) m_pPower->ReleaseAll();
  }
  return held;
}

// Only the two flag bytes come from the request. ReadClock fills in the rest of the record and may
// clear flags, so the answer's flags tell which fields count.
COpcodeEndpoint::Answer COpcodeEndpoint::ReadClockCommand(BYTE* command, DWORD, const BYTE* body) {
  BYTE record[kClockRecordSize] = {};
  record[0] = body[0];
  record[1] = body[1];
  const bool read = ReadClock(record);
  BeginAnswer(command, 4, read ? kStatusOk : kStatusClockUnreadable);
  std::memcpy(command + kBody, record, kClockRecordSize);
  return {kBody + kClockRecordSize, kToModule};
}

// Holds the device lock from opening the client to the finished answer, so no other thread can
// close the client in between.
COpcodeEndpoint::Answer COpcodeEndpoint::PowerCommand(BYTE code, BYTE* command, DWORD, const BYTE* body) {
  std::lock_guard<std::recursive_mutex> lock(m_DeviceLock);
  const bool client = EnsurePowerClient();
  switch (code) {
    case 6: {
      BYTE state = 0;
      const HRESULT hr = client ? m_pPower->GetState(&state) : E_UNEXPECTED;
      BeginAnswer(command, code, PowerStatus(hr, kStatusStateReadRefused));
      if (hr == S_OK) command[kBody] = state;
      return {8, kToModule};
    }
    case 8: {
      const HRESULT hr = client ? m_pPower->SetState(body[0]) : E_UNEXPECTED;
      BeginAnswer(command, code, PowerStatus(hr, kStatusStateRefused));
      return {8, kToModule};
    }
    case 10: {
      // BodyNeeded has already made sure that all 20 bytes came with the request.
      const HRESULT hr = client ? m_pPower->SetBudget(body) : E_UNEXPECTED;
      BeginAnswer(command, code, PowerStatus(hr, kStatusBudgetRefused));
      return {8, kToModule};
    }
    default: {  // 12
      // Without a client the answer is the bare 7-byte header, with no budget values behind it.
      if (!client) {
        BeginAnswer(command, code, kStatusOther);
        return {kBody, kToModule};
      }
      BYTE values[20] = {};
      const HRESULT hr = m_pPower->GetBudget(values);
      BeginAnswer(command, code, PowerStatus(hr, kStatusBudgetReadRefused));
      std::memcpy(command + kBody, values, sizeof values);
      return {kBudgetAnswerLength, kToModule};
    }
  }
}

COpcodeEndpoint::Answer COpcodeEndpoint::ReadModuleInfoCommand(BYTE* command, DWORD, const BYTE* body) {
  const WORD flags = ReadBigEndian16(body);
  ModuleIdentification record{};
  // The lock covers only the device read; the answer is then built from the local record.
  bool read;
  {
    std::lock_guard<std::recursive_mutex> lock(m_DeviceLock);
    read = ReadModuleInfo(flags, body[kUnitAt], body[kSlotAt], &record);
  }
  BeginAnswer(command, 15, read ? kStatusOk : kStatusRecordUnreadable);
  BYTE* fields = command + kBody;
  // The request's own bytes still lie here. Clearing them all means that an unreadable record is
  // answered at full length with zeros.
  std::memset(fields, 0, kIdentificationAnswerLength - kBody);
  if (read) {
    WriteBigEndian16(fields, record.ModuleId);
    WriteBigEndian16(fields + 2, record.SecondValue);
    std::memcpy(fields + 4, record.FirstText, kFirstTextSize);
    std::memcpy(fields + 4 + kFirstTextSize, record.SecondText, kSecondTextSize);
  }
  return {kIdentificationAnswerLength, kToHost};
}

COpcodeEndpoint::Answer COpcodeEndpoint::WriteModuleInfoCommand(BYTE* command, DWORD bodyLength, const BYTE* body) {
  const WORD flags = ReadBigEndian16(body);
  // The fields a flag chooses must all be in the request; the second text at least its first
  // byte (an empty text is its NUL).
  DWORD needed = kFieldsAt;
  // Each flag raises the minimum to the end of its field, and the largest wins: flags 0x03 need 6
  // + 4 = 10 bytes. Earlier fields keep their place even when their flags are not set.
  if (flags & kWriteModuleId) needed = std::max<DWORD>(needed, kFieldsAt + 2);
  if (flags & kWriteSecondValue) needed = std::max<DWORD>(needed, kFieldsAt + 4);
  if (flags & kWriteFirstText) needed = std::max<DWORD>(needed, kFieldsAt + 4 + kFirstTextSize);
  if (flags & kWriteSecondText) needed = std::max<DWORD>(needed, kFieldsAt + 4 + kFirstTextSize + 1);
  bool written = bodyLength >= needed;
  if (written) {
    const BYTE* fields = body + kFieldsAt;
    // The min keeps the subtraction from going below zero when the body ends before the second
    // text.
    const DWORD secondAvailable = bodyLength - std::min(bodyLength, kFieldsAt + 4 + kFirstTextSize);
    std::lock_guard<std::recursive_mutex> lock(m_DeviceLock);
    written = OpenHandleAt(PositionFor(flags, body[kUnitAt], body[kSlotAt]));
    // Fields are written in order, and the first failure skips the rest. Those already written are
    // not undone, and the status does not say how far it got.
    if (written && (flags & kWriteModuleId)) written = m_pHandle->SetModuleId(ReadBigEndian16(fields));
    if (written && (flags & kWriteSecondValue)) written = m_pHandle->SetSecondValue(ReadBigEndian16(fields + 2));
    if (written && (flags & kWriteFirstText))
      written = m_pHandle->SetFirstText(TextField(fields + 4, kFirstTextSize, kFirstTextSize).c_str());
    if (written && (flags & kWriteSecondText))
      written = m_pHandle->SetSecondText(TextField(fields + 4 + kFirstTextSize, secondAvailable, kSecondTextSize).c_str());
  }
  BeginAnswer(command, 17, written ? kStatusOk : kStatusWriteFailed);
  return {8, kToHost};
}

COpcodeEndpoint::Answer COpcodeEndpoint::ProbeIdleCommand(BYTE* command) {
  std::lock_guard<std::recursive_mutex> lock(m_DeviceLock);
  if (!EnsurePowerClient()) {
    BeginAnswer(command, 19, kStatusOther);
    return {8, kToHost};
  }
  const bool granted = m_pPower->ProbeIdle();
  // The status is kStatusOk even if the server refuses; the body byte carries the result, 1 or 0.
  BeginAnswer(command, 19, kStatusOk);
  command[kBody] = granted ? 1 : 0;
  return {8, kToHost};
}

// Reads the body in place, since nothing is written over an answer. Each field is stored only if
// the packet is long enough to hold it.
void COpcodeEndpoint::RecordAnswer(BYTE code, const BYTE* command, DWORD length) {
  const DWORD headerLength = command[CommandHeader::kHeaderLength];
  const BYTE* body = command + headerLength;
  const DWORD bodyLength = length > headerLength ? length - headerLength : 0;
  {
    std::lock_guard<std::mutex> lock(m_AnswerLock);
    m_Answers.status = command[CommandHeader::kStatus];
    switch (code) {
      case 1:
        m_Answers.peerId = command[CommandHeader::kPeerId];
        break;
      case 16: {
        // Only the fields the answer holds; texts end within their fields.
        ModuleIdentification& id = m_Answers.identification;
        // Starts from zeros so that a short answer leaves nothing of the previous record. It also
        // ends shorter texts with a NUL; a text that fills its field has none.
        id = ModuleIdentification{};
        if (bodyLength >= 2) id.ModuleId = ReadBigEndian16(body);
        if (bodyLength >= 4) id.SecondValue = ReadBigEndian16(body + 2);
        if (bodyLength > 4) {
          const std::string first = TextField(body + 4, bodyLength - 4, kFirstTextSize);
          std::memcpy(id.FirstText, first.data(), first.size());
        }
        if (bodyLength > 4 + kFirstTextSize) {
          const std::string second =
              TextField(body + 4 + kFirstTextSize, bodyLength - 4 - kFirstTextSize, kSecondTextSize);
          std::memcpy(id.SecondText, second.data(), second.size());
        }
        break;
      }
      case 20:
        // An answer without a body leaves the value recorded earlier.
        if (bodyLength >= 1) m_Answers.idleAnswer = body[0];
        break;
      case 22:
        if (bodyLength >= 1) m_Answers.readyAnswer = body[0];
        break;
      default:
        break;
    }
  }
  // Waiters are keyed by the request's code, so answer 16 signals 15. The signal comes after the
  // values are stored and the lock is dropped, so a woken thread finds them and need not wait for
  // the lock.
  m_Wait.Signal(static_cast<DWORD>(code - 1));
}

COpcodeEndpoint::RecordedAnswers COpcodeEndpoint::GetRecordedAnswers() const {
  std::lock_guard<std::mutex> lock(m_AnswerLock);
  return m_Answers;
}

std::vector<BYTE> COpcodeEndpoint::GetPeerIds() const {
  std::lock_guard<std::mutex> lock(m_PeerLock);
  return m_PeerIds;
}

bool COpcodeEndpoint::IsPowerClientOpen() const {
  std::lock_guard<std::recursive_mutex> lock(m_DeviceLock);
  return m_bPowerOpen;
}

// ---- The clock -----------------------------------------------------------------------------

bool COpcodeEndpoint::ReadClock(BYTE* record) {
  if (!record) return false;
  // The record is both input and output: bytes 0-1 hold the flags, 2-5 the time, 6-7 the UTC
  // offset, 8 the daylight shift. Everything but the flags is cleared first, so fields not asked
  // for read 0.
  WORD flags = ReadBigEndian16(record);
  std::memset(record + 2, 0, kClockRecordSize - 2);
  TIME_ZONE_INFORMATION zone{};
  const DWORD which = GetTimeZoneInformation(&zone);
  if (flags & kClockTime) WriteBigEndian32(record + 2, static_cast<DWORD>(norrik::UnixTimeNow()));
  // If the zone cannot be read, the flag is cleared instead of passing off a 0 as real. Outside
  // daylight time the flag stays and the 0 is the answer; a DaylightBias of -60 gives 60.
  if (flags & kClockDaylight) {
    if (which == TIME_ZONE_ID_INVALID)
      flags &= static_cast<WORD>(~kClockDaylight);
    else if (which == TIME_ZONE_ID_DAYLIGHT)
      record[8] = static_cast<BYTE>(-zone.DaylightBias);
  }
  // Windows counts Bias as UTC minus local time in minutes, hence the sign change: UTC+1 has -60
  // and is sent as 60, UTC-5 has 300 and is sent as -300, or 0xFED4.
  if (flags & kClockUtcOffset) {
    if (which == TIME_ZONE_ID_INVALID)
      flags &= static_cast<WORD>(~kClockUtcOffset);
    else
      WriteBigEndian16(record + 6, static_cast<WORD>(-zone.Bias));
  }
  WriteBigEndian16(record, flags);
  return true;
}

DWORD COpcodeEndpoint::SendTimeSync(WORD flags) {
  BYTE* block = g_BufferPool.Alloc(0);
  if (!block) return kTimeSyncNoBlock;
  // Starts m_dwHeaderRoom bytes into the block, which leaves the front of the block free.
  BYTE* command = block + m_Wait.m_dwHeaderRoom;
  BYTE record[kClockRecordSize] = {};
  WriteBigEndian16(record, flags);
  if (!ReadClock(record)) {
    g_BufferPool.Release(block);
    return kTimeSyncNotSent;
  }
  command[CommandHeader::kHeaderLength] = CommandHeader::kSize;
  command[CommandHeader::kPeerId] = CommandHeader::kNoPeer;
  // This command answers no request, so its header is filled in by hand, with no peer and a tag of
  // 0xFFFF.
  command[CommandHeader::kCode] = 14;
  command[CommandHeader::kStatus] = kStatusTimeSync;
  WriteBigEndian16(command + CommandHeader::kTag, 0xFFFF);
  command[CommandHeader::kTrailer] = CommandHeader::kSize;
  std::memcpy(command + kBody, record, kClockRecordSize);
  // Only a result of exactly 1 counts as sent.
  return Dispatch(1, kToModule, 0, 0, command, kBody + kClockRecordSize) == 1 ? kTimeSyncSent : kTimeSyncNotSent;
}

// ---- Power client and module handle (under the device lock) ---------------------------------

bool COpcodeEndpoint::RequestIdlePower() {
  std::lock_guard<std::recursive_mutex> lock(m_DeviceLock);
  return EnsurePowerClient() && m_pPower->RequestIdle();
}

bool COpcodeEndpoint::ReleaseIdlePower() {
  std::lock_guard<std::recursive_mutex> lock(m_DeviceLock);
  if (!EnsurePowerClient()) return false;
  // Switches the module off before its idle power is given back.
  m_pPower->SetState(0);
  return m_pPower->ReleaseIdle();
}

bool COpcodeEndpoint::EnsurePowerClient() {
  if (m_bPowerOpen && m_pPower) return true;
  return OpenPowerClient();
}

bool COpcodeEndpoint::OpenPowerClient() {
  // Reached with the flag set only if the client pointer is missing; otherwise EnsurePowerClient
  // has returned already.
  if (m_bPowerOpen) return false;
  ModuleIdentification record{};
  // Flags of 0 select the module's own position. The id read here is what the budget is requested
  // under, so an id of 0 is treated as no module.
  if (!ReadModuleInfo(0, 0, 0, &record) || record.ModuleId == 0) return false;
  auto power = std::make_unique<CModulePower>(m_Position, record.ModuleId, m_Idle);
  if (power->Connect() != S_OK) return false;
  // Stored only once connected, so a failed attempt leaves the members as they were and the next
  // operation can try again.
  m_pPower = std::move(power);
  m_bPowerOpen = true;
  return true;
}

bool COpcodeEndpoint::ClosePowerClient() {
  if (!m_bPowerOpen) return false;
  // Switches the module off while the interfaces still exist. The client's destructor gives no
  // budget back.
  if (m_pPower) m_pPower->SetState(0);
  m_pPower.reset();
  m_bPowerOpen = false;
  return true;
}

ULONG COpcodeEndpoint::PositionFor(WORD flags, BYTE unit, BYTE slot) const {
  // Unless the flag is set, unit and slot are ignored. With it, the two low bytes of the relay's
  // own position are kept and only unit and slot come from the command.
  if (!(flags & kFlagByPosition)) return m_Position;
  return MakeModulePosition(static_cast<BYTE>(m_Position), static_cast<BYTE>(m_Position >> 8), unit, slot);
}

bool COpcodeEndpoint::OpenHandleAt(ULONG position) {
  // One handle is kept for the last position used; a different position replaces it.
  if (m_bHandleOpen && m_pHandle && m_HandlePosition == position) return true;
  // The old handle goes before the new one is opened, so after a failure none is held and the next
  // call opens afresh.
  m_pHandle.reset();
  m_bHandleOpen = false;
  auto handle = std::make_unique<CModuleHandle>();
  if (!handle->Open(static_cast<BYTE>(position), static_cast<BYTE>(position >> 8), ModulePositionUnit(position),
                    ModulePositionSlot(position)))
    return false;
  m_pHandle = std::move(handle);
  m_bHandleOpen = true;
  m_HandlePosition = position;
  return true;
}

// Callers hold the device lock, since this may replace the shared handle.
bool COpcodeEndpoint::ReadModuleInfo(WORD flags, BYTE unit, BYTE slot, ModuleIdentification* record) {
  return OpenHandleAt(PositionFor(flags, unit, slot)) && m_pHandle->ReadIdentificationRecord(record);
}
