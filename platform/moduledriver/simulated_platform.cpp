/*
 * Keeps a set of simulated modules in step with the platform and units files and routes driver
 * calls by position. Public calls take the lock through Guard and most first run RefreshLocked,
 * which reloads the files when they or the platform root changed. Positions with a SimulatedModule
 * are served by it; the two controllers have none and are answered from their sections in the
 * platform file. Modules that disappear are collected in m_Retired and stopped by Guard after
 * unlocking. Writes to the files end with a Reload, so the next call sees them.
 */
#include "platform/moduledriver/simulated_platform.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/platform_root.h"
#include "platform/win32/sync.h"

namespace norrik::moduledriver {

namespace {

// The files are checked for changes at most this often, so an outside edit can take 20 ms to show.
// The lookup with a ModuleLookup uses the same limit.
constexpr ULONGLONG kLookEveryMs = 20;
constexpr ULONG kController0 = MakeModulePosition(0, 0, 0, 15);
// This is also the position of unit 1, slot 15; ReloadLocked skips a module there when the
// controller is present.
constexpr ULONG kController1 = MakeModulePosition(0, 0, 1, 15);

// Numbers go low byte first, so 0x0123 becomes 23 01. The texts have fixed places, 10 bytes from 4
// and 113 from 14; longer ones are cut and shorter ones keep the zeros of the memset behind them.
void ComposeRecord(const hardware::IdentificationFields& fields, BYTE* record) {
  std::memset(record, 0, kModuleIdentificationSize);
  record[0] = static_cast<BYTE>(fields.moduleId);
  record[1] = static_cast<BYTE>(fields.moduleId >> 8);
  record[2] = static_cast<BYTE>(fields.secondValue);
  record[3] = static_cast<BYTE>(fields.secondValue >> 8);
  std::memcpy(record + 4, fields.firstText.data(), std::min<std::size_t>(fields.firstText.size(), 10));
  std::memcpy(record + 14, fields.secondText.data(), std::min<std::size_t>(fields.secondText.size(), 113));
}

// The reverse of ComposeRecord. The texts are taken at full width, so zero padding in the record
// comes along in the strings.
hardware::IdentificationFields SplitRecord(const BYTE* record) {
  hardware::IdentificationFields fields;
  fields.moduleId = static_cast<WORD>(record[0] | record[1] << 8);
  fields.secondValue = static_cast<WORD>(record[2] | record[3] << 8);
  fields.firstText.assign(reinterpret_cast<const char*>(record + 4), 10);
  fields.secondText.assign(reinterpret_cast<const char*>(record + 14), 113);
  return fields;
}

}  // namespace

SimulatedPlatform& SimulatedPlatform::Instance() {
  // Never destroyed: module threads may still run while the process ends.
  static SimulatedPlatform* platform = new SimulatedPlatform();
  return *platform;
}

// Call with m_Lock held. Without a watch, or under another root, it reloads at once; otherwise it
// does so only when the watch reports a change.
void SimulatedPlatform::RefreshLocked() {
  const ULONGLONG now = GetTickCount64();
  if (m_Watch && m_Root == PlatformRoot()) {
    if (now - m_LastLook.load() < kLookEveryMs) return;
    m_LastLook = now;
    if (!m_Watch->Changed()) return;
  } else {
    // A first look, or another platform root (tests make one each).
    m_Root = PlatformRoot();
    m_Watch = std::make_unique<hardware::ChangeWatch>();
    m_LastLook = now;
  }
  ReloadLocked();
}

// Rebuilds the positions and the module map from both files. It only fills m_Retired, so it has to
// run under a Guard, whose destructor does the stopping.
void SimulatedPlatform::ReloadLocked() {
  m_Platform = hardware::LoadFile(hardware::kPlatformFile);
  m_Units = hardware::LoadFile(hardware::kUnitsFile);
  m_Positions.clear();
  if (m_Platform.HasSection(hardware::ControllerSection(0))) m_Positions.push_back(kController0);
  if (m_Platform.HasSection(hardware::ControllerSection(1))) m_Positions.push_back(kController1);
  std::map<ULONG, std::shared_ptr<SimulatedModule>> modules;
  // The modules the shell sees: none in a slot its unit does not have.
  for (const auto& slot : hardware::CountedModules(m_Units)) {
    if (slot.unit < 1 || slot.unit > 255) continue;  // no module position names it
    const ULONG position =
        MakeModulePosition(0, 0, static_cast<BYTE>(slot.unit), static_cast<BYTE>(slot.slot));
    // The first entry for a position wins, and the controllers were entered before the modules.
    if (std::find(m_Positions.begin(), m_Positions.end(), position) != m_Positions.end()) continue;
    m_Positions.push_back(position);
    auto existing = m_Modules.find(position);
    if (existing != m_Modules.end()) {
      // A module that is still plugged keeps its object, and with it its registers, sessions and
      // sinks; only its log is looked for again.
      existing->second->LogMoved();
      modules[position] = existing->second;
    } else {
      modules[position] = std::make_shared<SimulatedModule>(position, hardware::LinkLogName(slot.unit, slot.slot));
    }
  }
  // Modules no longer plugged stop (once the lock is let go); their objects fail from now on.
  for (auto& [position, module] : m_Modules)
    if (!modules.count(position)) m_Retired.push_back(module);
  // The old map goes away with this scope, while m_Retired still holds the modules that were
  // dropped.
  m_Modules.swap(modules);
  // Makes cached ModuleLookup results stale, so their next use goes through the lock.
  ++m_Generation;
}

void SimulatedPlatform::Reload() {
  Guard guard(*this);
  // Without a watch RefreshLocked takes its reload branch, whatever the 20 ms limit says.
  m_Watch.reset();
  RefreshLocked();
}

// Retires the modules and forgets failures and positions. The files are not read here: the next
// call that refreshes does so and creates new modules.
void SimulatedPlatform::Reset() {
  Guard guard(*this);
  for (auto& entry : m_Modules) m_Retired.push_back(entry.second);
  m_Modules.clear();
  ++m_Generation;
  m_Positions.clear();
  m_Watch.reset();
  m_Failures.clear();
  m_AnyFailure = false;
}

SimulatedPlatform::Guard::Guard(SimulatedPlatform& platform) : m_Platform(platform) { platform.m_Lock.lock(); }

// Modules are stopped without the platform's lock: stopping one releases its sinks, and a
// sink's release may wait for a thread that is calling into the platform.
SimulatedPlatform::Guard::~Guard() {
  // Taken over while the lock is still held, so two guards ending together cannot stop the same
  // list.
  std::vector<std::shared_ptr<SimulatedModule>> retired;
  retired.swap(m_Platform.m_Retired);
  m_Platform.m_Lock.unlock();
  for (auto& module : retired) module->Stop();
}

std::vector<ULONG> SimulatedPlatform::Positions() {
  Guard guard(*this);
  RefreshLocked();
  return m_Positions;
}

bool SimulatedPlatform::HasModule(ULONG position) {
  Guard guard(*this);
  RefreshLocked();
  return std::find(m_Positions.begin(), m_Positions.end(), position) != m_Positions.end();
}

std::shared_ptr<SimulatedModule> SimulatedPlatform::Module(ULONG position) {
  Guard guard(*this);
  RefreshLocked();
  auto found = m_Modules.find(position);
  return found == m_Modules.end() ? nullptr : found->second;
}

// The quick way for repeated calls: a cached module is returned without the lock while the
// generation is unchanged and the last look is less than 20 ms old. A cached null is not trusted
// and is looked up again. The lookup itself has no lock here, so threads must not share one
// unguarded.
std::shared_ptr<SimulatedModule> SimulatedPlatform::Module(ULONG position, ModuleLookup& lookup) {
  // Another root counts as a change of the description: it is looked for at the next look.
  if (lookup.module && lookup.generation == m_Generation.load() && GetTickCount64() - m_LastLook.load() < kLookEveryMs)
    return lookup.module;
  Guard guard(*this);
  RefreshLocked();
  auto found = m_Modules.find(position);
  lookup.module = found == m_Modules.end() ? nullptr : found->second;
  // Read under the lock, so it belongs to the same state of the map as the module stored beside
  // it.
  lookup.generation = m_Generation.load();
  return lookup.module;
}

// Names the file and section that describe a position, or nothing when it is not in m_Positions.
// Call with m_Lock held and after a refresh.
std::optional<std::pair<const char*, std::string>> SimulatedPlatform::Place(ULONG position) {
  if (std::find(m_Positions.begin(), m_Positions.end(), position) == m_Positions.end()) return std::nullopt;
  if (position == kController0) return std::make_pair(hardware::kPlatformFile, hardware::ControllerSection(0));
  if (position == kController1) return std::make_pair(hardware::kPlatformFile, hardware::ControllerSection(1));
  return std::make_pair(hardware::kUnitsFile,
                        hardware::SlotSection(ModulePositionUnit(position), ModulePositionSlot(position)));
}

HRESULT SimulatedPlatform::ReadRegisters(ULONG position, ULONG address, BYTE* buffer, ULONG length) {
  // This lookup also refreshes, so Place below works on current positions.
  if (const auto module = Module(position)) return module->ReadRegisters(address, buffer, length);
  Guard guard(*this);
  const auto place = Place(position);
  if (!place) return kModuleGone;
  if (!buffer && length) return E_POINTER;
  const hardware::IniDocument& document = m_Platform;
  // Registers are keys with decimal numbers: address 3 and length 2 read Register3 and Register4,
  // and a missing key gives 0.
  for (ULONG i = 0; i < length; ++i)
    buffer[i] = static_cast<BYTE>(document.GetInt(place->second, "Register" + std::to_string(address + i), 0));
  return S_OK;
}

HRESULT SimulatedPlatform::WriteRegisters(ULONG position, ULONG address, const BYTE* buffer, ULONG length) {
  if (const auto module = Module(position)) return module->WriteRegisters(address, buffer, length);
  std::string section;
  {
    Guard guard(*this);
    const auto place = Place(position);
    if (!place) return kModuleGone;
    // Copied out so that the lock is not held while the file is modified and Reload can take it
    // afresh.
    section = place->second;
  }
  if (!buffer && length) return E_POINTER;
  const bool written = hardware::ModifyFile(hardware::kPlatformFile, [&](hardware::IniDocument& document) {
    for (ULONG i = 0; i < length; ++i) document.Set(section, "Register" + std::to_string(address + i), std::to_string(buffer[i]));
    return true;
  });
  Reload();
  return written ? S_OK : E_FAIL;
}

HRESULT SimulatedPlatform::ReadIdentification(ULONG position, BYTE* record) {
  if (!record) return E_POINTER;
  Guard guard(*this);
  RefreshLocked();
  const auto place = Place(position);
  if (!place) return kModuleGone;
  // The document has to match the file that Place named, since controllers and modules are
  // described in different ones.
  const hardware::IniDocument& document = place->first == hardware::kPlatformFile ? m_Platform : m_Units;
  ComposeRecord(hardware::ReadIdentificationFields(document, place->second), record);
  return S_OK;
}

// The place is found under the lock, but the file is changed without it, so the section is checked
// again inside the change.
HRESULT SimulatedPlatform::WriteIdentification(ULONG position, const BYTE* record) {
  if (!record) return E_POINTER;
  std::optional<std::pair<const char*, std::string>> place;
  {
    Guard guard(*this);
    RefreshLocked();
    place = Place(position);
  }
  if (!place) return kModuleGone;
  // Tells an empty slot apart from a failed write; returning it from the function below keeps the
  // file unchanged when the section is gone.
  bool plugged = false;
  const bool written = hardware::ModifyFile(place->first, [&](hardware::IniDocument& document) {
    // The module may have gone since: a record is never written into an empty slot.
    plugged = document.HasSection(place->second);
    if (plugged) hardware::WriteIdentificationFields(document, place->second, SplitRecord(record));
    return plugged;
  });
  Reload();
  if (!plugged) return kModuleGone;
  return written ? S_OK : E_FAIL;
}

HRESULT SimulatedPlatform::GetAccessMode(ULONG position, BYTE* mode) {
  if (!mode) return E_POINTER;
  if (const auto module = Module(position)) {
    *mode = module->AccessMode();
    return S_OK;
  }
  // A controller has no module object but is a known position: it reports mode 0, and
  // SetAccessMode accepts a mode for it without storing it.
  if (!HasModule(position)) return kModuleGone;
  *mode = 0;
  return S_OK;
}

HRESULT SimulatedPlatform::SetAccessMode(ULONG position, BYTE mode) {
  if (const auto module = Module(position)) {
    module->SetAccessMode(mode);
    return S_OK;
  }
  return HasModule(position) ? S_OK : kModuleGone;
}

// Replaces an earlier failure for the same call and position. It stays until ClearFailures or
// Reset, and kAnyPosition makes it apply everywhere.
void SimulatedPlatform::SetFailure(DriverCall call, ULONG position, HRESULT hr) {
  Guard guard(*this);
  m_Failures[{call, position}] = hr;
  m_AnyFailure = true;
}

void SimulatedPlatform::ClearFailures() {
  Guard guard(*this);
  m_Failures.clear();
  m_AnyFailure = false;
}

HRESULT SimulatedPlatform::Failure(DriverCall call, ULONG position) {
  // With no failure set, the flag spares each call the lock.
  if (!m_AnyFailure.load()) return S_OK;
  Guard guard(*this);
  // The exact position is tried first, so its failure wins over one set for kAnyPosition.
  for (const ULONG where : {position, kAnyPosition}) {
    auto found = m_Failures.find({call, where});
    if (found != m_Failures.end()) return found->second;
  }
  return S_OK;
}

}  // namespace norrik::moduledriver
