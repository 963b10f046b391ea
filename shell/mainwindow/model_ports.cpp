/*
 * Adapts the shell model's objects to the plain records and yes/no answers that the main window's
 * pads, dialogs and pages work with. Positions count from 1 and are looked up again in the model's
 * collections at each call, so one is good only while its collection keeps its order. Launches go
 * through LaunchApplication with the starter given at construction, and a module's location
 * travels as a "/Module=" argument. CatalogueModuleAt joins the plugged units to the catalogue,
 * for online launches and for the module selection alike.
 */
#include "shell/mainwindow/model_ports.h"

#include "platform/hullplan/settings_objects.h"
#include "platform/win32/endpoint.h"
#include "platform/win32/text.h"
#include "shell/startup/shell_host.h"
#include "shell/startup/window_procedures.h"

std::vector<PadApp> PadApps(Hullplan::IApplicationCollection& apps) {
  std::vector<PadApp> out;
  // No application is skipped, so the entry at index i - 1 belongs to position i. The launch calls
  // rely on this when they take a position back from a pad.
  for (LONG i = 1; i <= apps.Count(); ++i) {
    auto app = apps.Item(i);
    PadApp pad{app->Name(), app->IsAvailable(), {}};
    // An icon that cannot be had leaves the button its drawn picture; the application stays.
    try {
      // A null icon leaves the picture empty too. Only _com_error is absorbed; another exception
      // ends the whole listing.
      if (auto icon = app->Icon()) pad.picture = icon->Picture();
    } catch (const _com_error&) {
    }
    out.push_back(std::move(pad));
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
  std::vector<std::u16string> extra;
  // The choice counts only for the position it was made for: modules chosen for 2 are not passed
  // when 3 is started.
  if (m_chosenFor == position)
    for (const std::u16string& location : m_chosen) extra.push_back(u"/Module=" + location);
  // Cleared before the launch and whichever application starts, so a choice is used at most once,
  // even when the launch throws. 0 matches no application, as positions start at 1.
  m_chosenFor = 0;
  m_chosen.clear();
  Hullplan::LaunchApplication(*m_model->Platform()->IntegratedApps()->Item(position), m_starter, extra);
}

namespace {

// The order of components does not matter, and a requirement that names none is met by every
// module. Repeated names are not counted: two equal entries are met by one component.
bool Meets(const std::vector<std::u16string>& components, const std::vector<std::u16string>& required) {
  for (const std::u16string& r : required) {
    bool found = false;
    for (const std::u16string& c : components) found = found || norrik::CompareNoCase(c, r) == 0;
    if (!found) return false;
  }
  return true;
}

// Keeps its own copy of the requirement and the list of candidates found when it was built, so
// modules plugged or removed later do not change that list.
class RequirementOf : public Hullplan::IModuleSpec {
 public:
  RequirementOf(Hullplan::ModuleSpecInfo info, std::vector<std::shared_ptr<Hullplan::IModuleEx>> candidates)
      : m_info(std::move(info)), m_candidates(std::move(candidates)) {}
  std::u16string ModuleType() override { return m_info.name; }
  LONG Min() override { return m_info.numberMin; }
  LONG Max() override { return m_info.numberMax; }
  std::shared_ptr<Hullplan::IModuleExCollection> Modules() override {
    return Hullplan::NewModuleCollection(m_candidates);
  }

 private:
  Hullplan::ModuleSpecInfo m_info;
  std::vector<std::shared_ptr<Hullplan::IModuleEx>> m_candidates;
};

class Requirements : public Hullplan::IModuleSpecCollection {
 public:
  std::vector<std::shared_ptr<Hullplan::IModuleSpec>> specs;
  LONG Count() override { return static_cast<LONG>(specs.size()); }
  // Counts from 1: with two specs, 1 and 2 are valid, while 0 and 3 raise the error before the
  // vector is reached.
  std::shared_ptr<Hullplan::IModuleSpec> Item(LONG index) override {
    if (index < 1 || index > Count()) Hullplan::RaiseError(DISP_E_BADINDEX, u"Invalid index.");
    return specs[static_cast<std::size_t>(index - 1)];
  }
};

class SelectionApp : public Hullplan::IIntegratedAppEx {
 public:
  SelectionApp(std::u16string name, std::shared_ptr<Requirements> specs)
      : m_name(std::move(name)), m_specs(std::move(specs)) {}
  std::u16string Name() override { return m_name; }
  std::shared_ptr<Hullplan::IModuleSpecCollection> ModuleSpecs() override { return m_specs; }

 private:
  std::u16string m_name;
  std::shared_ptr<Requirements> m_specs;
};

}  // namespace

// Collects the plugged modules and their components once, then filters that list for each
// requirement. One module can therefore be a candidate for several requirements, and a requirement
// that nothing meets still appears, with no candidates.
std::shared_ptr<Hullplan::IIntegratedAppEx> IntegratedAppForSelection(Hullplan::IPlatform& platform, LONG position) {
  auto catalogued = platform.IntegratedApps()->Item(position);
  // The plugged modules with what the catalogue says they are made of.
  std::vector<std::pair<std::shared_ptr<Hullplan::IModuleEx>, std::vector<std::u16string>>> plugged;
  auto units = platform.Units();
  for (LONG u = 1; u <= units->Count(); ++u) {
    auto modules = units->Item(u)->Modules();
    // A plugged module that the catalogue does not have is left out, because there are no
    // components to test it by.
    for (LONG m = 1; m <= modules->Count(); ++m)
      if (auto known = CatalogueModuleAt(platform, u, m)) plugged.emplace_back(modules->Item(m), known->Components());
  }
  auto specs = std::make_shared<Requirements>();
  for (const Hullplan::ModuleSpecInfo& spec : catalogued->ModuleSpecs()) {
    std::vector<std::shared_ptr<Hullplan::IModuleEx>> candidates;
    for (const auto& [module, components] : plugged)
      if (Meets(components, spec.components)) candidates.push_back(module);
    specs->specs.push_back(std::make_shared<RequirementOf>(spec, std::move(candidates)));
  }
  return std::make_shared<SelectionApp>(catalogued->Name(), std::move(specs));
}

std::vector<ILaunchModel::Family> CModelLaunchModel::OfflineFamilies() {
  std::vector<Family> out;
  auto families = m_model->Platform()->OfflineAppFamilies();
  // Families and their applications keep the model's order, so adding 1 to each index of the
  // result gives the two positions LaunchOfflineApp takes.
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

// The arguments are positions, and the catalogue is searched by unit number and slot, so they are
// translated first. In a unit with modules in slots 0 and 4, position 2 means slot 4. The first
// entry that matches both values is returned.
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
  // Launch returns nothing, so a module missing from the catalogue is reported by an error, raised
  // before any program starts.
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
  // The value the window answers with is not looked at; the result of the send alone decides.
  LONG answer = 0;
  return norrik::SendToEndpoint(title, kBringForwardCode, nullptr, 0, kBringForwardTimeoutMs, &answer) ==
         ERROR_SUCCESS;
}

bool OpenWithDesktop(Hullplan::IProgramStarter& starter, const std::u16string& address) {
  const bool known = address.starts_with(u"mailto:") || address.starts_with(u"http://") ||
                     address.starts_with(u"https://");
  if (!known) return false;
  // Receives the starter's reason for a failure, which goes no further; the caller learns only
  // true or false.
  std::u16string why;
  return starter.Start({kDesktopOpener, {norrik::Utf16ToUtf8(address)}}, &why);
}

void CMainPagesHost::SetBusy(bool busy) { m_host.SetScreenBusy(busy); }
void CMainPagesHost::ShowWarning(const std::u16string& text) { m_host.ShowExclamation(text); }
void CMainPagesHost::ShowInformation(const std::u16string& text) { m_host.ShowInformation(text); }
void CMainPagesHost::DoEvents() { m_host.DoEvents(); }
void CMainPagesHost::ShowHelpPage(const std::u16string& page) { m_host.ShowHelpPage(page); }
void CMainPagesHost::ShowHelpMissing() { m_host.ShowHelpMissing(); }

