// The shell model Hullplan: the shell's only view of units, modules, applications and settings.
//
// Plain C++ interfaces held by std::shared_ptr: every holder (the start-up, the start-up screen,
// the main window, the idle window) keeps its own pointer and the model goes with the last one.
// One object answers both `_CModel` (with its events) and `IModel`.
//
// Every member reports a failure by throwing `_com_error` whose error object carries the
// description and the source "Hullplan"; callers read it as the forms runtime's `Err`.
//
// Threads: a model and everything taken from it belong to the thread that created it. Events
// run synchronously on that thread, from the call that raises them or from DispatchEvents,
// which the owner calls when EventHandle() becomes readable.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/comdef.h"
#include "platform/com/guid.h"
#include "platform/hullplan/module_objects.h"
#include "platform/hullplan/settings_objects.h"

namespace Hullplan {

inline constexpr CLSID CLSID_CModel = MakeGuid("{BFDCE8E2-150F-4085-B975-A8DE81EA49BF}");
inline constexpr IID IID__CModel = MakeGuid("{E9D49C95-A068-4451-B335-A04E88E9FB1C}");
inline constexpr IID DIID___CModel = MakeGuid("{B9A4234D-19CA-4FCA-A72D-B8BAF478A5F1}");
inline constexpr IID IID_IModel = MakeGuid("{8E3D2B4C-A32D-4319-BAAF-85C5C41E1CCA}");
inline constexpr IID IID_IShellConfig = MakeGuid("{0B064FD5-720C-48CF-951A-DD88F7CE34DD}");
inline constexpr IID IID_IPlatform = MakeGuid("{45B02FFC-819D-404A-A784-3375A23C8BF7}");

// The unit's critical temperature while the hardware names none.
inline constexpr LONG kDefaultCriticalTemperature = 70;

// The unit type of the one-slot expansion unit.
inline constexpr LONG kExpansionUnitTypeId = 5104;

// Protection levels a login gives.
inline constexpr LONG kUserLevelGuest = 0;
inline constexpr LONG kUserLevelStandard = 1;
inline constexpr LONG kUserLevelAdministrator = 2;

// The shell's settings, one property at a time; a written value is what the next read returns.
// Settings a model keeps (every one with a setter) read their factory value until written.
class IShellConfig {
 public:
  virtual ~IShellConfig() = default;
  // Whether the shell runs on the instrument (True) or on a PC; from the hardware.
  virtual bool InstrumentMode() = 0;
  // Whether this is the portable shell (False: the desk manager); from the hardware.
  virtual bool IsPortableShell() = 0;
  virtual bool ApplyPasswordControl() = 0;
  virtual void put_ApplyPasswordControl(bool value) = 0;
  virtual bool UseOnScreenKeyboard() = 0;
  virtual void put_UseOnScreenKeyboard(bool value) = 0;
  // The on-screen keyboard's layout number.
  virtual LONG Keyboard() = 0;
  virtual void put_Keyboard(LONG value) = 0;
  // The interface language as a locale id (1033 English).
  virtual LONG Locale() = 0;
  virtual void put_Locale(LONG value) = 0;
  virtual std::u16string DictionaryFile() = 0;
  virtual void put_DictionaryFile(const std::u16string& value) = 0;
  virtual std::u16string HelpFile() = 0;
  virtual void put_HelpFile(const std::u16string& value) = 0;
  virtual std::u16string ComponentListFolder1() = 0;
  virtual void put_ComponentListFolder1(const std::u16string& value) = 0;
  virtual std::u16string ComponentListFolder2() = 0;
  virtual void put_ComponentListFolder2(const std::u16string& value) = 0;
  virtual bool StandardMayExitToDesktop() = 0;
  virtual void put_StandardMayExitToDesktop(bool value) = 0;
  // Whether the module-selection dialog proposes and stores an application's last choice.
  virtual bool KeepModuleSelection() = 0;
  virtual void put_KeepModuleSelection(bool value) = 0;
  // The level of the user logged in (kUserLevel...): the administrator's while password
  // control is off.
  virtual LONG UserLevel() = 0;
  // Putting a password stores a salted one-way hash of it (an empty text stays empty: no
  // password); reading gives that hash, never the password.
  virtual std::u16string AdministratorPassword() = 0;
  virtual void put_AdministratorPassword(const std::u16string& password) = 0;
  virtual std::u16string StandardPassword() = 0;
  virtual void put_StandardPassword(const std::u16string& password) = 0;
  // What a standard user may do besides leaving to the desktop: run the shell's setup (the
  // Settings utility), leave an application back to the shell, change an application's settings.
  virtual bool StandardMayRunSetup() = 0;
  virtual void put_StandardMayRunSetup(bool value) = 0;
  virtual bool StandardMayExitApplication() = 0;
  virtual void put_StandardMayExitApplication(bool value) = 0;
  virtual bool StandardMayChangeSettings() = 0;
  virtual void put_StandardMayChangeSettings(bool value) = 0;

  // ---- what the settings dialogs keep ----
  // The theme colour, 0 to 6 as stored (a stored value outside is handed back as it is).
  virtual LONG ThemeColor() = 0;
  virtual void put_ThemeColor(LONG value) = 0;
  // The ids of the settings the instrument's dialog offers (0 brightness, 1 contrast, 10 the
  // factory reset), kept as decimal numbers separated by ","; texts that are no number are left
  // out.
  virtual std::vector<LONG> VisibleSettingsTabs() = 0;
  virtual bool TouchscreenBeep() = 0;
  virtual void put_TouchscreenBeep(bool value) = 0;
  // 0 starts the shell, 1 the desktop; `flag` is passed as True by every caller.
  virtual LONG GetBootupMode(bool flag) = 0;
  virtual void SetBootupMode(bool flag, LONG mode) = 0;

  // ---- what the main window keeps ----
  // The side tabs shown (0 to 5), kept as decimal numbers separated by ","; an entry that is no
  // number reads as -1. An empty list throws (E_UNEXPECTED): no tab can be shown from it.
  virtual std::vector<LONG> VisibleTabs() = 0;
  // The window's place on a PC, in twips, and its state (0 normal, 1 minimised, 2 maximised).
  virtual LONG WindowLeft() = 0;
  virtual void put_WindowLeft(LONG value) = 0;
  virtual LONG WindowTop() = 0;
  virtual void put_WindowTop(LONG value) = 0;
  virtual LONG WindowWidth() = 0;
  virtual void put_WindowWidth(LONG value) = 0;
  virtual LONG WindowHeight() = 0;
  virtual void put_WindowHeight(LONG value) = 0;
  virtual LONG WindowState() = 0;
  virtual void put_WindowState(LONG value) = 0;
  // The folder of the application switcher (Taskdial.exe), a platform path.
  virtual std::u16string AppSwitcherFolder() = 0;
};

// One unit of the instrument: a main unit or an expansion unit.
class IUnit {
 public:
  virtual ~IUnit() = default;
  virtual LONG TypeId() = 0;  // kExpansionUnitTypeId for an expansion unit
  virtual LONG NbSlots() = 0;
  virtual std::u16string Name() = 0;
  // The unit's number (from 1), as modules name their unit.
  virtual LONG UnitNumber() = 0;
  // The modules plugged into the unit, in slot order.
  virtual std::shared_ptr<IModuleExCollection> Modules() = 0;
};

// The units, counted and one-based.
class IUnits {
 public:
  virtual ~IUnits() = default;
  virtual LONG Count() = 0;
  // Unit `index` (1 to Count); DISP_E_BADINDEX outside.
  virtual std::shared_ptr<IUnit> Item(LONG index) = 0;
};

// One battery as the power manager describes it.
struct BatteryDetails {
  LONG index = 0;  // its row in the battery dialog, 0 to 3 as the hardware numbers it
  bool present = true;
  LONG capacity = 0;  // per cent
  std::u16string manufacturer;
  std::u16string model;
  std::u16string type;
  LONG status = 0;  // 0 unknown, 1 AC line, 2 discharging, 4 and 5 charging, 8 critical level
  bool operator==(const BatteryDetails&) const = default;
};

// The power manager of a unit with batteries.
class IPowerManager {
 public:
  virtual ~IPowerManager() = default;
  virtual LONG BatteryCount() = 0;
  // Capacity in per cent of battery `index` (1 to BatteryCount); DISP_E_BADINDEX outside.
  virtual LONG BatteryCapacity(LONG index) = 0;
  virtual bool ACLineIn() = 0;
  virtual LONG Temperature() = 0;
  // The temperature from which the unit is critically hot: CriticalTemperature is raised when
  // Temperature reaches it.
  virtual LONG CriticalTemperature() { return kDefaultCriticalTemperature; }
  // Every battery in the collection's order. A manager that keeps no more than capacities
  // gives battery i (from 1) at row i - 1, present, its status the AC line's or discharging.
  virtual std::vector<BatteryDetails> Batteries() {
    std::vector<BatteryDetails> out;
    const bool acLine = ACLineIn();
    for (LONG i = 1; i <= BatteryCount(); ++i) out.push_back({i - 1, true, BatteryCapacity(i), {}, {}, {}, acLine ? 1 : 2});
    return out;
  }
};

class IPlatform {
 public:
  virtual ~IPlatform() = default;
  virtual void SetCommandLine(const std::u16string& commandLine) = 0;
  virtual std::shared_ptr<IUnits> Units() = 0;
  // Null on a system without batteries.
  virtual std::shared_ptr<IPowerManager> PowerManager() = 0;
  // Asks for Instrument Control to be started; throws when it cannot be.
  virtual void StartInstrumentControl() = 0;
  virtual void PrepareForShutdown() = 0;
  virtual void ReleaseHardware() = 0;

  // ---- what the settings dialogs use ----
  virtual std::shared_ptr<IDisplay> Display() = 0;
  virtual std::shared_ptr<IMonitor> Monitor() = 0;
  // 1 on, 0 off, as stored (other stored values are handed back as they are).
  virtual LONG FrontButtonsEnabled() = 0;
  virtual void put_FrontButtonsEnabled(LONG value) = 0;
  virtual LONG LedsEnabled() = 0;
  virtual void put_LedsEnabled(LONG value) = 0;
  // The catalogue as the model read it at its creation: one offline family per product, the
  // integrated applications, and the applications of each module it knew then.
  // AllModules gives the modules plugged now, in the hardware's order: each is the object its
  // unit's Modules gives (both interfaces on one object), kept while the module stays plugged
  // where it is; a module plugged again after a look without it is a new object.
  virtual std::shared_ptr<IModuleCollection> AllModules() = 0;
  virtual std::shared_ptr<IOfflineAppFamilyCollection> OfflineAppFamilies() = 0;
  virtual std::shared_ptr<IIntegratedAppCollection> IntegratedApps() = 0;
  // The platform's utility applications, every product's merged (the "Tools" tab).
  virtual std::shared_ptr<IApplicationCollection> UtilityApps() = 0;
};

class IModel {
 public:
  virtual ~IModel() = default;
  virtual std::shared_ptr<IShellConfig> Config() = 0;
  virtual std::shared_ptr<IPlatform> Platform() = 0;
  // "" logs in as a guest; any other text must be the administrator's or the standard user's
  // password. True when accepted (UserLevel then tells which).
  virtual bool Login(const std::u16string& password) = 0;
  // The module selections stored per application, as read when first asked for; changes stay
  // in memory until SaveModuleSelections.
  virtual std::shared_ptr<IModuleSelectionStore> ModuleSelections() = 0;
  virtual void SaveModuleSelections() = 0;
  virtual bool CanExit() = 0;
  virtual void TurnOffUnit() = 0;
  virtual void NotifyShellExit() = 0;

  // ---- the start-up lists and the factory settings ----
  // The lists as stored when the model was created, changed by Clear and Add, stored by Save.
  virtual std::shared_ptr<IStartupOnlineAppList> StartupOnlineApps() = 0;
  virtual std::shared_ptr<IStartupOfflineAppList> StartupOfflineApps() = 0;
  virtual std::shared_ptr<IStartupIntegratedAppList> StartupIntegratedApps() = 0;
  virtual void SaveStartupIntegratedApps() = 0;
  virtual void SaveStartupOfflineApps() = 0;
  virtual void SaveStartupOnlineApps() = 0;
  // Gives the user's settings (language, keyboard, on-screen keyboard, theme, beep, front
  // buttons and LEDs, start-up interface) their factory values and empties the start-up lists.
  // Passwords, password control and the paths the platform was installed with stay.
  virtual void RestoreToFactorySettings() = 0;
};

// The model's events (__CModel). Each passes the sender.
class IModelEvents {
 public:
  virtual ~IModelEvents() = default;
  virtual void OnBeforeSleep(class _CModel& sender) { (void)sender; }
  virtual void OnCloseDenied(_CModel& sender, LONG closeAction) { (void)sender, (void)closeAction; }
  virtual void OnPlatformUsageModeChanged(_CModel& sender, LONG previousMode, LONG newMode) {
    (void)sender, (void)previousMode, (void)newMode;
  }
  virtual void OnSleep(_CModel& sender) { (void)sender; }
  virtual void OnWaitForCloseProcess(_CModel& sender, LONG lPercent) { (void)sender, (void)lPercent; }
  virtual void OnWakeUp(_CModel& sender) { (void)sender; }
};

// The model object through its default interface: IModel plus its event connections.
class _CModel : public IModel {
 public:
  // Connects `sink` until Unadvise; the caller keeps it alive meanwhile. A sink may be
  // connected once; connecting it again does nothing.
  virtual void Advise(IModelEvents* sink) = 0;
  virtual void Unadvise(IModelEvents* sink) = 0;
  // A descriptor that becomes readable when events wait for DispatchEvents; -1 when the model
  // raises all of its events from its own calls.
  virtual int EventHandle() = 0;
  // Raises every event that waits, to the sinks connected at that moment.
  virtual void DispatchEvents() = 0;
};

// Throws the model's error: `hr` with an error object holding `description` and the source
// "Hullplan".
[[noreturn]] NORRIK_API void RaiseError(HRESULT hr, const std::u16string& description);

}  // namespace Hullplan
