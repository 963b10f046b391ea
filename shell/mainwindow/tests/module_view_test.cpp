/*
 * Tests the view of the modules plugged into a unit: how the shell's slot table is filled, what is
 * painted, and how touches, unit buttons and hardware events change the selection. The fixture
 * feeds the view from a model in memory, and a recording host keeps calls the view makes, in
 * order. Slots run from 0 at the bottom of the picture, while the selection and the calls to the
 * host count them from 1. Control sizes are 15 times the painted pixels.
 */
#include <gtest/gtest.h>

#include "platform/hullplan/fake_module.h"
#include "platform/win32/debug.h"
#include "shell/mainwindow/controls/resources.h"
#include "shell/mainwindow/module_view.h"
#include "shell/startup/tests/fake_shell_host.h"
#include "testing/temp_root.h"

using norrik::forms::DrawOp;

namespace {

// Keeps the calls as text in one list so that their order can be checked. The file test and the
// hourglass leave no entry, and Translate hands its text back, so captions can be compared in
// English.
struct RecordingHost : IModuleViewHost {
  std::vector<std::string> calls;
  bool infoExists = true;
  void BuildOnlineAppsList(LONG unit, LONG slot) override {
    calls.push_back("BuildOnlineAppsList " + std::to_string(unit) + " " + std::to_string(slot));
  }
  void SetButtonListState(LONG state) override { calls.push_back("SetButtonListState " + std::to_string(state)); }
  bool ModuleInfoFileExists(const std::u16string&) override { return infoExists; }
  void DisplayStatusbarMessage(const std::u16string& text) override {
    calls.push_back("status " + norrik::Utf16ToUtf8(text));
  }
  void SetHourglass(bool) override {}
  std::u16string Translate(const std::u16string& text) override { return text; }
};

std::shared_ptr<Hullplan::FakeModuleObject> Module(LONG slot, LONG width = 1, LONG anchor = 1, LONG state = 0) {
  auto m = std::make_shared<Hullplan::FakeModuleObject>();
  m->name = u"M" + norrik::Utf8ToUtf16(std::to_string(slot));
  m->slot = slot;
  m->widthInSlots = width;
  m->anchorOffset = anchor;
  m->state = state;
  m->infoFile = u"C:\\Info\\m.chm";
  m->smallImage = Hullplan::ModulePicture(1, width, true);
  m->largeImage = Hullplan::ModulePicture(1, width, false);
  return m;
}

struct ViewFixture {
  norrik::testing::TempRoot root;
  ShellFixture f;
  std::vector<std::string> record;
  FakeMainWindow main{record};
  std::shared_ptr<Hullplan::FakeModel> model = std::make_shared<Hullplan::FakeModel>();
  RecordingHost host;
  // The view follows this flag after construction: a test changes it later and the view obeys, so
  // it has to be declared before view and live as long.
  bool goingToSleep = false;
  CModuleView view{f.shell, main, host, goingToSleep};

  // Units as (type, slots, modules); the first one not of the expansion type is shown.
  explicit ViewFixture(std::vector<Hullplan::FakeUnitSpec> units, LONG shown = 1) {
    model->State().units = std::move(units);
    main.m_oHullplan = model;
    main.m_oShellConfig = model->Config();
    main.m_oShellPlatform = model->Platform();
    f.shell.g_oProperties = std::make_shared<CProperties>();
    // Units count from 1 here and 0 means none, so the slot count is looked up at shown - 1 and
    // only when shown is above 0.
    main.m_lSelectedUnit = shown;
    f.shell.g_oProperties->NbSlots = shown > 0 ? model->State().units[shown - 1].nbSlots : 0;
    view.UpdateModuleList();
    view.SetSystemViewDisplay();
  }
  const ModuleSlotInfo& Slot(int i) { return f.shell.g_aModuleSlots[static_cast<std::size_t>(i)]; }
};

Hullplan::FakeUnitSpec Unit(LONG slots, std::vector<std::shared_ptr<Hullplan::FakeModuleObject>> modules, LONG type = 7) {
  return {type, slots, u"Unit", 0, std::move(modules)};
}

}  // namespace

TEST(ModuleView, SevenSlotsBandsLabelsAndAModuleInSlotZero) {
  ViewFixture v({Unit(7, {Module(0)})});
  EXPECT_EQ(v.view.picModules.Width, 204 * 15);
  EXPECT_EQ(v.view.picModules.Height, 354 * 15);
  const auto plan = v.view.PaintModulesInSystem();
  std::vector<int> labels;
  for (const auto& op : plan)
    if (op.kind == DrawOp::Text) labels.push_back(op.y1);
  // Seven bands of 50 pixels run from slot 6 at the top to slot 0 at the bottom, each label 3
  // pixels below its band's top.
  EXPECT_EQ(labels, (std::vector<int>{3, 53, 103, 153, 203, 253, 303}));
  EXPECT_EQ(plan.back(), (DrawOp{DrawOp::Picture, 0, 300}));
  EXPECT_EQ(v.Slot(0).lPaintTop, 300);
  EXPECT_TRUE(v.view.mdDescrPlace[0].Visible);
  EXPECT_EQ(v.view.mdDescr[0].ModuleName(), u"M0");
  EXPECT_FALSE(v.view.lblNoModulesInSystem.Visible);
  EXPECT_TRUE(v.view.lblNoModuleSelectedMsg.Visible);
}

TEST(ModuleView, CoveringSpansAndTheirDescriptors) {
  // A band's top is (6 - slot) * 50, so slot 3 starts at 150. With anchor 1 the module reaches up
  // into slot 4 and starts at 100; with anchor 2 it reaches down into slot 2 and starts at 150.
  // From slot 6 it would reach slot 7, which a 7-slot unit lacks, so nothing is marked covered and
  // the picture starts at -50.
  const struct {
    LONG slot, width, anchor;
    std::vector<int> covered;  // slots covered, owner = the module's slot
    int paintTop, paintHeight;
  } cases[] = {
      {3, 2, 1, {4}, 100, 100},  // covers the slot above
      {3, 2, 2, {2}, 150, 100},  // covers the slot below
      {6, 2, 1, {}, -50, 100},   // the span above the unit is left out
  };
  for (const auto& c : cases) {
    ViewFixture v({Unit(7, {Module(c.slot, c.width, c.anchor)})});
    v.view.PaintModulesInSystem();
    for (int s = 0; s < 7; ++s) {
      const bool covered = std::find(c.covered.begin(), c.covered.end(), s) != c.covered.end();
      EXPECT_EQ(v.Slot(s).bCovered != 0, covered) << c.slot << "/" << c.anchor << " slot " << s;
      if (covered) {
        EXPECT_EQ(v.Slot(s).lOwnerSlot, c.slot);
      }
      EXPECT_EQ(v.view.mdDescrPlace[static_cast<std::size_t>(s)].Visible, s == c.slot);
    }
    EXPECT_EQ(v.Slot(static_cast<int>(c.slot)).lPaintTop, c.paintTop);
    EXPECT_EQ(v.Slot(static_cast<int>(c.slot)).lPaintHeight, c.paintHeight);
  }
}

TEST(ModuleView, TouchingACoveredBandSelectsItsOwnerAndFramesIt) {
  ViewFixture v({Unit(7, {Module(3, 2, 1, 3)})});
  v.view.PaintModulesInSystem();
  // 120 / 50 gives band 2 from the top, slot 6 - 2 = 4, which the module in slot 3 covers. The
  // host then hears of slot 3 as 4, counted from 1.
  v.view.picModules_MouseUp(1, 0, 0, 120 * 15);  // band of slot 4
  EXPECT_TRUE(v.view.shpModuleSelection.Visible);
  // The frame sits one pixel inside the module's span: top 100 + 1, height 100 - 2.
  EXPECT_EQ(v.view.shpModuleSelection.Top, 101 * 15);
  EXPECT_EQ(v.view.shpModuleSelection.Height, 98 * 15);
  EXPECT_TRUE(v.view.fraModuleCtrl.Visible);
  EXPECT_EQ(v.host.calls, (std::vector<std::string>{"BuildOnlineAppsList 1 4", "SetButtonListState 3", "status "}));
  EXPECT_TRUE(v.view.pbMoreInfo.Enabled);
  EXPECT_TRUE(v.view.mdDescr[3].ActiveModule());
  EXPECT_EQ(v.view.mdDescr[3].BackColor(), norrik::forms::vbWindowBackground);
  EXPECT_EQ(v.view.SelectedSlot(), 4);

  // An empty band hides the selection, empties the list and still makes its line the active one.
  v.host.calls.clear();
  v.view.picModules_MouseUp(1, 0, 0, 20 * 15);  // band of slot 6
  EXPECT_FALSE(v.view.shpModuleSelection.Visible);
  EXPECT_FALSE(v.view.fraModuleCtrl.Visible);
  EXPECT_EQ(v.host.calls.front(), "BuildOnlineAppsList 1 7");
  EXPECT_TRUE(v.view.mdDescr[6].ActiveModule());
  EXPECT_FALSE(v.view.mdDescr[3].ActiveModule());

  // A release exactly at the bottom edge, or above the picture, is ignored.
  v.host.calls.clear();
  // Seven bands end at 350, so 350 itself is already outside. The touch at -1 is less than a pixel
  // above the picture, and integer division by 15 would turn it into 0, a hit on the top band.
  v.view.picModules_MouseUp(1, 0, 0, 350 * 15);
  v.view.picModules_MouseUp(1, 0, 0, -1);
  EXPECT_TRUE(v.host.calls.empty());
}

// A descriptor's touch selects its own slot, whatever the picture's height.
TEST(ModuleView, DescriptorClickSelectsItsOwnSlot) {
  for (LONG slots = 1; slots <= 8; ++slots) {
    std::vector<std::shared_ptr<Hullplan::FakeModuleObject>> modules;
    for (LONG s = 0; s < slots; ++s) modules.push_back(Module(s));
    ViewFixture v({Unit(slots, modules)});
    for (LONG s = 0; s < slots; ++s) {
      v.view.mdDescr[static_cast<std::size_t>(s)].PerformClick();
      EXPECT_EQ(v.view.SelectedSlot(), s + 1) << slots;
    }
  }
}

TEST(ModuleView, NoUnitAndAnEmptyUnit) {
  ViewFixture none({}, 0);
  EXPECT_FALSE(none.view.picModules.Visible);
  EXPECT_TRUE(none.view.lblNoModules.Visible);
  EXPECT_FALSE(none.view.lblNoModulesInSystem.Visible);  // one message, not two
  EXPECT_FALSE(none.view.fraUnitSelector.Visible);
  for (const auto& place : none.view.mdDescrPlace) EXPECT_FALSE(place.Visible);

  ViewFixture empty({Unit(7, {})});
  EXPECT_TRUE(empty.view.lblNoModulesInSystem.Visible);
  EXPECT_EQ(empty.view.lblNoModulesInSystem.Caption, u"There are no modules in the system.");
  EXPECT_FALSE(empty.view.lblNoModuleSelectedMsg.Visible);
  for (const auto& place : empty.view.mdDescrPlace) EXPECT_FALSE(place.Visible);
}

// An empty expansion unit beside a filled main unit says that this unit holds none, not the
// system.
TEST(ModuleView, AnEmptyExpansionUnitSaysTheUnitHoldsNoModules) {
  ViewFixture v({Unit(7, {Module(1), Module(2)}), Unit(1, {}, Hullplan::kExpansionUnitTypeId)});
  EXPECT_FALSE(v.view.lblNoModulesInSystem.Visible);
  // The main unit is shown first; after the switch the text speaks of this unit because the other
  // one still holds modules.
  v.view.cmdUnitSel[1].PerformClick();
  EXPECT_TRUE(v.view.lblNoModulesInSystem.Visible);
  EXPECT_EQ(v.view.lblNoModulesInSystem.Caption, u"There are no modules in this unit.");
}

TEST(ModuleView, TheUnitSelectorSwitchesToTheExpansionUnit) {
  ViewFixture v({Unit(7, {Module(1)}), Unit(1, {Module(0)}, Hullplan::kExpansionUnitTypeId)});
  EXPECT_TRUE(v.view.fraUnitSelector.Visible);
  EXPECT_EQ(v.view.cmdUnitSel[0].Caption, u"7-Slot Receptacle");
  v.view.cmdUnitSel[1].PerformClick();
  EXPECT_EQ(v.main.m_lSelectedUnit, 2);
  EXPECT_EQ(v.f.shell.g_oProperties->NbSlots, 1);
  EXPECT_TRUE(v.view.cmdUnitSel[1].Value);
  EXPECT_FALSE(v.view.cmdUnitSel[0].Value);
  EXPECT_EQ(v.view.picModules.Width, (50 + 4) * 15);  // sized to the module's large picture
  EXPECT_EQ(v.view.picModules.Height, (200 + 4) * 15);

  // A button for a unit that is not there leaves everything as it was.
  ViewFixture single({Unit(7, {Module(1)})});
  single.view.cmdUnitSel[1].PerformClick();
  EXPECT_FALSE(single.view.cmdUnitSel[1].Value);
  EXPECT_TRUE(single.view.cmdUnitSel[0].Value);
  EXPECT_EQ(single.main.m_lSelectedUnit, 1);
}

TEST(ModuleView, BadModulesAreSkippedAndLogged) {
  // Has to start before the fixtures, whose constructor already has the view read the modules.
  norrik::DebugOutputCapture capture;
  auto outside = Module(7);  // a 7-slot unit has no slot 7
  ViewFixture v({Unit(7, {outside, Module(2)})});
  EXPECT_FALSE(v.Slot(7).bPresent);
  EXPECT_TRUE(v.Slot(2).bPresent);
  // The index is the place in the unit's module list counted from 1, and the skipped module keeps
  // its place.
  EXPECT_EQ(v.Slot(2).lModuleIndex, 2);
  ViewFixture big({Unit(9, {Module(2)})});
  EXPECT_EQ(big.view.Slots(), 8);
  // Nine slots are cut to eight, and the height is worked out in whole numbers from the left: 8 *
  // 354 / 7 = 404, times 15 = 6060. Dividing first would give 400.
  EXPECT_EQ(big.view.picModules.Height, 8 * 354 / 7 * 15);
  std::size_t errors = 0;
  for (const auto& t : capture.Texts()) errors += t.find("E R R O R") != std::string::npos;
  EXPECT_EQ(errors, 2u);
}

TEST(ModuleView, StateChangesFollowTheActiveModuleUnlessGoingToSleep) {
  auto m = Module(2, 1, 1, 0);
  ViewFixture v({Unit(7, {m})});
  v.view.mdDescr[2].PerformClick();
  v.host.calls.clear();
  m->RaiseState(1);
  EXPECT_EQ(v.Slot(2).lState, 1);
  // The selection did not move, so the list of applications is not built again; only the button
  // state and the status line are refreshed.
  EXPECT_EQ(v.host.calls, (std::vector<std::string>{"SetButtonListState 1", "status "}));
  v.host.calls.clear();
  v.goingToSleep = true;
  m->RaiseState(3);
  // On the way to sleep the event is dropped whole: the slot keeps its old state 1 though the
  // module reports 3.
  EXPECT_EQ(v.Slot(2).lState, 1);
  EXPECT_TRUE(v.host.calls.empty());
  // A failing module read is logged, never fatal.
  v.goingToSleep = false;
  m->failures["State"] = E_FAIL;
  norrik::DebugOutputCapture capture;
  m->RaiseState(0);
  EXPECT_FALSE(capture.Texts().empty());
}

TEST(ModuleView, AChangedDescriptionRebuildsTheListAndKeepsTheSelection) {
  auto m = Module(2, 1, 1, 0);
  ViewFixture v({Unit(7, {m})});
  v.view.mdDescr[2].PerformClick();
  v.host.calls.clear();
  v.view.HardwareChanged();  // nothing changed: nothing happens
  EXPECT_TRUE(v.host.calls.empty());
  // Set directly instead of through RaiseState, so HardwareChanged has to notice the differences
  // itself.
  m->state = 3;
  m->appTextMessage = u"Measuring";
  v.model->State().units[0].modules.push_back(Module(5));
  v.view.HardwareChanged();
  EXPECT_EQ(v.view.mdDescr[2].ModuleStatus(), u"Running - Measuring");
  EXPECT_TRUE(v.Slot(5).bPresent);
  EXPECT_TRUE(v.view.mdDescr[2].ActiveModule());
  EXPECT_TRUE(v.view.shpModuleSelection.Visible);
  // Second in the record, as after a touch, where the application list comes first.
  EXPECT_EQ(v.host.calls[1], "SetButtonListState 3");
}
