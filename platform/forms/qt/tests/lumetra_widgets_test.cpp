#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <functional>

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

// The picture buttons draw what their last Sync() converted: a paint converts nothing, so a
// picture changed behind the view's back shows only after the next Sync(), and a large picture is
// drawn in the button's picture square.
TEST(LumetraWidgets, PictureButtonsDrawThePicturesOfTheirLastSync) {
  const auto filled = [](int side, std::uint32_t argb) {
    Bitmap b(side, side);
    std::fill(b.pixels.begin(), b.pixels.end(), argb);
    return b;
  };
  const Bitmap red = filled(16, 0xFFFF0000u), blue = filled(16, 0xFF0000FFu), large = filled(200, 0xFF00FF00u);
  const QColor kRed(255, 0, 0), kBlue(0, 0, 255), kGreen(0, 255, 0);

  LaunchPad pad;
  pad.Width = 6000, pad.Height = 2700;
  pad.AddButton(1, u"Small", red, u"Small");
  pad.AddButton(1, u"Large", large, u"Large");
  ButtonList list;
  list.Width = 6000, list.Height = 1500;
  list.Add(u"Small", red, u"Small", u"", u"small");
  list.Add(u"Large", large, u"Large", u"", u"large");
  LaunchPadWidget padWidget(pad, nullptr);
  ButtonListWidget listWidget(list, nullptr);

  struct Case {
    const char* name;
    QWidget& widget;
    std::function<void()> sync;
    Bitmap& first;  // the first button's picture in the model
    QPoint small;   // inside the first button's 16-pixel picture
    QPoint large;   // the centre of the second button's picture
  } cases[] = {
      {"launch pad", padWidget, [&] { padWidget.Sync(); }, pad.Tab(1).Buttons[0].Picture, {50, 44}, {146, 52}},
      {"button list", listWidget, [&] { listWidget.Sync(); }, list.Item(1).Picture, {47, 12}, {143, 22}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage shot = c.widget.grab().toImage();
    EXPECT_EQ(shot.pixelColor(c.small), kRed);
    // The large picture fits a square of 32: green at its centre, not 20 pixels off it.
    EXPECT_EQ(shot.pixelColor(c.large), kGreen);
    for (QPoint off : {QPoint(20, 0), QPoint(-20, 0), QPoint(0, 20)})
      EXPECT_NE(shot.pixelColor(c.large + off), kGreen) << off.x() << "," << off.y();
    c.first = blue;
    shot = c.widget.grab().toImage();
    EXPECT_EQ(shot.pixelColor(c.small), kRed);
    c.sync();
    shot = c.widget.grab().toImage();
    EXPECT_EQ(shot.pixelColor(c.small), kBlue);
  }
}

namespace {

// Pixels dark enough to be text: the controls' edges are greys above 100.
int DarkPixels(const QImage& image, QRect area) {
  area = area.intersected(image.rect());
  int dark = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (qGray(image.pixel(x, y)) < 80) ++dark;
  return dark;
}

Bitmap RedSquare() {
  Bitmap square(32, 32);
  for (auto& pixel : square.pixels) pixel = 0xFFE03030;
  return square;
}

}  // namespace

// The online list's buttons are as low as the main window makes them (69 pixels): a caption that
// wraps to two lines draws all of it, as much text as in a list tall enough for anything.
TEST(LumetraWidgets, AListButtonDrawsItsWholeCaption) {
  for (const char16_t* caption : {u"Fibre Link Mapper", u"Optical Level Meter", u"Cable Fault Locator"}) {
    SCOPED_TRACE(QString::fromUtf16(caption).toStdString());
    auto render = [&](LONG height) {
      ButtonList list;
      list.Width = 4680, list.Height = height;
      list.Add(caption, RedSquare(), u"app", {}, u"k");
      ButtonListWidget widget(list, nullptr);
      return widget.grab().toImage();
    };
    const QImage low = render(1035), tall = render(3000);
    EXPECT_GT(DarkPixels(tall, tall.rect()), 0);
    EXPECT_EQ(DarkPixels(low, low.rect()), DarkPixels(tall, tall.rect()));
    if (caption == std::u16string_view(u"Fibre Link Mapper"))
      EXPECT_TRUE(norrik::testing::SaveImage(low, "online-list-button"));
  }
}

// The status bar's usage-mode part leaves room around its text, however long it is.
TEST(LumetraWidgets, TheUsageModePartHoldsItsTextWithRoomToSpare) {
  for (const char16_t* mode : {u"Local", u"Remote [Locked]", u"\u00C0 distance [verrouill\u00E9]"}) {
    SCOPED_TRACE(QString::fromUtf16(mode).toStdString());
    NorrikStatusBar status;
    status.Width = 9000, status.Height = 420;
    status.BatteryVisible = false;
    status.StatusText = u"", status.UsageModeText = mode;
    StatusBarWidget widget(status, nullptr);
    ApplyPlace(widget, status);
    const QImage image = widget.grab().toImage();
    int rightmost = -1;
    for (int x = 0; x < image.width(); ++x)
      if (DarkPixels(image, QRect(x, 0, 1, image.height())) > 0) rightmost = x;
    ASSERT_GE(rightmost, 0);
    // The part ends 5 pixels from the bar's right edge; its centred text keeps 4 on each side.
    EXPECT_LE(rightmost, image.width() - 5 - 4);
  }
}
