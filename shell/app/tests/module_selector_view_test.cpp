/*
 * Renders the module selection dialog offscreen in two setups, with and without the expansion
 * unit, and saves a screenshot of each. The fixture fills the application's specs and any stored
 * selection, then opens the dialog; the tests check the Start button and the view.
 */
#include <gtest/gtest.h>

#include "platform/forms/qt/tests/screenshot.h"
#include "shell/app/frm_module_selector_view.h"
#include "shell/mainwindow/tests/module_selection_fixture.h"

namespace {

using module_selection_testing::Candidate;
using module_selection_testing::DialogFixture;
using module_selection_testing::Spec;

// The dialog of a test application over its window, with the expansion unit when asked.
struct ViewFixture : DialogFixture {
  ModuleSelectorDialogView view{dialog, nullptr};

  explicit ViewFixture(bool expansion) : DialogFixture(expansion) {
    app->name = u"Loss Test";
    auto pm = Candidate(u"Norrik-2200 Power Meter", 1, 1, 0x2200);
    auto busy = Candidate(u"Norrik-2210 Power Meter", 1, 2, 0x2210, 1);
    auto source = Candidate(u"Norrik-2710 Light Source", 1, 3, 0x2710);
    auto tessel = Candidate(u"Norrik-2200 Power Meter", 2, 0, 0x2201);
    app->specs = {Spec(u"Power meter", 1, 0, {pm, busy, tessel}), Spec(u"Light source", 1, 1, {source})};
    if (expansion) {
      // A stored choice of this application, proposed again.
      auto selection = Hullplan::NewModuleSelection();
      selection->Add(u"Norrik-2710 Light Source", u"", 0x2710, u"");
      model->ModuleSelections()->Add(app->name, selection, u"");
      model->Config()->put_KeepModuleSelection(true);
    }
    Open();
  }
};

}  // namespace

TEST(ModuleSelectionDialogView, RendersTheRowsWithTheExpansionColumn) {
  ViewFixture v(true);
  v.dialog.rows[0]->mosSelector.tbSlot[1].PerformClick();
  // The click went to the dialog's own control, not through the view, so the view is told to catch
  // up before it is measured.
  v.view.StateChanged();
  EXPECT_TRUE(v.dialog.pbStart.Enabled);
  // The sum is 4305, and 4305 / 15 gives a height of 287.
  EXPECT_EQ(v.view.height(), (1845 + 645 + 615 + 1200) / 15);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(v.view, "module-selection"));
}

TEST(ModuleSelectionDialogView, RendersTheMainUnitOnly) {
  ViewFixture v(false);
  EXPECT_FALSE(v.dialog.pbStart.Enabled);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(v.view, "module-selection-main-only"));
}
