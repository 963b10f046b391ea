// The main window's module view on Qt's offscreen platform: the pictures of its states.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QScreen>
#include <QWhatsThis>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/forms/qt/tests/screenshot.h"
#include "platform/hullplan/fake_module.h"
#include "platform/win32/platform_root.h"
#include "shell/app/tests/qt_shell_fixture.h"
#include "shell/app/tests/text_fit.h"

using shelltest::Form;
using shelltest::OnceVisible;
using shelltest::WithText;
using shelltest::kWaitMs;
using shelltest::QtShell;

namespace {

std::shared_ptr<Hullplan::FakeModuleObject> Module(const char16_t* name, LONG slot, LONG state, LONG width = 1,
                                                   const char16_t* message = u"") {
  auto m = std::make_shared<Hullplan::FakeModuleObject>();
  m->name = name;
  m->slot = slot;
  m->state = state;
  m->widthInSlots = width;
  m->appTextMessage = message;
  m->moduleId = 0x2200 + slot;
  m->smallImage = Hullplan::ModulePicture(m->moduleId, width, true);
  m->largeImage = Hullplan::ModulePicture(m->moduleId, width, false);
  return m;
}

// The demo's kind of instrument: a 7-slot unit with modules in four states, one two slots
// wide, and (when asked) the expansion unit with one module.
void Instrument(Hullplan::FakeState& s, bool expansion) {
  auto pm = Module(u"Norrik-2200 Power Meter", 1, 0);
  pm->online = {{u"Power Meter", u"pm.exe", u"", true, {}}, {u"Loss Test", u"loss.exe", u"", true, {}}};
  s.units.push_back({7, 7, u"Norrik-Q7", 1,
                     {pm, Module(u"Norrik-2710 Light Source", 2, 3, 2, u"Sweep 2 of 5"),
                      Module(u"Norrik-2210 Power Meter", 4, 4), Module(u"Norrik-4201 Reflectometer", 5, 1)}});
  if (expansion) {
    auto expanded = Module(u"Norrik-2200 Power Meter", 0, 0);
    expanded->unitNumber = 2;
    s.units.push_back({Hullplan::kExpansionUnitTypeId, 1, u"Norrik-Tessel", 2, {expanded}});
  }
}

struct MainWindowShell : QtShell {
  explicit MainWindowShell(std::function<void(Hullplan::FakeState&)> p) {
    prepare = std::move(p);
    EXPECT_TRUE(shell.Main(u"Wrenchbay6"));
    EXPECT_TRUE(QTest::qWaitFor([] { return Form("frmMain") != nullptr; }, kWaitMs));
  }
  CModuleView& View() { return host.Main()->moduleView; }
};

}  // namespace

TEST(MainWindowViews, TheModuleViewShowsTheUnitsModulesInTheirStates) {
  MainWindowShell s([](Hullplan::FakeState& st) { Instrument(st, false); });
  QWidget* main = Form("frmMain");
  ASSERT_NE(main, nullptr);
  auto& view = s.View();
  EXPECT_EQ(view.mdDescr[2].ModuleStatus(), u"Running - Sweep 2 of 5");
  EXPECT_FALSE(view.mdDescrPlace[3].Visible);  // covered by the two-slot module
  EXPECT_EQ(view.mdDescr[4].ModuleStatus(), u"Locked - Launching...");
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*main, "main-modules"));

  view.mdDescr[1].PerformClick();
  EXPECT_TRUE(view.shpModuleSelection.Visible);
  EXPECT_EQ(view.ButtonList1.Count(), 2);
  EXPECT_TRUE(view.ButtonList1.Enabled);
  EXPECT_EQ(view.ButtonList1.Item(2).Tag, u"1;1;2");
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*main, "main-module-selected"));
}

TEST(MainWindowViews, TheExpansionUnitHasItsOwnPage) {
  MainWindowShell s([](Hullplan::FakeState& st) { Instrument(st, true); });
  QWidget* main = Form("frmMain");
  ASSERT_NE(main, nullptr);
  auto& view = s.View();
  EXPECT_TRUE(view.fraUnitSelector.Visible);
  view.cmdUnitSel[1].PerformClick();
  EXPECT_EQ(s.host.Main()->m_lSelectedUnit, 2);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*main, "main-expansion-unit"));
}

TEST(MainWindowViews, AnEmptyUnit) {
  MainWindowShell s([](Hullplan::FakeState& st) { st.units.push_back({7, 7, u"Norrik-Q7", 1, {}}); });
  ASSERT_NE(Form("frmMain"), nullptr);
  EXPECT_TRUE(s.View().lblNoModulesInSystem.Visible);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*Form("frmMain"), "main-no-modules"));
}

TEST(MainWindowViews, NoUnit) {
  MainWindowShell s([](Hullplan::FakeState&) {});
  ASSERT_NE(Form("frmMain"), nullptr);
  EXPECT_TRUE(s.View().lblNoModules.Visible);
  EXPECT_FALSE(s.View().picModules.Visible);
  // The page says one thing: the label of an empty unit stays hidden.
  QStringList shown;
  for (QLabel* label : Form("frmMain")->findChildren<QLabel*>())
    if (label->isVisible() && label->text().contains(QStringLiteral("modules"))) shown << label->text();
  EXPECT_EQ(shown, QStringList{QStringLiteral("No modules have been detected.")});
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*Form("frmMain"), "main-no-unit"));
}

// On the demo's dictionary the window speaks the user's language: the side tabs, the header,
// the buttons and the module lines; a language chosen later replaces it everywhere.
TEST(MainWindowViews, TheWindowSpeaksTheDemosLanguages) {
  struct Case {
    LONG locale;
    std::vector<std::u16string> tabs;  // 0, 1, 2, 3 and 5
    const char16_t *module, *status, *broken, *locked;
    const char* picture;
  };
  const Case cases[] = {
      {1033,
       {u"Current Modules", u"Integrated Applications", u"Work on Results\r(Offline)", u"Utilities",
        u"System Information"},
       u"Module:", u"Status:", u"Not in working order. Please contact Lumetra.", u"Locked - Launching...",
       "main-modules-en"},
      {1036,
       {u"Modules actuels", u"Applications int\u00E9gr\u00E9es", u"Travail sur les r\u00E9sultats\r(hors ligne)",
        u"Utilitaires", u"Informations syst\u00E8me"},
       u"Module :", u"\u00C9tat :", u"Hors d'usage. Veuillez contacter Lumetra.", u"Verrouill\u00E9 - Lancement...",
       "main-modules-fr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    MainWindowShell s([&](Hullplan::FakeState& st) {
      Instrument(st, false);
      st.settings[u"DictionaryFile"] = shelltest::DemoDictionary();
      st.settings[u"Locale"] = c.locale;
    });
    QWidget* main = Form("frmMain");
    ASSERT_NE(main, nullptr);
    CMainWindow& w = *s.host.Main();
    const int shown[] = {0, 1, 2, 3, 5};
    for (std::size_t i = 0; i < c.tabs.size(); ++i)
      EXPECT_EQ(w.ectSideTab[static_cast<std::size_t>(shown[i])].Caption, c.tabs[i]);
    EXPECT_EQ(w.HorzHeader1.Caption, c.tabs[0]);
    EXPECT_EQ(s.View().mdDescr[1].ModuleLabel(), c.module);
    EXPECT_EQ(s.View().mdDescr[1].StatusLabel(), c.status);
    EXPECT_EQ(s.View().mdDescr[5].ModuleStatus(), c.broken);
    EXPECT_EQ(s.View().mdDescr[4].ModuleStatus(), c.locked);
    EXPECT_EQ(shelltest::CutTexts(*main), QStringList());
    EXPECT_TRUE(norrik::testing::SaveScreenshot(*main, c.picture));

    // English chosen afterwards: every tab and the header follow, the second language's words
    // never taken for English ones.
    w.ectSideTab[CMainWindow::kUtilitiesTab].Click();
    w.IvTranslator1.SetLanguage(0);
    EXPECT_EQ(w.ectSideTab[CMainWindow::kModulesTab].Caption, u"Current Modules");
    EXPECT_EQ(w.ectSideTab[CMainWindow::kAboutTab].Caption, u"System Information");
    EXPECT_EQ(w.HorzHeader1.Caption, u"Utilities");
  }
}

// Theme 4 (Orange) with tabs 0, 2 and 5: the shown tabs close up, and tab 2's page shows its
// two-line name in the header.
TEST(MainWindowViews, TheTabsAndTheThemeFollowTheSettings) {
  MainWindowShell s([](Hullplan::FakeState& st) {
    Instrument(st, false);
    st.settings[u"ThemeColor"] = LONG{4};
    st.settings[u"VisibleTabs"] = std::u16string(u"0,2,5");
  });
  QWidget* main = Form("frmMain");
  ASSERT_NE(main, nullptr);
  CMainWindow& w = *s.host.Main();
  w.ectSideTab[2].Click();
  EXPECT_EQ(w.HorzHeader1.Caption, u"Work on Results (Offline)");
  QWidget* offline = s.host.MainWindowView()->Page(CMainWindow::kOfflineTab);
  ASSERT_NE(offline, nullptr);
  EXPECT_TRUE(offline->isVisible());
  EXPECT_FALSE(s.host.MainWindowView()->Page(CMainWindow::kModulesTab)->isVisible());
  EXPECT_FALSE(main->findChild<QWidget*>(QStringLiteral("ectSideTab1"))->isVisible());
  EXPECT_EQ(main->findChild<QWidget*>(QStringLiteral("ectSideTab2"))->y(), (645 + 1140) / 15);
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*main, "main-tabs-theme"));
}

// A page takes what a page presenter puts there, at the page's full size.
TEST(MainWindowViews, APageHoldsItsContentAtItsSize) {
  MainWindowShell s([](Hullplan::FakeState& st) {
    Instrument(st, false);
    st.instrumentMode = false;  // a window that may be resized
  });
  MainView& view = *s.host.MainWindowView();
  EXPECT_EQ(view.Page(CMainWindow::kMonitorsTab), nullptr);
  auto* content = new QWidget;
  view.SetPageContent(CMainWindow::kAboutTab, content);
  EXPECT_EQ(content->parentWidget(), view.Page(CMainWindow::kAboutTab));
  EXPECT_EQ(content->size(), view.Page(CMainWindow::kAboutTab)->size());
  view.resize(1000, 700);
  EXPECT_EQ(content->size(), view.Page(CMainWindow::kAboutTab)->size());
  EXPECT_GT(content->width(), 629);
}

// On a PC the window takes its stored place and size: 1024 x 768 here, as much of it as the
// screen shows (the test screen may be narrower than the stored width).
TEST(MainWindowViews, APcWindowAtItsStoredSize) {
  MainWindowShell s([](Hullplan::FakeState& st) {
    Instrument(st, true);
    st.instrumentMode = false;
    st.settings[u"WindowLeft"] = LONG{0};
    st.settings[u"WindowTop"] = LONG{0};
    st.settings[u"WindowWidth"] = LONG{1024 * 15};
    st.settings[u"WindowHeight"] = LONG{768 * 15};
  });
  QWidget* main = Form("frmMain");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(main->windowFlags().testFlag(Qt::FramelessWindowHint));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_GE(screen.bottom() + 1, 768);
  EXPECT_EQ(main->size(), QSize(std::min(1024, std::max(800, screen.right() + 1)), 768));
  EXPECT_TRUE(norrik::testing::SaveScreenshot(*main, "main-pc-1024"));
}

// On the instrument Exit shows frmExit over the dimmed window.
TEST(MainWindowViews, TheExitDialogOverTheDimmedWindow) {
  MainWindowShell s([](Hullplan::FakeState& st) { Instrument(st, false); });
  QWidget* main = Form("frmMain");
  ASSERT_NE(main, nullptr);
  bool shown = false;
  OnceVisible("frmExit", [&](QWidget& dialog) {
    shown = true;
    EXPECT_TRUE(s.host.Main()->picHideoutVisible);
    EXPECT_TRUE(norrik::testing::SaveScreenshotOver(*main, dialog, "main-exit-dialog"));
    dialog.close();
  });
  WithText<QPushButton>(*main, "Exit")->click();
  EXPECT_TRUE(shown);
  EXPECT_FALSE(s.host.Main()->picHideoutVisible);
}

// Shift+F1 puts the window into What's This help; a click on a side tab then opens its topic.
TEST(MainWindowViews, ShiftF1ThenATabOpensTheTabsHelpTopic) {
  MainWindowShell s([](Hullplan::FakeState& st) { Instrument(st, false); });
  s.root.Write("drive_c/Lumetra/Wrenchbay6/Help/Wrenchbay6_1033.chm", "");
  s.root.Write("drive_c/Lumetra/Wrenchbay6/Help/Wrenchbay6_1033/10005010.html", "<p>Offline</p>");
  QWidget* main = Form("frmMain");
  ASSERT_NE(main, nullptr);
  QTest::keyClick(main, Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
  QWhatsThis::leaveWhatsThisMode();
  QTest::keyClick(main, Qt::Key_F1, Qt::ShiftModifier | Qt::ControlModifier);  // not exactly Shift
  EXPECT_FALSE(QWhatsThis::inWhatsThisMode());
  QWidget* tab = main->findChild<QWidget*>(QStringLiteral("ectSideTab2"));
  ASSERT_NE(tab, nullptr);
  QTest::keyClick(tab, Qt::Key_F1, Qt::ShiftModifier);  // the window sees a control's keys first
  EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
  QWhatsThis::leaveWhatsThisMode();
  QHelpEvent event(QEvent::WhatsThis, QPoint(5, 5), tab->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(tab, &event);
  EXPECT_NE(Form("frmHelp"), nullptr);
}

// An exit to the desktop the hardware refuses says why, in the user's language, over the
// window that stays usable (a PC: Exit asks nothing first).
TEST(MainWindowViews, ARefusedExitSaysWhyInTheUsersLanguage) {
  struct Case {
    LONG locale;
    const char* exit;
    const char* told;
    const char* picture;
  };
  const Case cases[] = {{1033, "Exit", "The exit to the desktop is locked.", "main-exit-locked-en"},
                        {1036, "Quitter", "La sortie vers le bureau est verrouill\xC3\xA9" "e.", "main-exit-locked-fr"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    MainWindowShell s([&](Hullplan::FakeState& st) {
      // The demo's kind of dictionary: English first, once.
      std::filesystem::create_directories(norrik::PlatformRoot() + "/drive_c/W");
      std::ofstream(norrik::PlatformRoot() + "/drive_c/W/dict.xml")
          << "<Dictionary><Language><Name>English</Name><Locale>1033</Locale><CodePageSupport>1</CodePageSupport>"
             "</Language><Language><Name>French</Name><Locale>1036</Locale><CodePageSupport>1</CodePageSupport>"
             "</Language><Entry><Text>Exit</Text><Text>Quitter</Text></Entry><Entry><Text>The exit to the desktop"
             " is locked.</Text><Text>La sortie vers le bureau est verrouill\xC3\xA9" "e.</Text></Entry></Dictionary>";
      Instrument(st, false);
      st.instrumentMode = false;
      st.canExit = false;
      st.settings[u"DictionaryFile"] = std::u16string(u"C:\\W\\dict.xml");
      st.settings[u"Locale"] = c.locale;
    });
    QWidget* main = Form("frmMain");
    ASSERT_NE(main, nullptr);
    std::string told;
    OnceVisible("frmMessageBox", [&](QWidget& box) {
      told = static_cast<QMessageBox&>(box).text().toStdString();
      EXPECT_TRUE(norrik::testing::SaveScreenshotOver(*main, box, c.picture));
      static_cast<QMessageBox&>(box).accept();
    });
    QPushButton* exit = WithText<QPushButton>(*main, QString::fromUtf8(c.exit));
    ASSERT_NE(exit, nullptr);
    QTest::mouseClick(exit, Qt::LeftButton);
    EXPECT_EQ(told, c.told);
    EXPECT_TRUE(exit->isEnabled());
    EXPECT_FALSE(s.host.Main()->picHideoutVisible);
  }
}

// A language chosen while the window runs reaches the module page at once, both ways: the unit
// selector's frame and its receptacle button, the hint under the slots, a module's own
// "Launching...", and the line of the empty expansion unit, which holds none while the main unit
// holds four.
TEST(MainWindowViews, TheModulePageFollowsALanguageChosenLater) {
  struct Case {
    LONG startLocale;
    LONG chosen;  // the language chosen later
    const char *unit, *receptacle, *hint, *locked, *emptyUnit;
    const char* picture;
  };
  const Case cases[] = {
      {1033, 1, "Unit\xC3\xA9", "7-Baie \xC3\xA0 emplacements", "Aucun module n'est s\xC3\xA9lectionn\xC3\xA9",
       "Verrouill\xC3\xA9 - Lancement...", "Il n'y a aucun module dans cette unit\xC3\xA9.", "main-empty-expansion-fr"},
      {1036, 0, "Unit", "7-Slot Receptacle", "No module was selected", "Locked - Launching...",
       "There are no modules in this unit.", "main-empty-expansion-en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    MainWindowShell s([&](Hullplan::FakeState& st) {
      // The demo's dictionary, with the empty unit's line.
      std::ifstream demo(QString::fromStdU16String(shelltest::DemoDictionary()).toStdString());
      std::string xml((std::istreambuf_iterator<char>(demo)), std::istreambuf_iterator<char>());
      xml.insert(xml.rfind("</Dictionary>"),
                 "<Entry><Text>There are no modules in this unit.</Text><Text>Il n'y a aucun module dans cette "
                 "unit\xC3\xA9.</Text></Entry>");
      std::filesystem::create_directories(norrik::PlatformRoot() + "/drive_c/W");
      std::ofstream(norrik::PlatformRoot() + "/drive_c/W/dict.xml") << xml;
      Instrument(st, false);
      st.units.push_back({Hullplan::kExpansionUnitTypeId, 1, u"Norrik-Tessel", 2, {}});
      st.settings[u"DictionaryFile"] = std::u16string(u"C:\\W\\dict.xml");
      st.settings[u"Locale"] = c.startLocale;
    });
    QWidget* main = Form("frmMain");
    ASSERT_NE(main, nullptr);
    CMainWindow& w = *s.host.Main();
    // As Apply in the settings does: the shell's language first, then the window's.
    s.shell.CurrentLanguage = c.chosen;
    w.IvTranslator1.SetLanguage(c.chosen);
    auto shownLabel = [&](const char* start) {
      for (QLabel* label : main->findChildren<QLabel*>())
        if (label->isVisible() && label->text().startsWith(QString::fromUtf8(start))) return true;
      return false;
    };
    bool unitFrame = false;
    for (QGroupBox* box : main->findChildren<QGroupBox*>()) unitFrame |= box->title() == QString::fromUtf8(c.unit);
    EXPECT_TRUE(unitFrame);
    EXPECT_EQ(s.View().cmdUnitSel[0].Caption, QString::fromUtf8(c.receptacle).toStdU16String());
    EXPECT_TRUE(shownLabel(c.hint));
    EXPECT_EQ(s.View().mdDescr[4].ModuleStatus(), QString::fromUtf8(c.locked).toStdU16String());
    s.View().cmdUnitSel[1].PerformClick();
    EXPECT_TRUE(shownLabel(c.emptyUnit));
    EXPECT_EQ(shelltest::CutTexts(*main), QStringList());
    EXPECT_TRUE(norrik::testing::SaveScreenshot(*main, c.picture));
  }
}

// A What's This request is answered once: the touch after it acts again, whether the touched
// control had a topic (a side tab) or not (the header), and whether the mode came from Help
// or from Shift+F1. A touch user has no Esc key to leave the mode.
TEST(MainWindowViews, TheHelpModeEndsAfterTheOneRequestItAnswers) {
  struct Case {
    const char* name;
    bool byKey;           // Shift+F1 rather than the Help button
    const char* touched;  // the control the help request is made on
    bool opensTopic;
  };
  const Case cases[] = {
      {"Help, then a tab with a topic", false, "ectSideTab2", true},
      {"Shift+F1, then a tab with a topic", true, "ectSideTab2", true},
      {"Help, then the status bar's topic", false, "NorrikStatusBar1", true},
      {"Help, then a control without a topic", false, "imgLogo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindowShell s([](Hullplan::FakeState& st) { Instrument(st, false); });
    s.root.Write("drive_c/Lumetra/Wrenchbay6/Help/Wrenchbay6_1033.chm", "");
    s.root.Write("drive_c/Lumetra/Wrenchbay6/Help/Wrenchbay6_1033/10005010.html", "<p>Offline</p>");
    s.root.Write("drive_c/Lumetra/Wrenchbay6/Help/Wrenchbay6_1033/10002050.html", "<p>Status</p>");
    QWidget* main = Form("frmMain");
    ASSERT_NE(main, nullptr);
    if (c.byKey) QTest::keyClick(main, Qt::Key_F1, Qt::ShiftModifier);
    else QTest::mouseClick(WithText<QPushButton>(*main, "Help"), Qt::LeftButton);
    ASSERT_TRUE(QWhatsThis::inWhatsThisMode());
    QWidget* touched = main->findChild<QWidget*>(QString::fromLatin1(c.touched));
    ASSERT_NE(touched, nullptr);
    QTest::mouseClick(touched, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(QWhatsThis::inWhatsThisMode());
    EXPECT_EQ(Form("frmHelp") != nullptr, c.opensTopic);
    if (QWidget* help = Form("frmHelp")) help->close();
    CMainWindow& w = *s.host.Main();
    ASSERT_NE(w.HorzHeader1.Caption, u"Integrated Applications");
    QTest::mouseClick(main->findChild<QWidget*>(QStringLiteral("ectSideTab1")), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(w.HorzHeader1.Caption, u"Integrated Applications");
    QWhatsThis::leaveWhatsThisMode();  // a failed case leaves no mode behind for the next
  }
}

// The page presenters' road into the window: each new window gets its pages made, their
// widgets placed in its page containers, and DisplayMainForm's steps in their order.
TEST(MainWindowViews, ThePagesMakerFillsEachNewWindow) {
  struct Pages : IMainPages {
    std::vector<std::string>& calls;
    explicit Pages(std::vector<std::string>& c) : calls(c) {}
    void BuildUtilitiesList() override { calls.push_back("utilities"); }
    void BuildOfflineAppsList() override { calls.push_back("offline"); }
    void BuildIntegratedAppsList(const std::u16string& caption) override {
      calls.push_back("integrated " + norrik::Utf16ToUtf8(caption));
    }
    void ShowVersionInfo() override { calls.push_back("version"); }
    void AfterTranslate(const std::u16string&) override { calls.push_back("translated"); }
  };
  std::vector<std::string> calls;
  QtShell s;
  s.prepare = [](Hullplan::FakeState& st) { Instrument(st, false); };
  s.host.SetPagesMaker([&](CShell&, CMainWindow&, MainView& view) {
    auto* about = new QLabel(QStringLiteral("About"));
    about->setObjectName(QStringLiteral("aboutContent"));
    view.SetPageContent(CMainWindow::kAboutTab, about);
    return std::make_shared<Pages>(calls);
  });
  ASSERT_TRUE(s.shell.Main(u"Wrenchbay6"));
  ASSERT_TRUE(QTest::qWaitFor([] { return Form("frmMain") != nullptr; }, kWaitMs));
  EXPECT_EQ(calls, (std::vector<std::string>{"utilities", "offline", "integrated Integrated Applications", "version",
                                             "translated"}));
  s.host.Main()->ectSideTab[CMainWindow::kAboutTab].Click();
  QWidget* about = Form("frmMain")->findChild<QWidget*>(QStringLiteral("aboutContent"));
  ASSERT_NE(about, nullptr);
  EXPECT_TRUE(about->isVisible());
}
