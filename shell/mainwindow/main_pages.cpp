/*
 * Wires the pads, online list and information page to the shell model, and fills them on request.
 * Build fills the pads and the version display, BuildOnlineList follows the chosen module, and
 * SaveComponentReport writes the component list to the report folder. Failures in reading kits,
 * modules or the folder are logged here and replaced by an empty result.
 */
#include "shell/mainwindow/main_pages.h"

#include "platform/forms/untrapped_error.h"
#include "shell/startup/component_list.h"
#include "shell/startup/log_message.h"

CMainPages::CMainPages(CShell& shell, std::shared_ptr<Hullplan::IModel> model,
                       std::shared_ptr<Hullplan::IShellUtilities> utilities, Hullplan::IProgramStarter& starter,
                       std::function<std::u16string(const std::u16string&)> translate)
    : host(shell.Host(), starter),
      launchModel(model, utilities, starter),
      onlineLauncher(model, starter),
      pads(launchModel, host, translate),
      online(onlineLauncher, host, translate),
      systemInfo(host, [&shell, model] { return ListAllComponents(shell, *model->Config()); }, translate),
      m_model(std::move(model)),
      m_utilities(std::move(utilities)),
      m_translate(std::move(translate)) {}

void CMainPages::Build(const std::u16string& integratedCaption) {
  pads.BuildUtilitiesList();
  pads.BuildOfflineAppsList();
  // May throw, in which case the version display is not refreshed.
  pads.BuildIntegratedAppsList(integratedCaption);
  RefreshVersionInfo();
}

void CMainPages::RefreshVersionInfo() {
  try {
    systemInfo.ShowVersionInfo(InstalledKits(*m_utilities));
  } catch (...) {
    const auto e = norrik::forms::DescribeCurrentException();
    LogMessage(kLogError, e.hr, e.description + u" in ShowVersionInfo");
    systemInfo.ShowVersionInfo({});
  }
}

void CMainPages::BuildOnlineList(LONG unitPosition, LONG modulePosition) {
  std::vector<PadApp> apps;
  try {
    if (auto module = CatalogueModuleAt(*m_model->Platform(), unitPosition, modulePosition))
      apps = PadApps(*module->OnlineApps());
  } catch (...) {
    const auto e = norrik::forms::DescribeCurrentException();
    LogMessage(kLogError, e.hr, e.description + u" in BuildOnlineAppsList");
    apps.clear();
  }
  // Reached after a failure too, so the previous module's buttons never stay on show.
  online.Build(unitPosition, modulePosition, apps);
}

std::u16string CMainPages::SaveComponentReport() {
  std::u16string folder;
  try {
    folder = m_utilities->ReportFolder();
  } catch (...) {
    const auto e = norrik::forms::DescribeCurrentException();
    LogMessage(kLogError, e.hr, e.description + u" in pbAboutDumpComponents_Click");
    host.SetStatus(m_translate(u"The list could not be saved."));
    return {};
  }
  return systemInfo.pbAboutDumpComponents_Click(folder);
}
