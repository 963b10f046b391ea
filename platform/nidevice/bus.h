// The simulated GPIB bus of a platform root: what the NI-Device library stand-in and the bus
// controller (norrik-gpib) share.
//
// Under $NORRIK_ROOT/run/gpib/ (private to the user) an enabled device serves its primary
// address as a local socket "devNN.sock" and holds "devNN.lock" while it does; a device that
// requests service keeps the marker "srqNN". The board is the file
// $NORRIK_ROOT/hardware/gpib-board; instruments that answer on the bus without a device program
// are described in $NORRIK_ROOT/hardware/gpib.ini, one section per instrument:
//
//   [dmm]
//   Address=5
//   *IDN?=Example DMM 100, 0, 1.0
//   MEAS:VOLT?=+1.2345E+00
//
// Every key but Address is a message the instrument answers (case ignored) with its value.
//
// One request per connection: an operation byte, a 32-bit little-endian length and that many
// bytes; the reply is a 32-bit status, a 32-bit length and that many bytes. Both sides check
// every length before reading, and each message has one deadline for its whole transfer: a
// peer that trickles its bytes holds the other side no longer than one that sends nothing. A
// device takes in the requests of all its connections side by side, so a peer that connects and
// sends nothing delays no other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/wintypes.h"

namespace norrik::nidevice {

inline constexpr int kMaxPrimaryAddress = 30;
inline constexpr std::size_t kMaxBusMessage = 65536;
inline constexpr DWORD kBusIoTimeoutMs = 2000;

enum class BusOp : std::uint8_t { Write = 'W', Read = 'R', SerialPoll = 'P', Trigger = 'T', Clear = 'C' };

// Bus results beside the library's own codes (0 is success).
inline constexpr std::int32_t kBusNoDevice = -1001;      // nobody serves the address
inline constexpr std::int32_t kBusNotListening = -1002;  // the device has no input buffer posted
inline constexpr std::int32_t kBusNoAnswer = -1003;      // nothing to read
inline constexpr std::int32_t kBusBadRequest = -1004;    // a request that does not decode
inline constexpr std::int32_t kBusTimeout = -1005;       // the device did not answer in time

struct BusRequest {
  BusOp op = BusOp::Write;
  std::vector<std::uint8_t> data;
};

struct BusReply {
  std::int32_t status = 0;
  std::vector<std::uint8_t> data;
};

struct Instrument {
  std::string section;
  int address = -1;
  std::map<std::string, std::string> answers;  // message in upper case -> answer
};

// Paths; the folders are made when missing.
NORRIK_API std::string DeviceSocketPath(int address);
NORRIK_API std::string DeviceLockPath(int address);
NORRIK_API std::string ServiceRequestPath(int address);
NORRIK_API std::string InstrumentAnswerPath(int address);
NORRIK_API std::string BoardFilePath();
NORRIK_API std::string InstrumentsFilePath();

NORRIK_API bool BoardPresent();
// The instruments of gpib.ini whose Address is 0 to 30 (a section without one is skipped).
NORRIK_API std::vector<Instrument> ReadInstruments();
// Whether a device of some process holds `address` now.
NORRIK_API bool DeviceServes(int address);
// Whether `address` has a service request pending.
NORRIK_API bool ServiceRequested(int address);

// Whether the peer of a connected socket has closed its end wholly (a peer that only shut its
// sending side still reads the reply).
NORRIK_API bool PeerHasLeft(int fd);
// How far `bytes`, the start of a request as it came in, is from a whole request: Whole (and
// *request set from its first whole request), Incomplete (and *missing the bytes still to come),
// or Invalid (an unknown operation or a length above kMaxBusMessage, known from its header).
enum class BusRequestState { Incomplete, Whole, Invalid };
NORRIK_API BusRequestState DecodeBusRequest(const std::vector<std::uint8_t>& bytes, BusRequest* request,
                                            std::size_t* missing);
// Sends a reply, whole within kBusIoTimeoutMs; false when it could not, or when `stop` became
// true meanwhile (looked at every few tens of milliseconds).
NORRIK_API bool SendBusReply(int fd, const BusReply& reply, const std::atomic<bool>* stop = nullptr);
// Sends one request to the device that serves `address` and waits for its reply: the whole
// exchange within `timeoutMs`. kBusNoDevice when nobody serves it, kBusTimeout when it is late.
NORRIK_API BusReply SendBusRequest(int address, const BusRequest& request, DWORD timeoutMs = kBusIoTimeoutMs);

}  // namespace norrik::nidevice
