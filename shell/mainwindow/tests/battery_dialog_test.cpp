/*
 * Drives the battery dialog over a fake battery source, then the small helpers that react to the
 * model's events. The fixture opens a dialog, the tests change the shared source and call the
 * event or click methods by hand, and then read back the rows, the shown row and the four property
 * texts. The helper tests at the end need no dialog: they check code-to-text tables, the notice
 * program's start and a choice that depends on a file.
 */
#include "shell/mainwindow/frm_battery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/hullplan/hullplan.h"
#include "shell/mainwindow/model_events.h"
#include "shell/mainwindow/tests/recording_hosts.h"

namespace {

// The dialog sees a change to these fields only when it asks again, so a test alters them first
// and raises the event afterwards.
struct FakeBatteries : IBatterySource {
  bool ACLineIn() override { return acLine; }
  std::vector<BatteryInfo> Batteries() override {
    // Only the battery query can be made to fail; the power line still answers.
    if (fail) Hullplan::RaiseError(E_FAIL, u"Batteries failed");
    return batteries;
  }
  bool acLine = false;
  bool fail = false;
  std::vector<BatteryInfo> batteries;
};

std::u16string Same(const std::u16string& text) { return text; }

// Defaults leave the texts empty and the status 0, so a layout case needs only index, presence and
// capacity.
BatteryInfo B(LONG index, bool present, LONG capacity, std::u16string manufacturer = u"", std::u16string model = u"",
              std::u16string type = u"", LONG status = 0) {
  return {index, present, capacity, std::move(manufacturer), std::move(model), std::move(type), status};
}

class BatteryDialogTest : public ::testing::Test {
 protected:
  // The source must be in place before SetupDisplay, which fills the rows from it. The returned
  // dialog shares that source with the fixture, so later edits reach it.
  CBatteryDialog Open() {
    CBatteryDialog dialog(Same);
    dialog.Form_Load();
    dialog.oPowerManager = source;
    dialog.SetupDisplay();
    return dialog;
  }
  // "s" shown, "g" gauge, "e" Empty, "-" hidden, per row.
  static std::string Layout(const CBatteryDialog& d) {
    std::string out;
    // The first match wins: a hidden row is "-" whatever its other flags say, and "s" is left for
    // a shown row with neither gauge nor placeholder. A present battery beside an empty bay gives
    // "ge--".
    for (const auto& row : d.rows) out += !row.shown ? '-' : row.gaugeShown ? 'g' : row.placeholderShown ? 'e' : 's';
    return out;
  }
  EventLogRoot root;
  std::shared_ptr<FakeBatteries> source = std::make_shared<FakeBatteries>();
};

// A battery's row is its own index, not its place in the list: a lone battery with index 2 gives
// "--g-" and is the selected one. With no battery the selection is -1.
TEST_F(BatteryDialogTest, RowsFollowTheBatteriesIndexes) {
  struct Case {
    std::vector<BatteryInfo> batteries;
    std::string layout;
    int selected;
  };
  const Case cases[] = {
      {{}, "----", -1},
      {{B(0, true, 80), B(1, true, 40)}, "gg--", 0},
      {{B(0, true, 80), B(1, false, 0)}, "ge--", 0},
      {{B(2, true, 55)}, "--g-", 2},
      // A fifth battery and indexes outside 0..3 are logged, not shown.
      {{B(0, true, 1), B(1, true, 2), B(2, true, 3), B(3, true, 4), B(3, true, 5), B(7, true, 6), B(-1, true, 7)}, "gggg", 0},
  };
  for (const Case& c : cases) {
    source->batteries = c.batteries;
    const CBatteryDialog dialog = Open();
    EXPECT_EQ(Layout(dialog), c.layout);
    EXPECT_EQ(dialog.SelectedBattery(), c.selected) << c.layout;
    for (const auto& row : dialog.rows) {
      // Reads as "shown implies enabled": hidden rows pass, while the row of an empty bay must be
      // enabled too.
      EXPECT_TRUE(!row.shown || row.panelEnabled);
    }
  }
  EXPECT_TRUE(LogHas(root, "index 7 has no row"));
  // Index 3 is a valid row, but the last case names it twice, and the second battery finds the row
  // taken.
  EXPECT_TRUE(LogHas(root, "index 3 has no row"));
}

TEST_F(BatteryDialogTest, PropertiesOfTheSelectedBatteryAndItsStatusText) {
  source->acLine = true;
  source->batteries = {B(0, true, 150, u"Lumetra", u"LB-2", u"Li-Ion", 4), B(1, true, -5, u"Cellco", u"C1", u"NiMH", 7)};
  CBatteryDialog dialog = Open();
  EXPECT_EQ(dialog.values, (std::array<std::u16string, 4>{u"Lumetra", u"LB-2", u"Li-Ion", u"Charging"}));
  // Capacities are held to 0..100 for the gauge: 150 becomes 100 and -5 becomes 0.
  EXPECT_EQ(dialog.rows[0].capacity, 100);
  EXPECT_EQ(dialog.rows[1].capacity, 0);
  EXPECT_TRUE(dialog.rows[1].acLine);
  EXPECT_EQ(dialog.rows[0].backColor, CBatteryDialog::kHighlight);
  dialog.ebPower_Click(1);
  EXPECT_EQ(dialog.values[3], u"");  // status 7 has no text
  EXPECT_EQ(dialog.rows[0].backColor, CBatteryDialog::kButtonFace);

  // Codes 4 (checked above) and 5 share "Charging". The gaps 3, 6 and 7 and a negative code give
  // an empty text; "Unknown" belongs to code 0 alone.
  for (auto [status, text] : {std::pair{0, u"Unknown"}, {1, u"AC Line"}, {2, u"Discharging"}, {5, u"Charging"},
                              {8, u"Critical Level"}, {3, u""}, {6, u""}, {-1, u""}})
    EXPECT_EQ(BatteryStatusText(status), text) << status;
}

// An empty bay describes no battery: no status of the power supply's ("AC Line") under it.
// "?" asks for the dialog's own topic.
TEST_F(BatteryDialogTest, AnEmptyBayShowsNoStatusAndHelpAsksForTheDialogsTopic) {
  source->acLine = true;
  // The absent battery carries status 1 as well, so "Empty" below can only come from its absence.
  source->batteries = {B(0, true, 80, u"Lumetra", u"LB-4400", u"Li-Ion", 1), B(1, false, 0, u"", u"", u"", 1)};
  CBatteryDialog dialog = Open();
  EXPECT_EQ(dialog.values[3], u"AC Line");
  dialog.ebPower_Click(1);
  EXPECT_EQ(dialog.shownRow, 1);
  EXPECT_EQ(dialog.values, (std::array<std::u16string, 4>{u"---", u"---", u"---", u"Empty"}));

  std::vector<LONG> topics;
  dialog.ShowHelp = [&](LONG context) { topics.push_back(context); };
  dialog.pbHelp_Click();
  EXPECT_EQ(topics, std::vector<LONG>{CBatteryDialog::kHelpContextId});
}

TEST_F(BatteryDialogTest, APanelClickThenADeviceChangeGoesBackToTheGaugesChoice) {
  source->batteries = {B(0, true, 10), B(1, true, 20), B(2, true, 30, u"Third")};
  CBatteryDialog dialog = Open();
  // A panel click shows row 2 without making it the lasting choice, so the device change returns
  // to row 0. The gauge click on row 1 further down does last through a device change.
  dialog.epPower_Click(2);
  EXPECT_EQ(dialog.shownRow, 2);
  EXPECT_EQ(dialog.values[0], u"Third");
  dialog.DeviceChange();
  EXPECT_EQ(dialog.shownRow, 0);
  EXPECT_EQ(dialog.rows[0].backColor, CBatteryDialog::kHighlight);

  dialog.ebPower_Click(1);
  source->batteries[1].capacity = 99;
  dialog.CurrentCapacityChange();
  EXPECT_EQ(dialog.rows[1].capacity, 99);
  // The new line state comes from the argument: the source still says false here.
  dialog.ACLineStatusChange(true);
  for (const auto& row : dialog.rows) EXPECT_TRUE(row.acLine);
  // Removing the third battery hides its row; the chosen row 1 still has a battery and stays
  // shown.
  source->batteries.erase(source->batteries.begin() + 2);
  dialog.DeviceChange();
  EXPECT_EQ(Layout(dialog), "gg--");
  EXPECT_EQ(dialog.shownRow, 1);

  // A power manager that fails leaves the rows empty and the dialog open.
  source->fail = true;
  dialog.DeviceChange();
  EXPECT_EQ(Layout(dialog), "----");
}

// Actions 1 and 3 share "/s". A code outside either table gives nullopt, not an empty text.
TEST(ModelEventsTest, CloseActionsAndUsageModes) {
  EXPECT_EQ(CloseActionArgument(2), u"/q");
  EXPECT_EQ(CloseActionArgument(1), u"/s");
  EXPECT_EQ(CloseActionArgument(3), u"/s");
  EXPECT_EQ(CloseActionArgument(5), std::nullopt);
  EXPECT_EQ(UsageModeText(0), u"Local");
  EXPECT_EQ(UsageModeText(2), u"Remote [Locked]");
  EXPECT_EQ(UsageModeText(3), u"Local [Locked]");
  EXPECT_EQ(UsageModeText(4), std::nullopt);
}

TEST(ModelEventsTest, TheNoticeProgramStartsWithTheActionsArgument) {
  EventLogRoot root;
  const std::string program = root.Write("drive_c/Lumetra/Notice/Noticecast.exe", "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);
  RecordingStarter starter;
  auto create = [&](const std::u16string& name, const std::u16string& path) {
    return Hullplan::CreateLauncher(name, path, starter);
  };
  // The folder works with or without a closing backslash. Action 5 has no argument, yet the
  // program still starts, with an empty argument list; the missing folder starts nothing and is
  // logged.
  ShowCloseDeniedNotice(2, u"C:\\Lumetra\\Notice", create);
  ShowCloseDeniedNotice(5, u"C:\\Lumetra\\Notice\\", create);
  ShowCloseDeniedNotice(2, u"C:\\Lumetra\\Missing", create);
  EXPECT_EQ(starter.calls, (std::vector<Hullplan::ProgramCall>{{program, {"/q"}}, {program, {}}}));
  const auto entries = root.Entries();
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& e) { return e.find("Message type : ") != std::string::npos; }),
            2);
  EXPECT_TRUE(LogHas(root, "4:0:Message type : /q 2"));
  EXPECT_TRUE(LogHas(root, "in ShowCloseDeniedNotice"));
}

TEST(ModelEventsTest, SleepLeavesForIdleModeOnlyWithAHibernationFile) {
  EventLogRoot root;
  EXPECT_EQ(SleepExitChoice(), 3);
  // An empty file is enough: its presence decides, and it is looked up at each call.
  root.Write("drive_c/hiberfil.sys", "");
  EXPECT_EQ(SleepExitChoice(), 4);
}

}  // namespace
