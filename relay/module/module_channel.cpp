/*
 * Brings a module's transport up in steps and takes it down along one path, UndoOpen, which serves
 * both a failed open and a close. The transport pointer is shared between threads: the forwarding
 * methods copy it under the lock and work on the copy outside it, so the lock is not held during a
 * register call or a thread stop. COM errors caught on the way become a false answer, or are
 * passed over while closing.
 */
#include "relay/module/module_channel.h"

#include "platform/com/comdef.h"
#include "relay/framework/buffer_pool.h"
#include "relay/module/module_driver.h"


CModuleChannel::CModuleChannel() = default;

CModuleChannel::~CModuleChannel() {
  // The close runs on the worker, so it has to be asked for before that thread ends.
  if (TestFlags(kStateOpen)) RequestClose();
  EndWorkerThread();
  m_pEvents.Release();
}

CComPtr<CModuleTransport> CModuleChannel::GetTransport() {
  std::lock_guard<std::mutex> lock(m_TransportLock);
  return m_pTransport;
}

bool CModuleChannel::Send(BYTE* buffer, DWORD length) {
  const CComPtr<CModuleTransport> transport = GetTransport();
  if (!transport) {
    g_BufferPool.Release(buffer);
    return false;
  }
  return transport->Send(buffer, length);
}

void CModuleChannel::StopReceiving() {
  if (const CComPtr<CModuleTransport> transport = GetTransport()) transport->StopThread();
}

bool CModuleChannel::SetPowerState(BYTE state) {
  const CComPtr<CModuleTransport> transport = GetTransport();
  if (!transport) return false;
  try {
    return transport->SetPowerState(state);
  } catch (const _com_error&) {
    return false;
  }
}

bool CModuleChannel::WaitModuleAlive(DWORD timeoutMs) {
  const CComPtr<CModuleTransport> transport = GetTransport();
  if (!transport) return false;
  try {
    return transport->WaitModuleAlive(timeoutMs);
  } catch (const _com_error&) {
    return false;
  }
}

bool CModuleChannel::Open() {
  // A second open would start a second I/O thread on the same module.
  if (TestFlags(kStateOpen)) return true;
  // Refused before COM is initialised, so nothing has to be undone.
  if (ModulePositionUnit(m_Position) == 0) return false;
  m_hrCoInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  try {
    CComPtr<IModuleDriver> driver = CreateModuleDriver(CLSCTX_ALL);
    CComPtr<IModuleObject> module;
    HRESULT hr = driver->GetModule(m_Position, &module);
    CheckDriverCall(hr, module, IID_IModuleDriver);

    CModuleTransport* created = nullptr;
    hr = CModuleTransport::CreateInstance(&created);
    CheckDriverCall(hr, created, IID_IModuleEventSink);
    created->SetLogFolder(m_LogFolder);
    created->SetLogLimit(m_dwLogLimit);
    {
      std::lock_guard<std::mutex> lock(m_TransportLock);
      m_pTransport = created;
    }
    CComPtr<IModuleRegisters> registers;
    module->QueryInterface(&registers);
    created->SetRegisterInterface(registers);
    // The receiver is in place and the module powered before the I/O thread starts.
    created->Register(&CChannel::OnInbound, this, 2, 0, 0, 0);
    created->SetPowerState(3);
    created->WriteLinkControl(1, 1);
    created->StartThread();

    CComPtr<IModuleEvents> events;
    hr = module->QueryInterface(&events);
    CheckDriverCall(hr, events, IID_IModuleEvents);
    CheckDriverCall(events->PrepareEvents(), events, IID_IModuleEvents);
    CheckDriverCall(events->Advise(created), events, IID_IModuleEvents);
    // Kept only once Advise has succeeded, so UndoOpen withdraws the sink only where one was set.
    m_pEvents = events;
  } catch (const _com_error&) {
    UndoOpen();
    return false;
  }
  SetFlags(kStateOpen, true);
  return true;
}

void CModuleChannel::UndoOpen() {
  CComPtr<CModuleTransport> transport;
  {
    // Taking the pointer out first makes new callers find none, while those already holding a copy
    // keep the transport alive.
    std::lock_guard<std::mutex> lock(m_TransportLock);
    transport = std::move(m_pTransport);
  }
  // The I/O thread is stopped before the register interface is taken from the transport.
  if (transport) transport->StopThread();
  // The module holds the transport as its event sink and the transport holds the module's
  // registers: both links go, or neither would ever be freed.
  if (m_pEvents) m_pEvents->Advise(nullptr);
  m_pEvents.Release();
  if (transport) transport->SetRegisterInterface(nullptr);
  transport.Release();
  if (m_hrCoInit == S_OK) CoUninitialize();
  m_hrCoInit = S_FALSE;
}

// A register failure on the way (the power-off write) still leaves the channel closed with
// everything released.
bool CModuleChannel::Close() {
  if (!TestFlags(kStateOpen)) return false;
  // Power-off comes before UndoOpen, which takes the register interface from the transport.
  if (m_bPowerOffOnClose == 1) {
    if (const CComPtr<CModuleTransport> transport = GetTransport()) {
      try {
        transport->SetPowerState(0);
      } catch (const _com_error&) {
      }
    }
  }
  UndoOpen();
  SetFlags(kStateOpen, false);
  return true;
}
