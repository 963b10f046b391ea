// The main window's presenters over the shell model: the launch pads' and the online list's
// model, the battery dialog's power manager, the kits of the version display.
#pragma once

#include <memory>

#include "platform/hullplan/hullplan.h"
#include "platform/hullplan/shell_utilities.h"
#include "shell/mainwindow/frm_battery.h"
#include "shell/mainwindow/launch_pads.h"
#include "shell/mainwindow/reports.h"

// ILaunchModel over the model's settings and catalogue and its utilities; applications start
// through `starter`, which must outlive it.
class CModelLaunchModel : public ILaunchModel {
 public:
  CModelLaunchModel(std::shared_ptr<Hullplan::IModel> model, std::shared_ptr<Hullplan::IShellUtilities> utilities,
                    Hullplan::IProgramStarter& starter);
  std::vector<LONG> VisibleUtilities() override { return m_utilities->VisibleUtilities(); }
  LONG ConfigurationAccess() override { return m_utilities->ConfigurationAccess(); }
  LONG UserLevel() override { return m_model->Config()->UserLevel(); }
  bool StandardMayRunSetup() override { return m_model->Config()->StandardMayRunSetup(); }
  bool InstrumentMode() override { return m_model->Config()->InstrumentMode(); }
  std::u16string GetUtilityCommand(LONG id) override { return m_utilities->GetUtilityCommand(id); }
  void OpenFileExplorer() override { m_utilities->OpenFileExplorer(); }
  std::shared_ptr<Hullplan::ILauncher> CreateLauncher(const std::u16string& name, const std::u16string& path) override {
    return m_utilities->CreateLauncher(name, path);
  }
  // The catalogue serves no utility applications yet: no "Tools" tab.
  std::vector<PadApp> UtilityApps() override { return {}; }
  void LaunchUtilityApp(LONG position) override;
  std::vector<PadApp> IntegratedApps() override;
  LONG ModuleSpecCount(LONG position) override;
  void LaunchIntegratedApp(LONG position) override;
  std::vector<Family> OfflineFamilies() override;
  void LaunchOfflineApp(LONG family, LONG position) override;

 private:
  std::shared_ptr<Hullplan::IModel> m_model;
  std::shared_ptr<Hullplan::IShellUtilities> m_utilities;
  Hullplan::IProgramStarter& m_starter;
};

// IOnlineLauncher over the model's plugged modules: module `module` of the catalogue's modules,
// its online application `app`, started with "/Module=" and the module's location after its
// parameters.
class CModelOnlineLauncher : public IOnlineLauncher {
 public:
  CModelOnlineLauncher(std::shared_ptr<Hullplan::IModel> model, Hullplan::IProgramStarter& starter)
      : m_model(std::move(model)), m_starter(starter) {}
  void Launch(LONG unit, LONG module, LONG app) override;

 private:
  std::shared_ptr<Hullplan::IModel> m_model;
  Hullplan::IProgramStarter& m_starter;
};

// IBatterySource over the model's power manager: battery i (from 1) is row i - 1, present, with
// its capacity; its status is "AC Line" on the AC line, else "Discharging". The power manager
// keeps no maker, model or type: those cells stay empty.
class CPowerBatterySource : public IBatterySource {
 public:
  explicit CPowerBatterySource(std::shared_ptr<Hullplan::IPowerManager> power) : m_power(std::move(power)) {}
  bool ACLineIn() override { return m_power->ACLineIn(); }
  std::vector<BatteryInfo> Batteries() override;

 private:
  std::shared_ptr<Hullplan::IPowerManager> m_power;
};

// The kits as the version display takes them.
std::vector<KitInfo> InstalledKits(Hullplan::IShellUtilities& utilities);
