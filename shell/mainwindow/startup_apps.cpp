#include "shell/mainwindow/startup_apps.h"

#include <algorithm>

#include "platform/forms/untrapped_error.h"
#include "shell/startup/log_message.h"

namespace {

std::shared_ptr<Hullplan::IApplication> ByName(Hullplan::IApplicationCollection& apps, const std::u16string& name) {
  for (LONG i = 1; i <= apps.Count(); ++i)
    if (auto app = apps.Item(i); app->Name() == name) return app;
  return nullptr;
}

// Runs one start; a failure is logged with what was to start.
template <class F>
bool Step(const std::u16string& what, F&& start) {
  try {
    if (start()) return true;
    LogMessage(kLogError, 0, u"The start-up application " + what + u" is not in the catalogue.");
  } catch (...) {
    const auto e = norrik::forms::DescribeCurrentException();
    LogMessage(kLogError, e.hr, u"The start-up application " + what + u" did not start: " + e.description);
  }
  return false;
}

// The "/Module=" arguments of the modules kept for `appName` that are free now, as the
// module-selection dialog's Start passes them: a kept module stands for the plugged module of
// its identifier and location (one kept without a location, as older settings keep them, for
// every module of its identifier, as the dialog proposes them). None when keeping is off or
// nothing is kept; when none of the kept modules is free, the event log says so.
std::vector<std::u16string> KeptModuleArguments(Hullplan::IModel& model, Hullplan::IPlatform& platform,
                                                const std::u16string& appName) {
  std::vector<std::u16string> arguments;
  if (!model.Config()->KeepModuleSelection()) return arguments;
  auto stored = model.ModuleSelections()->Item(appName);
  if (!stored) return arguments;
  const std::vector<Hullplan::ModuleRefData> kept = stored->Selection()->Modules();
  if (kept.empty()) return arguments;
  auto units = platform.Units();
  for (const Hullplan::ModuleRefData& ref : kept) {
    for (LONG u = 1; u <= units->Count(); ++u) {
      auto modules = units->Item(u)->Modules();
      for (LONG m = 1; m <= modules->Count(); ++m) {
        auto module = modules->Item(m);
        if (module->ModuleId() != ref.moduleId) continue;
        const std::u16string location = module->Location();
        if (!ref.location.empty() && location != ref.location) continue;
        const std::u16string argument = u"/Module=" + location;
        if (std::find(arguments.begin(), arguments.end(), argument) != arguments.end()) continue;
        // A module whose use cannot be read is taken as in use, as the dialog takes it.
        bool free = false;
        try {
          free = module->State2() == 0;
        } catch (...) {
          const auto e = norrik::forms::DescribeCurrentException();
          LogMessage(kLogError, e.hr, e.description + u" in LaunchStartupApps");
        }
        if (free) arguments.push_back(argument);
      }
    }
  }
  if (arguments.empty())
    LogMessage(kLogWarning, 0,
               u"None of the modules kept for the start-up application " + appName + u" is free: it starts without them.");
  return arguments;
}

}  // namespace

bool HasStartupApps(Hullplan::IModel& model) {
  const LONG online = model.StartupOnlineApps()->Count();
  const LONG offline = model.StartupOfflineApps()->Count();
  const LONG integrated = model.StartupIntegratedApps()->Count();
  return online > 0 || offline > 0 || integrated > 0;
}

int LaunchStartupApps(Hullplan::IModel& model, Hullplan::IProgramStarter& starter) {
  auto platform = model.Platform();
  int started = 0;
  auto online = model.StartupOnlineApps();
  for (LONG i = 1; i <= online->Count(); ++i) {
    auto entry = online->Item(i);
    started += Step(entry->AppName(), [&] {
      auto ref = entry->ModuleRef();
      auto modules = platform->AllModules();
      for (LONG m = 1; m <= modules->Count(); ++m) {
        auto module = modules->Item(m);
        if (module->ModuleId() != ref->ModuleId() || module->Location() != ref->Location()) continue;
        auto app = ByName(*module->OnlineApps(), entry->AppName());
        if (!app) return false;
        Hullplan::LaunchApplication(*app, starter, {u"/Module=" + module->Location()});
        return true;
      }
      return false;
    });
  }
  auto offline = model.StartupOfflineApps();
  for (LONG i = 1; i <= offline->Count(); ++i) {
    auto entry = offline->Item(i);
    started += Step(entry->AppName(), [&] {
      auto families = platform->OfflineAppFamilies();
      for (LONG f = 1; f <= families->Count(); ++f) {
        auto family = families->Item(f);
        if (family->Name() != entry->FamilyName()) continue;
        auto app = ByName(*family->Apps(), entry->AppName());
        if (!app) return false;
        Hullplan::LaunchApplication(*app, starter);
        return true;
      }
      return false;
    });
  }
  auto integrated = model.StartupIntegratedApps();
  for (LONG i = 1; i <= integrated->Count(); ++i) {
    auto entry = integrated->Item(i);
    started += Step(entry->AppName(), [&] {
      auto app = ByName(*platform->IntegratedApps(), entry->AppName());
      if (!app) return false;
      Hullplan::LaunchApplication(*app, starter, KeptModuleArguments(model, *platform, entry->AppName()));
      return true;
    });
  }
  return started;
}
