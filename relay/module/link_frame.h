// Module-link frames and the register access the module transport is built on.
//
// A frame is a 5-byte header (header length, 0, payload length big-endian, flags), extra header
// bytes when the header length byte is above 5 (received frames only), the payload and a
// 16-bit checksum, low byte first: the sum of every header and payload byte. Frames are written
// to the data register as a stream and read from it one byte per call, each byte after status
// bit 0 says one is waiting.
//
// Register access raises _com_error tagged with IID_IModuleRegisters (E_POINTER without a
// register interface), in the thread that made the access.
#pragma once

#include <string>

#include "platform/moduledriver/moduledriver.h"
#include "platform/win32/wintypes.h"

namespace modulelink {

// Register addresses.
constexpr DWORD kRegPower = 0;
constexpr DWORD kRegStatus = 2;
constexpr DWORD kRegData = 4;
constexpr DWORD kRegFrameEnd = 6;
constexpr DWORD kRegLinkControl = 7;

// Status bits.
constexpr BYTE kStatusByteWaiting = 0x01;
constexpr BYTE kStatusTransmitterBusy = 0x02;
constexpr BYTE kStatusReady = 0x04;
constexpr BYTE kStatusRunning = 0x08;
constexpr BYTE kStatusBusyAfterBadFrame = 0x10;

// Frame layout and flags.
constexpr DWORD kHeaderSize = 5;
constexpr DWORD kMaxPayload = 2048;
constexpr BYTE kFlagAlways = 0x01;
constexpr BYTE kFlagLoopback = 0x02;   // sent: loopback mode; received: echo this frame
constexpr BYTE kFlagError = 0x04;      // sent: answers a bad frame
constexpr BYTE kCommandMask = 0x70;
constexpr BYTE kCommandStartStatistics = 0x10;
constexpr BYTE kCommandStopStatistics = 0x20;
constexpr BYTE kCommandLoopbackOn = 0x30;
constexpr BYTE kCommandLoopbackOff = 0x40;
constexpr BYTE kCommandResetCounters = 0x50;

// How long the transport waits for a module that stops answering: the transmitter-busy wait of
// a send, the wait for each received byte, the busy-after-bad-frame wait.
constexpr DWORD kPollMs = 10;
constexpr DWORD kGiveUpMs = 1000;

// The clock and the sleeps of the link. The transport's own waits sleep on its stop event, so a
// stop request ends any of them at once; tests give a clock that only moves when slept.
class ILinkWaits {
 public:
  virtual DWORD Now() = 0;
  // Sleeps `ms`, or less when a stop is asked meanwhile.
  virtual void Sleep(DWORD ms) = 0;
  virtual bool StopRequested() = 0;

 protected:
  ~ILinkWaits() = default;
};

// One register read or write through `registers`; throws _com_error on failure.
BYTE ReadRegisterByte(IModuleRegisters* registers, DWORD address);
void WriteRegisterBytes(IModuleRegisters* registers, DWORD address, const BYTE* bytes, DWORD length);

// Waits, reading the status every kPollMs, while (status & mask) == whilePattern, at most
// `limitMs`. True when the condition ended; false when the limit passed or a stop was asked.
bool WaitStatus(IModuleRegisters* registers, ILinkWaits& waits, BYTE mask, BYTE whilePattern, DWORD limitMs);

// The 7 bytes (header and checksum) of a sent frame around a payload: header length 5, 0,
// length big-endian, flags; the checksum covers the header and the payload.
void BuildSentHeader(DWORD length, BYTE flags, BYTE header[kHeaderSize]);
WORD FrameChecksum(const BYTE* header, DWORD headerLength, const BYTE* payload, DWORD length);

// What reading one frame gave.
struct FrameRead {
  enum Outcome {
    kGood,
    kBadLength,     // more than kMaxPayload payload bytes announced: nothing after the header read
    kBadChecksum,
    kTimedOut,      // a byte did not come within kGiveUpMs: a bad frame too
    kStopped,       // a stop was asked while waiting: the frame is dropped
  };
  Outcome outcome = kStopped;
  BYTE header[kHeaderSize] = {};  // as received; bytes not read stay 0
  DWORD length = 0;               // the payload length announced
  DWORD payloadRead = 0;          // payload bytes in the buffer (only these may be shown)
  bool checksumWasRead = false;
  WORD checksumRead = 0;          // 0 unless read
  WORD checksumComputed = 0;      // over every header and payload byte read

  BYTE Flags() const { return header[4]; }
  bool IsBad() const { return outcome == kBadLength || outcome == kBadChecksum || outcome == kTimedOut; }
};

// Reads one frame from the data register into `payload` (room for kMaxPayload bytes), waiting
// for each byte as the status says. Never writes past kMaxPayload bytes nor reads a byte the
// status did not announce. Register failures throw _com_error.
FrameRead ReadLinkFrame(IModuleRegisters* registers, BYTE* payload, ILinkWaits& waits);

// The time stamp of the transport's logs: "Thu Dec 17 12:30:05" (12-hour clock, 19 characters)
// and "AM" or "PM", from the local time.
struct LogTimeStamp {
  char text[20];
  const char* half;
};
LogTimeStamp MakeLogTimeStamp();

// The bad-frame dump for `read`, with "\n" line breaks (the log writes CR LF).
std::string FormatBadFrameDump(const FrameRead& read, const BYTE* payload, const LogTimeStamp& stamp);

}  // namespace modulelink
