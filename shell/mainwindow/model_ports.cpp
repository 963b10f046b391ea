#include "shell/mainwindow/model_ports.h"

#include "platform/hullplan/settings_objects.h"

namespace {

std::vector<PadApp> PadApps(Hullplan::IApplicationCollection& apps) {
  std::vector<PadApp> out;
  for (LONG i = 1; i <= apps.Count(); ++i) {
    auto app = apps.Item(i);
    out.push_back({app->Name(), app->IsAvailable()});
  }
  return out;
}

}  // namespace

CModelLaunchModel::CModelLaunchModel(std::shared_ptr<Hullplan::IModel> model,
                                     std::shared_ptr<Hullplan::IShellUtilities> utilities,
                                     Hullplan::IProgramStarter& starter)
    : m_model(std::move(model)), m_utilities(std::move(utilities)), m_starter(starter) {}

void CModelLaunchModel::LaunchUtilityApp(LONG) {
  Hullplan::RaiseError(DISP_E_BADINDEX, u"Invalid index.");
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

void CModelOnlineLauncher::Launch(LONG, LONG module, LONG app) {
  auto found = m_model->Platform()->AllModules()->Item(module);
  Hullplan::LaunchApplication(*found->OnlineApps()->Item(app), m_starter, {u"/Module=" + found->Location()});
}

std::vector<BatteryInfo> CPowerBatterySource::Batteries() {
  std::vector<BatteryInfo> out;
  const bool acLine = m_power->ACLineIn();
  for (LONG i = 1; i <= m_power->BatteryCount(); ++i)
    out.push_back({i - 1, true, m_power->BatteryCapacity(i), u"", u"", u"", acLine ? 1 : 2});
  return out;
}

std::vector<KitInfo> InstalledKits(Hullplan::IShellUtilities& utilities) {
  std::vector<KitInfo> out;
  for (const Hullplan::KitRecord& kit : utilities.InstalledKits()) out.push_back({kit.name, kit.version, kit.servicePack});
  return out;
}
