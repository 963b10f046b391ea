/*
 * Frames packets for one module, writes them through its registers, and polls those registers on
 * an I/O thread for frames coming back. A pass of that thread asks ShouldRead, takes a pool block,
 * lets HandleFrame fill it, then sends it back in loopback or dispatches it upwards. A pool block
 * has one owner at a time, and Send and HandleFrame release theirs on failure too. Threads share
 * state through atomics and small locks, none of which is held while another thread is started up
 * for I/O. StartThread must come before any frame is read, and StopThread ends the polling.
 */
#include "relay/module/module_transport.h"

#include <cstdio>
#include <new>

#include "platform/com/comdef.h"
#include "platform/win32/paths.h"
#include "platform/win32/threads.h"
#include "relay/framework/buffer_pool.h"
#include "relay/framework/end_thread.h"
#include "relay/module/capped_log.h"

namespace {

constexpr DWORD kReadWithoutNoticeMs = 100;
constexpr DWORD kStatisticsPeriodMs = 10000;
// Indexed by power state: state 2 is written to the power register as 0x03. GetPowerState searches
// the same table in the other direction.
constexpr BYTE kPowerValues[] = {0x00, 0x02, 0x03, 0x07};

// Holds a pool block and releases it unless it was handed on.
class BlockHold {
 public:
  explicit BlockHold(BYTE* block) : m_pBlock(block) {}
  ~BlockHold() {
    if (m_pBlock) g_BufferPool.Release(m_pBlock);
  }
  BlockHold(const BlockHold&) = delete;
  BlockHold& operator=(const BlockHold&) = delete;
  // Clears the member while returning the block, so the destructor then does nothing and the
  // receiver becomes the owner.
  BYTE* Release() { return std::exchange(m_pBlock, nullptr); }

 private:
  BYTE* m_pBlock;
};

}  // namespace

// The object starts with no references, so the caller must take one before any passing AddRef and
// Release pair brings the count back to 0 and deletes it.
HRESULT CModuleTransport::CreateInstance(CModuleTransport** transport) {
  if (!transport) return E_POINTER;
  *transport = new (std::nothrow) CModuleTransport();
  return *transport ? S_OK : E_OUTOFMEMORY;
}

CModuleTransport::CModuleTransport() {
  ++s_lLive;
  m_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hStatsWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

CModuleTransport::~CModuleTransport() {
  StopStatistics();
  // The channel stops the I/O thread before its last reference goes; this is the safety net
  // for a transport dropped while running.
  StopThread();
  Unregister(kAllSlots);
  // The events are closed only after both threads have ended, because each thread waits on one of
  // them.
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
  if (m_hStatsWake) CloseHandle(m_hStatsWake);
  --s_lLive;
}

HRESULT CModuleTransport::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Both identifiers yield the same pointer, which keeps to the COM rule that an object has one
  // IUnknown identity.
  if (riid == IID_IUnknown || riid == IID_IModuleEventSink) {
    *ppv = static_cast<IModuleEventSink*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CModuleTransport::AddRef() { return static_cast<ULONG>(++m_lRefCount); }

ULONG CModuleTransport::Release() {
  // The new count is kept in a local because no member may be read once the object has deleted
  // itself.
  const LONG count = --m_lRefCount;
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

// Adds one credit that ShouldRead later spends on one frame. Both arguments are ignored, and the
// lock is needed because the I/O thread changes the same count.
HRESULT CModuleTransport::OnDataReady(ULONG, ULONG) {
  std::lock_guard<std::mutex> lock(m_NotificationLock);
  ++m_dwNotifications;
  return S_OK;
}

HRESULT CModuleTransport::OnEvent(ULONG) { return S_OK; }

void CModuleTransport::SetRegisterInterface(IModuleRegisters* registers) {
  std::lock_guard<std::mutex> lock(m_RegistersLock);
  m_pRegisters = registers;
}

// Hands out a counted copy, so a caller can finish its register calls even if SetRegisterInterface
// swaps the pointer meanwhile. The lock covers only the copy, never a register call.
CComPtr<IModuleRegisters> CModuleTransport::Registers() {
  std::lock_guard<std::mutex> lock(m_RegistersLock);
  return m_pRegisters;
}

// ---- Sending -------------------------------------------------------------------------------

bool CModuleTransport::Send(BYTE* buffer, DWORD length) {
  // Takes ownership before the first check, so that every return below gives the block back to the
  // pool.
  BlockHold hold(buffer);
  if (length > modulelink::kMaxPayload) {
    ++m_TxOversize;
    return false;
  }
  // The flags are sampled once per frame: the error flag marks frames sent while HandleBadFrame is
  // at work, whichever thread sends them.
  BYTE flags = modulelink::kFlagAlways;
  if (m_bLoopback.load()) flags |= modulelink::kFlagLoopback;
  if (m_bErrorFlag.load()) flags |= modulelink::kFlagError;
  BYTE header[modulelink::kHeaderSize];
  modulelink::BuildSentHeader(length, flags, header);
  const WORD checksum = modulelink::FrameChecksum(header, modulelink::kHeaderSize, buffer, length);
  // The checksum goes out low byte first: 0x0123 becomes 0x23, 0x01.
  const BYTE trailer[2] = {static_cast<BYTE>(checksum), static_cast<BYTE>(checksum >> 8)};
  static const BYTE kFrameEnd[2] = {0x00, 0x01};

  const CComPtr<IModuleRegisters> registers = Registers();
  // Held from the busy wait to the frame end, so another sender can't slip its bytes between the
  // parts of this frame or use up the free transmitter this one waited for.
  std::lock_guard<std::mutex> lock(m_SendLock);
  try {
    if (!modulelink::WaitStatus(registers, Waits(), modulelink::kStatusTransmitterBusy, modulelink::kStatusTransmitterBusy,
                          modulelink::kGiveUpMs)) {
      ++m_TxBusyTimeouts;
      return false;
    }
    if (flags & modulelink::kFlagLoopback) ++m_TxPacketsLoop;
    // Counted before the writes, so a frame that fails part way appears here as well as in
    // m_ComErrors. The header is included, but not the trailer or the frame end.
    m_BytesTx += length + modulelink::kHeaderSize;
    ++m_PacketsTx;
    // Header, payload and trailer follow each other into the same data register, so their order is
    // the order on the link. The frame end goes to a register of its own and must come last.
    modulelink::WriteRegisterBytes(registers, modulelink::kRegData, header, modulelink::kHeaderSize);
    if (length > 0) modulelink::WriteRegisterBytes(registers, modulelink::kRegData, buffer, length);
    modulelink::WriteRegisterBytes(registers, modulelink::kRegData, trailer, 2);
    modulelink::WriteRegisterBytes(registers, modulelink::kRegFrameEnd, kFrameEnd, 2);
  } catch (const _com_error&) {
    ++m_ComErrors;
    return false;
  }
  return true;
}

// ---- Registers and power -------------------------------------------------------------------

BYTE CModuleTransport::ReadRegister(DWORD address) { return modulelink::ReadRegisterByte(Registers(), address); }

// The result of the wait is not used: after a timeout the bytes are written all the same. A
// register failure leaves as an exception, not as false.
bool CModuleTransport::WriteRegister(DWORD address, const BYTE* bytes, DWORD length, BYTE wait) {
  const CComPtr<IModuleRegisters> registers = Registers();
  if (wait == 1)
    modulelink::WaitStatus(registers, Waits(), modulelink::kStatusTransmitterBusy, modulelink::kStatusTransmitterBusy, modulelink::kGiveUpMs);
  modulelink::WriteRegisterBytes(registers, address, bytes, length);
  return true;
}

void CModuleTransport::WriteLinkControl(BYTE bit1, BYTE bit0) {
  // Only the lowest bit of each argument counts: (0, 1) gives 0x01 and (1, 1) gives 0x03 in the
  // middle byte.
  const BYTE control[3] = {0x00, static_cast<BYTE>((bit1 & 1) << 1 | (bit0 & 1)), 0x00};
  modulelink::WriteRegisterBytes(Registers(), modulelink::kRegLinkControl, control, 3);
}

bool CModuleTransport::GetPowerState(BYTE* state) {
  const CComPtr<IModuleRegisters> registers = Registers();
  if (!registers || !state) return false;
  // Only the low three bits decide: a reading of 0x0A is masked to 0x02 and means state 1, while
  // 0x01 matches no entry and gives false.
  const BYTE value = modulelink::ReadRegisterByte(registers, modulelink::kRegPower) & 0x07;
  for (BYTE candidate = 0; candidate < 4; ++candidate)
    if (kPowerValues[candidate] == value) {
      *state = candidate;
      return true;
    }
  return false;
}

// Up from state 0 the module goes through every state: 0x02, 250 ms, 0x03, 50 ms, 0x07; down
// to 0 it is switched off at once.
bool CModuleTransport::SetPowerState(BYTE target) {
  BYTE current = 0;
  if (!GetPowerState(&current)) return false;
  // Ends the recursion below as well: going from state 2 to 3, the inner call for 2 returns here
  // without a write or a pause.
  if (target == current) return true;
  if (target > 3) return false;
  const CComPtr<IModuleRegisters> registers = Registers();
  // Each target first asks for the state beneath it. From 0 to 3 the calls nest down to 1, then
  // write 0x02, 0x03 and 0x07 as they return, with the pauses between them. Going from 3 to 2 also
  // passes through state 1.
  if (target == 2) SetPowerState(1);
  if (target == 3) SetPowerState(2);
  modulelink::WriteRegisterBytes(registers, modulelink::kRegPower, &kPowerValues[target], 1);
  if (target == 1) Waits().Sleep(250);
  if (target == 2) Waits().Sleep(50);
  return true;
}

bool CModuleTransport::WaitModuleAlive(DWORD timeoutMs) {
  modulelink::ILinkWaits& waits = Waits();
  // Read before the power goes up, so that a change of the running bit during the power sequence
  // is noticed by the first comparison.
  BYTE previous = ReadRegister(modulelink::kRegStatus);
  if (!SetPowerState(3)) return false;
  const DWORD start = waits.Now();
  int changes = 0;
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x00000010
  // is 32 ms.
  while (waits.Now() - start < timeoutMs && changes < 5 && !waits.StopRequested()) {
    waits.Sleep(modulelink::kPollMs);
    const BYTE status = ReadRegister(modulelink::kRegStatus);
    // The ready bit settles it at once by filling the count. Otherwise the XOR leaves just the
    // bits that differ from the last poll, so a running bit that stays set or stays clear adds
    // nothing.
    if (status & modulelink::kStatusReady)
      changes = 5;
    else if ((status ^ previous) & modulelink::kStatusRunning)
      ++changes;
    previous = status;
  }
  return changes >= 5;
}

// ---- Counters ------------------------------------------------------------------------------

void CModuleTransport::ResetCounters() {
  // The previous totals go to 0 together with the current ones, because the statistics record
  // subtracts them unsigned and a larger previous total would wrap to a huge rate.
  for (auto* counter : {&m_BytesTx, &m_BytesRx, &m_PrevBytesTx, &m_PrevBytesRx}) counter->store(0);
  for (auto* counter : {&m_PacketsTx, &m_PacketsRx, &m_BadCheckSum, &m_RxOversize, &m_TxOversize, &m_RxPacketsLoop,
                        &m_TxPacketsLoop, &m_TxBusyTimeouts, &m_ComErrors})
    counter->store(0);
}

TransportCounters CModuleTransport::GetCounters() const {
  TransportCounters c;
  c.bytesTx = m_BytesTx.load();
  c.bytesRx = m_BytesRx.load();
  c.packetsTx = m_PacketsTx.load();
  c.packetsRx = m_PacketsRx.load();
  c.badCheckSum = m_BadCheckSum.load();
  c.rxOversize = m_RxOversize.load();
  c.txOversize = m_TxOversize.load();
  c.rxPacketsLoop = m_RxPacketsLoop.load();
  c.txPacketsLoop = m_TxPacketsLoop.load();
  c.txBusyTimeouts = m_TxBusyTimeouts.load();
  c.comErrors = m_ComErrors.load();
  return c;
}

// ---- The I/O thread ------------------------------------------------------------------------

void CModuleTransport::StartThread() {
  // The handle stays set until StopThread closes it, so a thread that has ended by itself must
  // still be stopped before a new start.
  if (m_hIoThread) return;
  ResetCounters();
  m_bIoStop.store(false);
  // The event is manual reset and stays set after a stop. Left so, each Sleep would return at once
  // and the new thread would poll without pause.
  ResetEvent(m_hStopEvent);
  // Set before the thread exists, since the thread clears it on its way out and a later store here
  // could overwrite that.
  m_bIoRunning.store(true);
  m_hIoThread = CreateThread(nullptr, 0, TransportThread, this, 0, nullptr);
  if (!m_hIoThread) {
    m_bIoRunning.store(false);
    return;
  }
  SetThreadPriority(m_hIoThread, THREAD_PRIORITY_HIGHEST);
}

void CModuleTransport::StopThread() {
  if (!m_hIoThread) return;
  // The flag goes first, so a thread woken by the event finds it set when it tests its loop
  // condition.
  m_bIoStop.store(true);
  SetEvent(m_hStopEvent);
  // Every wait of the thread ends on the stop event, so it ends within one register call. It
  // uses this transport and its registers until it ends: no giving up here, only a report for
  // each bound that passes.
  while (!EndThread(m_hIoThread, [this] { SetEvent(m_hStopEvent); }, kEndThreadBoundMs, "module I/O")) {
  }
  CloseHandle(m_hIoThread);
  m_hIoThread = nullptr;
}

DWORD CModuleTransport::TransportThread(LPVOID parameter) {
  auto* self = static_cast<CModuleTransport*>(parameter);
  while (!self->m_bIoStop.load()) {
    self->TransportPass();
    // One pass handles at most one frame, so this pause also spaces out frames that are already
    // waiting.
    self->Waits().Sleep(modulelink::kPollMs);
  }
  self->m_bIoRunning.store(false);
  return 0;
}

// Decides whether a frame is to be read now. A waiting byte is normally read on a notification,
// and without one only after it has waited a while, so a lost notification delays a frame but
// doesn't strand it.
bool CModuleTransport::ShouldRead() {
  // The register is read before the lock is taken, so OnDataReady never has to wait for a register
  // call.
  const BYTE status = ReadRegister(modulelink::kRegStatus);
  const DWORD now = Waits().Now();
  std::lock_guard<std::mutex> lock(m_NotificationLock);
  if (!(status & modulelink::kStatusByteWaiting)) {
    // With nothing waiting, leftover notifications are stale. Dropping them keeps them from
    // triggering a read as soon as the next frame's first byte shows up.
    m_dwNotifications = 0;
    m_dwLastReadTime = now;
    return false;
  }
  if (m_dwNotifications > 0) {
    --m_dwNotifications;
    m_dwLastReadTime = now;
    return true;
  }
  // Counted from the last read or the last pass that saw no byte: with 1000 stored, a pass at 1100
  // still waits and one at 1101 reads.
  if (now - m_dwLastReadTime > kReadWithoutNoticeMs) {
    m_dwLastReadTime = now;
    return true;
  }
  return false;
}

void CModuleTransport::TransportPass() {
  try {
    if (!ShouldRead()) return;
    BYTE* block = g_BufferPool.Alloc(0);
    if (!block) {
      // With no block free the frame stays unread in the module. The notification is already
      // spent, so the next attempt needs another one or the timeout in ShouldRead.
      WriteLinkControl(0, 1);
      return;
    }
    HandleFrame(block);
  } catch (const _com_error&) {
    ++m_ComErrors;
  }
}

void CModuleTransport::HandleFrame(BYTE* block) {
  BlockHold hold(block);
  const modulelink::FrameRead read = modulelink::ReadLinkFrame(Registers(), block, Waits());
  // A frame cut short by a stop request is neither counted nor answered, and the hold returns its
  // block.
  if (read.outcome == modulelink::FrameRead::kStopped) return;
  if (read.IsBad()) {
    HandleBadFrame(hold.Release(), read);
    return;
  }
  m_BytesRx += read.length;
  ++m_PacketsRx;
  // Carried out before the loopback test, so a frame that switches loopback on is itself sent
  // back. A reset command also wipes the count of the frame that brought it.
  CarryOutLinkCommand(read.Flags() & modulelink::kCommandMask);
  if ((read.Flags() & modulelink::kFlagLoopback) || m_bLoopback.load()) {
    ++m_RxPacketsLoop;
    Send(hold.Release(), read.length);
  } else {
    Dispatch(2, 0, 0, 0, hold.Release(), read.length);
  }
}

// Answers a bad frame with an empty frame carrying the error flag, a link control write and a
// second empty frame sent after the flag is cleared, then logs the dump.
void CModuleTransport::HandleBadFrame(BYTE* block, const modulelink::FrameRead& read) {
  BlockHold hold(block);
  m_bErrorFlag.store(true);
  // Send releases the block it is given, even for length 0. The extra reference, here and before
  // the second Send, keeps the bytes alive for the dump.
  g_BufferPool.AddRef(block);
  Send(block, 0);
  try {
    modulelink::WaitStatus(Registers(), Waits(), modulelink::kStatusBusyAfterBadFrame, modulelink::kStatusBusyAfterBadFrame,
                     modulelink::kGiveUpMs);
    WriteLinkControl(0, 1);
  } catch (const _com_error&) {
    // Without this, a register failure would leave the error flag on every later frame. On this
    // path the bad frame is neither counted nor dumped.
    m_bErrorFlag.store(false);
    throw;
  }
  m_bErrorFlag.store(false);
  g_BufferPool.AddRef(block);
  Send(block, 0);
  ++m_BadCheckSum;
  AppendCappedLog(LogPath("badCheckSum.log"), modulelink::FormatBadFrameDump(read, block, modulelink::MakeLogTimeStamp()),
                  m_dwLogLimit);
}

// Runs on the I/O thread, so stopping the statistics holds up reading until the record in progress
// is written. Values not listed have no effect.
void CModuleTransport::CarryOutLinkCommand(BYTE command) {
  switch (command) {
    case modulelink::kCommandStartStatistics:
      StartStatistics();
      break;
    case modulelink::kCommandStopStatistics:
      StopStatistics();
      break;
    case modulelink::kCommandLoopbackOn:
      m_bLoopback.store(true);
      break;
    case modulelink::kCommandLoopbackOff:
      m_bLoopback.store(false);
      break;
    case modulelink::kCommandResetCounters:
      ResetCounters();
      break;
    default:
      break;
  }
}

std::string CModuleTransport::LogPath(const char* name) const {
  std::string folder = m_LogFolder;
  // Adds a separator only if one is lacking, in the style of the folder: "/tmp/logs" gets a slash,
  // while "C:\logs", a mix of both styles or a bare name gets a backslash. An empty folder leaves
  // just the file name.
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
    folder += folder.find('/') != std::string::npos && folder.find('\\') == std::string::npos ? '/' : '\\';
  return norrik::MapPathUtf8(folder + name);
}

// ---- Statistics ----------------------------------------------------------------------------

void CModuleTransport::StartStatistics() {
  std::lock_guard<std::mutex> lock(m_StatsLock);
  // A repeated start command changes nothing while the thread is there.
  if (m_hStatsThread || m_bStatsRunning.load()) return;
  m_bStatsStop.store(false);
  // A stop can leave the wake event set if the thread saw the flag without waiting. Cleared here,
  // it can't cut short the first wait and cause a second record straight away.
  ResetEvent(m_hStatsWake);
  m_bStatsRunning.store(true);
  m_hStatsThread = CreateThread(nullptr, 0, StatisticsThread, this, 0, nullptr);
  if (!m_hStatsThread) m_bStatsRunning.store(false);
}

// The statistics thread sleeps on its wake event, so stopping it takes no longer than the
// record it may be writing.
void CModuleTransport::StopStatistics() {
  std::lock_guard<std::mutex> lock(m_StatsLock);
  if (!m_hStatsThread) return;
  m_bStatsStop.store(true);
  SetEvent(m_hStatsWake);
  // The thread writes this transport's log until it ends: no giving up here, only a report for
  // each bound that passes.
  while (!EndThread(m_hStatsThread, [this] { SetEvent(m_hStatsWake); }, kEndThreadBoundMs,
                    "module statistics")) {
  }
  CloseHandle(m_hStatsThread);
  m_hStatsThread = nullptr;
}

DWORD CModuleTransport::StatisticsThread(LPVOID parameter) {
  auto* self = static_cast<CModuleTransport*>(parameter);
  while (!self->m_bStatsStop.load()) {
    // The first record is written at once and the next after each full period. A stop ends the
    // wait early and adds no final record.
    self->WriteStatisticsRecord();
    WaitForSingleObject(self->m_hStatsWake, kStatisticsPeriodMs);
  }
  self->m_bStatsRunning.store(false);
  return 0;
}

void CModuleTransport::WriteStatisticsRecord() {
  const TransportCounters c = GetCounters();
  const modulelink::LogTimeStamp stamp = modulelink::MakeLogTimeStamp();
  char text[1024];
  // The returned length is where the rate lines are appended.
  int n = std::snprintf(text, sizeof text,
                        "\n\n*** %.19s %s *** Lpbk %s\n"
                        "packetsRx:       %u\npacketsTx:       %u\n"
                        "bytesRx:         %llu\nbytesTx:         %llu\n"
                        "badCheckSum:     %u\nrxOversize:      %u\ntxOversize:      %u\n"
                        "rxPacketsLoop:   %u\ntxPacketsLoop:   %u\n",
                        stamp.text, stamp.half, m_bLoopback.load() ? "On" : "Off", c.packetsRx, c.packetsTx,
                        static_cast<unsigned long long>(c.bytesRx), static_cast<unsigned long long>(c.bytesTx),
                        c.badCheckSum, c.rxOversize, c.txOversize, c.rxPacketsLoop, c.txPacketsLoop);
  // Bytes since the previous record, or since the counters were last reset.
  const std::uint64_t rx = c.bytesRx - m_PrevBytesRx.load();
  const std::uint64_t tx = c.bytesTx - m_PrevBytesTx.load();
  // A direction without traffic gets no rate line. 25000 bytes in the period give 2500, and fewer
  // than 10 bytes round down to 0.
  if (rx != 0)
    n += std::snprintf(text + n, sizeof text - n, "rx rate (Bps):   %llu\n",
                       static_cast<unsigned long long>(rx * 1000 / kStatisticsPeriodMs));
  if (tx != 0)
    n += std::snprintf(text + n, sizeof text - n, "tx rate (Bps):   %llu\n",
                       static_cast<unsigned long long>(tx * 1000 / kStatisticsPeriodMs));
  // Stores the totals printed above, not the live counters, so bytes that arrived while the text
  // was built fall into the next record.
  m_PrevBytesTx.store(c.bytesTx);
  m_PrevBytesRx.store(c.bytesRx);
  AppendCappedLog(LogPath("Yorv.log"), text, m_dwLogLimit);
}
