// The running face of the shell model: settings in the registry under
// HKLM\SOFTWARE\Lumetra\Hullplan\Settings (one value per setting, under its name: REG_DWORD for
// numbers and flags, REG_SZ for texts), the machine's units, batteries and events from the
// hardware it is given.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/hullplan/hullplan.h"

namespace Hullplan {

inline constexpr char16_t kSettingsKey[] = u"SOFTWARE\\Lumetra\\Hullplan\\Settings";

struct UnitInfo {
  LONG typeId = 0;
  LONG nbSlots = 0;
  std::u16string name;
  LONG number = 0;                  // from 1
  std::vector<ModuleData> modules;  // in slot order
};

struct PowerInfo {
  std::vector<LONG> capacities;  // per cent, one per battery
  bool acLineIn = true;
  LONG temperature = 0;
};

// A model event as the hardware announces it.
struct HardwareEvent {
  enum Kind { BeforeSleep, CloseDenied, PlatformUsageModeChanged, Sleep, WaitForCloseProcess, WakeUp };
  Kind kind = BeforeSleep;
  LONG arg1 = 0;
  LONG arg2 = 0;
};

// What the model needs of the machine. Every member may throw `_com_error`.
class IHardwareSource {
 public:
  virtual ~IHardwareSource() = default;
  virtual bool InstrumentMode() = 0;
  virtual bool IsPortableShell() = 0;
  virtual bool CanExit() = 0;
  virtual std::vector<UnitInfo> Units() = 0;
  // nullopt without batteries.
  virtual std::optional<PowerInfo> Power() = 0;
  virtual void TurnOffUnit() = 0;
  // A descriptor readable when events wait (-1: none), and the events waiting, taken.
  virtual int EventHandle() = 0;
  virtual std::vector<HardwareEvent> TakeEvents() = 0;
};

// Stores the administrator's (or else the standard user's) password as the model would: its
// salted hash, in the registry's settings. Throws `_com_error` on failure.
NORRIK_API void StorePassword(bool administrator, const std::u16string& password);

// A new model over the registry's settings and `hardware`.
NORRIK_API std::shared_ptr<_CModel> CreateModel(std::shared_ptr<IHardwareSource> hardware);

}  // namespace Hullplan
