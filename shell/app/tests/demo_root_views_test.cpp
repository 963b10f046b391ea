// The running frame on a copy of the demo root, over the real shell model (the simulated unit
// and the catalogue from the model server): what a person sees and starts there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "platform/corewell/corewell.h"
#include "platform/forms/qt/draw_plan_painter.h"
#include "platform/forms/qt/lumetra_widgets.h"
#include "platform/forms/qt/tests/screenshot.h"
#include "platform/hullplan/real_model.h"
#include "platform/hullplan/shell_utilities.h"
#include "platform/tallyrec/tallyrec.h"
#include "platform/win32/text.h"
#include "shell/app/qt_shell_host.h"
#include "shell/app/tests/demo_shell.h"
#include "shell/app/tests/qt_shell_fixture.h"
#include "shell/app/tests/text_fit.h"
#include "shell/app/control_widgets.h"
#include "shell/app/page_views.h"
#include "shell/mainwindow/reports.h"
#include "shell/startup/tests/event_log_root.h"
#include "shell/startup/component_list.h"
#include "testing/demo_root.h"
#include "testing/program_runner.h"

using norrik::testing::BinPath;
using norrik::testing::RunProgram;
using shelltest::DemoShell;
using shelltest::Form;
using shelltest::kWaitMs;

namespace {


// The visible widgets of C++ type T below `parent` (the platform's widgets have no meta-object
// of their own), in the order they were made.
template <class T>
std::vector<T*> Visible(QWidget& parent) {
  std::vector<T*> out;
  for (QWidget* widget : parent.findChildren<QWidget*>())
    if (auto* found = dynamic_cast<T*>(widget); found && widget->isVisible()) out.push_back(found);
  return out;
}

}  // namespace

// The demo's two reflectometers share one identifier: each reaches the program it is chosen for
// by a location of its own, its unit and slot.
TEST(DemoRootViews, TheModuleSelectionStartsTheApplicationOnBothReflectometersByTheirPlaces) {
  DemoShell s;
  ASSERT_TRUE(s.root.registered);
  ASSERT_TRUE(s.Start());
  CMainWindow& main = *s.host.Main();
  main.SideTab_Click(CMainWindow::kIntegratedTab);
  QWidget* page = Form("frmMain")->findChild<QWidget*>(QStringLiteral("lpApplications"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return page->isVisible() && page->width() > 100; }, kWaitMs));
  bool started = false;
  shelltest::OnceVisible("frmModuleSelector", [&](QWidget& dialog) {
    // Whatever fails below, the dialog goes and the launch returns.
    struct Closer {
      QWidget& d;
      ~Closer() {
        if (d.isVisible()) d.close();
      }
    } closer{dialog};
    const std::vector<ModuleSelectorWidget*> rows = Visible<ModuleSelectorWidget>(dialog);
    ASSERT_FALSE(rows.empty());
    // The reflectometers' row offers the two slots they stand in, both proposed by the demo's
    // kept selection (which names their identifier only).
    ASSERT_EQ(Visible<norrik::forms::ToggleButtonWidget>(*rows[0]).size(), 2u);
    EXPECT_TRUE(norrik::testing::SaveScreenshot(dialog, "demo-module-selection"));
    QPushButton* start = shelltest::WithText<QPushButton>(dialog, QStringLiteral("Start"));
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    started = true;
  });
  // The pad's first button: the first integrated application has no installation.
  auto* pad = &static_cast<LaunchPadView&>(*page).PadWidget();
  QTest::mouseClick(pad, Qt::LeftButton, {}, QPoint(6 + 40, 24 + 6 + 40));
  ASSERT_TRUE(started);
  EXPECT_TRUE(norrik::testing::WaitUntil(
      [&] { return s.Logged("LumetraDemoApp started: [/certify] [/Module=Unit1.Slot4] [/Module=Unit1.Slot5]"); },
      kWaitMs));
}

// Both reports of the System Information page have their folders on the demo root.
TEST(DemoRootViews, BothReportsCanBeSavedOnTheDemoRoot) {
  DemoShell s;
  auto utilities = Hullplan::CreateShellUtilities(Hullplan::SystemProgramStarter());
  for (const std::u16string& path : {ReportPath(utilities->ReportFolder(), kComponentReportName),
                                     ReportPath(kShellProgramFolder, kKitReportName)}) {
    std::u16string why;
    EXPECT_TRUE(WriteReportFile(path, "report\r\n", &why)) << norrik::Utf16ToUtf8(why);
  }
}

// System Information's component list holds the programs the demo installed, each with the
// version it carries, and those left behind without their installation, without one.
TEST(DemoRootViews, TheComponentListHoldsTheInstalledPrograms) {
  DemoShell s;
  const std::vector<ComponentRow> rows = ListAllComponents(s.shell, *Hullplan::CreateModel(s.corewell)->Config());
  const struct {
    const char16_t* name;
    const char16_t* folder;
    const char16_t* version;
  } expected[] = {
      {u"PowerMeter.exe", u"C:\\Program Files\\Lumetra\\Lightwave\\Bin", u"6.0.0.1"},
      {u"LinkCertification.exe", u"C:\\Program Files\\Lumetra\\Lightwave\\Bin", u"6.0.0.1"},
      {u"LineTester.exe", u"C:\\Program Files\\Lumetra\\Copperline\\Bin", u"6.0.0.1"},
      {u"TrafficGenerator.exe", u"C:\\Program Files\\Lumetra\\Packet\\Bin", u"6.0.0.1"},
      {u"InstrumentControl.exe", u"C:\\Program Files\\Lumetra\\Wrenchbay6", u"6.0.0.1"},
      {u"Noticecast.exe", u"C:\\Program Files\\Lumetra\\Noticecast", u"6.0.0.1"},
      {u"Taskdial.exe", u"C:\\Lumetra\\Wrenchbay6", u"6.0.0.1"},
      {u"SpanAnalysis.exe", u"C:\\Program Files\\Lumetra\\Lightwave\\Bin", u""},
  };
  for (const auto& program : expected) {
    SCOPED_TRACE(norrik::Utf16ToUtf8(program.name));
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const ComponentRow& r) {
      return r.name == program.name && r.folder == program.folder;
    });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(norrik::Utf16ToUtf8(row->version), norrik::Utf16ToUtf8(program.version));
    EXPECT_EQ(row->type, u"Application");
  }
}

// The demo as a French user meets it at 800 x 600, whether French was the start-up's language
// or chosen later (as Apply in the settings chooses it): the status bar names the power line
// with the battery dialog's word, the About page's registration link follows the page's other
// texts, and no page cuts a text. English chosen later takes every one of them back.
TEST(DemoRootViews, ALanguageChosenLaterReachesTheStatusBarAndTheAboutPage) {
  const struct {
    LONG startLocale;
    LONG chosen;  // the dictionary's language chosen later: 0 English, 1 French
    const char16_t *battery, *ready, *registration, *expansionUnit;
    const char* picture;
  } cases[] = {
      {1033, 1, u"90 % Secteur", u"Pr\u00EAt", u"Enregistrement du produit : https://www.lumetra.example/register",
       u"Unit\u00E9 Norrik-Tessel", "demo-french-later"},
      {1036, 0, u"90 % AC Line", u"Ready", u"Product registration: https://www.lumetra.example/register",
       u"Norrik-Tessel Unit", "demo-english-later"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    DemoShell s;
    ASSERT_TRUE(s.root.registered);
    Hullplan::CreateModel(s.corewell)->Config()->put_Locale(c.startLocale);
    ASSERT_TRUE(s.Start());
    QWidget* frame = Form("frmMain");
    CMainWindow& main = *s.host.Main();
    ASSERT_EQ(frame->size(), QSize(800, 600));
    s.shell.CurrentLanguage = c.chosen;
    main.IvTranslator1.SetLanguage(c.chosen);

    EXPECT_EQ(main.NorrikStatusBar1.BatteryText, c.battery);
    EXPECT_EQ(main.NorrikStatusBar1.StatusText, c.ready);
    EXPECT_EQ(main.moduleView.cmdUnitSel[1].Caption, c.expansionUnit);
    std::vector<norrik::forms::StatusBarWidget*> bars = Visible<norrik::forms::StatusBarWidget>(*frame);
    ASSERT_EQ(bars.size(), 1u);
    const QString battery = QString::fromStdU16String(c.battery);
    norrik::forms::FontDesc tahoma;  // the bar's font
    tahoma.name = u"Tahoma";
    EXPECT_GT(bars[0]->BatteryPart().width(), QFontMetrics(norrik::forms::ToQFont(tahoma)).horizontalAdvance(battery));

    main.SideTab_Click(CMainWindow::kAboutTab);
    auto* info = frame->findChild<SystemInfoView*>(QStringLiteral("SystemInformation"));
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return info->isVisible() && info->width() > 100; }, kWaitMs));
    auto* registration = info->findChild<QPushButton*>(QStringLiteral("lblLink2"));
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(registration->text(), QString::fromStdU16String(c.registration));
    EXPECT_EQ(shelltest::CutTexts(*frame), QStringList());
    EXPECT_TRUE(norrik::testing::SaveScreenshot(*frame, (std::string(c.picture) + "-about").c_str()));

    // The other pages a user turns to, each whole in the language chosen.
    for (const auto& [tab, name] : {std::pair{CMainWindow::kModulesTab, "modules"},
                                    {CMainWindow::kUtilitiesTab, "utilities"},
                                    {CMainWindow::kOfflineTab, "offline"}}) {
      SCOPED_TRACE(name);
      main.SideTab_Click(tab);
      QApplication::processEvents();
      EXPECT_EQ(shelltest::CutTexts(*frame), QStringList());
      EXPECT_TRUE(norrik::testing::SaveScreenshot(*frame, (std::string(c.picture) + "-" + name).c_str()));
    }
  }
}
