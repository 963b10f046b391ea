/*
 * Drives the module selection dialog through its controls: the tests give the application
 * requirements with candidate modules, open the dialog and read back the row table, the buttons
 * and the form's measures. Choices are made by clicking slot buttons, and the state of Start shows
 * whether the rows are satisfied. Start moves the chosen modules into the parameters and, when
 * asked, stores the choice in the model. The requirements are set before Open, because the rows
 * are built from them.
 */
#include <gtest/gtest.h>

#include "platform/win32/debug.h"
#include "shell/mainwindow/tests/module_selection_fixture.h"

using Hullplan::FakeModuleObject;
using Hullplan::FakeModuleSpec;

using module_selection_testing::Candidate;
using module_selection_testing::DialogFixture;
using module_selection_testing::Spec;

TEST(ModuleSelectionDialog, RowsShowTypeLimitsFreeAndBusySlots) {
  DialogFixture d;
  d.app->specs = {Spec(u"Power meter", 1, 0, {Candidate(u"PM", 1, 3, 0x210), Candidate(u"PM2", 1, 5, 0x211, 1)}),
                  Spec(u"Source", 2, 1, {Candidate(u"LS", 1, 1, 0x300)})};
  d.Open();
  const auto& table = d.dialog.RowTable();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].maximum, CModuleSelectorDialog::kNoLimit);  // 0: no limit
  EXPECT_EQ(table[1].maximum, 2);                                 // below the minimum: the minimum
  EXPECT_EQ(table[0].mainAvailable, u"3");
  EXPECT_EQ(table[0].mainInUse, u"5");
  EXPECT_EQ(table[0].mainButtonMap[3], 1);  // button 4 shows slot 3, candidate 1
  EXPECT_EQ(table[0].mainButtonMap[5], 2);
  auto& row = *d.dialog.rows[0];
  EXPECT_TRUE(row.maxIsInfinity);
  EXPECT_TRUE(row.mosSelector.tbSlot[3].Visible);
  EXPECT_TRUE(row.mosSelector.lblButtonPlace[5].Visible);
  EXPECT_EQ(row.mosSelector.lblButtonPlace[5].CaptionColor, norrik::forms::vbRed);
  EXPECT_EQ(d.dialog.panHeader[3].Caption, u"7-Slot Recept.");
  EXPECT_EQ(d.dialog.rows[1]->panDescr.Top - row.panDescr.Top, 615 + 30);  // one row pitch
  EXPECT_FALSE(d.dialog.pbStart.Enabled);

  row.mosSelector.tbSlot[3].PerformClick();
  EXPECT_EQ(d.dialog.panModuleDescription.Caption, u"PM [1-3]");
  EXPECT_FALSE(d.dialog.pbStart.Enabled);  // the second row needs exactly 2 and has 1 module
}

TEST(ModuleSelectionDialog, StartNeedsEveryRowWithinItsLimits) {
  DialogFixture d;
  // Two candidates against a limit of exactly one let the clicks pass through counts 0, 1 and 2:
  // below, within and above the range.
  d.app->specs = {Spec(u"Power meter", 1, 1, {Candidate(u"PM", 1, 3, 1), Candidate(u"PM2", 1, 4, 2)})};
  d.Open();
  auto& selector = d.dialog.rows[0]->mosSelector;
  EXPECT_FALSE(d.dialog.pbStart.Enabled);
  selector.tbSlot[3].PerformClick();
  EXPECT_TRUE(d.dialog.pbStart.Enabled);
  selector.tbSlot[4].PerformClick();
  EXPECT_FALSE(d.dialog.pbStart.Enabled);  // two of at most one
}

TEST(ModuleSelectionDialog, StartAddsMainUnitChoicesRowByRowThenTheExpansionUnitsAndStores) {
  DialogFixture d(true);
  // The specs share these objects, so A is one module offered by two requirements, and a later
  // change to b reaches both dialogs.
  auto a = Candidate(u"A", 1, 2, 10), b = Candidate(u"B", 1, 0, 11), x = Candidate(u"X", 2, 0, 12);
  d.app->specs = {Spec(u"One", 0, 0, {a, x}), Spec(u"Two", 0, 0, {b, a})};
  d.Open();
  d.dialog.chkSaveSelection.SetValue(norrik::forms::vbChecked);
  auto& row0 = *d.dialog.rows[0];
  auto& row1 = *d.dialog.rows[1];
  // The clicks run X, A, B, A while the expected list is A, B, A, X, so the order has to come from
  // the rows and units and not from the clicks.
  row0.mosModuleUnitSelector.tbSlot[0].PerformClick();  // X on the expansion unit
  row1.mosSelector.tbSlot[2].PerformClick();            // A, offered in both rows
  row1.mosSelector.tbSlot[0].PerformClick();            // B
  row0.mosSelector.tbSlot[2].PerformClick();            // A again
  ASSERT_TRUE(d.dialog.pbStart.Enabled);
  d.dialog.pbStart.PerformClick();
  EXPECT_FALSE(d.dialog.CancelClose);
  std::vector<std::u16string> names;
  for (auto& m : d.params->modules) names.push_back(m->Name());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"B", u"A", u"X"}));
  EXPECT_TRUE(d.model->Config()->KeepModuleSelection());
  EXPECT_EQ(d.model->State().moduleSelectionSaves, 1);
  auto stored = d.model->ModuleSelections()->Item(u"Sweep");
  ASSERT_NE(stored, nullptr);
  // A counts once for each row that chose it, which makes four entries out of three modules; 12 is
  // the id given to X.
  EXPECT_EQ(stored->Selection()->Count(), 4);
  EXPECT_TRUE(stored->Selection()->Item(u"12").has_value());

  // Next time the stored choice is proposed again, for the modules that are free now.
  DialogFixture again(true);
  // The fixture comes with its own model, so the main window's pointers are redirected as well;
  // otherwise the new dialog would not find what the first one stored.
  again.model = d.model;
  again.main.m_oHullplan = d.model;
  again.main.m_oShellConfig = d.model->Config();
  again.main.m_oShellPlatform = d.model->Platform();
  b->state2 = 1;
  again.app->specs = d.app->specs;
  again.Open();
  // Selected lists hold button numbers counted from 1: slot 2 of A reads as 3 and slot 0 of X as
  // 1.
  EXPECT_EQ(again.dialog.RowTable()[0].mainSelected, u"3");
  EXPECT_EQ(again.dialog.RowTable()[0].unitSelected, u"1");
  EXPECT_EQ(again.dialog.RowTable()[1].mainSelected, u"3");  // B is busy now
  EXPECT_TRUE(again.dialog.rows[0]->mosSelector.tbSlot[2].Value);
}

TEST(ModuleSelectionDialog, CancelAndTheCloseBoxStartNothingAndStoreNothing) {
  DialogFixture d;
  d.app->specs = {Spec(u"One", 1, 1, {Candidate(u"A", 1, 2, 10)})};
  d.Open();
  d.dialog.chkSaveSelection.SetValue(norrik::forms::vbChecked);
  // The choice is valid and saving is ticked, so the empty results below come from closing without
  // Start and not from an incomplete row.
  d.dialog.rows[0]->mosSelector.tbSlot[2].PerformClick();
  d.dialog.Form_QueryUnload();
  EXPECT_TRUE(d.dialog.CancelClose);
  EXPECT_TRUE(d.params->modules.empty());
  EXPECT_EQ(d.model->State().moduleSelectionSaves, 0);
}

TEST(ModuleSelectionDialog, BadCandidatesAreLoggedAndLeftOutOrCountedInUse) {
  DialogFixture d;
  // Each candidate is bad in one way: a unit that is not there, a slot beyond the buttons, and a
  // use state that fails to read. The three errors counted at the end match these three.
  auto unknownUnit = Candidate(u"Lost", 9, 3, 1);
  auto wideSlot = Candidate(u"Wide", 1, 12, 2);
  auto unreadable = Candidate(u"Odd", 1, 4, 3);
  unreadable->failures["State2"] = E_FAIL;
  d.app->specs = {Spec(u"One", 1, 1, {Candidate(u"Real", 1, 3, 4), unknownUnit, wideSlot, unreadable})};
  norrik::DebugOutputCapture capture;
  d.Open();
  const auto& row = d.dialog.RowTable()[0];
  EXPECT_EQ(row.mainAvailable, u"3");  // the module of no unit takes no button
  EXPECT_EQ(row.mainInUse, u"4");      // an unreadable use counts as in use
  EXPECT_EQ(row.mainButtonMap[3], 1);
  std::size_t errors = 0;
  for (const auto& t : capture.Texts()) errors += t.find("E R R O R") != std::string::npos;
  EXPECT_EQ(errors, 3u);
}

// Requirements past the eighth have no row, yet Start weighs them.
TEST(ModuleSelectionDialog, RequirementsPastTheEighthStillHoldStartBack) {
  DialogFixture d;
  // No minimum, no limit and no candidates: these eight are satisfied with nothing chosen, so only
  // the ninth can keep Start disabled.
  for (int i = 0; i < 8; ++i) d.app->specs.push_back(Spec(u"Any", 0, 0, {}));
  d.app->specs.push_back(Spec(u"Ninth", 1, 1, {Candidate(u"A", 1, 2, 10)}));
  d.Open(8);
  EXPECT_EQ(d.dialog.rows.size(), 8u);
  EXPECT_EQ(d.dialog.panHeader[3].Caption, u"8-Slot Recept.");
  // Eight rows take seven pitches of 645 and one bare row height of 615: 1845 + 4515 + 615 + 1200
  // + 465 = 8640.
  EXPECT_EQ(d.dialog.FormHeight, 1845 + 7 * 645 + 615 + 1200 + 465);
  EXPECT_FALSE(d.dialog.pbStart.Enabled);
}

TEST(ModuleSelectionDialog, WithoutTheExpansionUnitTheMainSelectorMovesToTheRightEdge) {
  for (bool expansion : {false, true}) {
    DialogFixture d(expansion);
    d.app->specs = {Spec(u"One", 1, 1, {Candidate(u"A", 1, 2, 10)})};
    d.Open();
    const auto& main = d.dialog.rows[0]->mosSelector.Placement;
    const auto& unit = d.dialog.rows[0]->mosModuleUnitSelector.Placement;
    EXPECT_EQ(unit.Visible, expansion);
    EXPECT_EQ(d.dialog.panHeader[4].Visible, expansion);
    const LONG right = expansion ? unit.Left - 30 : 10350;
    EXPECT_EQ(main.Left + main.Width, right) << expansion;
  }
}

// The column headers speak the user's language, the receptacle's with its slot count.
TEST(ModuleSelectionDialog, TheColumnHeadersSpeakTheUsersLanguage) {
  DialogFixture d;
  const std::string dictionary = d.root.Write(
      "Wrenchbay6.xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Dictionary>"
      "<Language><Name>English</Name><Locale>1033</Locale><CodePageSupport>1</CodePageSupport></Language>"
      "<Language><Name>French</Name><Locale>1036</Locale><CodePageSupport>1</CodePageSupport></Language>"
      "<Entry><Text>Description</Text><Text>D\xC3\xA9signation</Text></Entry>"
      "<Entry><Text>Slot Recept.</Text><Text>Logements</Text></Entry>"
      "</Dictionary>");
  d.f.shell.DictionaryPath = norrik::Utf8ToUtf16(dictionary);
  // An index into the dictionary's languages counted from 0, not the locale number; each entry
  // lists its texts in that same order.
  d.f.shell.CurrentLanguage = 1;  // French
  d.app->specs = {Spec(u"One", 1, 1, {Candidate(u"A", 1, 2, 10)})};
  d.Open();
  EXPECT_EQ(d.dialog.panHeader[0].Caption, u"D\u00E9signation");
  EXPECT_EQ(d.dialog.panHeader[1].Caption, u"Min");  // no entry: the English text stays
  // Only the words after the number and dash are looked up, so the slot count stays out of the
  // dictionary.
  EXPECT_EQ(d.dialog.panHeader[3].Caption, u"7-Logements");
}
