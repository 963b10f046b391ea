// The recording, injectable face of the shell model, for tests: everything in memory, every
// call recorded by member name, any member made to fail, events raised on demand.
//
// A failure planned for a member name ("Login", "StartInstrumentControl", "Units",
// "ApplyPasswordControl" for a setting's read, "put_Keyboard" for its write...) makes every
// later call of that member throw the planned HRESULT with the description "<member> failed"
// and the source "Hullplan", until cleared. One thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/hullplan/catalogue.h"
#include "platform/hullplan/fake_module.h"
#include "platform/hullplan/shell_config.h"
#include "platform/hullplan/startup_lists.h"

namespace Hullplan {

struct FakeUnitSpec {
  LONG typeId = 0;
  LONG nbSlots = 0;
  std::u16string name{};
  LONG number = 0;  // 0: the unit's position
  // The modules plugged in it, in slot order. Each is the one object that both the unit's
  // Modules and the platform's AllModules hand out.
  std::vector<std::shared_ptr<FakeModuleObject>> modules{};
};

struct FakePowerSpec {
  std::vector<LONG> capacities;  // one per battery
  bool acLineIn = true;
  LONG temperature = 25;
  // What Batteries gives when not empty; else the batteries the capacities make.
  std::vector<BatteryDetails> batteries;
};

// What every fake object of one model shares: the plan, the record and the data.
struct FakeState {
  std::map<std::string, HRESULT> failures;
  std::vector<std::string> calls;  // member names in call order (setting reads and writes too)
  std::map<std::u16string, SettingValue, std::less<>> settings;
  bool instrumentMode = true;
  bool isPortableShell = true;
  LONG userLevel = kUserLevelAdministrator;
  bool canExit = true;
  // The stored module selections (as the configuration keeps them) and how often they were saved.
  std::shared_ptr<IModuleSelectionStore> moduleSelections;
  int moduleSelectionSaves = 0;
  std::vector<FakeUnitSpec> units;
  std::unique_ptr<FakePowerSpec> power;  // null: no batteries
  std::u16string commandLine;

  // ---- the settings dialogs' part ----
  struct Display {
    bool adjustable = true;
    LONG adjustableControls = 0;
    LONG brightness = 50;
    LONG contrast = 50;
  } display;
  bool audioAvailable = true;
  LONG volume = 50;
  std::vector<LONG> volumeSets;  // every SetVolume
  std::vector<std::u16string> keyboardLayouts{u"0-English", u"1-French", u"2-German", u""};
  // What OfflineAppFamilies, IntegratedApps and UtilityApps hand out. Its `modules` are not
  // read: AllModules gives the units' modules (Plug), which answer for the catalogue as well.
  std::shared_ptr<Catalogue> catalogue = std::make_shared<Catalogue>();
  // The lists the model's list objects change, and what each Save stored.
  std::shared_ptr<StartupListsData> lists = std::make_shared<StartupListsData>();
  StartupListsData saved;
  LocalTime clock{2026, 12, 17, 12, 34, 56};
  std::vector<LocalTime> clockSets;  // every SetLocalTime that succeeded

  // Records `member` and throws its planned failure, if any.
  void Enter(const std::string& member);

  // Plugs the module `known` describes into the unit numbered `known.unit`, after the modules of
  // lower or equal slots; a unit of 8 slots is added with that number when there is none.
  FakeModuleObject& Plug(const CatalogueModule& known);
  // Pulls `module` out and plugs it again: a new object (PluggedAgain) takes its place in its unit,
  // so in both of the model's collections. Throws std::out_of_range when it is not plugged.
  FakeModuleObject& Replug(const FakeModuleObject& module);
};

class NORRIK_API FakeModel : public _CModel, public std::enable_shared_from_this<FakeModel> {
 public:
  FakeModel();
  ~FakeModel() override;

  // The shared state; tests read and change it at will.
  FakeState& State() { return *m_state; }
  std::shared_ptr<FakeState> SharedState() { return m_state; }
  // Counts the FakeModel objects alive in the process, so tests see when the last holder went.
  static int LiveCount();

  std::shared_ptr<IShellConfig> Config() override;
  std::shared_ptr<IPlatform> Platform() override;
  bool Login(const std::u16string& password) override;
  std::shared_ptr<IModuleSelectionStore> ModuleSelections() override;
  void SaveModuleSelections() override;
  bool CanExit() override;
  void TurnOffUnit() override;
  void NotifyShellExit() override;
  void Advise(IModelEvents* sink) override;
  void Unadvise(IModelEvents* sink) override;
  std::shared_ptr<IStartupOnlineAppList> StartupOnlineApps() override;
  std::shared_ptr<IStartupOfflineAppList> StartupOfflineApps() override;
  std::shared_ptr<IStartupIntegratedAppList> StartupIntegratedApps() override;
  void SaveStartupIntegratedApps() override;
  void SaveStartupOfflineApps() override;
  void SaveStartupOnlineApps() override;
  void RestoreToFactorySettings() override;
  // The platform's classes over the same state ("NewAudioVolume", "SetVolume", "Clock.Now",
  // "SetLocalTime", ... recorded).
  std::shared_ptr<IPlatformClasses> Classes();
  int EventHandle() override { return -1; }
  void DispatchEvents() override {}

  // Raise an event now, to the sinks connected at this moment (a sink may disconnect itself or
  // others meanwhile).
  void RaiseBeforeSleep();
  void RaiseSleep();
  void RaiseWakeUp();
  void RaiseWaitForCloseProcess(LONG lPercent);

 private:
  template <class F>
  void Raise(F&& f);
  StartupLists Lists();

  std::shared_ptr<FakeState> m_state;
  std::vector<IModelEvents*> m_sinks;
};

}  // namespace Hullplan
