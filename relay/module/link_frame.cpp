/*
 * Moves bytes through the module's registers and builds the frame rules on top: a polled status
 * wait, the header and checksum of a sent frame, and the parser for a received one. The parser
 * takes every byte through the same wait, keeps a running sum and reports timeouts, stops and bad
 * frames as an outcome, while register failures leave as exceptions. A read that ends early still
 * carries what arrived, for the dump formatter to show.
 */
#include "relay/module/link_frame.h"

#include <cstdio>

#include "platform/com/comdef.h"
#include "platform/win32/systime.h"

namespace modulelink {

BYTE ReadRegisterByte(IModuleRegisters* registers, DWORD address) {
  if (!registers) _com_issue_errorex(E_POINTER, nullptr, IID_IModuleRegisters);
  BYTE value = 0;
  const HRESULT hr = registers->ReadRegisters(address, &value, 1);
  if (FAILED(hr)) _com_issue_errorex(hr, registers, IID_IModuleRegisters);
  return value;
}

void WriteRegisterBytes(IModuleRegisters* registers, DWORD address, const BYTE* bytes, DWORD length) {
  if (!registers) _com_issue_errorex(E_POINTER, nullptr, IID_IModuleRegisters);
  const HRESULT hr = registers->WriteRegisters(address, bytes, length);
  if (FAILED(hr)) _com_issue_errorex(hr, registers, IID_IModuleRegisters);
}

bool WaitStatus(IModuleRegisters* registers, ILinkWaits& waits, BYTE mask, BYTE whilePattern, DWORD limitMs) {
  // The status is tested before the limit, so even a limit of 0 reads it once. The unsigned
  // difference survives a wrap of the clock: from 0xFFFFFFF0 to 0x10 is 32 ms.
  const DWORD start = waits.Now();
  for (;;) {
    if ((ReadRegisterByte(registers, kRegStatus) & mask) != whilePattern) return true;
    if (waits.StopRequested() || waits.Now() - start >= limitMs) return false;
    waits.Sleep(kPollMs);
  }
}

void BuildSentHeader(DWORD length, BYTE flags, BYTE header[kHeaderSize]) {
  header[0] = static_cast<BYTE>(kHeaderSize);
  header[1] = 0;
  // A payload of 300 (0x012C) gives 01, 2C; bits above the low 16 do not fit the field.
  header[2] = static_cast<BYTE>(length >> 8);
  header[3] = static_cast<BYTE>(length);
  header[4] = flags;
}

WORD FrameChecksum(const BYTE* header, DWORD headerLength, const BYTE* payload, DWORD length) {
  DWORD sum = 0;
  for (DWORD i = 0; i < headerLength; ++i) sum += header[i];
  for (DWORD i = 0; i < length; ++i) sum += payload[i];
  // Only the low 16 bits count: a sum of 0x12345 becomes 0x2345.
  return static_cast<WORD>(sum);
}

namespace {

// One received byte, after status bit 0 says it is there. False when it did not come in time
// (`*stopped` tells whether a stop request ended the wait).
bool ReadByte(IModuleRegisters* registers, ILinkWaits& waits, BYTE* byte, bool* stopped) {
  // Pattern 0 waits while bit 0 is clear. Each byte gets its own full limit, so a slow frame may
  // take far longer than kGiveUpMs in total.
  if (!WaitStatus(registers, waits, kStatusByteWaiting, 0, kGiveUpMs)) {
    *stopped = waits.StopRequested();
    return false;
  }
  *byte = ReadRegisterByte(registers, kRegData);
  return true;
}

}  // namespace

FrameRead ReadLinkFrame(IModuleRegisters* registers, BYTE* payload, ILinkWaits& waits) {
  FrameRead read;
  DWORD sum = 0;
  bool stopped = false;
  auto giveUp = [&]() {
    read.outcome = stopped ? FrameRead::kStopped : FrameRead::kTimedOut;
    read.checksumComputed = static_cast<WORD>(sum);
    return read;
  };
  for (DWORD i = 0; i < kHeaderSize; ++i) {
    if (!ReadByte(registers, waits, &read.header[i], &stopped)) return giveUp();
    sum += read.header[i];
  }
  // Extra header bytes count in the checksum and are dropped.
  for (DWORD extra = read.header[0] > kHeaderSize ? read.header[0] - kHeaderSize : 0; extra > 0; --extra) {
    // A header length of 8 brings three of these; 5 or less brings none, the test keeping the
    // unsigned subtraction from wrapping.
    BYTE ignored = 0;
    if (!ReadByte(registers, waits, &ignored, &stopped)) return giveUp();
    sum += ignored;
  }
  read.length = static_cast<DWORD>(read.header[2]) << 8 | read.header[3];
  // Must precede the payload loop, as the buffer ends at kMaxPayload: 2048 passes, 2049 stops
  // here.
  if (read.length > kMaxPayload) {
    read.outcome = FrameRead::kBadLength;
    read.checksumComputed = static_cast<WORD>(sum);
    return read;
  }
  // The loop counts in payloadRead itself, so a wait that fails midway leaves the exact number of
  // valid bytes.
  for (; read.payloadRead < read.length; ++read.payloadRead) {
    if (!ReadByte(registers, waits, &payload[read.payloadRead], &stopped)) return giveUp();
    sum += payload[read.payloadRead];
  }
  BYTE checksum[2] = {};
  for (BYTE& byte : checksum)
    if (!ReadByte(registers, waits, &byte, &stopped)) return giveUp();
  read.checksumWasRead = true;
  // Low byte first: 34, 12 gives 0x1234. These two bytes are not part of the sum.
  read.checksumRead = static_cast<WORD>(checksum[0] | checksum[1] << 8);
  read.checksumComputed = static_cast<WORD>(sum);
  read.outcome = read.checksumRead == read.checksumComputed ? FrameRead::kGood : FrameRead::kBadChecksum;
  return read;
}

LogTimeStamp MakeLogTimeStamp() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const int hour12 = now.wHour % 12 == 0 ? 12 : now.wHour % 12;
  LogTimeStamp stamp{};
  // The remainders keep each number to two digits and each name inside its table, so the text fits
  // its 20 bytes with the NUL; month 12 gives (12 + 11) % 12 = 11, "Dec".
  std::snprintf(stamp.text, sizeof stamp.text, "%s %s %02d %02d:%02d:%02d", kDays[now.wDayOfWeek % 7],
                kMonths[(now.wMonth + 11) % 12], now.wDay % 100, hour12, now.wMinute % 100, now.wSecond % 100);
  stamp.half = now.wHour < 12 ? "AM" : "PM";
  return stamp;
}

std::string FormatBadFrameDump(const FrameRead& read, const BYTE* payload, const LogTimeStamp& stamp) {
  char line[64];
  std::string dump;
  std::snprintf(line, sizeof line, "\n\n*** %.19s %s ***\n", stamp.text, stamp.half);
  dump += line;
  for (const BYTE byte : read.header) {
    std::snprintf(line, sizeof line, "%02x ", byte);
    dump += line;
  }
  dump += "\n";
  for (DWORD i = 0; i < read.payloadRead && i < kMaxPayload; ++i) {
    std::snprintf(line, sizeof line, "%02x ", payload[i]);
    dump += line;
  }
  dump += "\n";
  std::snprintf(line, sizeof line, "checksumRead     %04x\n", static_cast<unsigned>(read.checksumRead));
  dump += line;
  std::snprintf(line, sizeof line, "checksumExpected %04x\n", static_cast<unsigned>(read.checksumComputed));
  dump += line;
  return dump;
}

}  // namespace modulelink
