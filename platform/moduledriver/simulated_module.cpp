/*
 * Emulates a module behind registers: relay writes gather in m_Incoming until the frame-end
 * register hands them to FrameEnded, which checks them and passes the payload to Firmware. Replies
 * go through QueueFrameLocked into m_Outgoing, which reads of the data register drain. Queueing
 * only counts a notification; Run, on the module's own thread, turns the count into OnDataReady
 * calls and also asks for the clock. One mutex, m_Lock, guards the state, and the private helpers
 * expect the caller to hold it. Note feeds both the in-memory record and the link log, which
 * LinkLogFile rotates by size.
 */
#include "platform/moduledriver/simulated_module.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstdio>

#include "platform/hardware/hardware.h"
#include "platform/win32/platform_file.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/sync.h"
#include "platform/win32/systime.h"

namespace norrik::moduledriver {

namespace {

// These addresses have behaviour of their own; others are plain bytes in m_Other. A write to
// kRegStatus or a read of kRegFrameEnd also ends up there, so writing the status register does not
// change what Status reports.
constexpr ULONG kRegPower = 0, kRegStatus = 2, kRegData = 4, kRegFrameEnd = 6, kRegLinkControl = 7;
constexpr std::size_t kMaxFrame = 5 + 255 + 2048 + 2;  // the longest frame a relay could write
constexpr ULONGLONG kBusyAfterBadFrameMs = 30;
constexpr ULONGLONG kClockRequestPeriodMs = 1000;
// A module streaming frames raises its notifications in batches: after delivering some, its
// thread gathers the next ones this long before it delivers again.
constexpr auto kNotificationGather = std::chrono::milliseconds(1);

constexpr char kDigits[] = "0123456789ABCDEF";

// The first 16 bytes in hex, " ..." after them when there are more.
void AppendHex(std::string& text, const BYTE* bytes, std::size_t size) {
  constexpr std::size_t limit = 16;
  // Sixteen bytes need 32 digits and 15 blanks, 47 characters, and " ..." brings that to 51, so
  // the 52 here are enough. A larger limit must go through this formula.
  char digits[3 * limit + 4];
  char* out = digits;
  for (std::size_t i = 0; i < size && i < limit; ++i) {
    if (i) *out++ = ' ';
    *out++ = kDigits[bytes[i] >> 4];
    *out++ = kDigits[bytes[i] & 0x0F];
  }
  if (size > limit) out = std::copy_n(" ...", 4, out);
  text.append(digits, static_cast<std::size_t>(out - digits));
}

std::string Hex(const BYTE* bytes, std::size_t size) {
  std::string text;
  text.reserve(3 * std::min<std::size_t>(size, 16) + 4);
  AppendHex(text, bytes, size);
  return text;
}

std::string Hex(const std::vector<BYTE>& bytes) { return Hex(bytes.data(), bytes.size()); }

// What a frame's note says: "WHAT, flags 01, 12 bytes: 04 02 ...", built in one string.
std::string FrameText(const char* what, BYTE flags, const BYTE* payload, std::size_t length) {
  std::string text;
  text.reserve(96);
  text += what;
  text += ", flags ";
  text += kDigits[flags >> 4];
  text += kDigits[flags & 0x0F];
  text += ", ";
  text += std::to_string(length);
  text += " bytes: ";
  AppendHex(text, payload, length);
  return text;
}

constexpr ULONGLONG kLogLookEveryMs = 1000;

}  // namespace

// Takes one or more whole lines. The file is reopened when none is open, when Recheck asked for
// it, or when the last look is a second old and the path now leads elsewhere. If it cannot be
// opened the lines are dropped and the next call tries again.
void LinkLogFile::Append(std::string_view line) {
  const ULONGLONG now = GetTickCount64();
  if (m_Fd < 0 || m_Recheck || now - m_CheckedAt >= kLogLookEveryMs) {
    m_CheckedAt = now;
    m_Recheck = false;
    std::string path = hardware::HardwarePath(m_Name);
    if (m_Fd >= 0) {
      struct stat held, onDisk;
      // Device and inode together identify the file, so a log that was renamed or deleted and
      // recreated under the same path is noticed although the old descriptor still works.
      const bool same = path == m_Path && fstat(m_Fd, &held) == 0 && stat(path.c_str(), &onDisk) == 0 &&
                        held.st_dev == onDisk.st_dev && held.st_ino == onDisk.st_ino;
      if (same) {
        // Another writer may have added lines (or left one torn): looked at before the next.
        if (static_cast<unsigned long long>(held.st_size) != m_Size) m_EndsWhole = false;
        // The size is taken from the file again because other writers' bytes count toward kLimit
        // too.
        m_Size = static_cast<unsigned long long>(held.st_size);
      } else {
        Close();
      }
    }
    if (m_Fd < 0) {
      m_Path = std::move(path);
      if (!Open()) return;
    }
  }
  // The check comes before the write, so the batch that would cross the cap starts the new file:
  // at 262,100 bytes a batch of 100 would reach 262,200, above 262,144, and rotates. The rename
  // replaces an earlier ".old", so one old log is kept at most.
  if (m_Size + line.size() > kLimit) {
    Close();
    rename(m_Path.c_str(), (m_Path + ".old").c_str());
    if (!Open()) return;
  }
  // One write per batch of whole lines, without a lock: the log is this module's, and a line
  // per frame must stay cheap. The file's end is looked at only when it may not be this
  // writer's own whole line (just opened, or grown by someone else).
  std::size_t appended = 0;
  if (!AppendWholeLines(m_Fd, m_Path, line, nullptr, &appended, m_EndsWhole)) {
    Close();  // opened afresh for the next line
    return;
  }
  m_Size += appended;
  // Remembered so that the next append can skip looking at the file's end; a batch without a final
  // newline makes it look again.
  m_EndsWhole = !line.empty() && line.back() == '\n';
}

bool LinkLogFile::Open() {
  MakePlatformFoldersFor(m_Path);
  struct stat status {};
  // O_APPEND puts each write at the file's current end, even when another process has added to it
  // since.
  m_Fd = OpenPlatformFile(m_Path, O_RDWR | O_APPEND | O_CREAT, nullptr, 0644, &status);
  m_Size = m_Fd >= 0 ? static_cast<unsigned long long>(status.st_size) : 0;
  // An existing file may end in a torn line, so its end counts as unknown until this writer has
  // added a whole line.
  m_EndsWhole = false;
  return m_Fd >= 0;
}

void LinkLogFile::Close() {
  if (m_Fd >= 0) close(m_Fd);
  m_Fd = -1;
}

// m_Logged is declared before m_Log, so logName is tested before it is moved from. m_Thread is the
// last member, so Run starts only when the other fields are ready; a field declared after it could
// be used before it is initialised.
SimulatedModule::SimulatedModule(ULONG position, std::string logName)
    : m_Position(position), m_Logged(!logName.empty()), m_Log(std::move(logName)), m_Thread([this] { Run(); }) {}

void SimulatedModule::LogMoved() {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Log.Recheck();
}

SimulatedModule::~SimulatedModule() { Stop(); }

// m_Stop is set under the lock, so a later AddSink registers nothing and Run sees it in its wait
// condition. The sinks are swapped out in the same step, and a second call finds none left.
void SimulatedModule::Stop() {
  std::map<DWORD, CComPtr<IModuleEventSink>> sinks;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Stop = true;
    sinks.swap(m_Sinks);
  }
  // Released without the lock: a sink's last release may stop a thread that reads our registers.
  sinks.clear();
  m_Wake.notify_all();
  // A sink called by Run may lead here on the module's own thread, which cannot join itself.
  if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id()) m_Thread.join();
}

// Call with m_Lock held. The text goes to the pending log lines first and is then moved into the
// record, so that order matters. While m_HoldLog is set the lines stay in m_LogLines until the
// Hold in WriteRegistersLocked flushes them.
void SimulatedModule::Note(std::string text) {
  const ULONGLONG tick = GetTickCount64();
  if (m_Logged) {
    // The local time is read once per tick at most: its zone look-up costs more than a line.
    if (tick != m_StampTick) {
      SYSTEMTIME now{};
      GetLocalTime(&now);
      // The remainders bound each number to its digits, so the stamp takes 13 characters and a
      // terminator and fits the 16 of m_Stamp.
      std::snprintf(m_Stamp, sizeof m_Stamp, "%02u:%02u:%02u.%03u ", now.wHour % 100u, now.wMinute % 100u,
                    now.wSecond % 100u, now.wMilliseconds % 1000u);
      m_StampTick = tick;
    }
    m_LogLines += m_Stamp;
    m_LogLines += text;
    m_LogLines += '\n';
  }
  m_Record.push_back({tick, std::move(text)});
  while (m_Record.size() > kRecordLimit) m_Record.pop_front();
  if (m_Logged && !m_HoldLog) FlushLog();
}

void SimulatedModule::FlushLog() {
  if (m_LogLines.empty()) return;
  m_Log.Append(m_LogLines);
  m_LogLines.clear();
}

// Builds the status byte from the state at the time of the read. Bit 0x01 says output can be
// fetched, and it drops when the queue is empty, the output is stalled or the power is not 7.
BYTE SimulatedModule::Status(ULONGLONG now) const {
  BYTE status = 0;
  const bool giving = !m_Outgoing.empty() && m_StallAfter != 0 && m_Power == 0x07;
  if (giving) status |= 0x01;
  if (m_TransmitterBusy) status |= 0x02;
  if (LinkOpen()) status |= 0x04;
  // Toggles every 50 ms while powered: at tick 120 the quotient is 2 and the bit is clear, at tick
  // 170 it is 3 and the bit is set.
  if (m_Power == 0x07 && (now / 50) % 2) status |= 0x08;
  if (now < m_BusyAfterBadFrameUntil) status |= 0x10;
  return status;
}

// Reading the data register consumes it: each byte of the buffer takes one from the front of
// m_Outgoing, so a read of three bytes advances the queue by three.
HRESULT SimulatedModule::ReadRegisters(ULONG address, BYTE* buffer, ULONG length) {
  if (!buffer && length) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_Lock);
  const ULONGLONG now = GetTickCount64();
  for (ULONG i = 0; i < length; ++i) {
    switch (address) {
      case kRegPower:
        buffer[i] = m_Power;
        break;
      case kRegStatus:
        buffer[i] = Status(now);
        break;
      case kRegData:
        // A read with nothing announced gets what a floating bus gives.
        if (m_Outgoing.empty() || m_StallAfter == 0) {
          buffer[i] = 0xFF;
        } else {
          buffer[i] = m_Outgoing.front();
          m_Outgoing.pop_front();
          // Counts a positive allowance down to 0, where the output stalls. The initial -1 is left
          // alone and so means no limit.
          if (m_StallAfter > 0) --m_StallAfter;
        }
        break;
      case kRegLinkControl:
        buffer[i] = m_LinkControl;
        break;
      default:
        // A register not written before reads 0, since the map creates the missing entry with that
        // value.
        buffer[i] = m_Other[address];
        break;
    }
  }
  return S_OK;
}

HRESULT SimulatedModule::WriteRegisters(ULONG address, const BYTE* buffer, ULONG length) {
  if (!buffer && length) return E_POINTER;
  std::unique_lock<std::mutex> lock(m_Lock);
  // Handling a frame can queue a reply and set m_WakeDue, so the wake-up is left to
  // WakeAfterUnlock, after the write is complete.
  const HRESULT hr = WriteRegistersLocked(address, buffer, length);
  WakeAfterUnlock(lock);
  return hr;
}

void SimulatedModule::WakeAfterUnlock(std::unique_lock<std::mutex>& lock) {
  // The flag is read and cleared while the lock is still held, so just one caller acts on each
  // request to wake.
  const bool wake = std::exchange(m_WakeDue, false);
  lock.unlock();
  if (wake) m_Wake.notify_all();
}

HRESULT SimulatedModule::WriteRegistersLocked(ULONG address, const BYTE* buffer, ULONG length) {
  switch (address) {
    case kRegPower:
      if (length < 1) return E_INVALIDARG;
      // Only the low three bits of the first byte count, so 0x0F is stored as 0x07, the value the
      // link needs.
      m_Power = buffer[0] & 0x07;
      // A power write that leaves the link closed ends the sessions and forgets the clock answer,
      // so Run asks again once the link is open. A link control write alone does not do this.
      if (!LinkOpen()) {
        m_ClockAnswered = false;
        for (bool& session : m_Sessions) session = false;
      }
      // Switched off, the module loses what it had not sent yet and the frame it was given in
      // part: a new link starts on a frame boundary.
      if (m_Power == 0) {
        m_Outgoing.clear();
        m_Incoming.clear();
      }
      Note("power " + Hex(buffer, length));
      break;
    case kRegData:
      // A frame may arrive in several writes, so the check uses what has gathered so far. On
      // overflow both the gathered and the new bytes are dropped, and the write still returns
      // S_OK: the relay sees the error as status bit 0x10 for 30 ms.
      if (m_Incoming.size() + length > kMaxFrame) {
        Note("bad frame from relay: longer than any frame");
        m_Incoming.clear();
        m_BusyAfterBadFrameUntil = GetTickCount64() + kBusyAfterBadFrameMs;
        return S_OK;
      }
      m_Incoming.insert(m_Incoming.end(), buffer, buffer + length);
      break;
    case kRegFrameEnd:
      // Only the two bytes 00 01 end a frame. Anything else is noted, and the bytes gathered so
      // far stay for a later frame end.
      if (length == 2 && buffer[0] == 0x00 && buffer[1] == 0x01) {
        // What one frame notes (received, answered) goes to the link log in one write.
        struct Hold {
          SimulatedModule& module;
          explicit Hold(SimulatedModule& m) : module(m) { module.m_HoldLog = true; }
          ~Hold() {
            module.m_HoldLog = false;
            module.FlushLog();
          }
        } hold(*this);
        // The hold lives until the end of this block, so its destructor writes the gathered lines
        // whichever way FrameEnded returns.
        FrameEnded(GetTickCount64());
      } else {
        Note("frame end " + Hex(buffer, length) + " ignored");
      }
      break;
    case kRegLinkControl:
      if (length != 3) return E_INVALIDARG;
      // Of the three bytes only the middle one is kept; its bit 0x02 is what LinkOpen tests.
      m_LinkControl = buffer[1];
      Note("link control " + Hex(buffer, length));
      break;
    default:
      for (ULONG i = 0; i < length; ++i) m_Other[address + i] = buffer[i];
      break;
  }
  return S_OK;
}

// A frame is a header whose first byte is its own size, with the payload length in bytes 2 and 3
// and the flags in byte 4, then the payload and a two-byte checksum. The checks go from size to
// length to checksum, and each makes the indexes used by the next one valid.
void SimulatedModule::FrameEnded(ULONGLONG now) {
  // The frame's buffer goes back to m_Incoming afterwards, emptied, for the next frame.
  std::vector<BYTE> frame;
  // Taking the bytes out at once means that the next frame starts empty, also after a bad one.
  frame.swap(m_Incoming);
  struct GiveBack {
    std::vector<BYTE>& from;
    std::vector<BYTE>& to;
    ~GiveBack() {
      from.clear();
      if (to.empty()) to.swap(from);
    }
  } giveBack{frame, m_Incoming};
  auto bad = [&](const char* why) {
    Note(std::string("bad frame from relay: ") + why + " (" + Hex(frame) + ")");
    m_BusyAfterBadFrameUntil = now + kBusyAfterBadFrameMs;
  };
  // The shortest frame is a header of 5 bytes and a checksum of 2; this also covers the reads of
  // bytes 0 to 3 below.
  if (frame.size() < 7) return bad("too short");
  const std::size_t header = frame[0];
  const std::size_t length = static_cast<std::size_t>(frame[2]) << 8 | frame[3];
  // The parts must fill the frame exactly: header 5 and length 00 04 require 5 + 4 + 2 = 11 bytes.
  if (header < 5 || header + length + 2 != frame.size()) return bad("length");
  DWORD sum = 0;
  for (std::size_t i = 0; i < header + length; ++i) sum += frame[i];
  // The checksum has its low byte first, unlike the length: a sum of 0x0123 arrives as 23 01. Only
  // the low 16 bits of the sum are compared.
  const WORD checksum = static_cast<WORD>(frame[header + length] | frame[header + length + 1] << 8);
  if (checksum != static_cast<WORD>(sum)) return bad("checksum");
  Note(FrameText("frame from relay", frame[4], frame.data() + header, length));
  // Tested after the frame has been noted, so the record shows what arrived even when it is
  // dropped.
  if (m_Power != 0x07) {
    Note("frame dropped: the module is not powered");
    return;
  }
  if (length == 0) return;
  // The payload moves to the front of the frame's buffer: no copy of its own.
  frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(header));
  // Cuts off the checksum, leaving just the payload.
  frame.resize(length);
  Firmware(frame);
}

// The firmware's session protocol: identifier 1 session messages, 2 and 4 echoed, 3 the
// relay's commands (its clock answer and time synchronisations).
void SimulatedModule::Firmware(const std::vector<BYTE>& packet) {
  // Byte 0 is the size of the packet's own header and byte 1 the protocol identifier. RelayCommand
  // uses byte 0 as an offset and relies on this check that it lies within the packet.
  if (packet.size() < 4 || packet[0] < 4 || packet[0] > packet.size()) {
    Note("packet without a protocol header ignored");
    return;
  }
  switch (packet[1]) {
    case 1:
      SessionMessage(packet);
      break;
    case 2:
    case 4:
      QueueFrameLocked(packet, 0x01);
      break;
    case 3:
      RelayCommand(packet);
      break;
    default:
      Note("protocol identifier " + std::to_string(packet[1]) + " ignored");
      break;
  }
}

// The packet is taken by value because it is edited into its own reply: the code goes from 0 to 1
// or from 2 to 3, and bytes not changed here return as they came.
void SimulatedModule::SessionMessage(std::vector<BYTE> packet) {
  if (packet.size() < 5) return Note("session message without a code ignored");
  const BYTE code = packet[4];
  if (code == 0) {
    if (packet.size() < 36) return Note("open request shorter than 36 bytes ignored");
    // Finds the lowest free slot. Slots count from 0 and session numbers from 1: with sessions 1
    // and 2 open the search stops at slot 2 and byte 16 of the reply says 3.
    int id = 0;
    while (id < kSessions && m_Sessions[id]) ++id;
    packet[4] = 1;
    if (id < kSessions) {
      m_Sessions[id] = true;
      packet[15] = 7;
      packet[16] = static_cast<BYTE>(id + 1);
      Note("session " + std::to_string(id + 1) + " opened");
    } else {
      packet[15] = 0;
      packet[16] = 0xFF;
      Note("open request refused: every session is taken");
    }
    QueueFrameLocked(packet, 0x01);
  } else if (code == 2) {
    if (packet.size() < 17) return Note("close request shorter than 17 bytes ignored");
    const int id = packet[16];
    // Numbers outside 1 to 8 leave the table alone, and the reply goes out all the same.
    if (id >= 1 && id <= kSessions) m_Sessions[id - 1] = false;
    packet[4] = 3;
    Note("session " + std::to_string(id) + " closed");
    QueueFrameLocked(packet, 0x01);
  } else {
    Note("session message code " + std::to_string(code) + " ignored");
  }
}

// The command starts behind the packet's header, at the offset in byte 0, with its code two bytes
// in and seven bytes before its data.
void SimulatedModule::RelayCommand(const std::vector<BYTE>& packet) {
  const std::size_t at = packet[0];
  if (packet.size() < at + 7) return Note("relay command shorter than its header ignored");
  const BYTE code = packet[at + 2];
  auto clock = [&]() -> std::string {
    // The clock record takes 9 bytes after the 7 of the command's header, hence 16; a shorter
    // command is still noted, without the values.
    if (packet.size() < at + 16) return "no clock record";
    const BYTE* record = packet.data() + at + 7;
    const unsigned flags = static_cast<unsigned>(record[0] << 8 | record[1]);
    const unsigned long time = static_cast<unsigned long>(record[2]) << 24 | record[3] << 16 | record[4] << 8 | record[5];
    // The cast restores the sign: FF C4 is 65476 unsigned and becomes -60.
    const int offset = static_cast<int16_t>(record[6] << 8 | record[7]);
    return "flags " + std::to_string(flags) + " time " + std::to_string(time) + " offset " + std::to_string(offset) +
           " daylight " + std::to_string(record[8]);
  };
  if (code == 5) {
    // Stops the requests in Run, whatever status the answer carries and even without a clock
    // record.
    m_ClockAnswered = true;
    Note("clock answer, status " + std::to_string(packet[at + 3]) + ": " + clock());
  } else if (code == 14) {
    Note("time synchronisation: " + clock());
  } else {
    Note("relay command " + std::to_string(code) + " ignored");
  }
}

// Call with m_Lock held, and follow with WakeAfterUnlock when not on the module's thread. Payload
// beyond 2048 bytes is cut off.
void SimulatedModule::QueueFrameLocked(const std::vector<BYTE>& payload, BYTE flags) {
  const std::size_t length = payload.size() > 2048 ? 2048 : payload.size();
  // Counts the 7 bytes of header and checksum too, so a frame is queued whole or not at all and
  // the relay does not get a torn one.
  if (m_Outgoing.size() + length + 7 > kOutputLimit) {
    Note("frame to relay dropped: the output queue is full, " + std::to_string(length) + " bytes");
    return;
  }
  const BYTE header[5] = {5, 0, static_cast<BYTE>(length >> 8), static_cast<BYTE>(length), flags};
  DWORD sum = 0;
  for (const BYTE byte : header) sum += byte;
  for (std::size_t i = 0; i < length; ++i) sum += payload[i];
  m_Outgoing.insert(m_Outgoing.end(), header, header + 5);
  m_Outgoing.insert(m_Outgoing.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
  // Low byte first, as FrameEnded expects from the relay. Payload 04 02 00 04 with flags 01 has a
  // header 05 00 00 04 01; each sums to 10, so the frame ends in 14 00.
  m_Outgoing.push_back(static_cast<BYTE>(sum));
  m_Outgoing.push_back(static_cast<BYTE>(sum >> 8));
  // The module's thread, once woken, takes every notification pending: only the first wakes it.
  if (m_PendingNotifications++ == 0 && m_ThreadWaiting) m_WakeDue = true;
  Note(FrameText("frame to relay", flags, payload.data(), length));
}

void SimulatedModule::QueueFrame(const std::vector<BYTE>& payload, BYTE flags) {
  std::unique_lock<std::mutex> lock(m_Lock);
  QueueFrameLocked(payload, flags);
  WakeAfterUnlock(lock);
}

// Queues the bytes as given, without header or checksum, so malformed frames can be sent as well.
// Without notify the sinks are not told, and the relay finds the bytes only by reading the status.
void SimulatedModule::QueueBytes(const std::vector<BYTE>& bytes, bool notify) {
  std::unique_lock<std::mutex> lock(m_Lock);
  m_Outgoing.insert(m_Outgoing.end(), bytes.begin(), bytes.end());
  Note("bytes to relay: " + Hex(bytes));
  if (notify && m_PendingNotifications++ == 0 && m_ThreadWaiting) m_WakeDue = true;
  WakeAfterUnlock(lock);
}

// After 3, three more bytes can be read and then reads give FF and status bit 0x01 stays clear; 0
// stalls at once, and a negative value lifts the limit.
void SimulatedModule::StallOutput(int afterBytes) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_StallAfter = afterBytes;
}

bool SimulatedModule::OutputStalled() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_StallAfter == 0 && !m_Outgoing.empty();
}

void SimulatedModule::HoldTransmitterBusy(bool busy) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_TransmitterBusy = busy;
}

std::vector<LinkEvent> SimulatedModule::Record() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return {m_Record.begin(), m_Record.end()};
}

// Returns 0 when the module has stopped; real cookies start at 1.
DWORD SimulatedModule::AddSink(IModuleEventSink* sink) {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (m_Stop) return 0;
  const DWORD cookie = m_NextCookie++;
  m_Sinks[cookie] = sink;
  return cookie;
}

void SimulatedModule::RemoveSink(DWORD cookie) {
  // Declared before the lock, so it is destroyed after it and the sink is released with the mutex
  // free. Run calls sinks from a copy, so a call may still arrive shortly after the removal.
  CComPtr<IModuleEventSink> released;
  std::lock_guard<std::mutex> lock(m_Lock);
  auto found = m_Sinks.find(cookie);
  if (found == m_Sinks.end()) return;
  released = std::move(found->second);
  m_Sinks.erase(found);
  // The sink's last reference may go here; it takes no lock of ours.
}

BYTE SimulatedModule::AccessMode() {
  std::lock_guard<std::mutex> lock(m_Lock);
  return m_AccessMode;
}

void SimulatedModule::SetAccessMode(BYTE mode) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_AccessMode = mode;
}

void SimulatedModule::Run() {
  std::unique_lock<std::mutex> lock(m_Lock);
  while (!m_Stop) {
    m_ThreadWaiting = true;
    // The 100 ms limit lets the loop check the clock request even when nothing is queued.
    m_Wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_Stop || m_PendingNotifications > 0; });
    m_ThreadWaiting = false;
    if (m_Stop) break;
    const ULONGLONG now = GetTickCount64();
    // Once its link is open the module asks for the clock every second until answered.
    if (LinkOpen() && !m_ClockAnswered && now - m_LastClockRequest >= kClockRequestPeriodMs) {
      // Set before queueing, so a request dropped by a full queue is tried again a second later
      // and not in the next round.
      m_LastClockRequest = now;
      const WORD sequence = m_Sequence++;
      // Header size 4, protocol identifier 3 and the sequence number, high byte first; the command
      // follows with code 4 at its third byte. Queueing it raises the pending count, so the sinks
      // hear of it in this same round.
      QueueFrameLocked({4, 3, static_cast<BYTE>(sequence >> 8), static_cast<BYTE>(sequence), 7, 0xFF, 4, 0, 0xFF,
                        0xFF, 7, 0x00, 0x07},
                       0x01);
      Note("clock requested");
    }
    const int pending = std::exchange(m_PendingNotifications, 0);
    if (pending == 0) continue;
    std::vector<CComPtr<IModuleEventSink>> sinks;
    // The copies hold references, so a sink removed during the calls stays alive until they are
    // done.
    for (auto& entry : m_Sinks) sinks.push_back(entry.second);
    // Sinks may call back into the registers, which take this lock.
    lock.unlock();
    for (int i = 0; i < pending; ++i)
      for (auto& sink : sinks) sink->OnDataReady(0, 0);
    // Dropped before locking again, since this may be the last reference to a sink.
    sinks.clear();
    lock.lock();
    // Only Stop ends this pause early. m_ThreadWaiting is false meanwhile, so frames queued now
    // just add to the count, and the wait at the top of the loop returns at once for them.
    m_Wake.wait_for(lock, kNotificationGather, [this] { return m_Stop; });
  }
}

}  // namespace norrik::moduledriver
