// The launch pads, the online list and the System Information page on Qt's offscreen platform:
// what they show, and that a person's clicks reach the presenters.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>

#include "shell/app/page_views.h"
#include "shell/mainwindow/tests/recording_hosts.h"

namespace {

std::u16string Same(const std::u16string& text) { return text; }

constexpr QSize kPage(640, 420);

// A click on button `index` (from 0) of the first row of a pad, in the pad's own coordinates.
void ClickPadButton(LaunchPadView& view, int index) {
  auto* pad = &view.PadWidget();
  QTest::mouseClick(pad, Qt::LeftButton, {}, QPoint(6 + 96 * index + 40, 24 + 6 + 40));
}

struct Pads : ::testing::Test {
  RecordingLaunchHost host;
  FakeLaunchModel model{host.starter};
  CLaunchPads pads{model, host, Same};
};

// The unavailable first application is left off; the first button launches the second one.
TEST_F(Pads, IntegratedPadLaunchesByIdentityWithoutAStrip) {
  model.integratedApps = {{u"Link Certification (no licence)", false}, {u"Link Certification", true},
                          {u"Trace Review", true}};
  pads.BuildIntegratedAppsList(u"Integrated Applications");
  LaunchPadView view(pads.integrated, [&](int, int index) { pads.LaunchIntegratedApp(index); }, nullptr);
  view.SetHideOneTabStrip(pads.integratedStripHidden);
  view.resize(kPage);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  auto* pad = &view.PadWidget();
  EXPECT_EQ(pad->y(), -24);  // the strip of a one-tab pad is out of sight
  ClickPadButton(view, 0);
  EXPECT_EQ(model.launches, (std::vector<std::string>{"integrated:2"}));

  // No integrated application at all: the text instead of the pad.
  model.integratedApps.clear();
  pads.BuildIntegratedAppsList(u"Integrated Applications");
  view.Refresh();
  view.SetPlaceholder(CLaunchPads::kNoIntegAppText);
  EXPECT_FALSE(pad->isVisible());
}

// A tab per family, the all-unavailable family's tab empty; a click on the second tab's button
// launches that family's application by its place in the family.
TEST_F(Pads, OfflinePadHasATabPerFamily) {
  model.families = {{u"Lightwave Suite", {{u"Trace Viewer", true}, {u"Report Writer", true}}},
                    {u"Copperline Suite", {{u"Cable Planner (no licence)", false}, {u"Cable Viewer", true}}},
                    {u"Packet Suite", {{u"Capture (no licence)", false}}}};
  pads.BuildOfflineAppsList();
  LaunchPadView view(pads.offline, [&](int tab, int index) { pads.LaunchOfflineApp(tab, index); }, nullptr);
  view.resize(kPage);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.Click(2, 1);
  view.Click(3, 1);  // nothing on the empty tab
  EXPECT_EQ(model.launches, (std::vector<std::string>{"offline:2:2"}));
}

TEST_F(Pads, UtilitiesPadHasSystemAndTools) {
  model.visible = {0, 1, 3, 7, 12};
  model.utilityApps = {{u"Firmware Update", true}, {u"Licence Manager (off)", false}, {u"Self Test", true}};
  pads.BuildUtilitiesList();
  LaunchPadView view(pads.utilities, [&](int tab, int index) { pads.LaunchUtilityApp(tab, index); }, nullptr);
  view.resize(kPage);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ClickPadButton(view, 1);  // "Passwords"
  view.Click(2, 2);               // "Self Test", third in the collection
  EXPECT_EQ(host.calls.front(), "busy");
  EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "frmPassword"), host.calls.end());
  EXPECT_EQ(model.launches, (std::vector<std::string>{"utility:3"}));
}

struct OneLaunch : IOnlineLauncher {
  void Launch(LONG unit, LONG module, LONG app) override {
    launches.push_back(std::to_string(unit) + ":" + std::to_string(module) + ":" + std::to_string(app));
  }
  std::vector<std::string> launches;
};

TEST_F(Pads, OnlineListLaunchesOnlyWhileEnabled) {
  OneLaunch launcher;
  COnlineList list(launcher, host, Same);
  list.Build(1, 3, {{u"Power Meter", true}, {u"Light Source", true}});
  OnlineListView view(list, nullptr);
  view.resize(400, 80);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ASSERT_EQ(view.List().ButtonAt(QPoint(1, 20)), 0);
  QTest::mouseClick(&view.List(), Qt::LeftButton, {}, QPoint(1, 20));  // disabled: nothing
  list.SetButtonListState(0);
  view.Refresh();
  QTest::mouseClick(&view.List(), Qt::LeftButton, {}, QPoint(1, 20));
  EXPECT_EQ(launcher.launches, (std::vector<std::string>{"1:3:1"}));
  EXPECT_TRUE(list.enabled);
}

struct SystemInfo : ::testing::Test {
  SystemInfo() {
    root.Write("drive_c/Reports/.keep", "");
    root.Write("drive_c/Program Files/Lumetra/Wrenchbay6/.keep", "");
    page.clock = [] { return ReportTime{2026, 12, 17, 9, 5}; };
    page.ShowVersionInfo({{u"Wrenchbay", u"6.2.0.0", u"1"}, {u"Lightwave Suite", u"3.1", u"0"},
                          {u"Copperline Suite", u"2.0", u""}, {u"Packet Suite", u"1.4", u"2"}});
  }
  EventLogRoot root;
  RecordingSystemInfoHost host;
  int fills = 0;
  CSystemInfoPage page{host,
                       [this] {
                         ++fills;
                         return std::vector<ComponentRow>{
                             {u"Wrenchbay6.exe", u"6.2.0.0", u"Application", u"C:\\Program Files\\Lumetra"},
                             {u"branchpicker.ocx", u"1.0.3", u"ActiveX Control", u"C:\\Lumetra\\Controls"},
                             {u"Cadastre.exe", u"3.0.1", u"Application", u"C:\\Lumetra\\Model"},
                             {u"scalewright.dll", u"", u"Library", u"C:\\Lumetra\\Units"}};
                       },
                       Same};
};

TEST_F(SystemInfo, TabsLinksSortingAndReports) {
  SystemInfoView view(page, [this] { page.pbAboutDumpComponents_Click(u"C:\\Reports"); }, nullptr);
  view.resize(kPage);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.findChild<QPushButton*>(QStringLiteral("lblLink1"))->click();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"open:https://www.lumetra.example/support"}));

  view.Tabs().setCurrentIndex(CSystemInfoPage::kKits);
  auto* kits = view.findChild<QTreeWidget*>(QStringLiteral("lvwInstallKits"));
  ASSERT_EQ(kits->topLevelItemCount(), 3);
  EXPECT_EQ(kits->topLevelItem(2)->text(1), QStringLiteral("Service Pack 2"));
  view.findChild<QPushButton*>(QStringLiteral("pbInstallKitDump"))->click();
  EXPECT_NE(root.Read("drive_c/Program Files/Lumetra/Wrenchbay6/Lumetra Install Kit List.txt"), "<missing>");

  // The list fills on its first showing only, sorted by name with the first row selected.
  auto* list = view.findChild<QTreeWidget*>(QStringLiteral("lvwComp"));
  view.Tabs().setCurrentIndex(CSystemInfoPage::kComponents);
  view.Tabs().setCurrentIndex(CSystemInfoPage::kAbout);
  view.Tabs().setCurrentIndex(CSystemInfoPage::kComponents);
  EXPECT_EQ(fills, 1);
  ASSERT_EQ(list->topLevelItemCount(), 4);
  EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("branchpicker.ocx"));
  EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
  // A click on "Type" sorts by it; ties keep their order.
  const QHeaderView* header = list->header();
  QTest::mouseClick(list->header()->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(2) + 5, header->height() / 2));
  EXPECT_EQ(page.sortColumn, 2);
  EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("ActiveX Control"));
  EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("Cadastre.exe"));
  EXPECT_EQ(list->topLevelItem(2)->text(0), QStringLiteral("Wrenchbay6.exe"));
  view.findChild<QPushButton*>(QStringLiteral("pbAboutDumpComponents"))->click();
  EXPECT_NE(root.Read("drive_c/Reports/Lumetra Components List.txt").find("Cadastre.exe"), std::string::npos);
  EXPECT_EQ(host.calls.back(), "info:The list has been saved under\r\nC:\\Reports\\Lumetra Components List.txt");
}

}  // namespace
