// The protocol-identifier layer: writes the 4-byte header in front of what the relay sends and
// strips it from what comes up, and keeps an optional trace of the packets that pass.
//
// Entry points (context: the layer; each owns the block it is given and answers false for a
// null one): Receive on port 4 (0, 0, 0), which passes the payload up on port 2 with the key
// (ProtocolId, 0, 0); and one send entry per identifier on port 3 with the key (identifier, 0, 0).
//
// The packet trace is a ring of records (time, length, direction, the first 42 bytes); it exists
// only while SetTrace has it on, which the process-wide switch never does. Trace files go to the
// log folder (SetLogFolder, "C:\" unless set), named by the local date and time.
//
// Threading: Receive and Send may run on several threads at once; sequence numbers are taken
// indivisibly and recording is serialised by the layer's own lock. SetTrace, the log folder and
// the clock are set while no packet passes.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "relay/framework/layer.h"
#include "relay/framework/request_wait.h"

class CProtocolId : public CRequestWait, public CLayer {
 public:
  static constexpr DWORD kHeaderLength = 4;
  static constexpr DWORD kTraceCapacity = 5000;
  static constexpr DWORD kRecordBytes = 42;
  static constexpr BYTE kRecordReceived = 1;
  static constexpr BYTE kRecordSent = 2;

  // One traced packet.
  struct PacketRecord {
    DWORD time = 0;    // tick count when it passed
    DWORD length = 0;  // packet length, header included; 0 while the record is unfilled
    BYTE flags = 0;    // kRecordReceived or kRecordSent
    BYTE data[kRecordBytes] = {};  // the packet's first bytes (zeros past its end)
  };
  // {time offset from the oldest record in ms, packet length}
  using TimingEntry = std::pair<DWORD, DWORD>;

  CProtocolId();
  ~CProtocolId() override;

  static DWORD Receive(void* context, BYTE* buffer, DWORD length);
  template <BYTE Identifier>
  static DWORD SendWith(void* context, BYTE* buffer, DWORD length) {
    return static_cast<CProtocolId*>(context)->Send(buffer, length, Identifier) ? TRUE : FALSE;
  }

  // Writes the header (HdrLen 4, the identifier, the next sequence number) into the 4 bytes in
  // front of `payload`, which must belong to the same pool block, and passes the packet down on
  // port 1 (0, 0, 0). A payload without that room is released and the answer is false.
  bool Send(BYTE* payload, DWORD length, BYTE identifier);

  // Switches the trace ring on with `capacity` records (a new, empty ring) or off. True when
  // the trace is in the asked state; false, with the trace off, when the ring cannot be made.
  bool SetTrace(DWORD on, DWORD capacity);
  bool IsTracing() const { return m_dwTracing.load() != 0; }

  // The trace as text, oldest packet first: the title line (none without a title), then for
  // each packet its number, time, direction and length and the headers it carries. None
  // without a ring.
  std::optional<std::string> GetLog(const char* title) const;
  // GetLog(title) written to "<date and time>_<name>.log" in the log folder. False without a
  // trace or when the file cannot be written.
  bool WriteLog(const char* title, const char* name);
  // Time offset (from the oldest record, whatever its direction) and length of each traced
  // packet of the chosen directions, oldest first. None without a ring.
  std::optional<std::vector<TimingEntry>> GetTiming(bool received, bool sent) const;
  // GetTiming as "Time   Size" and three lines per packet (a spike when plotted), written to
  // "<date and time>_<name>.pkt" in the log folder. False without a trace or a file.
  bool WritePkt(bool received, bool sent, const char* name);

  // The folder the trace files go to, as a path text ("C:\" unless set).
  void SetLogFolder(std::string folder) { m_LogFolder = std::move(folder); }
  // The clock the records take their times from (GetTickCount unless set).
  void SetTickSource(DWORD (*ticks)()) { m_pfnTicks = ticks; }

 private:
  void Record(const BYTE* packet, DWORD length, BYTE direction);
  // Filled records, oldest first.
  std::vector<const PacketRecord*> FilledRecords() const;
  std::string TraceFilePath(const char* name, const char* extension) const;

  std::atomic<WORD> m_wSequence{0};
  std::atomic<DWORD> m_dwTracing{0};
  std::vector<PacketRecord> m_Ring;
  DWORD m_dwWriteIndex = 0;
  DWORD m_dwCapacity = 0;
  DWORD m_dwFill = 0;
  mutable std::mutex m_TraceLock;
  std::string m_LogFolder = "C:\\";
  DWORD (*m_pfnTicks)() = nullptr;
};
