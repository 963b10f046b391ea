// CModuleTransport: moves packets between the relay and one module over the module link.
//
// Outgoing packets are framed (link_frame.h) and written to the module's data register; the I/O
// thread (TransportThread) reads incoming frames byte by byte, checks them, carries out the link
// commands a module puts into the frame flags and hands each good payload up on port 2 (keys
// 0, 0, 0). It also drives the module's power states, tells whether the module is alive, keeps
// packet statistics (written to "Yorv.log" every 10 s while the module asks for them) and dumps
// each bad frame to "badCheckSum.log". Both logs sit in the log folder ("C:\" unless set) and are
// capped (rotated once to ".old").
//
// Lifetime: a COM object (IModuleEventSink) made by CreateInstance with a count of 0; the module
// channel takes the first reference and the module driver holds another while it is advised.
// The last Release stops a running statistics thread and deletes the object; the I/O thread
// must have been stopped (StopThread) before.
//
// Threading: Send may be called from any thread and is serialised frame by frame; the I/O thread
// and the statistics thread are the transport's own. Register failures raise _com_error tagged
// with IID_IModuleRegisters in the calling thread (GetPowerState and SetPowerState answer false
// without a register interface instead); Send and the I/O thread catch them (Send answers false,
// the thread counts them and goes on). Every wait is bounded, and StopThread ends any of them
// at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/com/atlbase.h"
#include "platform/moduledriver/moduledriver.h"
#include "platform/win32/sync.h"
#include "relay/framework/layer.h"
#include "relay/module/link_frame.h"

// A copy of the counters, read one by one (each whole).
struct TransportCounters {
  std::uint64_t bytesTx = 0;
  std::uint64_t bytesRx = 0;
  DWORD packetsTx = 0;
  DWORD packetsRx = 0;
  DWORD badCheckSum = 0;
  DWORD rxOversize = 0;
  DWORD txOversize = 0;
  DWORD rxPacketsLoop = 0;
  DWORD txPacketsLoop = 0;
  DWORD txBusyTimeouts = 0;  // sends given up on a transmitter busy for too long
  DWORD comErrors = 0;       // register failures caught by the I/O thread and by Send
};

class CModuleTransport final : public IModuleEventSink, public CLayer {
 public:
  static constexpr DWORD kDefaultLogLimit = 4u << 20;

  // A new transport with a reference count of 0 in *transport; E_OUTOFMEMORY, E_POINTER.
  static HRESULT CreateInstance(CModuleTransport** transport);
  // How many transports of the process are alive (made and not yet deleted).
  static LONG LiveCount() { return s_lLive.load(); }

  // IUnknown: IUnknown and IModuleEventSink only.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // Counts a notification that a frame waits; S_OK.
  HRESULT OnDataReady(ULONG first, ULONG second) override;
  HRESULT OnEvent(ULONG event) override;

  // Keeps a reference to `registers` (null allowed), releasing the previous one.
  void SetRegisterInterface(IModuleRegisters* registers);

  // Frames and writes one packet of `length` bytes at `buffer` (a pool block, which it always
  // releases). False for more than 2048 bytes (counted in txOversize), for a transmitter busy
  // beyond about a second or a stop request meanwhile (counted in txBusyTimeouts) and for a
  // register failure (counted in comErrors).
  bool Send(BYTE* buffer, DWORD length);

  // ResetCounters, then starts the I/O thread. Does nothing while the thread runs.
  void StartThread();
  // Asks the I/O thread to stop, ends any wait it is in and waits until it has ended.
  void StopThread();
  bool IsThreadRunning() const { return m_bIoRunning.load(); }

  // Power states 0 to 3 (register 0 reads 0, 2, 3, 7). GetPowerState: false for any other
  // value or without a register interface. SetPowerState: see the power sequence in the .cpp.
  bool GetPowerState(BYTE* state);
  bool SetPowerState(BYTE state);
  // Whether the module shows life within `timeoutMs`: status bit 2, or five changes of bit 3.
  // Ends early, answering false, when the I/O thread is asked to stop meanwhile (the channel
  // closes).
  bool WaitModuleAlive(DWORD timeoutMs);

  BYTE ReadRegister(DWORD address);
  // Writes `length` bytes; with `wait` 1 first waits (bounded) for the transmitter. True.
  bool WriteRegister(DWORD address, const BYTE* bytes, DWORD length, BYTE wait);
  // Writes 0x00, control, 0x00 to the link control register, control = bit1 << 1 | bit0.
  void WriteLinkControl(BYTE bit1, BYTE bit0);

  // Sets every counter to 0 (loopback mode and the error flag stay).
  void ResetCounters();
  TransportCounters GetCounters() const;
  bool IsLoopback() const { return m_bLoopback.load(); }
  bool IsStatisticsRunning() const { return m_bStatsRunning.load(); }

  // The folder of both logs (a Windows or POSIX path text, mapped when a log is opened) and
  // the cap of each. Set before the I/O thread starts.
  void SetLogFolder(std::string folder) { m_LogFolder = std::move(folder); }
  void SetLogLimit(DWORD bytes) { m_dwLogLimit = bytes; }
  // Tests: the clock and sleeps of every wait (null: the transport's own, on its stop event).
  // Set before any wait starts; the object must outlive the transport's use of it.
  void SetWaits(modulelink::ILinkWaits* waits) { m_pTestWaits = waits; }
  // Tests: one pass of the I/O thread's loop on the calling thread, without its final sleep.
  void TransportPass();
  // Tests: asks for a statistics record now rather than at the next 10-second tick.
  void WriteStatisticsRecord();

 private:
  class OwnWaits final : public modulelink::ILinkWaits {
   public:
    explicit OwnWaits(CModuleTransport& owner) : m_Owner(owner) {}
    DWORD Now() override { return GetTickCount(); }
    void Sleep(DWORD ms) override { WaitForSingleObject(m_Owner.m_hStopEvent, ms); }
    bool StopRequested() override { return m_Owner.m_bIoStop.load(); }

   private:
    CModuleTransport& m_Owner;
  };

  CModuleTransport();
  ~CModuleTransport() override;

  modulelink::ILinkWaits& Waits() { return m_pTestWaits ? *m_pTestWaits : m_OwnWaits; }
  CComPtr<IModuleRegisters> Registers();
  static DWORD TransportThread(LPVOID parameter);
  static DWORD StatisticsThread(LPVOID parameter);
  bool ShouldRead();
  void HandleFrame(BYTE* block);
  void HandleBadFrame(BYTE* block, const modulelink::FrameRead& read);
  void CarryOutLinkCommand(BYTE command);
  void StartStatistics();
  void StopStatistics();
  std::string LogPath(const char* name) const;

  static inline std::atomic<LONG> s_lLive{0};
  std::atomic<LONG> m_lRefCount{0};

  std::mutex m_NotificationLock;  // guards the next two
  DWORD m_dwNotifications = 0;
  DWORD m_dwLastReadTime = 0;

  std::mutex m_RegistersLock;
  CComPtr<IModuleRegisters> m_pRegisters;

  std::mutex m_SendLock;  // one frame's writes at a time

  HANDLE m_hIoThread = nullptr;
  HANDLE m_hStopEvent = nullptr;  // manual reset; set while the I/O thread is asked to stop
  std::atomic<bool> m_bIoStop{false};
  std::atomic<bool> m_bIoRunning{false};
  std::atomic<bool> m_bLoopback{false};
  std::atomic<bool> m_bErrorFlag{false};

  std::mutex m_StatsLock;  // guards the statistics thread's handle
  HANDLE m_hStatsThread = nullptr;
  HANDLE m_hStatsWake = nullptr;  // auto reset; wakes the statistics thread to stop
  std::atomic<bool> m_bStatsStop{false};
  std::atomic<bool> m_bStatsRunning{false};

  std::atomic<std::uint64_t> m_BytesTx{0}, m_BytesRx{0}, m_PrevBytesTx{0}, m_PrevBytesRx{0};
  std::atomic<DWORD> m_PacketsTx{0}, m_PacketsRx{0}, m_BadCheckSum{0}, m_RxOversize{0}, m_TxOversize{0},
      m_RxPacketsLoop{0}, m_TxPacketsLoop{0}, m_TxBusyTimeouts{0}, m_ComErrors{0};

  std::string m_LogFolder = "C:\\";
  DWORD m_dwLogLimit = kDefaultLogLimit;
  OwnWaits m_OwnWaits{*this};
  modulelink::ILinkWaits* m_pTestWaits = nullptr;
};
