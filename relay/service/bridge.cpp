/*
 * Finds the modules that the driver lists, builds a communication stack for those the
 * configuration names, and keeps the stacks supplied with time and polled. Construction runs the
 * whole load and then starts the clock watch, whose callbacks go through the finished stack list.
 * A named mutex shared between processes is taken for one module at a time, so that another holder
 * can get in between two modules. The ports served and not served are also copied into a record
 * with its own lock, from which status text can be made on other threads, even after the bridge is
 * gone.
 */
#include "relay/service/bridge.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/com/comdef.h"
#include "platform/win32/named_mutex.h"
#include "relay/host/udp_channel.h"
#include "relay/module/module_channel.h"
#include "relay/module/module_driver.h"
#include "relay/module/module_handle.h"
#include "relay/protocol/opcode_endpoint.h"
#include "relay/service/platform_detect.h"
#include "relay/service/service_shell.h"

namespace {

// The module id that gets the platform power-up, at most once in a walk.
constexpr WORD kNorrikPlatformId = 4917;
constexpr DWORD kAliveWaitMs = 1000;
// The shared mutex is waited for in slices; before each the service's start is extended by the
// slice and room for serving the module once the mutex is taken.
constexpr DWORD kMutexWaitSliceMs = 10000;
// The 10 s slice plus 30 s for the work on the module.
constexpr DWORD kMutexWaitProgressMs = 40000;

// These three are atomic because they are set from outside a bridge. The clock periods are read
// once, in the constructor, so a change reaches only bridges made later.
std::atomic<DWORD> g_dwMutexWaitMs{60000};
std::atomic<DWORD> g_dwClockCycleMs{10000};
std::atomic<DWORD> g_dwClockPollMs{1000};

std::string PositionText(ULONG position) {
  return "unit=" + std::to_string(ModulePositionUnit(position)) + ", slot=" + std::to_string(ModulePositionSlot(position));
}

void ReportStackFailure(ULONG position) {
  ShowErrorBox("Unable to instantiate the communication stack for the module at position " + PositionText(position) +
               "\n\nPlease contact the customer support");
}

// What the status file says of the ports (CBridge::PortStatusLines): written by the thread that
// makes and ends bridges, read by whoever writes the status file.
struct PortRecord {
  // Guards the three fields below; the lists are replaced while others may be reading them.
  std::mutex lock;
  bool shown = false;
  std::vector<WORD> served;
  std::vector<WORD> unserved;
};

PortRecord& ThePortRecord() {
  static PortRecord* record = new PortRecord;  // read by status writes up to the process's end
  return *record;
}

std::string PortList(const std::vector<WORD>& ports) {
  std::string text;
  for (WORD port : ports) text += (text.empty() ? "" : ",") + std::to_string(port);
  return text;
}

// The first holder of the shared mutex brings the driver up; false when it cannot.
bool InitializeDriver() {
  // Failed driver calls arrive here as _com_error and become a plain false, so the caller can
  // still close the mutex handle and report.
  try {
    CComPtr<IModuleDriver> driver = CreateModuleDriver(CLSCTX_ALL);
    CheckDriverCall(driver->Initialize(), driver.p, IID_IModuleDriver);
    return true;
  } catch (const _com_error&) {
    return false;
  }
}

}  // namespace

void CBridge::SetMutexWaitMs(DWORD ms) { g_dwMutexWaitMs = ms; }

void CBridge::SetClockWatchPeriods(DWORD cycleMs, DWORD pollMs) {
  g_dwClockCycleMs = cycleMs;
  g_dwClockPollMs = pollMs;
}

CBridge::CBridge() {
  m_bConfigured = LoadConfiguration();
  m_pClockWatch = std::make_unique<CClockWatch>([this](WORD flags) { SyncTime(flags); }, [this] { PollModules(); });
  m_pClockWatch->SetPeriods(g_dwClockCycleMs, g_dwClockPollMs);
  // Started last, when the stack list is complete. It also runs after a failed configuration,
  // where its callbacks find an empty list.
  m_pClockWatch->Start();
}

CBridge::~CBridge() {
  m_pClockWatch.reset();  // stops the thread before the stacks go
  DestroyAllStacks();
  PortRecord& record = ThePortRecord();
  std::lock_guard<std::mutex> lock(record.lock);
  // The unserved ports and the shown flag stay, so the status text then has an empty SERVED_PORTS
  // line rather than no lines.
  record.served.clear();
}

std::string CBridge::PortStatusLines() {
  PortRecord& record = ThePortRecord();
  // Held while both lists are turned into text, so the two lines belong to the same state. Ports
  // 7000 and 7001 come out as "7000,7001", an empty list as nothing after the equals sign.
  std::lock_guard<std::mutex> lock(record.lock);
  if (!record.shown) return "";
  return "SERVED_PORTS=" + PortList(record.served) + "\nUNSERVED_PORTS=" + PortList(record.unserved) + "\n";
}

bool CBridge::LoadConfiguration() {
  {
    // Hidden before anything can fail, so an early return leaves no ports of a previous load on
    // show. The block ends the lock here, because the walk below can wait for minutes and status
    // writers must not wait with it.
    PortRecord& record = ThePortRecord();
    std::lock_guard<std::mutex> lock(record.lock);
    record.shown = false;
    record.served.clear();
    record.unserved.clear();
  }
  // Comes before the configuration is read, which depends on the platform type.
  DetectPlatformType(&m_dwPlatformType);
  if (!m_Config.Read(m_dwPlatformType)) return false;

  // Created, not opened first: two holders starting together must not both miss it.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kSharedMutexName);
  if (!mutex) {
    ShowErrorBox("Unable to create QuozSrvMutex");
    return false;
  }
  // Must directly follow the creation, since a later system call can overwrite the last error. The
  // mutex is created unowned, so even the first holder has to wait for it in the walk.
  const bool firstHolder = GetLastError() != ERROR_ALREADY_EXISTS;
  if (firstHolder && !InitializeDriver()) {
    ShowErrorBox("Unable to initialize the module driver");
    CloseHandle(mutex);
    return false;
  }
  WalkModules(mutex);
  CloseHandle(mutex);
  PortRecord& record = ThePortRecord();
  std::lock_guard<std::mutex> lock(record.lock);
  // Reached only by a load that got past the configuration, the mutex and the driver.
  record.shown = true;
  record.served.clear();
  for (const ModuleStack& stack : m_Stacks) record.served.push_back(stack.pUdpChannel->GetLocalPort());
  record.unserved = m_UnservedPorts;
  return true;
}

bool CBridge::WalkModules(HANDLE mutex) {
  bool poweredUp = false;
  for (WORD index = 0;; ++index) {
    ULONG position = 0;
    CModuleHandle lister;
    // The driver's list has no count here: the walk goes up from index 0 and ends at the first
    // index without a position.
    if (!lister.GetPositionByIndex(index, &position)) break;
    const DWORD wait = WaitForSharedMutex(mutex);
    // An abandoned mutex is ours now: its holder died, and the modules are not in its hands.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
      ShowErrorBox("Unable to take QuozSrvMutex for the module at position " + PositionText(position) +
                   "; the module is not served");
      // Gives up this module alone; the next one gets a full waiting time of its own.
      continue;
    }
    ServeModule(position, &poweredUp);
    ReleaseMutex(mutex);
  }
  return true;
}

DWORD CBridge::WaitForSharedMutex(HANDLE mutex) {
  // A first try without waiting, so that a free mutex costs no progress report.
  const DWORD wait = WaitForSingleObject(mutex, 0);
  if (wait != WAIT_TIMEOUT) return wait;
  // A limit of 25000 ms is waited for as 10000, 10000 and 5000. The slice is never larger than
  // what is left, so the unsigned remainder ends exactly at 0; a limit of 0 leaves just the try
  // above.
  for (DWORD left = g_dwMutexWaitMs; left > 0;) {
    const DWORD slice = std::min(left, kMutexWaitSliceMs);
    // Reported before the wait, so the extension already covers the slice that follows.
    ReportServiceProgress(kMutexWaitProgressMs);
    const DWORD result = WaitForSingleObject(mutex, slice);
    if (result != WAIT_TIMEOUT) return result;
    left -= slice;
  }
  return WAIT_TIMEOUT;
}

// Runs with the shared mutex held. A module that does not open, gives no id or is not in the
// configuration is passed over without a report; a configured one that cannot be served is
// reported and counted.
void CBridge::ServeModule(ULONG position, bool* poweredUp) {
  CModuleHandle handle;
  const BYTE unit = ModulePositionUnit(position), slot = ModulePositionSlot(position);
  if (!handle.Open(static_cast<BYTE>(position), static_cast<BYTE>(position >> 8), unit, slot)) return;
  WORD moduleId = 0;
  if (!handle.GetModuleId(&moduleId)) return;
  if (moduleId == kNorrikPlatformId && !*poweredUp) {
    *poweredUp = true;
    // Comes before the configuration is asked, so the platform is powered up even if its own id is
    // not configured.
    handle.PlatformPowerUp();
  }
  std::array<DWORD, 5> idle{};
  if (!m_Config.GetModuleConfig(moduleId, &idle)) return;

  // The base is read once per load; a port past 65535 would wrap onto another module's.
  const DWORD port = UdpPortFor(m_Config.PortBase(), unit, slot);
  // Checked while the port is still a DWORD: 65540 cut down to a WORD would become 4.
  if (!IsUsablePort(port)) {
    ReportStackFailure(position);
    ++m_nStackFailures;
    return;
  }
  ModuleStackSettings settings;
  settings.udpPort = static_cast<WORD>(port);
  settings.bindAddress = m_Config.Settings().bindAddress;
  settings.checkPeerAddress = m_Config.Settings().checkPeerAddress;
  settings.logFolder = m_Config.Settings().logFolder;
  ModuleStack stack;
  if (!BuildModuleStack(&stack, position, idle, settings)) {
    ReportStackFailure(position);
    ++m_nStackFailures;
    // Noted only here, where the port is known to fit a WORD.
    m_UnservedPorts.push_back(settings.udpPort);
    return;
  }
  stack.pModuleChannel->SetPowerOffOnClose(m_dwPlatformType == kPlatformNorrik ? 1 : 0);
  // A limit of 0 means none was configured, and the channel keeps its own.
  if (m_Config.Settings().logLimitBytes) stack.pModuleChannel->SetLogLimit(m_Config.Settings().logLimitBytes);
  AddModuleStack(stack);
  std::fprintf(stderr, "stack unit=%u slot=%u port=%u\n", unit, slot, static_cast<unsigned>(port));
  std::fflush(stderr);
}

void CBridge::AddModuleStack(const ModuleStack& stack) {
  // Enabled first, so the list holds only stacks that are already running.
  EnableModuleStack(stack);
  m_Stacks.push_back(stack);
}

void CBridge::DestroyAllStacks() {
  for (ModuleStack& stack : m_Stacks) DestroyModuleStack(stack);
  m_Stacks.clear();
}

// Called by the clock watch, on its thread.
void CBridge::SyncTime(WORD flags) {
  for (const ModuleStack& stack : m_Stacks) stack.pEndpoint->SendTimeSync(flags);
}

void CBridge::PollModules() {
  // The modules are asked one after the other, so silent ones add up: three of them can hold a
  // round for about 3 s.
  for (const ModuleStack& stack : m_Stacks)
    stack.pEndpoint->SetModuleReady(stack.pModuleChannel->WaitModuleAlive(kAliveWaitMs) ? 1 : 0);
}
