// Corewell: the shell's access to the simulated instrument, read from the shared description
// under $NORRIK_ROOT/hardware/ (platform/hardware/README.md): the platform's modes, the units
// and the modules in their slots, the power manager with its batteries, and the model events the
// machine announces.
//
// Every read looks at the files as they are now, so a change made with norrik-hw shows at the
// next call. Bad entries read as the README says: unknown keys and values that are no number
// take their defaults; a unit of more than 8 slots, a module outside its unit's slots or one
// overlapping an earlier module is left out and written to the debugger output.
//
// Events reach a running shell as datagrams on the socket run/corewell-events.sock, which the
// shell's Corewell owns while it lives (RaiseEvent sends one). One Corewell per process.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/hullplan/real_model.h"

namespace norrik::corewell {

struct ModuleInfo {
  LONG ModuleId = 0;  // signed
  std::u16string Name;
  LONG State = 0;
  LONG Slot = 0;
  LONG Width = 1;  // slots covered, from Slot upwards
  std::u16string Location;
  std::u16string Identity;
};

struct UnitState {
  LONG Number = 0;  // from 1
  Hullplan::UnitInfo Info;
  std::vector<ModuleInfo> Modules;  // by slot
};

// The units of units.ini that pass the checks, by number.
NORRIK_API std::vector<UnitState> ReadUnits();

// The unit's clock: the host's local time plus the offset in seconds kept as `Offset` in the
// [Clock] section of hardware/clock.ini. Setting it writes the offset; the host's clock is
// never touched.
NORRIK_API std::shared_ptr<Hullplan::IUnitClock> UnitClock();
inline constexpr const char* kClockFile = "clock.ini";

// The names of the events the socket carries, as `norrik-hw raise` takes them:
// "BeforeSleep", "CloseDenied ACTION", "PlatformUsageModeChanged OLD NEW", "Sleep",
// "WaitForCloseProcess PERCENT", "WakeUp". nullopt for anything else (unknown names, missing or
// extra arguments, arguments that are no numbers).
NORRIK_API std::optional<Hullplan::HardwareEvent> ParseEvent(const std::vector<std::string>& words);

// Sends one event to the running shell of this root. False when none listens.
NORRIK_API bool RaiseEvent(const Hullplan::HardwareEvent& event);

// The hardware source of the running shell model.
class NORRIK_API Corewell : public Hullplan::IHardwareSource {
 public:
  // Opens the event socket (replacing a stale one); without it the shell still runs, with no
  // events.
  Corewell();
  ~Corewell() override;
  Corewell(const Corewell&) = delete;
  Corewell& operator=(const Corewell&) = delete;

  bool InstrumentMode() override;
  bool IsPortableShell() override;
  bool CanExit() override;
  std::vector<Hullplan::UnitInfo> Units() override;
  std::optional<Hullplan::PowerInfo> Power() override;
  // Marks the platform as off ("PoweredOff=1" in platform.ini). On the simulated unit that is a
  // power cut: what runs on it ends (the shell watches IsPoweredOff).
  void TurnOffUnit() override;
  // Whether the unit is off ("PoweredOff=1"), until something switches it on again.
  static bool IsPoweredOff();
  // Switches the unit on ("PoweredOff=0") when it is off, as its start does; leaves the
  // description untouched otherwise. Throws (E_FAIL) when the description cannot be written.
  static void SwitchOn();
  int EventHandle() override { return m_socket; }
  std::vector<Hullplan::HardwareEvent> TakeEvents() override;

  // ---- the settings' hardware: [Display] and [Audio] of platform.ini, clock.ini ----
  Hullplan::DisplayInfo Display() override { return ReadDisplay(); }
  // What Display and Volume read, without an event socket.
  static Hullplan::DisplayInfo ReadDisplay();
  static std::optional<LONG> ReadVolume();
  void SetDisplayValue(const char* key, LONG value) override;
  std::optional<LONG> Volume() override { return ReadVolume(); }
  void SetVolume(LONG value) override;
  // The counted modules of every unit, with the EEPROM image an `EepromImage` key holds (hex
  // bytes separated by blanks; a text that is not that gives no image).
  std::vector<Hullplan::CatalogueModule> PluggedModules() override;
  std::shared_ptr<Hullplan::IUnitClock> Clock() override;

 private:
  int m_socket = -1;
  std::string m_path;
};

}  // namespace norrik::corewell
