// The main window's launch pads (integrated, offline, utilities) and the online-application list:
// what each lists and what a touch starts.
//
// Buttons keep the identity of what they stand for (its position in the model's full
// collection and its name), so an unavailable application that is left off a pad never shifts
// what the others launch. Command lines run through Hullplan's launching rules: an argument
// vector, never a shell.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/bitmap.h"
#include "platform/hullplan/launcher.h"

// An application as a pad lists it.
struct PadApp {
  std::u16string name;
  bool available = true;
  norrik::forms::Bitmap picture{};  // the application's icon; empty: none
};

// One button of a pad or of the online list.
struct PadButton {
  std::u16string caption;
  std::u16string appName;
  std::u16string key;
  LONG icon = 0;           // icon resource of a fixed utility; 0: the application's own icon
  LONG helpContextId = 0;  // 0: none
  LONG position = 0;       // the application's position in its full collection, from 1
  norrik::forms::Bitmap picture;  // the application's icon; empty: the view draws its own
};

// A pad's tab.
struct PadTab {
  std::u16string caption;
  std::u16string key;
  std::vector<PadButton> buttons;
};

// What the pads read of the shell model. Every member may throw the model's error.
class ILaunchModel {
 public:
  virtual ~ILaunchModel() = default;
  virtual std::vector<LONG> VisibleUtilities() = 0;
  virtual LONG ConfigurationAccess() = 0;
  virtual LONG UserLevel() = 0;
  virtual bool StandardMayRunSetup() = 0;
  virtual bool InstrumentMode() = 0;
  virtual std::u16string GetUtilityCommand(LONG id) = 0;
  virtual void OpenFileExplorer() = 0;
  virtual std::shared_ptr<Hullplan::ILauncher> CreateLauncher(const std::u16string& name,
                                                              const std::u16string& path) = 0;
  virtual std::vector<PadApp> UtilityApps() = 0;
  virtual void LaunchUtilityApp(LONG position) = 0;
  virtual std::vector<PadApp> IntegratedApps() = 0;
  // How many module requirements the integrated application at `position` has.
  virtual LONG ModuleSpecCount(LONG position) = 0;
  virtual void LaunchIntegratedApp(LONG position) = 0;
  struct Family {
    std::u16string name;
    std::vector<PadApp> apps;
  };
  virtual std::vector<Family> OfflineFamilies() = 0;
  virtual void LaunchOfflineApp(LONG family, LONG position) = 0;
};

// What the pads ask of the window and the platform.
class ILaunchHost {
 public:
  virtual ~ILaunchHost() = default;
  virtual void SetStatus(const std::u16string& text) = 0;  // empty: "Ready"
  virtual void SetBusy(bool busy) = 0;                     // the hourglass
  virtual void ShowWarning(const std::u16string& text) = 0;
  // The settings dialog (frmSettings on the instrument, else frmPCSettings), modal.
  virtual void ShowSettings(bool instrument) = 0;
  virtual void ShowPasswords() = 0;
  // The module-selection dialog for the integrated application at `position`, modal; false when
  // it was left with Cancel or its close box.
  virtual bool SelectModules(LONG position) = 0;
  // Whether a program serves the endpoint of a window titled `title`; bringing it forward is a
  // bounded message to it, false when it did not answer.
  virtual bool WindowExists(const std::u16string& title) = 0;
  virtual bool BringWindowForward(const std::u16string& title) = 0;
  virtual Hullplan::IProgramStarter& Starter() = 0;
};

// One row of the fixed-utility table.
struct FixedUtility {
  LONG id;
  LONG stringId;
  const char16_t* text;
  const char16_t* key;
  LONG helpContextId;
};
const std::vector<FixedUtility>& FixedUtilities();

// The title of the windows looked for before a second start.
inline constexpr char16_t kIcConfigurationTitle[] = u"Instrument Control Configuration Utility";
inline constexpr char16_t kIcMonitoringTitle[] = u"IC SCPI Monitoring";

// A failing call's number as logged: the error number less the base of object-defined errors
// (-2147221504), worked out in 64 bits and logged as its 32-bit wrap.
LONG ObjectErrorNumber(HRESULT hr);

class CLaunchPads {
 public:
  CLaunchPads(ILaunchModel& model, ILaunchHost& host, std::function<std::u16string(const std::u16string&)> translate);

  // ---- the pads as the view draws them ----
  std::vector<PadTab> utilities;   // tab 1 "System", then "Tools" (key "UTILAPPS")
  std::vector<PadTab> offline;     // a tab per family
  std::vector<PadTab> integrated;  // one tab
  bool integratedAvailable = true;  // false: lblNoIntegApp instead of the pad
  // lblNoIntegApp's caption, translated when shown.
  static constexpr const char16_t* kNoIntegAppText =
      u"Integrated applications unavailable for your current system configuration.";
  bool integratedStripHidden = true;  // a one-tab pad shows no tab strip

  // The builders; `integratedCaption` is the side tab's translated caption.
  void BuildUtilitiesList();
  void BuildOfflineAppsList();
  void BuildIntegratedAppsList(const std::u16string& integratedCaption);

  // The pads' clicks: `tab` and `index` from 1 as the pad counts its buttons. A click that
  // arrives while a launch runs is ignored.
  void LaunchIntegratedApp(int index);
  void LaunchOfflineApp(int tab, int index);
  void LaunchUtilityApp(int tab, int index);

  bool Launching() const { return m_launching; }

 private:
  const PadButton* Button(const std::vector<PadTab>& pad, int tab, int index) const;
  void RunFixedUtility(const PadButton& button);
  void LogFailure(const std::u16string& where);

  ILaunchModel& m_model;
  ILaunchHost& m_host;
  std::function<std::u16string(const std::u16string&)> m_translate;
  bool m_launching = false;
};

// The module's online-application list (ButtonList1) and its launches.
class IOnlineLauncher {
 public:
  virtual ~IOnlineLauncher() = default;
  // Starts application `app` of module `module` of unit `unit` (each from 1) on that module.
  virtual void Launch(LONG unit, LONG module, LONG app) = 0;
};

class COnlineList {
 public:
  COnlineList(IOnlineLauncher& launcher, ILaunchHost& host,
              std::function<std::u16string(const std::u16string&)> translate);

  std::vector<PadButton> buttons;  // key "B<i>"; position i; the tag's unit and module below
  LONG unit = 0;
  LONG module = 0;
  bool enabled = false;
  bool moreInfoEnabled = false;

  // Fills the list for module `module` of unit `unit` from its applications, every one listed,
  // and leaves it disabled.
  void Build(LONG unitPosition, LONG modulePosition, const std::vector<PadApp>& apps);
  // Enables the list and "Module Information" by the module's state.
  void SetButtonListState(LONG state);
  // ButtonList1's click (`index` from 0). One failure ends the launch: one log entry, the status
  // text and one box; the list's enabled state comes back and the running mark is cleared.
  void ButtonClick(int index);
  bool Running() const { return m_running; }

 private:
  IOnlineLauncher& m_launcher;
  ILaunchHost& m_host;
  std::function<std::u16string(const std::u16string&)> m_translate;
  bool m_running = false;
};
