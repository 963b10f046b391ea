// The module-selection dialog's test fixture: its candidates, module requirements and a bound
// shell with a 7-slot main unit (number 1) and, when asked, the expansion unit (2).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/hullplan/fake_module.h"
#include "shell/mainwindow/frm_module_selector.h"
#include "shell/startup/tests/fake_shell_host.h"
#include "testing/temp_root.h"

namespace module_selection_testing {

inline std::shared_ptr<Hullplan::FakeModuleObject> Candidate(const char16_t* name, LONG unit, LONG slot, LONG id,
                                                              LONG state2 = 0) {
  auto m = std::make_shared<Hullplan::FakeModuleObject>();
  m->name = name;
  m->unitNumber = unit;
  m->slot = slot;
  m->moduleId = id;
  m->state2 = state2;
  // The location is derived from the id, so id 3 gives "loc3" and candidates share a location only
  // when a test repeats an id.
  m->location = u"loc" + norrik::Utf8ToUtf16(std::to_string(id));
  return m;
}

// Candidates are held by shared pointer, so one module passed to two requirements is the same
// object in both. The min and max are stored unchecked.
inline std::shared_ptr<Hullplan::FakeModuleSpec> Spec(const char16_t* type, LONG min, LONG max,
                                                      std::vector<std::shared_ptr<Hullplan::IModuleEx>> candidates) {
  auto s = std::make_shared<Hullplan::FakeModuleSpec>();
  s->moduleType = type;
  s->min = min;
  s->max = max;
  s->candidates = std::move(candidates);
  return s;
}

struct DialogFixture {
  norrik::testing::TempRoot root;
  ShellFixture f;
  std::vector<std::string> record;
  FakeMainWindow main{record};
  std::shared_ptr<Hullplan::FakeModel> model = std::make_shared<Hullplan::FakeModel>();
  std::shared_ptr<Hullplan::FakeIntegratedApp> app = std::make_shared<Hullplan::FakeIntegratedApp>();
  std::shared_ptr<Hullplan::FakeModuleList> params = std::make_shared<Hullplan::FakeModuleList>();
  // Declared last because it is built from the shell and main window above, and is therefore
  // destroyed before them.
  CModuleSelectorDialog dialog{f.shell, main};

  explicit DialogFixture(bool expansion = false) {
    model->State().units.push_back({7, 7, u"Main", 1, {}});
    if (expansion) model->State().units.push_back({Hullplan::kExpansionUnitTypeId, 1, u"Tessel", 2, {}});
    main.m_oHullplan = model;
    main.m_oShellConfig = model->Config();
    main.m_oShellPlatform = model->Platform();
    app->name = u"Sweep";
  }
  // Opens the dialog as the launch does.
  void Open(LONG slots = 7) {
    dialog.Form_Load();
    // Taken from the unit count at opening: 1 > 1 is false by default, 2 > 1 is true with the
    // expansion unit.
    dialog.ModuleUnitPresent = model->State().units.size() > 1;
    // Fill the app's specs before calling Open, since their count is read here: two specs with the
    // default slots give BuildForm(2, 7).
    dialog.BuildForm(static_cast<LONG>(app->specs.size()), slots);
    dialog.oIntegApp = app;
    // Shared with the fixture, so a test can still reach the same list through params afterwards.
    dialog.oIntegAppParams = params;
    dialog.BuildModules();
  }
};

}  // namespace module_selection_testing
