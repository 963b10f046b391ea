#include "relay/module/module_channel.h"

#include <chrono>
#include <utility>

#include "platform/com/comdef.h"
#include "platform/win32/threads.h"
#include "relay/framework/buffer_pool.h"
#include "relay/framework/drop_counts.h"
#include "relay/framework/end_thread.h"
#include "relay/module/module_driver.h"

namespace {

bool SameSender(const PacketSource& a, const PacketSource& b) {
  return a.known && b.known && a.address == b.address && a.port == b.port;
}

}  // namespace

CModuleChannel::CModuleChannel() = default;

CModuleChannel::~CModuleChannel() {
  if (TestFlags(kStateOpen)) RequestClose();
  EndWorkerThread();
  EndWriter();
  m_pEvents.Release();
}

bool CModuleChannel::RoomFor(const PacketSource& sender) const {
  if (!sender.known) return true;
  // The packet being written still waits for the link.
  std::size_t all = m_bWriting && m_WritingSender.known ? 1 : 0;
  std::size_t own = m_bWriting && SameSender(m_WritingSender, sender) ? 1 : 0;
  for (const Waiting& w : m_Queue) {
    if (!w.sender.known) continue;
    ++all;
    if (SameSender(w.sender, sender)) ++own;
  }
  return all < kMaxWaiting && own < kMaxWaitingPerSender;
}

bool CModuleChannel::HasRoomFor(const PacketSource& sender) {
  std::lock_guard<std::mutex> lock(m_QueueLock);
  return RoomFor(sender);
}

bool CModuleChannel::Queue(BYTE* buffer, DWORD length) {
  if (!buffer) return false;
  if (!GetTransport()) {
    g_BufferPool.Release(buffer);
    return false;
  }
  const PacketSource sender = g_BufferPool.GetSource(buffer);
  {
    std::lock_guard<std::mutex> lock(m_QueueLock);
    if (!m_bWriterStop && RoomFor(sender)) {
      if (!m_hWriter) m_hWriter = CreateThread(nullptr, 0, &CModuleChannel::WriterThread, this, 0, nullptr);
      if (m_hWriter) {
        m_Queue.push_back(Waiting{buffer, length, sender});
        m_QueueChanged.notify_all();
        return true;
      }
    }
  }
  g_DropCounts.Count(DropReason::kListFull);
  g_BufferPool.Release(buffer);
  return false;
}

bool CModuleChannel::WaitQueueEmpty(DWORD ms) {
  std::unique_lock<std::mutex> lock(m_QueueLock);
  return m_QueueChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_Queue.empty() && !m_bWriting; });
}

DWORD CModuleChannel::WriterThread(LPVOID parameter) {
  static_cast<CModuleChannel*>(parameter)->RunWriter();
  return 0;
}

void CModuleChannel::RunWriter() {
  std::unique_lock<std::mutex> lock(m_QueueLock);
  for (;;) {
    m_QueueChanged.wait(lock, [&] { return m_bWriterStop || !m_Queue.empty(); });
    if (m_bWriterStop) return;  // what is left is released by EndWriter
    const Waiting next = m_Queue.front();
    m_Queue.pop_front();
    m_bWriting = true;
    m_WritingSender = next.sender;
    lock.unlock();
    Send(next.buffer, next.length);
    lock.lock();
    m_bWriting = false;
    m_QueueChanged.notify_all();
  }
}

void CModuleChannel::EndWriter() {
  HANDLE writer;
  {
    std::lock_guard<std::mutex> lock(m_QueueLock);
    m_bWriterStop = true;
    writer = std::exchange(m_hWriter, nullptr);
    m_QueueChanged.notify_all();
  }
  if (writer) {
    // A write in progress ends within the transport's own bound.
    while (!EndThread(writer, [] {}, kEndThreadBoundMs, "module link writer")) {
    }
    CloseHandle(writer);
  }
  std::lock_guard<std::mutex> lock(m_QueueLock);
  for (const Waiting& w : m_Queue) g_BufferPool.Release(w.buffer);
  m_Queue.clear();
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
    created->Register(&CChannel::OnInbound, this, 2, 0, 0, 0);
    created->SetPowerState(3);
    created->WriteLinkControl(1, 1);
    created->StartThread();

    CComPtr<IModuleEvents> events;
    hr = module->QueryInterface(&events);
    CheckDriverCall(hr, events, IID_IModuleEvents);
    CheckDriverCall(events->PrepareEvents(), events, IID_IModuleEvents);
    CheckDriverCall(events->Advise(created), events, IID_IModuleEvents);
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
    std::lock_guard<std::mutex> lock(m_TransportLock);
    transport = std::move(m_pTransport);
  }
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
  // What waits (the closes of a stack taken down among it) reaches the module before the link
  // goes; what the bound leaves finds no transport and is released by the writer.
  WaitQueueEmpty(kFlushOnCloseMs);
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
