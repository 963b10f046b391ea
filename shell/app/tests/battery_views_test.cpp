// The battery dialog on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "platform/forms/qt/tests/screenshot.h"
#include "shell/app/battery_views.h"

namespace {

// Stands in for the machine's power: running on battery, slot 0 holding a pack at 72 and slot 1
// holding none, its texts empty and its numbers zero.
struct TwoBatteries : IBatterySource {
  bool ACLineIn() override { return false; }
  std::vector<BatteryInfo> Batteries() override {
    return {{0, true, 72, u"Lumetra", u"LB-4400", u"Li-Ion", 2}, {1, false, 0, u"", u"", u"", 0}};
  }
};

// Given to the dialog as its text function; returning the argument unchanged lets the test compare
// against the literal "Empty".
std::u16string Same(const std::u16string& text) { return text; }

TEST(BatteryViews, TwoBatteriesOneAbsentAndAGaugeClick) {
  CBatteryDialog dialog(Same);
  dialog.Form_Load();
  // Must be in place before SetupDisplay, so that the rows come from the two fixed batteries.
  dialog.oPowerManager = std::make_shared<TwoBatteries>();
  dialog.SetupDisplay();
  BatteryDialogView view(dialog, nullptr);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  auto* gauge = view.findChild<QWidget*>(QStringLiteral("ebPower0"));
  auto* empty = view.findChild<QWidget*>(QStringLiteral("epBatHide1"));
  // Two batteries fill rows 0 and 1, so row 2's panel has to exist yet stay hidden.
  auto* hidden = view.findChild<QWidget*>(QStringLiteral("epPower2"));
  ASSERT_TRUE(gauge && empty && hidden);
  EXPECT_TRUE(gauge->isVisible());
  EXPECT_TRUE(empty->isVisible());
  EXPECT_FALSE(hidden->isVisible());
  EXPECT_TRUE(norrik::testing::SaveScreenshot(view, "battery-dialog"));

  QTest::mouseClick(view.findChild<QWidget*>(QStringLiteral("epPower1")), Qt::LeftButton);
  EXPECT_EQ(dialog.shownRow, 1);  // the absent battery's properties
  EXPECT_EQ(dialog.values[3], u"Empty");
  EXPECT_EQ(dialog.SelectedBattery(), 0);  // a number panel does not change the remembered row
  // The highlight follows the row shown, 1, even though SelectedBattery still answers 0.
  EXPECT_EQ(dialog.rows[1].backColor, CBatteryDialog::kHighlight);

  // "?" reaches the dialog's help topic.
  std::vector<LONG> topics;
  dialog.ShowHelp = [&](LONG context) { topics.push_back(context); };
  QPushButton* help = view.findChild<QPushButton*>(QStringLiteral("pbHelp"));
  ASSERT_NE(help, nullptr);
  help->click();
  // Comparing the whole list also proves that one click asks for help exactly once.
  EXPECT_EQ(topics, std::vector<LONG>{CBatteryDialog::kHelpContextId});
}

}  // namespace
