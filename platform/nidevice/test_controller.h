// The test face of the NI-Device library stand-in: an in-process controller on the simulated
// bus, result injection for any call of the library, and a record of every call.
//
// The controller reaches interface objects of this process that are enabled, by their primary
// address, and runs each operation on the object's own event thread, as the bus does; it waits
// for it at most a minute (a bound for a hang: a loaded machine can hold the thread up for
// seconds). Only one TestController may exist at a time; while it does, the library records
// every call and honours injected results.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/nidevice/bus.h"

namespace norrik::nidevice {

// Call numbers of the two exports in the record (table entries are recorded by their index).
inline constexpr int kCallCreate = 100;
inline constexpr int kCallDelete = 101;

struct RecordedCall {
  int entry = 0;
  std::vector<std::int64_t> arguments;  // numbers as passed (event numbers, sizes, flags)
  std::int32_t result = 0;              // what the library wrote, or kNiResultUntouched when nothing
};

class NORRIK_API TestController {
 public:
  TestController();
  ~TestController();
  TestController(const TestController&) = delete;
  TestController& operator=(const TestController&) = delete;

  // Puts `message` into the device's posted buffer (cut at its capacity) and delivers event 1
  // with `reason` and `count` (by default the bytes copied) and the buffer flag set. The reply's
  // status is 0 and its one data byte the callback's 8-bit answer; kBusNotListening when no
  // buffer is posted, kBusNoDevice when no enabled object serves the address.
  BusReply Write(int address, std::string_view message, std::int32_t reason = 2,
                 std::optional<std::uint32_t> count = std::nullopt);
  // Takes the queued answer and delivers event 2 (kBusNoAnswer when none is queued).
  BusReply Read(int address);
  // Delivers event 3; the one data byte is its answer, with 0x40 added (and the request
  // cleared) while service is requested.
  BusReply SerialPoll(int address);
  // Deliver events 4 and 5; the data byte is the callback's answer.
  BusReply Trigger(int address);
  BusReply Clear(int address);
  // Whether the device at `address` requests service now (entries 13 and 14).
  bool ServiceRequested(int address) const;

  // The next call of `entry` (a table index, kCallCreate or kCallDelete) writes `result` and
  // does nothing else (Create then gives no object, Delete keeps it).
  void InjectResult(int entry, std::int32_t result);
  std::vector<RecordedCall> Calls() const;
  // The recorded calls of one entry, in order.
  std::vector<RecordedCall> CallsOf(int entry) const;
  void ClearCalls();
};

}  // namespace norrik::nidevice
