#include "shell/mainwindow/model_ports.h"

#include "platform/hullplan/settings_objects.h"
#include "platform/win32/endpoint.h"
#include "platform/win32/text.h"
#include "shell/startup/shell_host.h"
#include "shell/startup/window_procedures.h"

std::vector<PadApp> PadApps(Hullplan::IApplicationCollection& apps) {
  std::vector<PadApp> out;
  for (LONG i = 1; i <= apps.Count(); ++i) {
    auto app = apps.Item(i);
    out.push_back({app->Name(), app->IsAvailable()});
  }
  return out;
}

CModelLaunchModel::CModelLaunchModel(std::shared_ptr<Hullplan::IModel> model,
                                     std::shared_ptr<Hullplan::IShellUtilities> utilities,
                                     Hullplan::IProgramStarter& starter)
    : m_model(std::move(model)), m_utilities(std::move(utilities)), m_starter(starter) {}

std::vector<PadApp> CModelLaunchModel::UtilityApps() { return PadApps(*m_model->Platform()->UtilityApps()); }

void CModelLaunchModel::LaunchUtilityApp(LONG position) {
  Hullplan::LaunchApplication(*m_model->Platform()->UtilityApps()->Item(position), m_starter);
}

std::vector<PadApp> CModelLaunchModel::IntegratedApps() { return PadApps(*m_model->Platform()->IntegratedApps()); }

LONG CModelLaunchModel::ModuleSpecCount(LONG position) {
  return static_cast<LONG>(m_model->Platform()->IntegratedApps()->Item(position)->ModuleSpecs().size());
}

void CModelLaunchModel::LaunchIntegratedApp(LONG position) {
  Hullplan::LaunchApplication(*m_model->Platform()->IntegratedApps()->Item(position), m_starter);
}

std::vector<ILaunchModel::Family> CModelLaunchModel::OfflineFamilies() {
  std::vector<Family> out;
  auto families = m_model->Platform()->OfflineAppFamilies();
  for (LONG d = 1; d <= families->Count(); ++d) {
    auto family = families->Item(d);
    out.push_back({family->Name(), PadApps(*family->Apps())});
  }
  return out;
}

void CModelLaunchModel::LaunchOfflineApp(LONG family, LONG position) {
  Hullplan::LaunchApplication(*m_model->Platform()->OfflineAppFamilies()->Item(family)->Apps()->Item(position),
                              m_starter);
}

std::shared_ptr<Hullplan::IModule> CatalogueModuleAt(Hullplan::IPlatform& platform, LONG unit, LONG module) {
  auto plugged = platform.Units()->Item(unit);
  const LONG unitNumber = plugged->UnitNumber();
  const LONG slot = plugged->Modules()->Item(module)->Position()->SlotIndex();
  // The catalogue knows the module by where it is plugged, in whichever unit that is.
  auto all = platform.AllModules();
  for (LONG i = 1; i <= all->Count(); ++i) {
    auto found = all->Item(i);
    if (found->UnitNumber() == unitNumber && found->SlotNumber() == slot) return found;
  }
  return nullptr;
}

void CModelOnlineLauncher::Launch(LONG unit, LONG module, LONG app) {
  auto found = CatalogueModuleAt(*m_model->Platform(), unit, module);
  if (!found) Hullplan::RaiseError(DISP_E_BADINDEX, u"The catalogue has no module in that slot.");
  Hullplan::LaunchApplication(*found->OnlineApps()->Item(app), m_starter, {u"/Module=" + found->Location()});
}

std::vector<BatteryInfo> CPowerBatterySource::Batteries() {
  std::vector<BatteryInfo> out;
  for (const Hullplan::BatteryDetails& b : m_power->Batteries())
    out.push_back({b.index, b.present, b.capacity, b.manufacturer, b.model, b.type, b.status});
  return out;
}

std::vector<KitInfo> InstalledKits(Hullplan::IShellUtilities& utilities) {
  std::vector<KitInfo> out;
  for (const Hullplan::KitRecord& kit : utilities.InstalledKits()) out.push_back({kit.name, kit.version, kit.servicePack});
  return out;
}

bool TitleWindowExists(const std::u16string& title) { return norrik::EndpointExists(title); }

bool BringTitleWindowForward(const std::u16string& title) {
  LONG answer = 0;
  return norrik::SendToEndpoint(title, kBringForwardCode, nullptr, 0, kBringForwardTimeoutMs, &answer) ==
         ERROR_SUCCESS;
}

bool OpenWithDesktop(Hullplan::IProgramStarter& starter, const std::u16string& address) {
  const bool known = address.starts_with(u"mailto:") || address.starts_with(u"http://") ||
                     address.starts_with(u"https://");
  if (!known) return false;
  std::u16string why;
  return starter.Start({kDesktopOpener, {norrik::Utf16ToUtf8(address)}}, &why);
}

void CMainPagesHost::SetBusy(bool busy) { m_host.SetScreenBusy(busy); }
void CMainPagesHost::ShowWarning(const std::u16string& text) { m_host.ShowExclamation(text); }
void CMainPagesHost::ShowInformation(const std::u16string& text) { m_host.ShowExclamation(text); }
void CMainPagesHost::DoEvents() { m_host.DoEvents(); }

void CMainPagesHost::ShowHtmlHelp(const std::u16string& file, LONG context) {
  ::ShowHtmlHelp(m_host, file, context, HH_HELP_CONTEXT);
}
