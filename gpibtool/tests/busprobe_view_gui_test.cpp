// Busprobe's dialog on the offscreen platform, and the program as a person or CI starts it.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <QAction>
#include <QDialog>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "gpibtool/tests/library_fixture.h"
#include "gpibtool/view/gpib_test_view.h"
#include "platform/forms/qt/tests/screenshot.h"
#include "platform/nidevice/bus.h"
#include "platform/win32/endpoint.h"
#include "testing/environment.h"
#include "testing/program_runner.h"
#include "platform/win32/text.h"

namespace {

using busprobe::testing::TempRootWithBoard;

QString Text(CGpibTestView& view, int id) { return static_cast<QLabel*>(view.Control(id))->text(); }

GpibTestServices QuickServices() {
  GpibTestServices services = DefaultGpibTestServices();
  services.schedule = [](unsigned, std::function<void()> step) { QTimer::singleShot(0, qApp, std::move(step)); };
  return services;
}

class BusprobeView : public busprobe::testing::LibraryFixture {};

TEST_F(BusprobeView, ControlsStandAtTheTemplatesPlaces) {
  CGpibTestView view(QuickServices());
  EXPECT_EQ(view.windowTitle(), "Lumetra - Busprobe Driver");
  EXPECT_EQ(view.size(), QSize(465, 312));
  struct Case {
    int id;
    QRect geometry;
    const char* text;
  } cases[] = {
      {IDC_START_TEST, QRect(24, 34, 64, 22), "Start Test"},
      {IDC_EXIT, QRect(366, 260, 75, 22), "Exit"},
      {IDC_IN, QRect(30, 253, 88, 29), "--- IN ---"},
      {IDC_OUT, QRect(132, 253, 225, 29), "--- OUT ---"},
      {IDC_RESULT, QRect(46, 133, 397, 42), "Resultat du test de communication !!!"},
  };
  for (const Case& c : cases) {
    QWidget* control = view.Control(c.id);
    ASSERT_NE(control, nullptr) << c.id;
    EXPECT_EQ(control->geometry(), c.geometry) << c.id;
    auto* button = qobject_cast<QPushButton*>(control);
    EXPECT_EQ(button ? button->text() : Text(view, c.id), c.text) << c.id;
  }
  EXPECT_FALSE(view.Control(IDC_SOFTWARE_OK)->isVisibleTo(&view));
  EXPECT_FALSE(view.Control(IDC_IN)->isEnabled());
}

TEST_F(BusprobeView, AnIdnExchangeShowsInTheDisplaysAndRendersToAPicture) {
  CGpibTestView view(QuickServices());
  view.show();
  static_cast<QPushButton*>(view.Control(IDC_START_TEST))->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.Presenter().SequenceEnded(); }, 60000));
  EXPECT_FALSE(view.Control(IDC_START_TEST)->isEnabled());
  EXPECT_TRUE(view.Control(IDC_DEVICE_OK)->isVisible());
  EXPECT_TRUE(view.Control(IDC_IN)->isEnabled());

  // The device's displays are written from the library's thread and land on this one.
  ASSERT_EQ(bus.Write(12, "*IDN?").status, 0);
  auto answer = bus.Read(12);
  ASSERT_EQ(answer.status, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Text(view, IDC_OUT) == CSimpleDevice::kIdentification; }, 60000));
  EXPECT_EQ(Text(view, IDC_IN), "*IDN?");

  ASSERT_TRUE(norrik::testing::SaveScreenshot(view, "busprobe"));
  QImage image(QStringLiteral(NORRIK_SCREENSHOT_DIR "/busprobe.png"));
  EXPECT_EQ(image.size(), view.size() * view.devicePixelRatio());

  static_cast<QPushButton*>(view.Control(IDC_EXIT))->click();
  EXPECT_EQ(view.Presenter().Device(), nullptr);
  EXPECT_FALSE(view.isVisible());
}

// The device's check and the result are separate messages: the result stands on lines of its
// own under the check, and each shows whole, a failure's sentence with its status too. After a
// failure Start Test can be pressed again.
TEST_F(BusprobeView, TheResultHasLinesOfItsOwnAndShowsWhole) {
  for (bool fails : {false, true}) {
    if (fails) bus.InjectResult(norrik::nidevice::kCallCreate, kNiResultHardwareNotFound);
    CGpibTestView view(QuickServices());
    view.show();
    static_cast<QPushButton*>(view.Control(IDC_START_TEST))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.Presenter().SequenceEnded(); }, 60000));
    auto* check = static_cast<QLabel*>(view.Control(IDC_DEVICE_LABEL));
    auto* result = static_cast<QLabel*>(view.Control(IDC_RESULT));
    ASSERT_TRUE(result->isVisible());
    EXPECT_EQ(result->text().startsWith("Simple Device is NOT ok!\n"), fails) << result->text().toStdString();
    EXPECT_GE(result->geometry().top(), check->geometry().bottom() + 1) << fails;
    EXPECT_LE(check->fontMetrics().horizontalAdvance(check->text()), check->width()) << fails;
    EXPECT_LE(result->heightForWidth(result->width()), result->height()) << result->text().toStdString();
    EXPECT_LE(result->geometry().bottom(), view.Control(IDC_INSTRUCTIONS)->geometry().top()) << fails;
    EXPECT_EQ(view.Control(IDC_START_TEST)->isEnabled(), fails);
    ASSERT_TRUE(norrik::testing::SaveScreenshot(view, fails ? "busprobe-failed" : "busprobe-created"));
  }
}

// Each check's label shows whole, whichever way the check went.
TEST_F(BusprobeView, EachChecksLabelShowsWholeEitherWay) {
  CGpibTestView view(QuickServices());
  struct Case {
    int id;
    const char* text;
  } cases[] = {{IDC_SOFTWARE_LABEL, "NI-488.2 Software Presence Verified"},
               {IDC_SOFTWARE_LABEL, "NI-488.2 Software Presence NOT Verified"},
               {IDC_HARDWARE_LABEL, "GPIB Hardware Presence Verified"},
               {IDC_HARDWARE_LABEL, "GPIB Hardware Presence NOT Verified"}};
  for (const Case& c : cases) {
    view.SetControlText(c.id, c.text);
    auto* label = static_cast<QLabel*>(view.Control(c.id));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << c.text;
    EXPECT_LE(label->geometry().right(), view.width()) << c.text;
  }
}

// The About box is wide enough for a window manager's title bar to show its title whole (a
// typical one: a bold face a quarter above the application's font, with an icon and three
// buttons of 32 pixels beside it), and fits an 800 x 600 screen.
TEST_F(BusprobeView, TheAboutBoxShowsItsTitleWhole) {
  CGpibTestView view(QuickServices());
  view.show();
  std::unique_ptr<QDialog> about = view.BuildAboutBox();
  about->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(about.get()));
  const QString title = about->windowTitle();
  EXPECT_EQ(title, "About Busprobe");
  QFont titleFont = QApplication::font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
  const int titleArea = about->width() - 4 * 32;
  EXPECT_EQ(QFontMetrics(titleFont).elidedText(title, Qt::ElideMiddle, titleArea).toStdString(), title.toStdString())
      << "title area " << titleArea << " px";
  EXPECT_LE(about->width(), 800);
  EXPECT_LE(about->height(), 600);
  for (auto* label : about->findChildren<QLabel*>())
    EXPECT_LE(label->sizeHint().width(), label->width()) << label->text().toStdString();
  ASSERT_TRUE(norrik::testing::SaveScreenshotOver(view, *about, "busprobe-about"));
}

TEST_F(BusprobeView, EscapeEnterAndTheCloseBoxEndTheDialogAndDeleteTheDevice) {
  const std::function<void(CGpibTestView&)> waysOut[] = {
      [](CGpibTestView& view) { QTest::keyClick(&view, Qt::Key_Escape); },
      [](CGpibTestView& view) { QTest::keyClick(&view, Qt::Key_Return); },
      [](CGpibTestView& view) { view.close(); },
  };
  for (const auto& wayOut : waysOut) {
    CGpibTestView view(QuickServices());
    view.show();
    view.Presenter().OnStartTest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.Presenter().SequenceEnded(); }, 60000));
    ASSERT_NE(view.Presenter().Device(), nullptr);
    wayOut(view);
    EXPECT_EQ(view.Presenter().Device(), nullptr);
    EXPECT_FALSE(view.isVisible());
    EXPECT_FALSE(norrik::nidevice::DeviceServes(12));
  }
}

TEST_F(BusprobeView, TheContextMenuOffersAboutAndASecondStartRestoresTheWindow) {
  CGpibTestView view(QuickServices());
  auto menu = view.BuildContextMenu();
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "&About Busprobe...");
  view.showMinimized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.isMinimized(); }, 60000));
  view.RaiseAndRestore();
  EXPECT_FALSE(view.isMinimized());
  EXPECT_TRUE(view.isVisible());
}

// The program, started as a person or CI starts it.
class BusprobeProgram : public ::testing::Test {
 protected:
  std::string Program() const { return norrik::PlatformProgramPath("Busprobe"); }
  std::string Output(const std::string& name) const { return root.path() + "/" + name; }
  void Install(bool board) {
    ASSERT_EQ(norrik::nidevice::InstallSimulatedSoftware(norrik::PlatformProgramPath("libnorrik-nidevice.so"), board),
              "");
  }
  // Ends a program this test started: SIGTERM, then a bounded wait; its exit code.
  static int End(HANDLE process, DWORD pid) {
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    return norrik::testing::WaitForProgram(process, 60000);
  }
  norrik::testing::TempRoot root;
};

TEST_F(BusprobeProgram, StartWithoutTheLibraryReportsItCannotBeFound) {
  std::string out;
  EXPECT_EQ(norrik::testing::RunProgramForOutput(Program(), {"--start"}, &out, 120000), 1);
  EXPECT_NE(out.find("NI-488.2 Software Presence NOT Verified: NOT ok\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Simple Device is NOT ok!\nNiDMngr.dll can not be found: install the NI-488.2 software, then "
                     "press Start Test again. (ERROR_MOD_NOT_FOUND)\n"),
            std::string::npos)
      << out;
}

TEST_F(BusprobeProgram, StartedDeviceAnswersTheControllerUntilTheProgramEnds) {
  Install(true);
  DWORD pid = 0;
  HANDLE process = norrik::StartProgram(Program(), {"--start"}, &pid);
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(norrik::testing::WaitUntil([] { return norrik::nidevice::DeviceServes(12); }, 90000));
  std::string answer;
  EXPECT_EQ(norrik::testing::RunProgramForOutput(norrik::PlatformProgramPath("norrik-gpib"), {"query", "12", "*IDN?", "--timeout", "60000"},
                                                 &answer, 120000),
            0);
  EXPECT_EQ(answer, std::string(CSimpleDevice::kIdentification) + "\n");
  EXPECT_EQ(End(process, pid), 0);
  EXPECT_FALSE(norrik::nidevice::DeviceServes(12));
}

// Whether a thread named `name` runs in process `pid`.
bool HasThread(DWORD pid, const std::string& name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

// With an input method that talks over D-Bus, the toolkit keeps a connection thread to the
// process's very end. Ending the program (as Exit does: the device deleted, the dialog gone)
// must not wait for it: the process is gone well before the 5 s that waiting out that thread
// took, which is what a person saw as the program lingering after its window had gone.
TEST_F(BusprobeProgram, EndsAtOnceThoughAToolkitThreadLivesToTheProcesssEnd) {
  Install(true);
  norrik::testing::ScopedEnvironment inputMethod("QT_IM_MODULE", "ibus");
  // The end's waits made a minute long: waiting on that thread would show as a minute, far past
  // the bound below, however slow the machine.
  norrik::testing::ScopedEnvironment exitWait("NORRIK_TOOLKIT_EXIT_WAIT_MS", "60000");
  DWORD pid = 0;
  HANDLE process = norrik::StartProgram(Program(), {"--start"}, &pid);
  ASSERT_NE(process, nullptr);
  // The input method's bus connection can hold a start up for long on a loaded machine: the
  // bound only guards against a hang.
  ASSERT_TRUE(norrik::testing::WaitUntil([] { return norrik::nidevice::DeviceServes(12); }, 90000));
  if (!norrik::testing::WaitUntil([pid] { return HasThread(pid, "QDBusConnection"); }, 30000)) {
    End(process, pid);
    GTEST_SKIP() << "this toolkit opens no D-Bus connection thread for the input method";
  }
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  const bool ended = WaitForSingleObject(process, 60000) == WAIT_OBJECT_0;
  EXPECT_TRUE(ended) << "still running a minute after it was told to end";
  EXPECT_EQ(norrik::testing::WaitForProgram(process, 60000), 0);
  EXPECT_FALSE(norrik::nidevice::DeviceServes(12));
}

TEST_F(BusprobeProgram, ASecondStartRaisesTheFirstAndEnds) {
  DWORD pid = 0;
  HANDLE first = norrik::StartProgram(Program(), {}, &pid);
  ASSERT_NE(first, nullptr);
  const std::u16string caption = u"Lumetra - Busprobe Driver";
  ASSERT_TRUE(norrik::WaitForEndpoint(caption, 60000));
  std::string out;
  EXPECT_EQ(norrik::testing::RunProgramForOutput(Program(), {"--start"}, &out, 120000), 0);
  EXPECT_EQ(out.find("Software Presence"), std::string::npos);  // the second copy showed nothing
  DWORD code = 0;
  GetExitCodeProcess(first, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(End(first, pid), 0);
  EXPECT_FALSE(norrik::EndpointExists(caption));
}

// A root removed under the running program ends it as the close box does (the device deleted),
// and the program makes nothing there again.
TEST_F(BusprobeProgram, RemovingTheRootEndsTheProgram) {
  Install(true);
  DWORD pid = 0;
  HANDLE process = norrik::StartProgram(Program(), {"--start"}, &pid);
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(norrik::testing::WaitUntil([] { return norrik::nidevice::DeviceServes(12); }, 90000));
  const std::string moved = root.path() + ".moved";
  ASSERT_EQ(rename(root.path().c_str(), moved.c_str()), 0);
  EXPECT_EQ(norrik::testing::WaitForProgram(process, 60000), 0);  // bounded: killed when it stays
  EXPECT_FALSE(std::filesystem::exists(root.path()));
  ASSERT_EQ(rename(moved.c_str(), root.path().c_str()), 0);
  EXPECT_FALSE(norrik::nidevice::DeviceServes(12));
}

TEST_F(BusprobeProgram, ScreenshotWritesThePictureOnceTheSequenceHasEnded) {
  Install(false);
  std::string out;
  const std::string picture = Output("shots/busprobe.png");
  EXPECT_EQ(norrik::testing::RunProgramForOutput(Program(), {"--screenshot", picture}, &out, 120000), 0) << out;
  QImage image(QString::fromStdString(picture));
  EXPECT_FALSE(image.isNull());
  EXPECT_NE(out.find("NIDEVICE_STATUS_HARDWARE_NOT_FOUND"), std::string::npos) << out;
}

}  // namespace
