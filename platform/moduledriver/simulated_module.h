// One simulated module: its registers, its end of the module link and its firmware.
//
// The relay side writes frames into the data register and ends each with the frame-end
// register; the module checks every frame (length, checksum) and hands good ones to its
// firmware. Frames the module sends wait in a byte queue that the relay reads one byte at a
// time; each queued frame raises OnDataReady on the module's own thread. The queue holds at most
// kOutputLimit bytes, as a module's transmit memory would: a frame that does not fit while the
// relay is not reading is dropped and noted. The module's link works in power state 3
// (register 0 reads 7) once the relay has opened it through the link control.
//
// Every method may be called from any thread; sinks are called without the module's lock held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/com/atlbase.h"
#include "platform/moduledriver/moduledriver.h"
#include "platform/moduledriver/moduledriver_testing.h"

namespace norrik::moduledriver {

// A module's link log, kept open between lines and rotated once to ".old" at its cap. A line
// goes to the file at the log's path under the current platform root; whether that is still
// the file held open (another root, the log removed or rotated by another process) is looked
// at when the root changes and otherwise at most once a second.
class LinkLogFile {
 public:
  static constexpr unsigned long long kLimit = 256 * 1024;

  explicit LinkLogFile(std::string name) : m_Name(std::move(name)) {}
  ~LinkLogFile() { Close(); }
  LinkLogFile(const LinkLogFile&) = delete;
  LinkLogFile& operator=(const LinkLogFile&) = delete;

  void Append(std::string_view line);
  // The platform root may have changed: looked at before the next line.
  void Recheck() { m_Recheck = true; }

 private:
  bool Open();
  void Close();

  const std::string m_Name;
  std::string m_Path;
  int m_Fd = -1;
  unsigned long long m_Size = 0;
  bool m_EndsWhole = false;  // the file ends with a whole line this writer wrote
  ULONGLONG m_CheckedAt = 0;
  bool m_Recheck = false;
};

class SimulatedModule {
 public:
  static constexpr int kSessions = 8;
  static constexpr std::size_t kRecordLimit = 2000;
  static constexpr std::size_t kOutputLimit = 256 * 1024;

  // `logName`: its link log below the hardware folder, empty for none.
  SimulatedModule(ULONG position, std::string logName);
  ~SimulatedModule();
  SimulatedModule(const SimulatedModule&) = delete;
  SimulatedModule& operator=(const SimulatedModule&) = delete;

  HRESULT ReadRegisters(ULONG address, BYTE* buffer, ULONG length);
  HRESULT WriteRegisters(ULONG address, const BYTE* buffer, ULONG length);

  // Sinks get OnDataReady for every frame queued from now on. Cookies name registrations.
  DWORD AddSink(IModuleEventSink* sink);
  void RemoveSink(DWORD cookie);

  BYTE AccessMode();
  void SetAccessMode(BYTE mode);

  // The test face.
  void QueueFrame(const std::vector<BYTE>& payload, BYTE flags);
  void QueueBytes(const std::vector<BYTE>& bytes, bool notify);
  void StallOutput(int afterBytes);
  bool OutputStalled();
  void HoldTransmitterBusy(bool busy);
  std::vector<LinkEvent> Record();

  // The platform root may have changed: the link log is looked for afresh.
  void LogMoved();

  // Ends the module's thread; later calls still answer but nothing is sent.
  void Stop();

 private:
  BYTE Status(ULONGLONG now) const;
  bool LinkOpen() const { return m_Power == 0x07 && (m_LinkControl & 0x02); }
  void FrameEnded(ULONGLONG now);
  void Firmware(const std::vector<BYTE>& packet);
  void SessionMessage(std::vector<BYTE> packet);
  void RelayCommand(const std::vector<BYTE>& packet);
  HRESULT WriteRegistersLocked(ULONG address, const BYTE* buffer, ULONG length);
  void QueueFrameLocked(const std::vector<BYTE>& payload, BYTE flags);
  void Note(std::string text);
  void FlushLog();
  // Lets go of the lock, then wakes the module's thread when notifications came while it waited
  // for them: woken under the lock, it would only wait again for the lock.
  void WakeAfterUnlock(std::unique_lock<std::mutex>& lock);
  void Run();

  const ULONG m_Position;
  const bool m_Logged;
  mutable std::mutex m_Lock;
  LinkLogFile m_Log;                     // under m_Lock
  std::string m_LogLines;                // lines not yet written, kept for its capacity
  bool m_HoldLog = false;                // while a frame is handled: its lines go out together
  std::condition_variable m_Wake;
  BYTE m_Power = 0;
  BYTE m_LinkControl = 0;
  BYTE m_AccessMode = 0;
  std::map<ULONG, BYTE> m_Other;         // registers without a use of their own
  std::vector<BYTE> m_Incoming;          // the frame the relay is writing
  std::deque<BYTE> m_Outgoing;           // frames toward the relay
  int m_StallAfter = -1;
  bool m_TransmitterBusy = false;
  ULONGLONG m_BusyAfterBadFrameUntil = 0;
  int m_PendingNotifications = 0;
  bool m_ThreadWaiting = false;          // the thread waits for notifications (m_Wake)
  bool m_WakeDue = false;                // notifications came while it waited: wake it
  ULONGLONG m_StampTick = ~0ULL;         // the tick the time stamp below was taken at
  char m_Stamp[16] = {};                 // "HH:MM:SS.mmm "
  bool m_Sessions[kSessions] = {};
  bool m_ClockAnswered = false;
  ULONGLONG m_LastClockRequest = 0;
  WORD m_Sequence = 0;
  std::map<DWORD, CComPtr<IModuleEventSink>> m_Sinks;
  DWORD m_NextCookie = 1;
  std::deque<LinkEvent> m_Record;
  bool m_Stop = false;
  std::thread m_Thread;
};

}  // namespace norrik::moduledriver
