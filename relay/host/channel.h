// The channels at the two edges of a module stack: their worker thread, open and close requests,
// and the two entry points that let packets pass only while the channel is enabled.
//
// A channel's Open and Close run on its own worker thread, asked for with RequestOpen and
// RequestClose from any thread. Requests are served one at a time and each caller gets the
// answer to its own request: 0 done, 1 failed, 2 no answer within the request time-out (the
// worker still carries the request out later; its answer then goes to nobody).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/win32/sync.h"
#include "relay/framework/layer.h"
#include "relay/framework/request_wait.h"

class CChannel : public CRequestWait, public CLayer {
 public:
  // Request codes.
  static constexpr BYTE kRequestOpen = 1;
  static constexpr BYTE kRequestClose = 2;
  static constexpr BYTE kRequestEndThread = 3;
  // Request answers.
  static constexpr BYTE kRequestDone = 0;
  static constexpr BYTE kRequestFailed = 1;
  static constexpr BYTE kRequestTimedOut = 2;
  static constexpr DWORD kRequestTimeoutMs = 60000;
  // Channel types.
  static constexpr BYTE kTypeModule = 2;
  static constexpr BYTE kTypeUdp = 3;
  // State flags.
  static constexpr WORD kStateOpen = 0x0001;
  // Link flags.
  static constexpr BYTE kLinkConfigured = 0x01;
  static constexpr BYTE kLinkKeepOpen = 0x02;

  // Registers OnOutbound on port 3 and OnInbound on port 4 (keys 0, 0, 0, the channel as
  // context) and starts the worker thread. The channel is not enabled.
  CChannel();
  // Unregisters every slot. The derived class must have ended the worker (EndWorkerThread)
  // before, since the worker calls its Open and Close.
  ~CChannel() override;

  // Hands one packet to the link; owns the block, also when it fails.
  virtual bool Send(BYTE* buffer, DWORD length) = 0;
  virtual BYTE GetType() = 0;
  virtual void* GetLink() = 0;
  virtual void StopReceiving() = 0;

  BYTE RequestOpen() { return Request(kRequestOpen); }
  BYTE RequestClose() { return Request(kRequestClose); }
  // Asks the worker to carry out `code` (1 open, 2 close, 3 end the thread) and waits for its
  // answer, at most the request time-out; a second caller waits for the first one's turn within
  // the same bound. Answers kRequestDone, kRequestFailed or kRequestTimedOut.
  BYTE Request(BYTE code);

  bool TestFlags(WORD mask) const { return (m_wStateFlags.load() & mask) == mask; }
  void SetFlags(WORD mask, bool on);

  // Packets pass the entry points only while the channel is enabled.
  void SetEnabled(bool on) { m_bEnabled.store(on ? 1 : 0); }
  bool IsEnabled() const { return m_bEnabled.load() == 1; }

  BYTE GetLinkFlags() const { return m_bLinkFlags; }
  void SetLinkFlags(BYTE flags) { m_bLinkFlags = flags; }

  // 1 while the worker thread runs.
  bool IsThreadRunning() const { return m_bThreadRunning.load() == 1; }

  // Shortens the request time-out (tests of a slow worker); 60000 ms otherwise.
  void SetRequestTimeout(DWORD ms) { m_dwRequestTimeout = ms; }

  // Port-3 entry: Send when enabled, else the block is released and the answer is false.
  static DWORD OnOutbound(void* context, BYTE* buffer, DWORD length);
  // Port-4 entry and the link's receive callback: dispatched on port 2 (keys 0, 0, 0) when
  // enabled, else released with the answer false.
  static DWORD OnInbound(void* context, BYTE* buffer, DWORD length);

 protected:
  // Called only on the worker thread.
  virtual bool Open() = 0;
  virtual bool Close() = 0;

  // Ends the worker thread and waits for it; idempotent. Derived destructors call it.
  void EndWorkerThread();

 private:
  static DWORD ChannelThread(LPVOID parameter);
  void RunWorker();

  std::mutex m_RequestLock;
  std::condition_variable m_RequestChanged;
  bool m_bRequesterActive = false;  // a requester is waiting for its answer
  BYTE m_bRequest = 0;        // waiting for the worker: 0 none, else a request code
  DWORD m_dwRequestSeq = 0;   // number of the last request handed to the worker
  DWORD m_dwAnsweredSeq = 0;  // number of the request the last answer belongs to
  BYTE m_bAnswer = 0;         // the answer to request m_dwAnsweredSeq
  DWORD m_dwRequestTimeout = kRequestTimeoutMs;

  std::atomic<BYTE> m_bThreadRunning{0};
  std::atomic<BYTE> m_bEnabled{0};
  std::atomic<WORD> m_wStateFlags{0};
  BYTE m_bLinkFlags = 0;
  HANDLE m_hThread = nullptr;
};
