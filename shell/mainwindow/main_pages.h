// The main window's launch pads, online list and System Information page with their ports over
// the shell model and the platform, made together once the frame has its model. The frame keeps
// one, builds it in DisplayMainForm and hands it the clicks of its pages; the views in
// shell/app/page_views.h draw its presenters.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/mainwindow/launch_pads.h"
#include "shell/mainwindow/model_ports.h"
#include "shell/mainwindow/system_info.h"
#include "shell/startup/mod_main.h"

class CMainPages {
 public:
  // `starter` and `shell` must outlive the pages; the utilities are the model's (the registry's
  // in the running shell).
  CMainPages(CShell& shell, std::shared_ptr<Hullplan::IModel> model,
             std::shared_ptr<Hullplan::IShellUtilities> utilities, Hullplan::IProgramStarter& starter,
             std::function<std::u16string(const std::u16string&)> translate);
  CMainPages(const CMainPages&) = delete;
  CMainPages& operator=(const CMainPages&) = delete;

  CMainPagesHost host;
  CModelLaunchModel launchModel;
  CModelOnlineLauncher onlineLauncher;
  CLaunchPads pads;
  COnlineList online;
  CSystemInfoPage systemInfo;

  // The three pads and the version display, as the frame prepares its pages. A failing
  // integrated list ends the shell (the frame's fatal guard); the version display keeps its
  // default when the kits cannot be read.
  void Build(const std::u16string& integratedCaption);
  // The version display from the installed kits.
  void RefreshVersionInfo();
  // The online list of module `modulePosition` of unit `unitPosition` (positions in the
  // platform's units and in the unit's modules): the catalogue's applications of the module
  // plugged there, none when the catalogue does not know it.
  void BuildOnlineList(LONG unitPosition, LONG modulePosition);
  // "Save to File" of the Components tab: the report into the model's report folder.
  std::u16string SaveComponentReport();

 private:
  std::shared_ptr<Hullplan::IModel> m_model;
  std::shared_ptr<Hullplan::IShellUtilities> m_utilities;
  std::function<std::u16string(const std::u16string&)> m_translate;
};
