/*
 * Implements the shell's model over a hardware source and the settings stored in the registry.
 * RealModel reads the plugged modules, passes them to the catalogue reader and then builds the
 * configuration, the startup lists and the shared PluggedModules. The platform objects it hands
 * out are thin wrappers that share these and mostly ask the hardware again at each call.
 * PluggedModules keeps module objects stable between readings, so that units and catalogue return
 * the same ones. The logged-in user level is a single shared value, written by Login and read by
 * the configuration.
 */
#include "platform/hullplan/real_model.h"

#include <algorithm>

#include "platform/com/atlbase.h"
#include "platform/com/combase.h"
#include "platform/hullplan/keyboard_layouts.h"
#include "platform/hullplan/shell_config.h"
#include "platform/hullplan/startup_lists.h"
#include "platform/tallyrec/tallyrec.h"
#include "platform/win32/debug.h"
#include "platform/win32/errors.h"
#include "platform/win32/paths.h"
#include "platform/win32/platform_root.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

namespace Hullplan {

namespace {

// Owns one open handle to the settings key. Opening for reading may fail quietly, because the key
// need not exist yet, so readers must test get() for null; opening for writing creates the key or
// raises an error. Copying is disabled because two owners would close the same handle.
class SettingsKey {
 public:
  explicit SettingsKey(bool write) {
    const LSTATUS rc =
        write ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &m_key, nullptr)
              : RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &m_key);
    if (rc != ERROR_SUCCESS) {
      // Whatever the failed call left behind, the destructor must find null and close nothing.
      m_key = nullptr;
      if (write) RaiseError(HRESULT_FROM_WIN32(rc), u"The settings could not be written.");
    }
  }
  ~SettingsKey() {
    if (m_key) RegCloseKey(m_key);
  }
  SettingsKey(const SettingsKey&) = delete;
  SettingsKey& operator=(const SettingsKey&) = delete;
  HKEY get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};

// The configuration, with its values in the registry. The hardware source may be null, as in
// StorePassword; InstrumentMode and IsPortableShell must not be called then, while reading and
// writing settings still works.
class RealConfig : public CShellConfig {
 public:
  RealConfig(std::shared_ptr<IHardwareSource> hardware, std::shared_ptr<LONG> loggedLevel)
      : m_hardware(std::move(hardware)), m_loggedLevel(std::move(loggedLevel)) {}
  bool InstrumentMode() override { return m_hardware->InstrumentMode(); }
  bool IsPortableShell() override { return m_hardware->IsPortableShell(); }
  // With password control off, everybody counts as administrator and the logged level is ignored.
  // The level is shared with RealModel, so a successful Login shows here at once.
  LONG UserLevel() override {
    return ApplyPasswordControl() ? *m_loggedLevel : kUserLevelAdministrator;
  }

  // Read by the platform, not offered to the shell.
  std::u16string InstrumentControlProgram() {
    std::optional<SettingValue> v = ReadSetting(u"InstrumentControlProgram");
    return v && std::holds_alternative<std::u16string>(*v) ? std::get<std::u16string>(*v)
                                                            : std::u16string();
  }

 protected:
  // Asks for type and size first and reads the value only when they fit. A missing key, a missing
  // value, a failed read and a number of the wrong size all give nullopt.
  std::optional<SettingValue> ReadSetting(std::u16string_view name) override {
    SettingsKey key(false);
    if (!key.get()) return std::nullopt;
    const std::u16string valueName(name);
    DWORD type = 0;
    DWORD cb = 0;
    if (RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, nullptr, &cb) != ERROR_SUCCESS)
      return std::nullopt;
    if (type == REG_DWORD && cb == sizeof(DWORD)) {
      DWORD v = 0;
      if (RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type,
                           reinterpret_cast<BYTE*>(&v), &cb) != ERROR_SUCCESS)
        return std::nullopt;
      // Numbers are stored as unsigned DWORD and keep their bits both ways: -1 is written as
      // 0xFFFFFFFF and comes back as -1.
      return static_cast<LONG>(v);
    }
    if (type == REG_SZ) {
      std::optional<std::u16string> text = norrik::RegReadText(key.get(), u"", valueName.c_str());
      if (!text) return std::nullopt;
      return *std::move(text);
    }
    return std::nullopt;  // a value of another type reads as the factory value
  }

  void WriteSetting(std::u16string_view name, const SettingValue& value) override {
    SettingsKey key(true);
    const std::u16string valueName(name);
    LSTATUS rc;
    if (std::holds_alternative<LONG>(value)) {
      DWORD v = static_cast<DWORD>(std::get<LONG>(value));
      rc = RegSetValueExW(key.get(), valueName.c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&v), sizeof(v));
    } else {
      const std::u16string& text = std::get<std::u16string>(value);
      // The size is in bytes and includes the terminating null, as REG_SZ expects: "ab" is stored
      // as 6 bytes.
      rc = RegSetValueExW(key.get(), valueName.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    }
    if (rc != ERROR_SUCCESS) RaiseError(HRESULT_FROM_WIN32(rc), u"The settings could not be written.");
  }

 private:
  std::shared_ptr<IHardwareSource> m_hardware;
  std::shared_ptr<LONG> m_loggedLevel;
};

// One plugged module, both as the catalogue knows it and as the hardware reports it now. The
// model keeps it while the module stays plugged where it is: the units' collections and the
// catalogue's hand out this one object, and a holder reads the module's state as last read.
class PluggedModule : public IModule, public IModuleEx {
 public:
  // `known` is the catalogue's entry for the module (null when the catalogue has none); `owner`
  // keeps it alive.
  PluggedModule(std::shared_ptr<const Catalogue> owner, const CatalogueModule* known)
      : m_owner(std::move(owner)), m_known(known) {}

  // What the hardware reports of the module now.
  void SetLive(ModuleData data) {
    // The view is built from a copy of the data, so it must be rebuilt with each reading or the
    // position and pictures would go stale.
    m_data = std::move(data);
    m_view = NewModuleObject(m_data);
  }
  // What the hardware's list of plugged modules says of it.
  void SetPlugged(const CatalogueModule& m) {
    m_identity = m.identity;
    // The list carries less than a unit's reading does, so it fills the data only while nothing
    // has been read yet. Match calls SetLive before SetPlugged, and a live reading is therefore
    // not overwritten. Afterwards the view is set, whichever of the two came first.
    if (!m_view) {
      m_data.name = m.name, m_data.moduleId = m.moduleId, m_data.unitNumber = m.unit, m_data.slot = m.slot;
      m_data.location = m.location;
      m_view = NewModuleObject(m_data);
    }
  }

  // ---- both ----
  std::u16string Name() override { return m_data.name; }
  LONG ModuleId() override { return m_data.moduleId; }
  LONG UnitNumber() override { return m_data.unitNumber; }
  std::u16string Location() override { return m_data.location; }
  // ---- IModule ----
  LONG SlotNumber() override { return m_data.slot; }
  std::u16string IdentityText() override { return m_identity; }
  std::shared_ptr<IApplicationCollection> OnlineApps() override {
    // Static because the collection receives a pointer to the list, which must outlive this call.
    // A list from the catalogue is kept alive by the owner passed along with it.
    static const std::vector<CatalogueApp> kNone;
    return AppCollectionOf(m_owner, m_known ? &m_known->online : &kNone);
  }
  std::vector<std::u16string> Components() override {
    return m_known ? m_known->components : std::vector<std::u16string>{};
  }
  // ---- IModuleEx ----
  LONG State() override { return m_data.state; }
  LONG State2() override { return m_data.state2; }
  std::u16string AppTextMessage() override { return m_data.appTextMessage; }
  std::u16string InfoFile() override { return m_data.infoFile; }
  LONG WidthInSlots() override { return m_data.widthInSlots; }
  LONG AnchorOffset() override { return m_data.anchorOffset; }
  // Needs the view, so SetLive or SetPlugged must have run. Match calls one of them on each object
  // before anyone can receive it.
  std::shared_ptr<ISlotPosition> Position() override { return m_view->Position(); }
  std::shared_ptr<IImage> SmallImage() override { return m_view->SmallImage(); }
  std::shared_ptr<IImage> LargeImage() override { return m_view->LargeImage(); }
  // The simulated hardware announces no module events: holders read the state anew.
  void Advise(IModuleEvents*) override {}
  void Unadvise(IModuleEvents*) override {}

 private:
  std::shared_ptr<const Catalogue> m_owner;
  const CatalogueModule* m_known;
  ModuleData m_data;
  std::u16string m_identity;
  std::shared_ptr<IModuleEx> m_view;  // the position and pictures of m_data
};

// A unit as last read, its modules the model's objects.
struct PluggedUnit {
  UnitInfo info;  // without its modules
  std::vector<std::shared_ptr<IModuleEx>> modules;
};

// The model's plugged modules. Each look reads the hardware anew and keeps the object of every
// module still plugged where it was (same unit, slot, identifier, name, location and identity);
// a module plugged since, or replugged between two looks, gets a new object.
class PluggedModules {
 public:
  // Starts from the modules the catalogue was read with, so the first Match makes objects without
  // asking the hardware. The list is copied from the member, since the parameter has been moved
  // from by then; this needs m_catalogue declared before m_plugged.
  PluggedModules(std::shared_ptr<IHardwareSource> hardware, std::shared_ptr<const Catalogue> catalogue)
      : m_hardware(std::move(hardware)), m_catalogue(std::move(catalogue)), m_plugged(m_catalogue->modules) {
    Match();
  }

  // The units as the hardware describes them now; throws what the hardware throws.
  std::vector<PluggedUnit> Units() {
    // If this throws, the previous units and objects stay as they were, because Match has not run
    // yet.
    m_units = m_hardware->Units();
    ReadPlugged();
    Match();
    std::vector<PluggedUnit> out;
    for (const UnitInfo& unit : m_units) {
      PluggedUnit u{{unit.typeId, unit.nbSlots, unit.name, unit.number, {}}, {}};
      // Units hold the same objects that All() returns, here seen as IModuleEx. Match has just run
      // over these same units, so each key has its entry.
      for (const ModuleData& m : unit.modules) u.modules.push_back(Find({unit.number, m.slot, m.moduleId}));
      out.push_back(std::move(u));
    }
    return out;
  }

  // Every plugged module in the order the hardware lists them; a failing read leaves the last.
  std::vector<std::shared_ptr<PluggedModule>> All() {
    // Unlike Units(), this does not pass a hardware error on: the units and the list are read
    // separately, and whichever fails keeps its previous content.
    try {
      m_units = m_hardware->Units();
    } catch (const _com_error&) {
    }
    ReadPlugged();
    Match();
    std::vector<std::shared_ptr<PluggedModule>> out;
    for (const CatalogueModule& m : m_plugged) out.push_back(Find({m.unit, m.slot, m.moduleId}));
    return out;
  }

 private:
  // Tells the place and kind of a module. Name, location and identity are compared separately in
  // Match, because a different module of the same kind may sit in the same slot.
  struct Key {
    LONG unit, slot, moduleId;
    bool operator==(const Key&) const = default;
  };
  struct Entry {
    Key key;
    std::shared_ptr<PluggedModule> module;
  };

  void ReadPlugged() {
    try {
      m_plugged = m_hardware->PluggedModules();
    } catch (const _com_error&) {
    }
  }

  std::shared_ptr<PluggedModule> Find(const Key& key) {
    for (const Entry& e : m_entries)
      if (e.key == key) return e.module;
    return nullptr;  // not reached: Match made one for every module read
  }

  // The entry of `modules` for the module plugged at `key`, if any.
  static const CatalogueModule* At(const std::vector<CatalogueModule>& modules, const Key& key) {
    for (const CatalogueModule& m : modules)
      if (m.unit == key.unit && m.slot == key.slot && m.moduleId == key.moduleId) return &m;
    return nullptr;
  }

  // Gives every module of the last reads its object: the one it had when still the same module.
  void Match() {
    // Built beside m_entries, which is still needed to look up the earlier objects. Swapping it in
    // at the end drops the model's hold on modules no longer plugged; an object lives on while a
    // caller keeps it.
    std::vector<Entry> next;
    auto objectFor = [&](const Key& key, const std::u16string& name,
                         const std::u16string& location) -> std::shared_ptr<PluggedModule> {
      // A module usually appears both in a unit and in the list. Looking among the new entries
      // first gives both the same object and keeps keys unique.
      for (const Entry& e : next)
        if (e.key == key) return e.module;
      // The identity comes from the list alone. A module that only the units report is compared by
      // name and location, without it.
      const CatalogueModule* listed = At(m_plugged, key);
      std::shared_ptr<PluggedModule> kept;
      for (const Entry& e : m_entries)
        if (e.key == key && e.module->Name() == name && e.module->Location() == location &&
            (!listed || e.module->IdentityText() == listed->identity))
          kept = e.module;
      // The catalogue entry is found by unit, slot and identifier, and is null for a module
      // plugged in after the catalogue was read. The catalogue does not change once built, so the
      // pointer stays valid as long as the object holds its owner.
      if (!kept) kept = std::make_shared<PluggedModule>(m_catalogue, At(m_catalogue->modules, key));
      next.push_back({key, kept});
      return kept;
    };
    // The units go first, so that their fuller data wins over the list's. The comparison with the
    // old name and location happens inside objectFor, before SetLive overwrites them.
    for (const UnitInfo& unit : m_units)
      for (const ModuleData& m : unit.modules) {
        objectFor({unit.number, m.slot, m.moduleId}, m.name, m.location)->SetLive(m);
      }
    for (const CatalogueModule& m : m_plugged) objectFor({m.unit, m.slot, m.moduleId}, m.name, m.location)->SetPlugged(m);
    m_entries = std::move(next);
  }

  std::shared_ptr<IHardwareSource> m_hardware;
  std::shared_ptr<const Catalogue> m_catalogue;
  std::vector<UnitInfo> m_units;
  std::vector<CatalogueModule> m_plugged;
  std::vector<Entry> m_entries;
};

// The unit's own values are fixed when it is read, but its modules are the model's shared objects,
// so their state moves on with later readings.
class RealUnit : public IUnit {
 public:
  explicit RealUnit(PluggedUnit unit) : m_unit(std::move(unit)) {}
  LONG TypeId() override { return m_unit.info.typeId; }
  LONG NbSlots() override { return m_unit.info.nbSlots; }
  std::u16string Name() override { return m_unit.info.name; }
  LONG UnitNumber() override { return m_unit.info.number; }
  std::shared_ptr<IModuleExCollection> Modules() override { return NewModuleCollection(m_unit.modules); }

 private:
  PluggedUnit m_unit;
};

class RealUnits : public IUnits {
 public:
  explicit RealUnits(std::vector<PluggedUnit> units) : m_units(std::move(units)) {}
  LONG Count() override { return static_cast<LONG>(m_units.size()); }
  std::shared_ptr<IUnit> Item(LONG index) override {
    // Indexes count from 1. Each call wraps the unit in a new RealUnit, so two calls for one index
    // give different objects with the same modules.
    if (index < 1 || index > Count()) RaiseError(DISP_E_BADINDEX, u"Invalid index.");
    return std::make_shared<RealUnit>(m_units[index - 1]);
  }

 private:
  std::vector<PluggedUnit> m_units;
};

// Reads the hardware at each call, so the status bar follows a battery as it drains.
class RealPower : public IPowerManager {
 public:
  explicit RealPower(std::shared_ptr<IHardwareSource> hardware) : m_hardware(std::move(hardware)) {}
  LONG BatteryCount() override { return static_cast<LONG>(Current().capacities.size()); }
  LONG BatteryCapacity(LONG index) override {
    // One reading serves both the range test and the access; with two, the number of batteries
    // could change in between.
    PowerInfo p = Current();
    if (index < 1 || index > static_cast<LONG>(p.capacities.size()))
      RaiseError(DISP_E_BADINDEX, u"Invalid index.");
    return p.capacities[index - 1];
  }
  bool ACLineIn() override { return Current().acLineIn; }
  LONG Temperature() override { return Current().temperature; }
  LONG CriticalTemperature() override { return Current().criticalTemperature; }
  std::vector<BatteryDetails> Batteries() override {
    PowerInfo p = Current();
    // When the hardware gives no details, the interface's own default list is used.
    return p.batteries.empty() ? IPowerManager::Batteries() : p.batteries;
  }

 private:
  // Hardware without power information reads as a default PowerInfo, so a manager handed out
  // earlier keeps answering instead of failing.
  PowerInfo Current() { return m_hardware->Power().value_or(PowerInfo{}); }
  std::shared_ptr<IHardwareSource> m_hardware;
};

// Serves as both display and monitor. It stores no values: getters ask the hardware, and setters
// pass the new value on, which raises E_NOTIMPL with a source that does not override
// SetDisplayValue.
class RealDisplay : public IDisplay, public IMonitor {
 public:
  explicit RealDisplay(std::shared_ptr<IHardwareSource> hardware) : m_hardware(std::move(hardware)) {}
  LONG Brightness() override { return m_hardware->Display().brightness; }
  void put_Brightness(SHORT value) override { m_hardware->SetDisplayValue("Brightness", value); }
  LONG Contrast() override { return m_hardware->Display().contrast; }
  void put_Contrast(SHORT value) override { m_hardware->SetDisplayValue("Contrast", value); }
  bool Adjustable() override { return m_hardware->Display().adjustable; }
  LONG AdjustableControls() override { return m_hardware->Display().adjustableControls; }

 private:
  std::shared_ptr<IHardwareSource> m_hardware;
};

class RealPlatform : public IPlatform {
 public:
  RealPlatform(std::shared_ptr<IHardwareSource> hardware, std::shared_ptr<RealConfig> config,
               std::shared_ptr<const Catalogue> catalogue, std::shared_ptr<PluggedModules> modules)
      : m_hardware(std::move(hardware)),
        m_config(std::move(config)),
        m_catalogue(std::move(catalogue)),
        m_modules(std::move(modules)) {}
  void SetCommandLine(const std::u16string& commandLine) override { m_commandLine = commandLine; }
  // Reads the hardware at each call, and a failing read reaches the caller. The returned units are
  // those of this one reading.
  std::shared_ptr<IUnits> Units() override {
    return std::make_shared<RealUnits>(m_modules->Units());
  }
  std::shared_ptr<IPowerManager> PowerManager() override {
    // Null tells the caller that the machine reports no power information at all.
    if (!m_hardware->Power()) return nullptr;
    return std::make_shared<RealPower>(m_hardware);
  }
  // Starts the program the setting "InstrumentControlProgram" names (a platform path), with no
  // arguments and never through a shell; its output goes to run/instrument-control.log.
  void StartInstrumentControl() override {
    const std::u16string configured = m_config->InstrumentControlProgram();
    if (configured.empty()) RaiseError(E_FAIL, u"Instrument Control is not installed.");
    // The setting holds a platform path, while starting the program needs the mapped one, which
    // must be absolute. An unreadable file is reported as not found before any attempt to start
    // it.
    const std::string program = norrik::MapPath(configured);
    if (program.empty() || program[0] != '/' || !norrik::FileCanBeOpenedForReading(configured))
      RaiseError(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), u"Instrument Control was not found.");
    const std::string log = norrik::PlatformFolder("run") + "/instrument-control.log";
    norrik::MakePlatformFoldersFor(log);
    if (!norrik::StartDetachedProgram(program, {}, log))
      RaiseError(HRESULT_FROM_WIN32(GetLastError()), u"Instrument Control could not be started.");
  }
  // The simulated machine keeps nothing that must be put away before it goes off.
  void PrepareForShutdown() override {}
  void ReleaseHardware() override {}

  std::shared_ptr<IDisplay> Display() override { return std::make_shared<RealDisplay>(m_hardware); }
  std::shared_ptr<IMonitor> Monitor() override { return std::make_shared<RealDisplay>(m_hardware); }
  // Both switches live in the settings, not in the hardware, so they can be read and set without
  // asking the machine.
  LONG FrontButtonsEnabled() override { return m_config->ReadNumber(u"FrontButtonsEnabled"); }
  void put_FrontButtonsEnabled(LONG v) override { m_config->WriteNumber(u"FrontButtonsEnabled", v); }
  LONG LedsEnabled() override { return m_config->ReadNumber(u"LedsEnabled"); }
  void put_LedsEnabled(LONG v) override { m_config->WriteNumber(u"LedsEnabled", v); }
  std::shared_ptr<IModuleCollection> AllModules() override {
    const std::vector<std::shared_ptr<PluggedModule>> plugged = m_modules->All();
    // The iterator pair builds a new list in the collection's element type, as the objects are
    // held as PluggedModule here.
    return ModuleCollectionOf({plugged.begin(), plugged.end()});
  }
  std::shared_ptr<IOfflineAppFamilyCollection> OfflineAppFamilies() override {
    return FamilyCollectionOf(m_catalogue);
  }
  std::shared_ptr<IIntegratedAppCollection> IntegratedApps() override {
    // The list lies inside the catalogue, so the catalogue is passed along as owner to keep the
    // pointer valid for as long as the collection lives.
    return AppCollectionOf(m_catalogue, &m_catalogue->integrated);
  }
  std::shared_ptr<IApplicationCollection> UtilityApps() override {
    return AppCollectionOf(m_catalogue, &m_catalogue->utility);
  }

 private:
  std::shared_ptr<IHardwareSource> m_hardware;
  std::shared_ptr<RealConfig> m_config;
  std::shared_ptr<const Catalogue> m_catalogue;
  std::shared_ptr<PluggedModules> m_modules;
  std::u16string m_commandLine;
};

// One error entry in the central event log; the debugger output when there is no log.
void LogCatalogueError(const std::u16string& reason) {
  const std::u16string text = u"Hullplan: " + reason;
  CComPtr<IEventLog> log;
  CComPtr<ILog> typed;
  CComPtr<ICentralizedEventLog> central;
  // Each step needs the one before it, and the first failure skips the rest. A log that cannot be
  // created, lacks an interface or refuses the entry leads to the debugger output below.
  if (SUCCEEDED(CoCreateInstance(TallyrecLib::CLSID_EventLog, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IEventLog, reinterpret_cast<void**>(&log))) &&
      SUCCEEDED(log->QueryInterface(IID_ILog, reinterpret_cast<void**>(&typed))) &&
      SUCCEEDED(log->QueryInterface(IID_ICentralizedEventLog, reinterpret_cast<void**>(&central)))) {
    // Has to come before LogError, so that the entry goes to the central log.
    central->put_UseCentralizedLog(TRUE);
    if (SUCCEEDED(typed->LogError(0, CComBSTR(text.c_str())))) return;
  }
  OutputDebugStringW(text.c_str());
}

class RealModel : public _CModel {
 public:
  // The order of the members matters: the configuration takes the hardware and level set just
  // before it. The function given to the startup lists does nothing, so lists are stored by the
  // Save methods and by RestoreToFactorySettings.
  RealModel(std::shared_ptr<IHardwareSource> hardware, const CatalogueReader& reader)
      : m_hardware(std::move(hardware)),
        m_level(std::make_shared<LONG>(kUserLevelGuest)),
        m_config(std::make_shared<RealConfig>(m_hardware, m_level)),
        m_lists(std::make_shared<StartupListsData>(ReadStoredStartupLists()), [](const std::string&) {}) {
    std::vector<CatalogueModule> plugged;
    // A failing read is not fatal: the reader then gets an empty list, and the model is still
    // built.
    try {
      plugged = m_hardware->PluggedModules();
    } catch (const _com_error&) {
    }
    // Without a reader the catalogue is empty. An error is logged, and whatever catalogue came
    // with it is still used.
    CatalogueReading reading = reader ? reader(std::move(plugged)) : CatalogueReading{};
    if (!reading.error.empty()) LogCatalogueError(reading.error);
    // The applications' icons: one error entry for each named icon that cannot be read.
    LoadCatalogueIcons(reading.catalogue, LogCatalogueError);
    // From here on the catalogue is shared and constant, so the icons had to be loaded before
    // this. PluggedModules comes after it because its constructor already reads the catalogue's
    // modules.
    m_catalogue = std::make_shared<const Catalogue>(std::move(reading.catalogue));
    m_modules = std::make_shared<PluggedModules>(m_hardware, m_catalogue);
  }

  std::shared_ptr<IShellConfig> Config() override { return m_config; }
  // Each call makes a new platform object, but all of them share one PluggedModules, so module
  // objects are the same whichever platform they come from.
  std::shared_ptr<IPlatform> Platform() override {
    return std::make_shared<RealPlatform>(m_hardware, m_config, m_catalogue, m_modules);
  }
  std::shared_ptr<IStartupOnlineAppList> StartupOnlineApps() override { return m_lists.Online(); }
  std::shared_ptr<IStartupOfflineAppList> StartupOfflineApps() override { return m_lists.Offline(); }
  std::shared_ptr<IStartupIntegratedAppList> StartupIntegratedApps() override {
    return m_lists.Integrated();
  }
  void SaveStartupIntegratedApps() override { StoreStartupIntegratedApps(m_lists.Data()); }
  void SaveStartupOfflineApps() override { StoreStartupOfflineApps(m_lists.Data()); }
  void SaveStartupOnlineApps() override { StoreStartupOnlineApps(m_lists.Data()); }
  void RestoreToFactorySettings() override {
    // Opened before the first write, so that the user settings and the three lists are committed
    // together and one result covers them.
    norrik::RegistryBatch batch;
    m_config->RestoreUserSettings();
    // Assigned in place, so lists handed out earlier work on the same data object. The logged user
    // level is left alone.
    m_lists.Data() = StartupListsData{};
    StoreStartupIntegratedApps(m_lists.Data());
    StoreStartupOfflineApps(m_lists.Data());
    StoreStartupOnlineApps(m_lists.Data());
    const LSTATUS rc = batch.Commit();
    if (rc != ERROR_SUCCESS) RaiseError(HRESULT_FROM_WIN32(rc), u"The settings could not be written.");
  }
  bool Login(const std::u16string& password) override {
    // No level means that the password was not accepted; the current level then stays, so a failed
    // login does not log anybody out.
    std::optional<LONG> level = m_config->CheckPassword(password);
    if (!level) return false;
    *m_level = *level;
    return true;
  }
  std::shared_ptr<IModuleSelectionStore> ModuleSelections() override {
    // Loaded on first use and then kept, so callers share one store and see each other's changes
    // before they are saved.
    if (!m_selections) m_selections = LoadModuleSelections(*m_config);
    return m_selections;
  }
  void SaveModuleSelections() override {
    // If the store was never asked for, nothing can have changed and the stored text is left as it
    // is. The namespace must be spelled out because this method hides the function of the same
    // name.
    if (m_selections) Hullplan::SaveModuleSelections(*m_config, *m_selections);
  }
  bool CanExit() override { return m_hardware->CanExit(); }
  void TurnOffUnit() override { m_hardware->TurnOffUnit(); }
  // Nothing of the simulated machine waits for the shell's leave.
  void NotifyShellExit() override {}
  // A sink is entered once, however often it is advised. The model keeps a plain pointer and does
  // not own it, so a sink must be unadvised before it is destroyed.
  void Advise(IModelEvents* sink) override {
    if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end()) m_sinks.push_back(sink);
  }
  void Unadvise(IModelEvents* sink) override { std::erase(m_sinks, sink); }
  int EventHandle() override { return m_hardware->EventHandle(); }
  void DispatchEvents() override {
    for (const HardwareEvent& e : m_hardware->TakeEvents()) {
      // A sink may advise or unadvise from inside its handler, which would upset a loop over
      // m_sinks itself. The copy is taken anew for each event, so a sink added during one event
      // receives the next.
      const std::vector<IModelEvents*> sinks = m_sinks;
      for (IModelEvents* sink : sinks) {
        // Skips a sink that an earlier handler removed during this same event; it may already be
        // destroyed.
        if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end()) continue;
        switch (e.kind) {
          case HardwareEvent::BeforeSleep: sink->OnBeforeSleep(*this); break;
          case HardwareEvent::CloseDenied: sink->OnCloseDenied(*this, e.arg1); break;
          case HardwareEvent::PlatformUsageModeChanged:
            sink->OnPlatformUsageModeChanged(*this, e.arg1, e.arg2);
            break;
          case HardwareEvent::Sleep: sink->OnSleep(*this); break;
          case HardwareEvent::WaitForCloseProcess: sink->OnWaitForCloseProcess(*this, e.arg1); break;
          case HardwareEvent::WakeUp: sink->OnWakeUp(*this); break;
        }
      }
    }
  }

 private:
  std::shared_ptr<IHardwareSource> m_hardware;
  std::shared_ptr<LONG> m_level;
  std::shared_ptr<RealConfig> m_config;
  StartupLists m_lists;
  std::shared_ptr<const Catalogue> m_catalogue;
  std::shared_ptr<PluggedModules> m_modules;
  std::vector<IModelEvents*> m_sinks;
  std::shared_ptr<IModuleSelectionStore> m_selections;
};

// The classes of the platform's libraries on the machine.
class RealAudio : public IAudioVolume {
 public:
  explicit RealAudio(std::shared_ptr<IHardwareSource> hardware) : m_hardware(std::move(hardware)) {}
  // Audio counts as available when the hardware reports a volume. Volume() gives 0 when it does
  // not, so only this method tells silence from missing audio.
  bool IsAvailable() override { return m_hardware->Volume().has_value(); }
  LONG Volume() override { return m_hardware->Volume().value_or(0); }
  // The second argument has no effect here. A source that does not override SetVolume raises
  // E_NOTIMPL.
  void SetVolume(LONG volume, LONG) override { m_hardware->SetVolume(volume); }

 private:
  std::shared_ptr<IHardwareSource> m_hardware;
};

class RealKeyboard : public IOnScreenKeyboard {
 public:
  std::vector<std::u16string> KeyboardLayouts() override { return KeyboardLayoutNames(); }
};

// Makes the helper objects that do not hang on the model. Audio and clock use the hardware source,
// while module references and the keyboard need nothing from it.
class RealClasses : public IPlatformClasses {
 public:
  explicit RealClasses(std::shared_ptr<IHardwareSource> hardware) : m_hardware(std::move(hardware)) {}
  std::shared_ptr<IAudioVolume> NewAudioVolume() override { return std::make_shared<RealAudio>(m_hardware); }
  std::shared_ptr<IModuleRef> NewModuleRef() override { return std::make_shared<CModuleRef>(); }
  std::shared_ptr<IOnScreenKeyboard> NewOnScreenKeyboard() override {
    return std::make_shared<RealKeyboard>();
  }
  std::shared_ptr<IUnitClock> Clock() override { return m_hardware->Clock(); }

 private:
  std::shared_ptr<IHardwareSource> m_hardware;
};

}  // namespace

void StorePassword(bool administrator, const std::u16string& password) {
  // Only the stored settings are touched: no hardware is asked.
  RealConfig config(nullptr, std::make_shared<LONG>(kUserLevelGuest));
  if (administrator)
    config.put_AdministratorPassword(password);
  else
    config.put_StandardPassword(password);
}

// The reader is used while the model is constructed and is not kept afterwards.
std::shared_ptr<_CModel> CreateModel(std::shared_ptr<IHardwareSource> hardware, CatalogueReader reader) {
  return std::make_shared<RealModel>(std::move(hardware), reader);
}

std::shared_ptr<IPlatformClasses> CreatePlatformClasses(std::shared_ptr<IHardwareSource> hardware) {
  return std::make_shared<RealClasses>(std::move(hardware));
}

// These defaults let a source without adjustable display or audio leave the methods out: callers
// get E_NOTIMPL, not a silent success.
void IHardwareSource::SetDisplayValue(const char*, LONG) {
  RaiseError(E_NOTIMPL, u"The display cannot be adjusted.");
}

void IHardwareSource::SetVolume(LONG) { RaiseError(E_NOTIMPL, u"There is no audio."); }

// A source without a clock of its own uses the host's.
std::shared_ptr<IUnitClock> IHardwareSource::Clock() { return HostClock(); }

}  // namespace Hullplan
