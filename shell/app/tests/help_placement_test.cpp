// Where the help pages open, on a copy of the demo root at the unit's 800 x 600: every page the
// shell opens, from the main window and from each dialog with a "?", lies wholly on the screen,
// its title row and Close button included, belongs to the window that asked and leaves every
// button of that window free, in English and in the demo's French.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "platform/corewell/corewell.h"
#include "platform/forms/qt/lumetra_widgets.h"
#include "platform/forms/qt/tests/screenshot.h"
#include "platform/hullplan/real_model.h"
#include "shell/app/page_views.h"
#include "shell/app/qt_shell_host.h"
#include "shell/app/tests/demo_shell.h"
#include "shell/app/tests/qt_shell_fixture.h"
#include "shell/app/tests/widget_finders.h"
#include "shell/startup/tests/event_log_root.h"
#include "testing/demo_root.h"
#include "testing/program_runner.h"

using norrik::testing::BinPath;
using norrik::testing::RunProgram;
using shelltest::DemoShell;
using shelltest::Form;
using shelltest::kWaitMs;

namespace {


// What a help page opened over `owner` showed.
struct Placement {
  bool shown = false, owned = false, closed = false;
  QRect frame, title, close;
  std::vector<QRect> covered;  // the owner's buttons under the page
};

// Looks at the help page open over `owner`, keeps a picture of the screen and closes the page
// by a touch on its Close button.
Placement Inspect(QtShellHost& host, QWidget& owner, const std::string& picture) {
  Placement p;
  HelpView* view = host.HelpWindow();
  if (!view || !view->isVisible()) return p;
  p.shown = true;
  p.owned = view->parentWidget() == &owner;
  p.frame = view->frameGeometry();
  if (auto* title = view->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) p.title = QRect(title->mapToGlobal(QPoint(0, 0)), title->size());
  p.close = QRect(view->CloseButton().mapToGlobal(QPoint(0, 0)), view->CloseButton().size());
  std::vector<QRect> buttons = VisibleButtons(owner);
  // The module selection's slots are the maker's toggle buttons, not Qt's.
  for (QWidget* w : owner.findChildren<QWidget*>())
    if (dynamic_cast<norrik::forms::ToggleButtonWidget*>(w) && w->isVisible() && w->window() == &owner)
      buttons.emplace_back(w->mapToGlobal(QPoint(0, 0)), w->size());
  for (const QRect& button : buttons)
    if (button.intersects(p.frame)) p.covered.push_back(button);
  EXPECT_TRUE(norrik::testing::SaveImage(ScreenPicture(), picture.c_str()));
  QTest::mouseClick(&view->CloseButton(), Qt::LeftButton);
  p.closed = !view->isVisible();
  return p;
}

// Opens the dialog `form` by `open` and presses its "?": what the page over it showed.
Placement ThroughDialog(DemoShell& s, const char* form, const std::string& picture,
                        const std::function<void()>& open) {
  Placement p;
  bool seen = false;
  shelltest::OnceVisible(form, [&](QWidget& dialog) {
    seen = true;
    if (QPushButton* help = ButtonIn(dialog, QStringLiteral("?")))
      help->click();
    else
      ADD_FAILURE() << form << " has no help button";
    p = Inspect(s.host, dialog, picture);
    dialog.close();
  });
  open();
  EXPECT_TRUE(seen) << form;
  return p;
}

}  // namespace

TEST(HelpPlacement, EveryHelpPageLiesOnTheScreenOwnedByItsWindowAndClearOfItsButtons) {
  const QRect screen = QApplication::primaryScreen()->geometry();
  ASSERT_EQ(screen, QRect(0, 0, 800, 600));
  struct Language {
    const char* locale;
    const char* tag;
  };
  for (const Language& language : {Language{"1033", "en"}, Language{"1036", "fr"}}) {
    DemoShell s(language.locale);
    ASSERT_TRUE(s.root.registered);
    // The demo has no page for the module selection's topic: one is laid down, in English only.
    s.root.Write("drive_c/Lumetra/Wrenchbay6/Help/Wrenchbay6_1033/10004020.html",
                 "<html><head><title>Module Selection</title></head><body><p>Choose the modules.</p></body></html>");
    ASSERT_TRUE(s.Start());
    CMainWindow& main = *s.host.Main();
    QWidget& frame = *Form("frmMain");
    auto picture = [&](const char* form) { return std::string("help-") + form + "-" + language.tag; };

    struct Case {
      const char* form;
      std::function<Placement()> open;
    };
    const Case cases[] = {
        // A control's help in the main window's help mode.
        {"frmMain",
         [&] {
           main.ShowControlHelp(10001010);
           return Inspect(s.host, frame, picture("frmMain"));
         }},
        {"frmSettings",
         [&] { return ThroughDialog(s, "frmSettings", picture("frmSettings"), [&] { main.LaunchUtilityApp(1, 1, u"UTIL6001"); }); }},
        {"frmPassword",
         [&] { return ThroughDialog(s, "frmPassword", picture("frmPassword"), [&] { main.LaunchUtilityApp(2, 1, u"UTIL6002"); }); }},
        {"frmExit", [&] { return ThroughDialog(s, "frmExit", picture("frmExit"), [&] { main.cmdQuit_Click(); }); }},
        {"frmBattery",
         [&] {
           return ThroughDialog(s, "frmBattery", picture("frmBattery"), [&] {
             norrik::forms::StatusBarWidget* bar = nullptr;  // no meta-object of its own: found by its type
             for (QWidget* child : frame.findChildren<QWidget*>())
               if (auto* found = dynamic_cast<norrik::forms::StatusBarWidget*>(child)) bar = found;
             ASSERT_NE(bar, nullptr);
             QTest::mouseClick(bar, Qt::LeftButton, {}, bar->BatteryPart().center());
           });
         }},
        {"frmModuleSelector",
         [&] {
           return ThroughDialog(s, "frmModuleSelector", picture("frmModuleSelector"), [&] {
             main.SideTab_Click(CMainWindow::kIntegratedTab);
             QWidget* page = frame.findChild<QWidget*>(QStringLiteral("lpApplications"));
             ASSERT_NE(page, nullptr);
             ASSERT_TRUE(QTest::qWaitFor([&] { return page->isVisible() && page->width() > 100; }, kWaitMs));
             // The pad's first button: an application that asks for its modules.
             QTest::mouseClick(&static_cast<LaunchPadView&>(*page).PadWidget(), Qt::LeftButton, {},
                               QPoint(6 + 40, 24 + 6 + 40));
           });
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(picture(c.form));
      const Placement p = c.open();
      ASSERT_TRUE(p.shown);
      EXPECT_TRUE(p.owned);
      EXPECT_TRUE(screen.contains(p.frame)) << p.frame.x() << "," << p.frame.y() << " " << p.frame.width() << "x"
                                            << p.frame.height();
      EXPECT_TRUE(p.frame.contains(p.title));
      EXPECT_TRUE(p.frame.contains(p.close));
      EXPECT_TRUE(p.covered.empty()) << p.covered.size() << " buttons covered";
      EXPECT_TRUE(p.closed);
    }
  }
}
