/*
 * Renders the module selection dialog through its view and saves a screenshot, once with the
 * expansion unit and once with the main unit alone. The fixture builds the model, the requirements
 * and, for the expansion case, a stored choice, then runs the dialog's own build steps; the tests
 * themselves only click, measure and save.
 */
#include <gtest/gtest.h>

#include "platform/forms/qt/tests/screenshot.h"
#include "platform/hullplan/fake_module.h"
#include "shell/mainwindow/frm_module_selector_view.h"
#include "shell/startup/tests/fake_shell_host.h"
#include "testing/temp_root.h"

namespace {

std::shared_ptr<Hullplan::FakeModuleObject> Candidate(const char16_t* name, LONG unit, LONG slot, LONG id, LONG busy = 0) {
  auto m = std::make_shared<Hullplan::FakeModuleObject>();
  m->name = name, m->unitNumber = unit, m->slot = slot, m->moduleId = id, m->state2 = busy;
  return m;
}

std::shared_ptr<Hullplan::FakeModuleSpec> Spec(const char16_t* type, LONG min, LONG max,
                                               std::vector<std::shared_ptr<Hullplan::IModuleEx>> c) {
  auto s = std::make_shared<Hullplan::FakeModuleSpec>();
  s->moduleType = type, s->min = min, s->max = max, s->candidates = std::move(c);
  return s;
}

// Members are built in declaration order and later ones are handed earlier ones: record goes to
// main, main to dialog, dialog to view. Moving one up would pass on an object that does not exist
// yet.
struct ViewFixture {
  norrik::testing::TempRoot root;
  ShellFixture f;
  std::vector<std::string> record;
  FakeMainWindow main{record};
  std::shared_ptr<Hullplan::FakeModel> model = std::make_shared<Hullplan::FakeModel>();
  std::shared_ptr<Hullplan::FakeIntegratedApp> app = std::make_shared<Hullplan::FakeIntegratedApp>();
  std::shared_ptr<Hullplan::FakeModuleList> params = std::make_shared<Hullplan::FakeModuleList>();
  CModuleSelectorDialog dialog{f.shell, main};
  ModuleSelectorDialogView view{dialog, nullptr};

  explicit ViewFixture(bool expansion) {
    model->State().units.push_back({7, 7, u"Main", 1, {}});
    if (expansion) model->State().units.push_back({Hullplan::kExpansionUnitTypeId, 1, u"Tessel", 2, {}});
    main.m_oHullplan = model;
    main.m_oShellConfig = model->Config();
    main.m_oShellPlatform = model->Platform();
    app->name = u"Loss Test";
    auto pm = Candidate(u"Norrik-2200 Power Meter", 1, 1, 0x2200);
    auto busy = Candidate(u"Norrik-2210 Power Meter", 1, 2, 0x2210, 1);
    auto source = Candidate(u"Norrik-2710 Light Source", 1, 3, 0x2710);
    // Belongs to unit 2, which the model holds only when the expansion unit is asked for.
    auto tessel = Candidate(u"Norrik-2200 Power Meter", 2, 0, 0x2201);
    app->specs = {Spec(u"Power meter", 1, 0, {pm, busy, tessel}), Spec(u"Light source", 1, 1, {source})};
    if (expansion) {
      // A stored choice of this application, proposed again.
      auto selection = Hullplan::NewModuleSelection();
      selection->Add(u"Norrik-2710 Light Source", u"", 0x2710, u"");
      model->ModuleSelections()->Add(app->name, selection, u"");
      model->Config()->put_KeepModuleSelection(true);
    }
    dialog.Form_Load();
    dialog.ModuleUnitPresent = expansion;
    dialog.BuildForm(2, 7);
    dialog.oIntegApp = app;
    dialog.oIntegAppParams = params;
    dialog.BuildModules();
  }
};

}  // namespace

TEST(ModuleSelectionDialogView, RendersTheRowsWithTheExpansionColumn) {
  ViewFixture v(true);
  // The stored choice already fills the light source row, so this one click completes both rows
  // and enables Start.
  v.dialog.rows[0]->mosSelector.tbSlot[1].PerformClick();
  v.view.StateChanged();
  EXPECT_TRUE(v.dialog.pbStart.Enabled);
  // Two rows measure 1845 + 645 + 615 + 1200 = 4305, and at 15 units to the pixel the view is 287
  // high.
  EXPECT_EQ(v.view.height(), (1845 + 645 + 615 + 1200) / 15);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(v.view, "module-selection"));
}

TEST(ModuleSelectionDialogView, RendersTheMainUnitOnly) {
  ViewFixture v(false);
  EXPECT_FALSE(v.dialog.pbStart.Enabled);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(v.view, "module-selection-main-only"));
}
