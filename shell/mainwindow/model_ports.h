// The main window's presenters over the shell model: the launch pads' and the online list's
// model, the battery dialog's power manager, the kits of the version display.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/hullplan/hullplan.h"
#include "platform/hullplan/shell_utilities.h"
#include "shell/mainwindow/frm_battery.h"
#include "shell/mainwindow/launch_pads.h"
#include "shell/mainwindow/reports.h"
#include "shell/mainwindow/system_info.h"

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
  // The catalogue's utility applications: the "Tools" tab.
  std::vector<PadApp> UtilityApps() override;
  void LaunchUtilityApp(LONG position) override;
  std::vector<PadApp> IntegratedApps() override;
  LONG ModuleSpecCount(LONG position) override;
  // Starts the application with "/Module=" and each chosen module's location after its
  // parameters, when modules were chosen for it (ChooseModules) since its last launch.
  void LaunchIntegratedApp(LONG position) override;
  // The modules the selection dialog chose for the integrated application at `position`.
  void ChooseModules(LONG position, std::vector<std::u16string> locations) {
    m_chosenFor = position;
    m_chosen = std::move(locations);
  }
  std::vector<Family> OfflineFamilies() override;
  void LaunchOfflineApp(LONG family, LONG position) override;

 private:
  std::shared_ptr<Hullplan::IModel> m_model;
  std::shared_ptr<Hullplan::IShellUtilities> m_utilities;
  Hullplan::IProgramStarter& m_starter;
  LONG m_chosenFor = 0;
  std::vector<std::u16string> m_chosen;
};

// The applications of a collection as the pads list them.
std::vector<PadApp> PadApps(Hullplan::IApplicationCollection& apps);

// The catalogue's module plugged where module `module` of unit `unit` is (positions in the
// platform's units and in the unit's modules); null when the catalogue has none there. Throws
// the model's error for a position that names nothing.
std::shared_ptr<Hullplan::IModule> CatalogueModuleAt(Hullplan::IPlatform& platform, LONG unit, LONG module);

// The integrated application at `position` as the module-selection dialog reads it: each module
// requirement with the plugged modules that meet it (the catalogue's module there has every
// component the requirement names, case ignored), unit by unit in slot order.
std::shared_ptr<Hullplan::IIntegratedAppEx> IntegratedAppForSelection(Hullplan::IPlatform& platform, LONG position);

// IOnlineLauncher over the model's plugged modules: module `module` of unit `unit` (positions in
// the platform's units and in the unit's modules), found in the catalogue by its unit number and
// slot; its online application `app` started with "/Module=" and the module's location after its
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

// IBatterySource over the model's power manager: its batteries as it describes them.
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

// ---- the platform's side of the pages ----

// The program that opens links and documents on the desktop, by its absolute path.
inline constexpr char kDesktopOpener[] = "/usr/bin/xdg-open";
// The message a window found by title gets to come forward, and how long the shell waits for
// its answer.
inline constexpr DWORD kBringForwardCode = 0x0005;  // SW_SHOW
inline constexpr DWORD kBringForwardTimeoutMs = 1000;

// Whether a program serves the endpoint named `title`: the window of that title is open.
bool TitleWindowExists(const std::u16string& title);
// Asks the program serving `title` to come forward: one message, answered within the bound;
// false when nobody serves it or it did not answer.
bool BringTitleWindowForward(const std::u16string& title);
// Opens a "mailto:", "http:" or "https:" address with kDesktopOpener, the address its one
// argument (never a shell); false for any other address or when the opener does not start.
bool OpenWithDesktop(Hullplan::IProgramStarter& starter, const std::u16string& address);

class IShellHost;

// What the launch pads and the System Information page ask of the window around them, on the
// platform: the shell host's pointer, pump, boxes and help viewer, the endpoints of windows
// found by title, the desktop's opener and `starter` for programs. What only the main window
// can do (its status text, the settings, password and module-selection dialogs) it hands to the
// functions the window sets; one left unset does nothing (SelectModules: Cancel).
class CMainPagesHost : public ILaunchHost, public ISystemInfoHost {
 public:
  CMainPagesHost(IShellHost& host, Hullplan::IProgramStarter& starter) : m_host(host), m_starter(starter) {}

  std::function<void(const std::u16string&)> status;
  std::function<void(bool instrument)> settings;
  std::function<void()> passwords;
  std::function<bool(LONG position)> selectModules;

  // ---- both ----
  void SetStatus(const std::u16string& text) override {
    if (status) status(text);
  }
  void SetBusy(bool busy) override;
  // ---- ILaunchHost ----
  void ShowWarning(const std::u16string& text) override;
  void ShowSettings(bool instrument) override {
    if (settings) settings(instrument);
  }
  void ShowPasswords() override {
    if (passwords) passwords();
  }
  bool SelectModules(LONG position) override { return selectModules && selectModules(position); }
  bool WindowExists(const std::u16string& title) override { return TitleWindowExists(title); }
  bool BringWindowForward(const std::u16string& title) override { return BringTitleWindowForward(title); }
  Hullplan::IProgramStarter& Starter() override { return m_starter; }
  // ---- ISystemInfoHost ----
  void ShowInformation(const std::u16string& text) override;
  void DoEvents() override;
  bool OpenLink(const std::u16string& address) override { return OpenWithDesktop(m_starter, address); }
  void ShowHelpPage(const std::u16string& page) override;
  void ShowHelpMissing() override;

 private:
  IShellHost& m_host;
  Hullplan::IProgramStarter& m_starter;
};
