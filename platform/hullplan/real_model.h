// The running face of the shell model: settings in the registry under
// HKLM\SOFTWARE\Lumetra\Hullplan\Settings (one value per setting, under its name: REG_DWORD for
// numbers and flags, REG_SZ for texts), the machine's units, batteries and events from the
// hardware it is given.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/hullplan/catalogue.h"
#include "platform/hullplan/hullplan.h"

namespace Hullplan {

inline constexpr char16_t kSettingsKey[] = u"SOFTWARE\\Lumetra\\Hullplan\\Settings";

struct UnitInfo {
  LONG typeId = 0;
  LONG nbSlots = 0;
  std::u16string name{};
  LONG number = 0;                    // from 1
  std::vector<ModuleData> modules{};  // in slot order
};

struct DisplayInfo {
  bool adjustable = false;
  LONG adjustableControls = 0;
  LONG brightness = 0;
  LONG contrast = 0;
};

struct PowerInfo {
  std::vector<LONG> capacities{};  // per cent, one per battery
  bool acLineIn = true;
  LONG temperature = 0;
  LONG criticalTemperature = kDefaultCriticalTemperature;
  // The batteries in detail, in the description's order; empty when only capacities are known.
  std::vector<BatteryDetails> batteries{};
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

  // ---- what the settings dialogs reach (a machine without them keeps the defaults) ----
  virtual DisplayInfo Display() { return {}; }
  // Sets "Brightness" or "Contrast" (0 to 100).
  virtual void SetDisplayValue(const char* key, LONG value);
  // The volume (0 to 100), nullopt without audio.
  virtual std::optional<LONG> Volume() { return std::nullopt; }
  virtual void SetVolume(LONG value);
  // The plugged modules, for the catalogue.
  virtual std::vector<CatalogueModule> PluggedModules() { return {}; }
  // The unit's clock (the host's by default).
  virtual std::shared_ptr<IUnitClock> Clock();
};

// Reads the catalogue for the plugged modules (ReadCadastreCatalogue on the machine).
using CatalogueReader = std::function<CatalogueReading(std::vector<CatalogueModule>)>;

// Stores the administrator's (or else the standard user's) password as the model would: its
// salted hash, in the registry's settings. Throws `_com_error` on failure.
NORRIK_API void StorePassword(bool administrator, const std::u16string& password);

// A new model over the registry's settings and `hardware`. The catalogue is read once, here, by
// `reader`; a catalogue that cannot be read leaves the model with empty lists and writes one
// error entry to the event log.
NORRIK_API std::shared_ptr<_CModel> CreateModel(std::shared_ptr<IHardwareSource> hardware,
                                                CatalogueReader reader = ReadCadastreCatalogue);

// The classes the shell creates from the platform's libraries, on `hardware`: the audio volume,
// module references, the on-screen keyboard and the unit's clock.
NORRIK_API std::shared_ptr<IPlatformClasses> CreatePlatformClasses(
    std::shared_ptr<IHardwareSource> hardware);

// The host's clock with no offset: the unit's clock of a machine without one of its own. It
// refuses to be set.
NORRIK_API std::shared_ptr<IUnitClock> HostClock();

}  // namespace Hullplan
