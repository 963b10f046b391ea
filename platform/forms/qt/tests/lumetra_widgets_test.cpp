#include <gtest/gtest.h>

#include <QTest>

#include "platform/forms/qt/draw_plan_painter.h"
#include "platform/forms/qt/lumetra_widgets.h"
#include "platform/forms/qt/tests/screenshot.h"

using namespace norrik::forms;

// The maker's controls side by side, as the main window places them: two side tabs (one
// selected), the edge, a status bar, a launch pad and a toggle button.
TEST(LumetraWidgets, RenderTheMakersControls) {
  QWidget form;
  form.resize(600, 300);
  form.setAutoFillBackground(true);
  QPalette palette = form.palette();
  palette.setColor(QPalette::Window, ToQColor(ThemeColor(0)));
  form.setPalette(palette);
  ColorTab current, other;
  for (ColorTab* tab : {&current, &other}) {
    tab->Width = 2400, tab->Height = 1110, tab->ColorScheme = 0;
    tab->Font.name = u"Tahoma", tab->Font.bold = true, tab->Font.weight = 700;
  }
  current.Top = 150, current.Caption = u"Current Modules", current.Selected = true, current.TabColor = vbWhite;
  other.Top = 1290, other.Caption = u"Work on Results\r(Offline)", other.TabColor = ThemeColor(0);
  VertTabFrame edge;
  edge.Left = 2400, edge.Width = 180, edge.Height = 3600;
  NorrikStatusBar status;
  status.Top = 3900, status.Width = 9000, status.Height = 420;
  status.StatusText = u"Ready", status.UsageModeText = u"Local", status.BatteryText = u"90 % AC";
  LaunchPad pad;
  pad.Left = 2700, pad.Top = 150, pad.Width = 6000, pad.Height = 2700;
  pad.SetTabCaption(1, u"System");
  pad.AddTab(u"Tools", u"UTILAPPS");
  pad.AddButton(1, u"Settings", {}, u"UTIL6001");
  pad.AddButton(1, u"Printers", {}, u"UTIL6008");
  ToggleButton toggle;
  toggle.Left = 2700, toggle.Top = 3000, toggle.Width = 1680, toggle.Height = 495;
  toggle.Caption = u"7-Slot Receptacle", toggle.Value = true;
  ColorTabWidget w1(current, &form), w2(other, &form);
  VertTabFrameWidget w3(edge, &form);
  StatusBarWidget w4(status, &form);
  ApplyPlace(w4, status);
  LaunchPadWidget w5(pad, &form);
  ToggleButtonWidget w6(toggle, &form);
  std::vector<std::string> clicks;
  pad.ButtonClick = [&](LONG index, LONG tab, const std::u16string&) {
    clicks.push_back(std::to_string(tab) + "/" + std::to_string(index));
  };
  form.show();
  QTest::mouseClick(&w5, Qt::LeftButton, {}, QPoint(50, 60));  // the first button of tab 1
  EXPECT_EQ(clicks, (std::vector<std::string>{"1/1"}));
  QTest::mouseClick(&w6, Qt::LeftButton);
  EXPECT_FALSE(toggle.Value);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(form, "lumetra-controls"));
}
