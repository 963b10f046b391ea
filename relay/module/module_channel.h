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
// Threading: Open and Close run on the worker thread. Send, SetPowerState and WaitModuleAlive
// may run on any thread at the same time as Close: they use the transport through a counted
// reference taken under a lock, so a close never frees it under them (they answer false once
// it is gone).
#pragma once

#include <mutex>
#include <string>

#include "platform/com/atlbase.h"
#include "platform/moduledriver/moduledriver.h"
#include "relay/host/channel.h"
#include "relay/module/module_transport.h"

class CModuleChannel : public CChannel {
 public:
  CModuleChannel();
  // Closes an open channel through its worker (RequestClose), then ends the worker.
  ~CModuleChannel() override;

  // Owns `buffer`: hands it to the transport, or releases it and answers false without one.
  bool Send(BYTE* buffer, DWORD length) override;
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

  HRESULT m_hrCoInit = S_FALSE;
  CComPtr<IModuleEvents> m_pEvents;
  ULONG m_Position = 0;
  std::mutex m_TransportLock;  // guards m_pTransport against the threads that borrow it
  CComPtr<CModuleTransport> m_pTransport;
  BYTE m_bPowerOffOnClose = 1;
  std::string m_LogFolder = "C:\\";
  DWORD m_dwLogLimit = CModuleTransport::kDefaultLogLimit;
};
