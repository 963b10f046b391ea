// The settings dialogs' views on the offscreen platform: each tab of both dialogs (in English
// and in the demo's French) and the factory reset's confirmation, rendered to the build
// folder's screenshots/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QTest>

#include "platform/forms/qt/render.h"
#include "platform/forms/qt/tree_view_widget.h"
#include "selector/branchpicker_widget.h"
#include "platform/forms/maker_controls.h"
#include "shell/app/settings_views.h"
#include "shell/app/touch_scroll_bars.h"
#include "shell/app/tests/text_fit.h"
#include "shell/app/tests/widget_finders.h"
#include "shell/settings/tests/settings_fixture.h"

namespace {

QString Shot(const QString& name) { return QStringLiteral(NORRIK_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"); }

// A host that makes the real views, and renders instead of waiting for a person.
class RenderingSettingsHost : public RecordingSettingsHost {
 public:
  using RecordingSettingsHost::RecordingSettingsHost;
  void LoadSettingsDialog(CSettingsDialog& dialog) override {
    view = std::make_unique<SettingsView>(dialog, nullptr);
    dialog.SetTree(view->TreeControl());
    dialog.Form_Load();
  }
  std::unique_ptr<SettingsView> view;
};

void FillCatalogue(Hullplan::FakeState& state) {
  using Hullplan::CatalogueApp;
  Hullplan::Catalogue& c = *state.catalogue;
  state.Plug({1, 1, 2200, u"Norrik-2200", u"", u"", {}, {{u"OTDR Live", u"", u"", true, {}}, {u"OTDR Expert", u"", u"", true, {}}}});
  state.Plug({1, 2, 2210, u"Norrik-2210", u"", u"", {}, {{u"Analyser", u"", u"", true, {}}}});
  c.families = {{u"Lightwave Suite", {{u"Trace Viewer", u"", u"", true, {}}}},
                {u"Copperline Suite", {{u"Trace Viewer", u"", u"", true, {}}, {u"Report", u"", u"", true, {}}}}};
  c.integrated = {{u"Link Mapper", u"", u"", true, {}}};
  state.lists->online = {{2200, u"", u"", u"OTDR Expert", u""}};
  state.lists->integrated = {{u"Link Mapper", u""}};
}

}  // namespace

TEST(SettingsViews, EachTabOfBothDialogsRendersToAPicture) {
  for (SettingsProfile profile : {SettingsProfile::Instrument, SettingsProfile::PC}) {
    SettingsFixture s;
    ASSERT_TRUE(s.registered);
    FillCatalogue(s.State());
    s.UseDictionary({"English:1033", "English:1033", "Fran\xC3\xA7" "ais:1036"}, 1);
    RenderingSettingsHost host(s.model);
    CSettingsDialog& dialog = s.Open(profile, &host);
    const QString name = QString::fromUtf16(dialog.FormName());
    for (LONG tab = 0; tab < 4; ++tab) {
      dialog.SSTab1.SetTab(tab);
      const QString path = Shot(name + QStringLiteral("-") + QString::number(tab));
      ASSERT_TRUE(norrik::forms::RenderToPng(*host.view, path));
      EXPECT_GT(QFileInfo(path).size(), 1000);
    }
    EXPECT_EQ(host.view->findChild<QTabWidget*>()->tabText(3), QStringLiteral("Startup"));
    dialog.Form_Unload();
    host.view.reset();
    s.dialog.reset();
  }
}

namespace {

// Opens the dialog's start-up tab, shown, over a list longer than its tree has room for.
CSettingsDialog& OpenLongStartupList(SettingsFixture& s, RenderingSettingsHost& host) {
  FillCatalogue(s.State());
  for (int i = 1; i <= 15; ++i)
    s.State().catalogue->integrated.push_back(
        {u"Link Check " + norrik::Utf8ToUtf16(std::to_string(i)), u"", u"", true, {}});
  CSettingsDialog& dialog = s.Open(SettingsProfile::Instrument, &host);
  dialog.SSTab1.SetTab(3);
  host.view->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(host.view.get()));
  host.view->Tree()->TreeView1View()->SyncNow();
  return dialog;
}

}  // namespace

// The start-up tree's scroll bar shows its handle where the list is: at the top of the list the
// handle (darker than the groove around it) is at the top of the bar, at its end at the bottom.
TEST(SettingsViews, TheStartupTreesScrollHandleFollowsTheList) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  RenderingSettingsHost host(s.model);
  CSettingsDialog& dialog = OpenLongStartupList(s, host);
  QScrollBar* bar = host.view->Tree()->TreeView1View()->verticalScrollBar();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible() && bar->maximum() > 0; }, 10000));
  // The lightness of the bar's middle column at a fraction of its height.
  auto lightness = [&](double at) {
    const QImage image = bar->grab().toImage();
    return QColor(image.pixel(image.width() / 2, static_cast<int>(image.height() * at))).lightness();
  };
  bar->setValue(bar->minimum());
  EXPECT_LT(lightness(0.25), lightness(0.75));
  ASSERT_TRUE(norrik::forms::RenderToPng(*host.view, Shot(QStringLiteral("frmSettings-startup-top"))));
  bar->setValue(bar->maximum());
  EXPECT_GT(lightness(0.25), lightness(0.75));
  ASSERT_TRUE(norrik::forms::RenderToPng(*host.view, Shot(QStringLiteral("frmSettings-startup-end"))));
  dialog.Form_Unload();
  host.view.reset();
  s.dialog.reset();
}

// The start-up tree's scroll bar is for a finger: its handle is a finger wide, and each arrow
// button shows a triangle pointing its way (dark on the button, widening away from its point),
// not a plain square.
TEST(SettingsViews, TheStartupTreesScrollHandleIsAFingerWideAndItsArrowsPointTheirWay) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  RenderingSettingsHost host(s.model);
  CSettingsDialog& dialog = OpenLongStartupList(s, host);
  QScrollBar* bar = host.view->Tree()->TreeView1View()->verticalScrollBar();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible() && bar->maximum() > 0; }, 10000));
  bar->setValue((bar->minimum() + bar->maximum()) / 2);

  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = Qt::Vertical;
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = option.sliderValue = bar->value();
  option.singleStep = bar->singleStep();
  option.pageStep = bar->pageStep();
  option.subControls = QStyle::SC_All;
  auto rectOf = [&](QStyle::SubControl part) {
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
  };
  const QRect handle = rectOf(QStyle::SC_ScrollBarSlider);
  EXPECT_GE(handle.width(), kFingerWidth);
  EXPECT_LE(handle.width(), bar->width());

  const QImage image = bar->grab().toImage();
  auto dark = [&](int x, int y, int below) { return QColor(image.pixel(x, y)).lightness() < below; };
  // The handle as drawn, across its middle row: dark (#707070) on the light groove.
  int drawn = 0;
  for (int x = 0; x < image.width(); ++x) drawn += dark(x, handle.center().y(), 150);
  EXPECT_GE(drawn, kFingerWidth);

  struct Arrow {
    const char* name;
    QStyle::SubControl part;
    bool pointsUp;
  };
  for (const Arrow& arrow : {Arrow{"up", QStyle::SC_ScrollBarSubLine, true}, Arrow{"down", QStyle::SC_ScrollBarAddLine, false}}) {
    SCOPED_TRACE(arrow.name);
    const QRect button = rectOf(arrow.part).intersected(image.rect());
    ASSERT_FALSE(button.isEmpty());
    // The arrow's dark pixels (#404040) by row: a triangle narrows towards its point, and each
    // row is centred on the button's middle.
    std::vector<int> widths;
    for (int y = button.top(); y <= button.bottom(); ++y) {
      int left = -1, right = -1;
      for (int x = button.left(); x <= button.right(); ++x)
        if (dark(x, y, 100)) {
          if (left < 0) left = x;
          right = x;
        }
      if (left < 0) continue;
      widths.push_back(right - left + 1);
      EXPECT_LE(std::abs((left + right) - (button.left() + button.right())), 2) << "row " << y;
    }
    ASSERT_GE(widths.size(), 6u);
    const int point = arrow.pointsUp ? widths.front() : widths.back();
    const int base = arrow.pointsUp ? widths.back() : widths.front();
    EXPECT_LE(point, 4);
    EXPECT_GE(base, 12);
  }
  ASSERT_TRUE(norrik::forms::RenderToPng(*host.view, Shot(QStringLiteral("frmSettings-startup-middle"))));
  dialog.Form_Unload();
  host.view.reset();
  s.dialog.reset();
}

TEST(SettingsViews, TheConfirmationRendersAndItsCloseBoxIsCancel) {
  CConfirmRestart confirm(u"", 0);
  ConfirmRestartView view(confirm, nullptr);
  const QString path = Shot(QStringLiteral("frmConfirmRestart"));
  ASSERT_TRUE(norrik::forms::RenderToPng(view, path));
  view.show();
  view.close();
  EXPECT_FALSE(confirm.Restart());
  EXPECT_FALSE(confirm.Visible());
}

// In the demo's French every frame and label of both dialogs speaks French and shows whole on
// each tab; the theme's frame is filled by its colour, not left an empty box.
TEST(SettingsViews, FramesAndLabelsAreTranslatedAndWholeAndTheThemeColourFillsItsFrame) {
  for (SettingsProfile profile : {SettingsProfile::Instrument, SettingsProfile::PC}) {
    SettingsFixture s;
    ASSERT_TRUE(s.registered);
    FillCatalogue(s.State());
    s.State().settings[u"ThemeColor"] = LONG{4};
    s.f.shell.DictionaryPath = shelltest::DemoDictionary();
    s.f.shell.CurrentLanguage = 1;
    RenderingSettingsHost host(s.model);
    CSettingsDialog& dialog = s.Open(profile, &host);
    const QString name = QString::fromUtf16(dialog.FormName());
    SCOPED_TRACE(name.toStdString());
    SettingsView& view = *host.view;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const bool instrument = profile == SettingsProfile::Instrument;
    for (const char16_t* frame : {u"Couleur du th\u00E8me", u"Volume", u"Date", u"Heure", u"Langue et clavier",
                                  u"R\u00E9tablir les r\u00E9glages d'usine", u"Applications au d\u00E9marrage"})
      EXPECT_NE(Group(view, QString::fromUtf16(frame)), nullptr) << QString::fromUtf16(frame).toStdString();
    if (instrument) EXPECT_NE(Group(view, QString::fromUtf16(u"Luminosit\u00E9 et contraste")), nullptr);
    QStringList labels;
    for (QLabel* label : view.findChildren<QLabel*>()) labels << label->text();
    for (const char16_t* label : {u"Ann\u00E9e :", u"Mois :", u"Jour :", u"Minutes :", u"Langue :"})
      EXPECT_TRUE(labels.contains(QString::fromUtf16(label))) << QString::fromUtf16(label).toStdString();
    for (LONG tab = 0; tab < 4; ++tab) {
      dialog.SSTab1.SetTab(tab);
      QApplication::processEvents();
      EXPECT_EQ(shelltest::CutTexts(view), QStringList()) << "tab " << tab;
      EXPECT_TRUE(norrik::forms::RenderToPng(view, Shot(name + QStringLiteral("-fr-") + QString::number(tab))));
    }
    dialog.SSTab1.SetTab(0);
    QApplication::processEvents();
    auto* swatch = view.findChild<QFrame*>(QStringLiteral("HorzHeader2"));
    ASSERT_NE(swatch, nullptr);
    QGroupBox* theme = Group(view, QString::fromUtf16(u"Couleur du th\u00E8me"));
    ASSERT_NE(theme, nullptr);
    EXPECT_GE(swatch->height() * 2, theme->contentsRect().height());
    const DWORD orange = norrik::forms::kThemeColors[4];
    EXPECT_EQ(swatch->palette().color(QPalette::Window),
              QColor((orange >> 16) & 0xFF, (orange >> 8) & 0xFF, orange & 0xFF));
    dialog.Form_Unload();
    host.view.reset();
    s.dialog.reset();
  }
}
