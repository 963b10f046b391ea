// CModuleChannel: the module end of one module's stack, a channel of type 2 that carries whole
// packets between the router and one module through the module's CModuleTransport.
//
// The bridge sets the position (two leading bytes, unit, slot) and the power-off flag before the
// first open; the router opens the channel (RequestOpen, on the worker thread) for the first
// host session and closes it after the last. Open builds a new transport each time, powers the
// module up, writes the link control, starts the transport's I/O thread and advises the
// module's events to it; Close undoes all of it, also when a register call fails on the way, and
// breaks both links between the transport and the module (the events advised to the transport,
// the register interface the transport holds), so a closed transport is freed.
// Packets the module sends go up on port 2 (keys 0, 0, 0) while the channel is enabled.
//
// The module link takes one frame at a time (the module may hold its transmitter busy for a
// while), so the router hands its packets to Queue rather than writing them itself: a writer
// thread of the channel's own writes them in the order queued, and the thread that reads the
// hosts' datagrams goes on reading. One sender (the source address and port the pool keeps
// beside a block) may have kMaxWaitingPerSender packets waiting, and the known senders together
// kMaxWaiting: what is over that is dropped and counted as list full, so that no sender's flood
// stands between another sender and the module. The relay's own packets (the module's answers,
// closes of its own, no sender known) are not held to that. Close writes what is waiting (for at
// most about two seconds) before the transport goes.
//
// Threading: Open and Close run on the worker thread. Send, Queue, SetPowerState and
// WaitModuleAlive may run on any thread at the same time as Close: they use the transport
// through a counted reference taken under a lock, so a close never frees it under them (they
// answer false once it is gone).
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "platform/com/atlbase.h"
#include "platform/moduledriver/moduledriver.h"
#include "relay/framework/buffer_pool.h"
#include "relay/host/channel.h"
#include "relay/module/module_transport.h"

class CModuleChannel : public CChannel {
 public:
  // Packets one sender may have waiting for the link, and all known senders together.
  static constexpr std::size_t kMaxWaitingPerSender = 4;
  static constexpr std::size_t kMaxWaiting = 32;
  // How long Close writes what is still waiting before it gives the rest up.
  static constexpr DWORD kFlushOnCloseMs = 2000;

  CModuleChannel();
  // Closes an open channel through its worker (RequestClose), then ends the worker and the
  // writer (what still waits is released).
  ~CModuleChannel() override;

  // Owns `buffer`: hands it to the transport now, or releases it and answers false without one.
  bool Send(BYTE* buffer, DWORD length) override;
  // Owns `buffer`: queues it for the writer thread, which hands it to Send. False, with the block
  // released, while no transport exists, and when its sender has its share waiting or the queue
  // is full (counted as list full).
  virtual bool Queue(BYTE* buffer, DWORD length);
  // Whether a packet of `sender` would be queued now (its share and the queue not used up).
  bool HasRoomFor(const PacketSource& sender);
  // Waits, at most `ms`, until nothing is queued or being written; true when so.
  bool WaitQueueEmpty(DWORD ms);
  BYTE GetType() override { return kTypeModule; }
  void* GetLink() override { return nullptr; }
  // Stops the transport's I/O thread when a transport exists.
  void StopReceiving() override;

  // Forwarded to the transport; false without one or when a register call fails.
  // WaitModuleAlive also ends, answering false, once the channel closes meanwhile.
  bool SetPowerState(BYTE state);
  virtual bool WaitModuleAlive(DWORD timeoutMs);

  // Before the first open: the position as GetModule takes it (MakeModulePosition) and whether
  // Close switches the module off (1, the default).
  void SetPosition(ULONG position) { m_Position = position; }
  ULONG GetPosition() const { return m_Position; }
  void SetPowerOffOnClose(BYTE flag) { m_bPowerOffOnClose = flag; }
  // Settings handed to every new transport: its log folder and log cap.
  void SetLogFolder(std::string folder) { m_LogFolder = std::move(folder); }
  void SetLogLimit(DWORD bytes) { m_dwLogLimit = bytes; }

  // The current transport (a counted reference), null while closed.
  CComPtr<CModuleTransport> GetTransport();

 protected:
  bool Open() override;
  bool Close() override;

 private:
  // Releases what a failed Open took and leaves the channel closed.
  void UndoOpen();
  // Under m_QueueLock.
  bool RoomFor(const PacketSource& sender) const;
  static DWORD WriterThread(LPVOID parameter);
  void RunWriter();
  void EndWriter();

  struct Waiting {
    BYTE* buffer;
    DWORD length;
    PacketSource sender;
  };
  std::mutex m_QueueLock;  // guards the six below
  std::condition_variable m_QueueChanged;
  std::deque<Waiting> m_Queue;
  bool m_bWriting = false;  // the writer holds a packet taken from the queue, of this sender:
  PacketSource m_WritingSender;
  bool m_bWriterStop = false;
  HANDLE m_hWriter = nullptr;

  HRESULT m_hrCoInit = S_FALSE;
  CComPtr<IModuleEvents> m_pEvents;
  ULONG m_Position = 0;
  std::mutex m_TransportLock;  // guards m_pTransport against the threads that borrow it
  CComPtr<CModuleTransport> m_pTransport;
  BYTE m_bPowerOffOnClose = 1;
  std::string m_LogFolder = "C:\\";
  DWORD m_dwLogLimit = CModuleTransport::kDefaultLogLimit;
};
