// The simulated platform: the one per process that every driver object uses, read from the
// description under $NORRIK_ROOT/hardware/ (platform/hardware/README.md).
//
// Positions: the platform's controllers at (0, 0, 0, 15) and (0, 0, 1, 15) when the description
// has them, then every module that counts (hardware::CountedModules: none in a slot its unit does
// not have) at (0, 0, unit, slot), by unit and slot. The description
// is looked at again when it changes (at most every 20 ms, on the calls that need it), so a
// module unplugged there fails the calls made on it from then on, and works again once it is
// plugged back. A module's identification record lives in the description and is written back
// atomically; the controllers' registers too. A module's other registers and its link live in
// this process (SimulatedModule).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/hardware/hardware.h"
#include "platform/moduledriver/moduledriver_testing.h"
#include "platform/moduledriver/simulated_module.h"

namespace norrik::moduledriver {

// The answer of a call on a position that holds no module (any more).
inline constexpr HRESULT kModuleGone = HRESULT_FROM_WIN32(1167);  // ERROR_DEVICE_NOT_CONNECTED

class SimulatedPlatform {
 public:
  static SimulatedPlatform& Instance();

  std::vector<ULONG> Positions();
  bool HasModule(ULONG position);
  // The module's simulation (modules only; null for a controller or an empty position).
  std::shared_ptr<SimulatedModule> Module(ULONG position);

  // What a caller that keeps asking for one position (a module object) remembers between calls.
  struct ModuleLookup {
    std::shared_ptr<SimulatedModule> module;
    std::uint64_t generation = 0;
  };
  // Module(position), answered from `lookup` without the platform's lock while it still holds:
  // the description (and the root) was looked at less than 20 ms ago and the modules have not
  // changed since `lookup` was filled. Otherwise as Module, filling `lookup` afresh. The caller
  // keeps other threads off `lookup` meanwhile.
  std::shared_ptr<SimulatedModule> Module(ULONG position, ModuleLookup& lookup);

  HRESULT ReadRegisters(ULONG position, ULONG address, BYTE* buffer, ULONG length);
  HRESULT WriteRegisters(ULONG position, ULONG address, const BYTE* buffer, ULONG length);
  HRESULT ReadIdentification(ULONG position, BYTE* record);
  HRESULT WriteIdentification(ULONG position, const BYTE* record);
  HRESULT GetAccessMode(ULONG position, BYTE* mode);
  HRESULT SetAccessMode(ULONG position, BYTE mode);

  // Reads the description again now.
  void Reload();
  void Reset();
  void SetFailure(DriverCall call, ULONG position, HRESULT hr);
  void ClearFailures();
  // The failure set for the call at the position (or anywhere), S_OK when none.
  HRESULT Failure(DriverCall call, ULONG position);

 private:
  SimulatedPlatform() = default;
  // Holds the lock; on leaving, stops the modules a reload retired.
  class Guard {
   public:
    explicit Guard(SimulatedPlatform& platform);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    SimulatedPlatform& m_Platform;
  };
  // Which file and section describe a position; nothing for an empty one.
  std::optional<std::pair<const char*, std::string>> Place(ULONG position);
  void RefreshLocked();
  void ReloadLocked();

  std::mutex m_Lock;
  std::string m_Root;
  std::unique_ptr<hardware::ChangeWatch> m_Watch;
  std::atomic<ULONGLONG> m_LastLook{0};      // written under the lock
  std::atomic<std::uint64_t> m_Generation{1};  // counts the changes of m_Modules; under the lock
  hardware::IniDocument m_Platform, m_Units;
  std::vector<ULONG> m_Positions;
  std::map<ULONG, std::shared_ptr<SimulatedModule>> m_Modules;
  std::vector<std::shared_ptr<SimulatedModule>> m_Retired;
  std::map<std::pair<DriverCall, ULONG>, HRESULT> m_Failures;
  std::atomic<bool> m_AnyFailure{false};  // whether m_Failures holds any: most calls need not lock
};

}  // namespace norrik::moduledriver
