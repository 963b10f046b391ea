/*
 * Implements an in-memory shell model for tests, in which the model, configuration, platform,
 * units, power, display, audio, keyboard and clock objects are thin views over one shared
 * FakeState. The views are mostly created anew per call and hold a shared_ptr to that state, so a
 * value written through one is read back through another and the state outlives the model while a
 * view is held. Most members first call FakeState::Enter, which records the name and throws a
 * planned failure before the member reads or changes anything. Event sinks are the exception: they
 * belong to the model itself and are called only by its Raise methods.
 */
#include "platform/hullplan/fake_model.h"

#include <algorithm>
#include <stdexcept>

#include "platform/win32/text.h"

namespace Hullplan {

namespace {

// A plain int, not an atomic: models must be created and destroyed on one thread for the count to
// hold.
int g_liveFakeModels = 0;

// Supplies only the storage and the mode values; the typed reads, the password check and the
// restore used further down come from CShellConfig. Reads are recorded under the setting's bare
// name and writes under "put_" plus the name, so the two can be made to fail separately.
class FakeConfig : public CShellConfig {
 public:
  explicit FakeConfig(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}
  bool InstrumentMode() override {
    m_state->Enter("InstrumentMode");
    return m_state->instrumentMode;
  }
  bool IsPortableShell() override {
    m_state->Enter("IsPortableShell");
    return m_state->isPortableShell;
  }
  LONG UserLevel() override {
    m_state->Enter("UserLevel");
    return m_state->userLevel;
  }

 protected:
  std::optional<SettingValue> ReadSetting(std::u16string_view name) override {
    m_state->Enter(norrik::Utf16ToUtf8(name));
    // The map's transparent comparator (std::less<>) lets the view be looked up without building a
    // string. A missing setting gives nullopt, which differs from a stored empty value.
    auto it = m_state->settings.find(name);
    if (it == m_state->settings.end()) return std::nullopt;
    return it->second;
  }
  void WriteSetting(std::u16string_view name, const SettingValue& value) override {
    // Enter comes before the assignment, so a planned write failure leaves the old value in place.
    m_state->Enter("put_" + norrik::Utf16ToUtf8(name));
    m_state->settings[std::u16string(name)] = value;
  }

 private:
  std::shared_ptr<FakeState> m_state;
};

// Works on its own copy of the unit's description. The copy shares the module objects, but a
// module plugged or replugged in the state later shows up only in a unit fetched afterwards.
class FakeUnit : public IUnit {
 public:
  FakeUnit(std::shared_ptr<FakeState> state, FakeUnitSpec spec)
      : m_state(std::move(state)), m_spec(std::move(spec)) {}
  LONG TypeId() override {
    m_state->Enter("TypeId");
    return m_spec.typeId;
  }
  LONG NbSlots() override {
    m_state->Enter("NbSlots");
    return m_spec.nbSlots;
  }
  std::u16string Name() override {
    m_state->Enter("Name");
    return m_spec.name;
  }
  LONG UnitNumber() override {
    m_state->Enter("UnitNumber");
    return m_spec.number;
  }
  std::shared_ptr<IModuleExCollection> Modules() override {
    m_state->Enter("Modules");
    return NewModuleCollection({m_spec.modules.begin(), m_spec.modules.end()});
  }

 private:
  std::shared_ptr<FakeState> m_state;
  FakeUnitSpec m_spec;
};

class FakeUnits : public IUnits {
 public:
  explicit FakeUnits(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}
  LONG Count() override {
    m_state->Enter("Count");
    return static_cast<LONG>(m_state->units.size());
  }
  // Indexes run from 1, as in the other collections here. With two units in the state, 1 and 2 are
  // accepted, while 0 and 3 raise DISP_E_BADINDEX.
  std::shared_ptr<IUnit> Item(LONG index) override {
    m_state->Enter("Item");
    if (index < 1 || index > static_cast<LONG>(m_state->units.size()))
      RaiseError(DISP_E_BADINDEX, u"Invalid index.");
    FakeUnitSpec spec = m_state->units[index - 1];
    // Fills in the number on the copy only, so the state keeps 0 and the unit goes on following
    // its position: the third unit with number 0 reports 3.
    if (spec.number == 0) spec.number = index;
    return std::make_shared<FakeUnit>(m_state, std::move(spec));
  }

 private:
  std::shared_ptr<FakeState> m_state;
};

// Checks the power pointer on each call although FakePlatform::PowerManager gives no object when
// it is null, because a test can clear it while still holding this object.
class FakePower : public IPowerManager {
 public:
  explicit FakePower(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}
  LONG BatteryCount() override {
    m_state->Enter("BatteryCount");
    return m_state->power ? static_cast<LONG>(m_state->power->capacities.size()) : 0;
  }
  LONG BatteryCapacity(LONG index) override {
    m_state->Enter("BatteryCapacity");
    // BatteryCount() is a recorded member too: with power present and an index of at least 1, one
    // call here adds both "BatteryCapacity" and "BatteryCount" to the record, and a failure
    // planned for "BatteryCount" surfaces here as well.
    if (!m_state->power || index < 1 || index > BatteryCount())
      RaiseError(DISP_E_BADINDEX, u"Invalid index.");
    return m_state->power->capacities[index - 1];
  }
  std::vector<BatteryDetails> Batteries() override {
    m_state->Enter("Batteries");
    if (m_state->power && !m_state->power->batteries.empty()) return m_state->power->batteries;
    return IPowerManager::Batteries();
  }
  bool ACLineIn() override {
    m_state->Enter("ACLineIn");
    return m_state->power && m_state->power->acLineIn;
  }
  LONG Temperature() override {
    m_state->Enter("Temperature");
    return m_state->power ? m_state->power->temperature : 0;
  }

 private:
  std::shared_ptr<FakeState> m_state;
};

class FakePlatform : public IPlatform {
 public:
  explicit FakePlatform(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}
  void SetCommandLine(const std::u16string& commandLine) override {
    m_state->Enter("SetCommandLine");
    m_state->commandLine = commandLine;
  }
  std::shared_ptr<IUnits> Units() override {
    m_state->Enter("Units");
    return std::make_shared<FakeUnits>(m_state);
  }
  std::shared_ptr<IPowerManager> PowerManager() override {
    m_state->Enter("PowerManager");
    if (!m_state->power) return nullptr;
    return std::make_shared<FakePower>(m_state);
  }
  void StartInstrumentControl() override { m_state->Enter("StartInstrumentControl"); }
  void PrepareForShutdown() override { m_state->Enter("PrepareForShutdown"); }
  void ReleaseHardware() override { m_state->Enter("ReleaseHardware"); }

  std::shared_ptr<IDisplay> Display() override;
  std::shared_ptr<IMonitor> Monitor() override;
  // This and the next three members do not call Enter themselves: they go through the
  // configuration, whose ReadSetting and WriteSetting do the recording.
  LONG FrontButtonsEnabled() override { return Config().ReadNumber(u"FrontButtonsEnabled"); }
  void put_FrontButtonsEnabled(LONG v) override { Config().WriteNumber(u"FrontButtonsEnabled", v); }
  LONG LedsEnabled() override { return Config().ReadNumber(u"LedsEnabled"); }
  void put_LedsEnabled(LONG v) override { Config().WriteNumber(u"LedsEnabled", v); }
  std::shared_ptr<IModuleCollection> AllModules() override {
    m_state->Enter("AllModules");
    // Every plugged module, unit after unit.
    std::vector<std::shared_ptr<IModule>> all;
    // Follows the order of the units in the state, not their numbers. The shared pointers are
    // copied, not the modules, so these are the same objects that the units' Modules hands out.
    for (const FakeUnitSpec& unit : m_state->units) all.insert(all.end(), unit.modules.begin(), unit.modules.end());
    return ModuleCollectionOf(std::move(all));
  }
  std::shared_ptr<IOfflineAppFamilyCollection> OfflineAppFamilies() override {
    m_state->Enter("OfflineAppFamilies");
    return FamilyCollectionOf(m_state->catalogue);
  }
  std::shared_ptr<IIntegratedAppCollection> IntegratedApps() override {
    m_state->Enter("IntegratedApps");
    // The second argument points into the catalogue passed as the first, so both must come from
    // the same one. The state's catalogue pointer must not be null, since it is dereferenced here.
    return AppCollectionOf(m_state->catalogue, &m_state->catalogue->integrated);
  }
  std::shared_ptr<IApplicationCollection> UtilityApps() override {
    m_state->Enter("UtilityApps");
    return AppCollectionOf(m_state->catalogue, &m_state->catalogue->utility);
  }

 private:
  // Creates the configuration on first use and keeps it for the life of this platform object.
  FakeConfig& Config() {
    if (!m_config) m_config = std::make_shared<FakeConfig>(m_state);
    return *m_config;
  }
  std::shared_ptr<FakeState> m_state;
  std::shared_ptr<FakeConfig> m_config;
};

// Serves both interfaces from the same display values in the state, so brightness set through an
// object from Display is seen by one from Monitor. Values are stored as given, with no range
// check.
class FakeDisplay : public IDisplay, public IMonitor {
 public:
  explicit FakeDisplay(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}
  LONG Brightness() override {
    m_state->Enter("Brightness");
    return m_state->display.brightness;
  }
  void put_Brightness(SHORT v) override {
    m_state->Enter("put_Brightness");
    m_state->display.brightness = v;
  }
  LONG Contrast() override {
    m_state->Enter("Contrast");
    return m_state->display.contrast;
  }
  void put_Contrast(SHORT v) override {
    m_state->Enter("put_Contrast");
    m_state->display.contrast = v;
  }
  bool Adjustable() override {
    m_state->Enter("Adjustable");
    return m_state->display.adjustable;
  }
  LONG AdjustableControls() override {
    m_state->Enter("AdjustableControls");
    return m_state->display.adjustableControls;
  }

 private:
  std::shared_ptr<FakeState> m_state;
};

// Defined outside the class because make_shared needs the complete FakeDisplay, which is declared
// after FakePlatform.
std::shared_ptr<IDisplay> FakePlatform::Display() {
  m_state->Enter("Display");
  return std::make_shared<FakeDisplay>(m_state);
}

std::shared_ptr<IMonitor> FakePlatform::Monitor() {
  m_state->Enter("Monitor");
  return std::make_shared<FakeDisplay>(m_state);
}

class FakeAudio : public IAudioVolume {
 public:
  explicit FakeAudio(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}
  bool IsAvailable() override {
    m_state->Enter("IsAvailable");
    return m_state->audioAvailable;
  }
  LONG Volume() override {
    m_state->Enter("Volume");
    return m_state->volume;
  }
  // The second argument is ignored. A planned failure throws before the volume or the list of sets
  // changes, so volumeSets holds only the calls that got through.
  void SetVolume(LONG volume, LONG) override {
    m_state->Enter("SetVolume");
    m_state->volume = volume;
    m_state->volumeSets.push_back(volume);
  }

 private:
  std::shared_ptr<FakeState> m_state;
};

class FakeKeyboard : public IOnScreenKeyboard {
 public:
  explicit FakeKeyboard(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}
  std::vector<std::u16string> KeyboardLayouts() override {
    m_state->Enter("KeyboardLayouts");
    return m_state->keyboardLayouts;
  }

 private:
  std::shared_ptr<FakeState> m_state;
};

// The time stands still: Now returns the stored value until SetLocalTime or a test changes it.
class FakeClock : public IUnitClock {
 public:
  explicit FakeClock(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}
  LocalTime Now() override {
    m_state->Enter("Clock.Now");
    return m_state->clock;
  }
  void SetLocalTime(const LocalTime& time) override {
    m_state->Enter("SetLocalTime");
    // Runs before anything is stored, so a time it rejects by throwing changes neither the clock
    // nor clockSets, though the call itself is already recorded.
    CheckLocalTime(time);
    m_state->clock = time;
    m_state->clockSets.push_back(time);
  }

 private:
  std::shared_ptr<FakeState> m_state;
};

class FakeClasses : public IPlatformClasses {
 public:
  explicit FakeClasses(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}
  std::shared_ptr<IAudioVolume> NewAudioVolume() override {
    m_state->Enter("NewAudioVolume");
    return std::make_shared<FakeAudio>(m_state);
  }
  std::shared_ptr<IModuleRef> NewModuleRef() override {
    m_state->Enter("NewModuleRef");
    return std::make_shared<CModuleRef>();
  }
  std::shared_ptr<IOnScreenKeyboard> NewOnScreenKeyboard() override {
    m_state->Enter("NewOnScreenKeyboard");
    return std::make_shared<FakeKeyboard>(m_state);
  }
  // Fetching the clock is not recorded; the calls made on it are.
  std::shared_ptr<IUnitClock> Clock() override { return std::make_shared<FakeClock>(m_state); }

 private:
  std::shared_ptr<FakeState> m_state;
};

}  // namespace

void FakeState::Enter(const std::string& member) {
  // Recorded before the failure is looked up, so a failed call appears in the record too. With
  // failures["Login"] = E_FAIL, a login adds "Login" to calls and then throws E_FAIL with "Login
  // failed". The entry is not removed, so the next call fails as well.
  calls.push_back(member);
  auto it = failures.find(member);
  if (it != failures.end()) RaiseError(it->second, norrik::Utf8ToUtf16(member + " failed"));
}

// Finds the unit by its effective number, which is its own or, when that is 0, its position from
// 1. With units numbered 0 and 5, unit 1 is the first and unit 5 the second, while unit 2 matches
// neither and is added at the end. Adding a unit can move the others in memory, so references to a
// FakeUnitSpec must not be kept across this call.
FakeModuleObject& FakeState::Plug(const CatalogueModule& known) {
  FakeUnitSpec* unit = nullptr;
  for (std::size_t i = 0; i < units.size() && !unit; ++i)
    if ((units[i].number != 0 ? units[i].number : static_cast<LONG>(i + 1)) == known.unit) unit = &units[i];
  if (!unit) unit = &units.emplace_back(FakeUnitSpec{0, 8, u"Unit", known.unit, {}});
  // Finds the first module in a higher slot and inserts before it, which keeps slot order. With
  // slots 1, 3 and 5, a second module for slot 3 goes between 3 and 5.
  auto at = std::find_if(unit->modules.begin(), unit->modules.end(),
                         [&](const auto& m) { return m->slot > known.slot; });
  return **unit->modules.insert(at, std::make_shared<FakeModuleObject>(known));
}

// Finds the module by address, not by slot or identifier. The unit's pointer to the old object is
// dropped, so unless someone else holds it, `module` is destroyed and the caller must go on with
// the returned reference.
FakeModuleObject& FakeState::Replug(const FakeModuleObject& module) {
  for (FakeUnitSpec& unit : units)
    for (auto& m : unit.modules)
      if (m.get() == &module) {
        m = module.PluggedAgain();
        return *m;
      }
  throw std::out_of_range("the module is not plugged");
}

FakeModel::FakeModel() : m_state(std::make_shared<FakeState>()) { ++g_liveFakeModels; }
FakeModel::~FakeModel() { --g_liveFakeModels; }
int FakeModel::LiveCount() { return g_liveFakeModels; }

std::shared_ptr<IShellConfig> FakeModel::Config() {
  m_state->Enter("Config");
  return std::make_shared<FakeConfig>(m_state);
}

std::shared_ptr<IPlatform> FakeModel::Platform() {
  m_state->Enter("Platform");
  return std::make_shared<FakePlatform>(m_state);
}

// Checks the password against the stored settings, so the setting reads behind it can be recorded
// or made to fail too. A wrong password returns false and leaves the user level as it was.
bool FakeModel::Login(const std::u16string& password) {
  m_state->Enter("Login");
  FakeConfig config(m_state);
  std::optional<LONG> level = config.CheckPassword(password);
  if (!level) return false;
  m_state->userLevel = *level;
  return true;
}

std::shared_ptr<IModuleSelectionStore> FakeModel::ModuleSelections() {
  m_state->Enter("ModuleSelections");
  // Loaded from the settings once and then kept in the state: later changes to those settings are
  // not seen unless a test resets the pointer to null.
  if (!m_state->moduleSelections) {
    FakeConfig config(m_state);
    m_state->moduleSelections = LoadModuleSelections(config);
  }
  return m_state->moduleSelections;
}

void FakeModel::SaveModuleSelections() {
  m_state->Enter("SaveModuleSelections");
  FakeConfig config(m_state);
  // Selections that were never loaded have nothing to write back, yet the save is still counted. A
  // write that throws leaves the count unchanged.
  if (m_state->moduleSelections) Hullplan::SaveModuleSelections(config, *m_state->moduleSelections);
  ++m_state->moduleSelectionSaves;
}

bool FakeModel::CanExit() {
  m_state->Enter("CanExit");
  return m_state->canExit;
}

std::shared_ptr<IStartupOnlineAppList> FakeModel::StartupOnlineApps() {
  m_state->Enter("StartupOnlineApps");
  return Lists().Online();
}

std::shared_ptr<IStartupOfflineAppList> FakeModel::StartupOfflineApps() {
  m_state->Enter("StartupOfflineApps");
  return Lists().Offline();
}

std::shared_ptr<IStartupIntegratedAppList> FakeModel::StartupIntegratedApps() {
  m_state->Enter("StartupIntegratedApps");
  return Lists().Integrated();
}

void FakeModel::SaveStartupIntegratedApps() {
  m_state->Enter("SaveStartupIntegratedApps");
  // Copies only this list into `saved`; the other two keep what their own saves stored, so a test
  // can tell live changes from saved ones.
  m_state->saved.integrated = m_state->lists->integrated;
}

void FakeModel::SaveStartupOfflineApps() {
  m_state->Enter("SaveStartupOfflineApps");
  m_state->saved.offline = m_state->lists->offline;
}

void FakeModel::SaveStartupOnlineApps() {
  m_state->Enter("SaveStartupOnlineApps");
  m_state->saved.online = m_state->lists->online;
}

void FakeModel::RestoreToFactorySettings() {
  m_state->Enter("RestoreToFactorySettings");
  // Runs first, so if it throws, the lists stay as they were. The live lists are then overwritten
  // in place rather than replaced by a new object, because the pointer to them is shared with the
  // StartupLists made in Lists.
  FakeConfig(m_state).RestoreUserSettings();
  *m_state->lists = StartupListsData{};
  m_state->saved = StartupListsData{};
}

StartupLists FakeModel::Lists() {
  // The callback holds the state weakly, so a list object does not keep it alive. Once the state
  // is gone, calls on the list are no longer recorded or made to fail.
  std::weak_ptr<FakeState> state = m_state;
  return StartupLists(m_state->lists, [state](const std::string& member) {
    if (auto s = state.lock()) s->Enter(member);
  });
}

std::shared_ptr<IPlatformClasses> FakeModel::Classes() { return std::make_shared<FakeClasses>(m_state); }

void FakeModel::TurnOffUnit() { m_state->Enter("TurnOffUnit"); }
void FakeModel::NotifyShellExit() { m_state->Enter("NotifyShellExit"); }

// Connecting the same sink twice has no further effect, so it gets each event once. The pointer is
// not owned: it must be non-null, and the sink must disconnect before it is destroyed.
void FakeModel::Advise(IModelEvents* sink) {
  if (std::find(m_sinks.begin(), m_sinks.end(), sink) == m_sinks.end()) m_sinks.push_back(sink);
}

void FakeModel::Unadvise(IModelEvents* sink) { std::erase(m_sinks, sink); }

// Walks a copy of the sink list, because a handler may change the original, and checks before each
// call that the sink is still connected. With A, B and C connected, if A's handler removes B and
// adds D, C is still called but B and D are not. The model must be owned by a shared_ptr, or
// shared_from_this throws.
template <class F>
void FakeModel::Raise(F&& f) {
  // A handler may drop the last holder of this model: keep it alive until the round ends.
  std::shared_ptr<FakeModel> self = shared_from_this();
  const std::vector<IModelEvents*> sinks = m_sinks;
  for (IModelEvents* sink : sinks)
    if (std::find(m_sinks.begin(), m_sinks.end(), sink) != m_sinks.end()) f(*sink);
}

void FakeModel::RaiseBeforeSleep() { Raise([this](IModelEvents& s) { s.OnBeforeSleep(*this); }); }
void FakeModel::RaiseSleep() { Raise([this](IModelEvents& s) { s.OnSleep(*this); }); }
void FakeModel::RaiseWakeUp() { Raise([this](IModelEvents& s) { s.OnWakeUp(*this); }); }
void FakeModel::RaiseWaitForCloseProcess(LONG lPercent) {
  Raise([this, lPercent](IModelEvents& s) { s.OnWaitForCloseProcess(*this, lPercent); });
}

}  // namespace Hullplan
