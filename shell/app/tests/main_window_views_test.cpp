// The main window's module view on Qt's offscreen platform: the pictures of its states.
#include <gtest/gtest.h>

#include <QTest>

#include "platform/forms/qt/tests/screenshot.h"
#include "platform/hullplan/fake_module.h"
#include "shell/app/tests/qt_shell_fixture.h"

using shelltest::Form;
using shelltest::kWaitMs;
using shelltest::QtShell;

namespace {

std::shared_ptr<Hullplan::FakeModuleObject> Module(const char16_t* name, LONG slot, LONG state, LONG width = 1,
                                                   const char16_t* message = u"") {
  auto m = std::make_shared<Hullplan::FakeModuleObject>();
  m->name = name;
  m->slot = slot;
  m->state = state;
  m->widthInSlots = width;
  m->appTextMessage = message;
  m->moduleId = 0x2200 + slot;
  m->smallImage = Hullplan::ModulePicture(m->moduleId, width, true);
  m->largeImage = Hullplan::ModulePicture(m->moduleId, width, false);
  return m;
}

// The demo's kind of instrument: a 7-slot unit with modules in four states, one two slots
// wide, and (when asked) the expansion unit with one module.
void Instrument(Hullplan::FakeState& s, bool expansion) {
  s.units.push_back({7, 7, u"Norrik-Q7", 1,
                     {Module(u"Norrik-2200 Power Meter", 1, 0), Module(u"Norrik-2710 Light Source", 2, 3, 2, u"Sweep 2 of 5"),
                      Module(u"Norrik-2210 Power Meter", 4, 4), Module(u"Norrik-4201 Reflectometer", 5, 1)}});
  if (expansion)
    s.units.push_back({Hullplan::kExpansionUnitTypeId, 1, u"Norrik-Tessel", 2, {Module(u"Norrik-2200 Power Meter", 0, 0)}});
  Hullplan::CatalogueModule pm;
  pm.unit = 1, pm.slot = 1, pm.moduleId = 0x2201, pm.name = u"Norrik-2200 Power Meter";
  pm.online = {{u"Power Meter", u"pm.exe", u"", true, {}}, {u"Loss Test", u"loss.exe", u"", true, {}}};
  s.catalogue->modules.push_back(pm);
}

struct MainWindowShell : QtShell {
  explicit MainWindowShell(std::function<void(Hullplan::FakeState&)> p) {
    prepare = std::move(p);
    EXPECT_TRUE(shell.Main(u"Wrenchbay6"));
    EXPECT_TRUE(QTest::qWaitFor([] { return Form("frmMain") != nullptr; }, kWaitMs));
  }
  CModuleView& View() { return host.Main()->moduleView; }
};

}  // namespace

TEST(MainWindowViews, TheModuleViewShowsTheUnitsModulesInTheirStates) {
  MainWindowShell s([](Hullplan::FakeState& st) { Instrument(st, false); });
  QWidget* main = Form("frmMain");
  ASSERT_NE(main, nullptr);
  auto& view = s.View();
  EXPECT_EQ(view.mdDescr[2].ModuleStatus(), u"Running - Sweep 2 of 5");
  EXPECT_FALSE(view.mdDescrPlace[3].Visible);  // covered by the two-slot module
  EXPECT_EQ(view.mdDescr[4].ModuleStatus(), u"Locked - Launching...");
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*main, "main-modules"));

  view.mdDescr[1].PerformClick();
  EXPECT_TRUE(view.shpModuleSelection.Visible);
  EXPECT_EQ(view.ButtonList1.Count(), 2);
  EXPECT_TRUE(view.ButtonList1.Enabled);
  EXPECT_EQ(view.ButtonList1.Item(2).Tag, u"1;1;2");
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*main, "main-module-selected"));
}

TEST(MainWindowViews, TheExpansionUnitHasItsOwnPage) {
  MainWindowShell s([](Hullplan::FakeState& st) { Instrument(st, true); });
  QWidget* main = Form("frmMain");
  ASSERT_NE(main, nullptr);
  auto& view = s.View();
  EXPECT_TRUE(view.fraUnitSelector.Visible);
  view.cmdUnitSel[1].PerformClick();
  EXPECT_EQ(s.host.Main()->m_lSelectedUnit, 2);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*main, "main-expansion-unit"));
}

TEST(MainWindowViews, AnEmptyUnit) {
  MainWindowShell s([](Hullplan::FakeState& st) { st.units.push_back({7, 7, u"Norrik-Q7", 1, {}}); });
  ASSERT_NE(Form("frmMain"), nullptr);
  EXPECT_TRUE(s.View().lblNoModulesInSystem.Visible);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*Form("frmMain"), "main-no-modules"));
}

TEST(MainWindowViews, NoUnit) {
  MainWindowShell s([](Hullplan::FakeState&) {});
  ASSERT_NE(Form("frmMain"), nullptr);
  EXPECT_TRUE(s.View().lblNoModules.Visible);
  EXPECT_FALSE(s.View().picModules.Visible);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*Form("frmMain"), "main-no-unit"));
}
