// The main window's application and information pages in the running frame, on Qt's offscreen
// platform: the pictures of each page, and launches that reach the programs they start (the
// demo application, which logs its argument vector to the event log).
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "platform/forms/qt/lumetra_widgets.h"
#include "platform/hullplan/catalogue.h"
#include "platform/hullplan/fake_module.h"
#include "platform/forms/qt/tests/screenshot.h"
#include "platform/tallyrec/tallyrec.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "shell/app/tests/qt_shell_fixture.h"
#include "shell/app/page_views.h"
#include "shell/app/tests/widget_finders.h"
#include "testing/program_runner.h"

using shelltest::Form;
using shelltest::kWaitMs;
using shelltest::QtShell;

namespace {

// The catalogue of the pictures: an integrated application left behind first, three offline
// families (the last with nothing installed), utility applications.
void Catalogue(Hullplan::FakeState& s) {
  s.units.push_back({7, 7, u"Norrik-Q7", 1, {}});
  Hullplan::Catalogue& c = *s.catalogue;
  c.integrated = {{u"Span Analysis", u"C:\\Apps\\Span.exe", u"", false, {}},
                  {u"Link Certification", u"C:\\Apps\\Link.exe", u"/certify \"two words\"", true, {}},
                  {u"Trace Review", u"C:\\Apps\\Trace.exe", u"", true, {}}};
  c.families = {{u"Lightwave Suite", {{u"Report Editor", u"C:\\Apps\\Report.exe", u"", true, {}}}},
                {u"Packet Suite", {{u"Capture Browser", u"C:\\Apps\\Capture.exe", u"", true, {}},
                                   {u"Report Editor", u"C:\\Apps\\Report.exe", u"", true, {}}}},
                {u"Copperline Suite", {{u"Cable Report", u"C:\\Apps\\Cable.exe", u"", false, {}}}}};
  c.utility = {{u"Settings", u"C:\\Apps\\Settings.exe", u"", true, {}},
               {u"Network Setup", u"C:\\Apps\\Net.exe", u"", true, {}}};
  // Icons as the products name them (the demo's files, copied by PagesShell); the rest have none
  // and show their drawn tiles.
  c.integrated[1].icon = u"C:\\Apps\\Icons\\LinkCertification.ico";
  c.families[1].apps[0].icon = u"C:\\Apps\\Icons\\CaptureBrowser.ico";
  c.families[1].apps[1].icon = u"C:\\Apps\\Icons\\ReportEditor.ico";
  c.utility[1].icon = u"C:\\Apps\\Icons\\Missing.ico";
  Hullplan::LoadCatalogueIcons(c, {});
}

// An installed kit as the model's registry keeps it.
void Kit(int n, const std::u16string& name, const std::u16string& version, const std::u16string& pack) {
  HKEY key = nullptr;
  const std::u16string path = u"SOFTWARE\\Lumetra\\Hullplan\\Kits\\" + norrik::Utf8ToUtf16(std::to_string(n));
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  for (const auto& [value, text] : {std::pair{u"Name", name}, {u"Version", version}, {u"ServicePack", pack}})
    RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

struct PagesShell : QtShell {
  explicit PagesShell(std::function<void(Hullplan::FakeState&)> more = {}) {
    Kit(1, u"Wrenchbay 6", u"6.0.2.0", u"1");
    Kit(2, u"Lightwave Suite", u"2.1.0.0", u"0");
    Kit(3, u"Copperline Suite", u"1.4.0.0", u"");
    Kit(4, u"Packet Suite", u"3.0.0.0", u"2");
    // Components below the model's two folders.
    root.Write("drive_c/Lumetra/Wrenchbay6/Bin/Wrenchbay6.exe", std::string("MZ\0FileVersion=6.0.2.0\0", 24));
    root.Write("drive_c/Lumetra/Controls/branchpicker.ocx", std::string("MZ\0FileVersion=1.0.3\0", 22));
    root.Write("drive_c/Program Files/Lumetra/Units/scalewright.dll", "MZ");
    // The event log, and the demo application behind the link certification's program.
    EXPECT_EQ(norrik::testing::RunProgram(norrik::testing::BinPath("norrik-regsvr"),
                                          {norrik::testing::BinPath("libnorrik-tallyrec.so")}),
              0);
    root.Write("drive_c/Apps/.keep", "");
    root.MakeFolder("drive_c/Apps/Icons");
    for (const char* icon : {"Lightwave/Resources/LinkCertification.ico", "Packet/Resources/CaptureBrowser.ico",
                             "Packet/Resources/ReportEditor.ico"})
      std::filesystem::copy_file(std::string(NORRIK_DEMO_ROOT "/drive_c/Program Files/Lumetra/") + icon,
                                 root.path() + "/drive_c/Apps/Icons/" + std::filesystem::path(icon).filename().string());
    std::filesystem::create_symlink(norrik::testing::BinPath("LumetraDemoApp"), root.path() + "/drive_c/Apps/Link.exe");
    root.Write("drive_c/Program Files/Lumetra/Wrenchbay6/.keep", "");
    root.Write("drive_c/hiberfil.sys", "");
    host.SetPagesMaker(host.MainPagesMaker());
    prepare = [more](Hullplan::FakeState& st) {
      Catalogue(st);
      if (more) more(st);
    };
    EXPECT_TRUE(shell.Main(u"Wrenchbay6"));
    EXPECT_TRUE(QTest::qWaitFor([] { return Form("frmMain") != nullptr; }, kWaitMs));
  }
  CMainWindow& Main() { return *host.Main(); }
  // Shows side tab `tab`'s page and gives back its content named `name`.
  QWidget* ShowPage(int tab, const char* name) {
    Main().SideTab_Click(tab);
    QWidget* page = Form("frmMain")->findChild<QWidget*>(QString::fromUtf8(name));
    if (page) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return page->isVisible() && page->width() > 100; }, kWaitMs));
    }
    return page;
  }
  bool Logged(const std::string& text) {
    for (const auto& e : norrik::ReadEventLogEntries(norrik::CentralEventLogPath()))
      if (norrik::Utf16ToUtf8(e.text).find(text) != std::string::npos) return true;
    return false;
  }
};

// A click on button `index` (from 0) of the first row of the pad in `page`.
void ClickPad(QWidget& page, int index) {
  auto* pad = &static_cast<LaunchPadView&>(page).PadWidget();
  QTest::mouseClick(pad, Qt::LeftButton, {}, QPoint(6 + 96 * index + 40, 24 + 6 + 40));
}

// The first button stands for the second application: it starts that one's program with its
// parameters as separate arguments, and the status bar is "Ready" again.
TEST(MainPagesViews, TheIntegratedPadLaunchesTheApplicationItShows) {
  PagesShell s;
  QWidget* page = s.ShowPage(CMainWindow::kIntegratedTab, "lpApplications");
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*Form("frmMain"), "main-integrated"));
  ClickPad(*page, 0);
  EXPECT_TRUE(norrik::testing::WaitUntil(
      [&] { return s.Logged("LumetraDemoApp started: [/certify] [two words]"); }, kWaitMs));
  EXPECT_EQ(s.Main().NorrikStatusBar1.StatusText, u"Ready");
}

TEST(MainPagesViews, OfflineAndUtilityPads) {
  PagesShell s;
  QWidget* offline = s.ShowPage(CMainWindow::kOfflineTab, "lpOffLineApps");
  ASSERT_NE(offline, nullptr);
  static_cast<LaunchPadView*>(offline)->SelectTab(2);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*Form("frmMain"), "main-offline"));
  QWidget* utilities = s.ShowPage(CMainWindow::kUtilitiesTab, "lpUtilities");
  ASSERT_NE(utilities, nullptr);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*Form("frmMain"), "main-utilities"));
  // A tool whose program is missing: the status bar says so and the shell goes on.
  static_cast<LaunchPadView*>(utilities)->Click(2, 2);
  EXPECT_EQ(s.Main().NorrikStatusBar1.StatusText, u"An error occurred while launching the Network Setup");
}

// A launch from the utilities' second tab leaves that tab shown: the next touch on the same
// spot starts the same program again, never one of the first tab's.
TEST(MainPagesViews, ALaunchLeavesTheUtilitiesOnTheirTab) {
  PagesShell s([](Hullplan::FakeState& st) {
    st.catalogue->utility.push_back({u"Trace Tool", u"C:\\Apps\\Link.exe", u"/trace", true, {}});
  });
  auto* utilities = static_cast<LaunchPadView*>(s.ShowPage(CMainWindow::kUtilitiesTab, "lpUtilities"));
  ASSERT_NE(utilities, nullptr);
  utilities->Click(2, 3);
  EXPECT_TRUE(norrik::testing::WaitUntil([&] { return s.Logged("LumetraDemoApp started: [/trace]"); }, kWaitMs));
  EXPECT_EQ(utilities->SelectedTab(), 2);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*Form("frmMain"), "main-utilities-after-launch"));
}

TEST(MainPagesViews, SystemInformationTabs) {
  PagesShell s;
  QWidget* info = s.ShowPage(CMainWindow::kAboutTab, "SystemInformation");
  ASSERT_NE(info, nullptr);
  auto& view = *static_cast<SystemInfoView*>(info);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*Form("frmMain"), "main-sysinfo-about"));
  view.Tabs().setCurrentIndex(CSystemInfoPage::kKits);
  auto* kits = info->findChild<QTreeWidget*>(QStringLiteral("lvwInstallKits"));
  ASSERT_EQ(kits->topLevelItemCount(), 3);
  EXPECT_EQ(kits->topLevelItem(0)->text(1), QStringLiteral(""));  // "0": no service pack
  EXPECT_EQ(kits->topLevelItem(2)->text(1), QStringLiteral("Service Pack 2"));
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*Form("frmMain"), "main-sysinfo-kits"));
  view.Tabs().setCurrentIndex(CSystemInfoPage::kComponents);
  auto* list = info->findChild<QTreeWidget*>(QStringLiteral("lvwComp"));
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("branchpicker.ocx"));
  EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("1.0.3"));
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*Form("frmMain"), "main-sysinfo-components"));
}

// The model's sleep request: the frame dims itself behind "Please wait..." before it goes.
TEST(MainPagesViews, GoingToSleep) {
  PagesShell s;
  s.ShowPage(CMainWindow::kIntegratedTab, "lpApplications");
  bool shot = false;
  auto* timer = new QTimer(Form("frmMain"));
  timer->setInterval(0);
  QObject::connect(timer, &QTimer::timeout, [&] {
    CMainWindow* main = s.host.Main();
    if (shot || !main || !main->picHideoutVisible || main->windowEnabled) return;
    shot = norrik::testing::SaveScreenshot(*Form("frmMain"), "main-going-to-sleep");
  });
  timer->start();
  s.last->RaiseBeforeSleep();
  EXPECT_TRUE(shot);
  EXPECT_NE(Form("frmSleep"), nullptr);
}

// The battery part opens one battery dialog at a time; the model's sleep request ends its modal
// loop and closes it before the frame goes idle.
TEST(MainPagesViews, TheBatteryPartOpensOneDialogThatSleepCloses) {
  PagesShell s([](Hullplan::FakeState& st) {
    st.power = std::make_unique<Hullplan::FakePowerSpec>();
    st.power->capacities = {72, 0};
    st.power->batteries = {{0, true, 72, u"Lumetra", u"LB-4400", u"Li-Ion", 2}, {1, false, 0, u"", u"", u"", 0}};
  });
  norrik::forms::StatusBarWidget* bar = nullptr;  // no meta-object of its own: found by its type
  for (QWidget* child : Form("frmMain")->findChildren<QWidget*>())
    if (auto* found = dynamic_cast<norrik::forms::StatusBarWidget*>(child)) bar = found;
  ASSERT_NE(bar, nullptr);
  const QPoint battery = bar->BatteryPart().center();
  ASSERT_FALSE(bar->BatteryPart().isEmpty());
  int dialogs = 0;
  bool rowShown = false;
  shelltest::OnceVisible("frmBattery", [&](QWidget& dialog) {
    QTest::mouseClick(bar, Qt::LeftButton, {}, battery);  // a second click opens no second one
    for (QWidget* top : QApplication::topLevelWidgets()) dialogs += top->objectName() == "frmBattery" && top->isVisible();
    rowShown = dialog.findChild<QWidget*>(QStringLiteral("epBatHide1"))->isVisible();
    s.last->RaiseBeforeSleep();
  });
  QTest::mouseClick(bar, Qt::LeftButton, {}, battery);
  EXPECT_EQ(dialogs, 1);
  EXPECT_TRUE(rowShown);  // the absent battery's "Empty"
  EXPECT_EQ(Form("frmBattery"), nullptr);
  EXPECT_NE(Form("frmSleep"), nullptr);
}

// A reflectometer plugged in slot `slot` of the first unit, known to the catalogue.
Hullplan::FakeModuleObject& PlugReflectometer(Hullplan::FakeState& st, LONG slot) {
  return st.Plug({1, slot, 4201, u"Norrik-4201 Reflectometer",
                  u"Unit 1, Slot " + norrik::Utf8ToUtf16(std::to_string(slot))});
}

// A reflectometer in slot 2, which "Trace Review" requires.
void PluggedReflectometer(Hullplan::FakeState& st) {
  PlugReflectometer(st, 2).components = {u"Reflectometer", u"Connector:FC"};
  st.catalogue->integrated[2].moduleSpecs = {{u"Reflectometer", 1, 1, 1, {u"Reflectometer"}}};
}

// An application with module requirements asks through the module-selection dialog; its close
// box starts nothing.
TEST(MainPagesViews, TheModuleSelectionsCloseBoxStartsNothing) {
  PagesShell s(PluggedReflectometer);
  QWidget* page = s.ShowPage(CMainWindow::kIntegratedTab, "lpApplications");
  ASSERT_NE(page, nullptr);
  bool shown = false;
  shelltest::OnceVisible("frmModuleSelector", [&](QWidget& dialog) {
    shown = true;
    dialog.close();
  });
  ClickPad(*page, 1);  // "Trace Review"
  EXPECT_TRUE(shown);
  EXPECT_EQ(Form("frmModuleSelector"), nullptr);
  EXPECT_EQ(s.Main().NorrikStatusBar1.StatusText, u"Ready");
}

// A person choosing the module and pressing Start: the application starts with the chosen
// module's "/Module=" argument.
TEST(MainPagesViews, TheModuleSelectionsStartLaunchesOnTheChosenModule) {
  PagesShell s(PluggedReflectometer);
  std::filesystem::create_symlink(norrik::testing::BinPath("LumetraDemoApp"), s.root.path() + "/drive_c/Apps/Trace.exe");
  QWidget* page = s.ShowPage(CMainWindow::kIntegratedTab, "lpApplications");
  ASSERT_NE(page, nullptr);
  bool started = false;
  shelltest::OnceVisible("frmModuleSelector", [&](QWidget& dialog) {
    QPushButton* start = nullptr;
    for (auto* button : dialog.findChildren<QPushButton*>())
      if (button->text() == QStringLiteral("Start")) start = button;
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->isEnabled());  // nothing chosen yet
    // The slot buttons (no meta-object of their own: told apart by their C++ type); only the
    // qualifying module's is shown.
    std::vector<QWidget*> offered;
    for (auto* widget : dialog.findChildren<QWidget*>())
      if (dynamic_cast<norrik::forms::ToggleButtonWidget*>(widget) && widget->isVisible()) offered.push_back(widget);
    ASSERT_EQ(offered.size(), 1u);
    QTest::mouseClick(offered[0], Qt::LeftButton);
    ASSERT_TRUE(start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    started = true;
  });
  ClickPad(*page, 1);  // "Trace Review"
  ASSERT_TRUE(started);
  EXPECT_TRUE(norrik::testing::WaitUntil(
      [&] { return s.Logged("LumetraDemoApp started: [/Module=Unit 1, Slot 2]"); }, kWaitMs));
  EXPECT_EQ(Form("frmModuleSelector"), nullptr);
  EXPECT_EQ(s.Main().NorrikStatusBar1.StatusText, u"Ready");
}

// The selected module's online list starts its application on that module; "Module
// Information" opens the module's file, in the interface language or English, in the help viewer.
TEST(MainPagesViews, TheSelectedModulesListAndInformation) {
  PagesShell s([](Hullplan::FakeState& st) {
    Hullplan::FakeModuleObject& plugged = PlugReflectometer(st, 1);
    plugged.infoFile = u"C:\\Modules\\Reflectometer.chm";
    plugged.online = {{u"Reflectometer", u"C:\\Apps\\Link.exe", u"-v", true, {}}};
  });
  s.root.Write("drive_c/Modules/Reflectometer_1033.chm", "x");
  s.root.Write("drive_c/Modules/Reflectometer_1033/10001010.html", "<p>Reflectometer</p>");
  CModuleView& view = s.Main().moduleView;
  view.mdDescr[1].PerformClick();
  ASSERT_EQ(view.ButtonList1.Count(), 1);
  view.ButtonList1.PerformClick(0);
  EXPECT_TRUE(norrik::testing::WaitUntil(
      [&] { return s.Logged("LumetraDemoApp started: [-v] [/Module=Unit 1, Slot 1]"); }, kWaitMs));
  EXPECT_TRUE(view.ButtonList1.Enabled);
  ASSERT_TRUE(view.pbMoreInfo_Click);
  view.pbMoreInfo_Click();
  EXPECT_NE(Form("frmHelp"), nullptr);
  EXPECT_TRUE(norrik::testing::SaveImage(ScreenPicture(), "main-module-information"));
}

}  // namespace
