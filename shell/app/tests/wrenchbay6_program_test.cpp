// The shell as a program: its instance rules, its pictures and its end, with real processes on
// temporary roots.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/com/combase.h"
#include "platform/corewell/corewell.h"
#include "platform/tallyrec/tallyrec.h"
#include "platform/win32/named_mutex.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "testing/demo_root.h"
#include "testing/environment.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

using norrik::testing::BinPath;
using norrik::testing::ScopedEnvironment;
using norrik::testing::TempRoot;
using norrik::testing::WaitUntil;

namespace {

constexpr DWORD kEndMs = 20000;
// How long a running shell is given to show what a test waits for.
constexpr int kShowMs = 20000;

// A root for the shell: its event log registered, its pictures and debugger lines kept in it,
// and the platform offscreen.
struct ShellRoot : TempRoot {
  ShellRoot() {
    EXPECT_EQ(
        norrik::testing::RunProgram(BinPath("norrik-regsvr"), {BinPath("libnorrik-tallyrec.so")}),
        0);
  }
  std::string Debug() const { return Read("debug.log"); }
  std::vector<std::string> Information() const {
    std::vector<std::string> out;
    for (const auto& e : norrik::ReadEventLogEntries(norrik::CentralEventLogPath()))
      if (e.type == EVENTLOG_INFORMATION_TYPE) out.push_back(norrik::Utf16ToUtf8(e.text));
    return out;
  }

  // Members, so the variables are set once the root exists and given back before it goes.
  ScopedEnvironment platform{"QT_QPA_PLATFORM", "offscreen"};
  // Qt keeps its runtime folder here rather than making one in the temporary folder.
  ScopedEnvironment runtime{"XDG_RUNTIME_DIR", path().c_str()};
  ScopedEnvironment unattended{"NORRIK_UNATTENDED", "1"};
  ScopedEnvironment screenshots{"NORRIK_SCREENSHOTS", (path() + "/shots").c_str()};
  ScopedEnvironment debugLog{"NORRIK_DEBUG_LOG", (path() + "/debug.log").c_str()};
};

struct Shell {
  HANDLE process = nullptr;
  DWORD pid = 0;
  Shell() { process = norrik::StartProgram(BinPath("Wrenchbay6"), {}, &pid); }
  ~Shell() {
    if (process) norrik::testing::WaitForProgram(process, 1);  // kills it if still running
  }
  int End(int signal = SIGTERM) {
    ::kill(static_cast<pid_t>(pid), signal);
    const int code = norrik::testing::WaitForProgram(process, kEndMs);
    process = nullptr;
    return code;
  }
  int Wait() {
    const int code = norrik::testing::WaitForProgram(process, kEndMs);
    process = nullptr;
    return code;
  }
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Width and height of a PNG file, from its header; 0 x 0 when it is none.
std::pair<int, int> PngSize(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be = [&](std::size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) | (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  };
  return {static_cast<int>(be(16)), static_cast<int>(be(20))};
}

// Whether the splash picture at `file` shows the login box: the password field covers a point
// that is the splash's blue background while the box is hidden. A picture still being written
// does not load, and counts as not shown yet.
bool LoginBoxShown(const std::string& file) {
  const QImage picture(QString::fromStdString(file));
  if (picture.width() != 800 || picture.height() != 600) return false;
  return picture.pixelColor(460, 328) != QColor(58, 110, 165);
}

// The shell's settings as norrik-reg shows them.
std::string StoredSettings() {
  std::string stored;
  EXPECT_EQ(norrik::testing::RunProgramForOutput(BinPath("norrik-reg"),
                                                 {"query", "HKLM\\SOFTWARE\\Lumetra\\Hullplan\\Settings"}, &stored),
            0);
  return stored;
}

}  // namespace

TEST(Wrenchbay6Program, RendersItsFormsAndEndsWithStatusZeroOnTermination) {
  ShellRoot root;
  root.Write("hardware/units.ini", "[Unit1]\nTypeId=5100\nSlots=8\n");
  Shell shell;
  ASSERT_TRUE(
      WaitUntil([&] { return root.Debug().find("Shell Type") != std::string::npos; }, kShowMs));
  ASSERT_TRUE(WaitUntil([&] { return root.Read("shots/frmMain.png") != "<missing>"; }, kShowMs));
  EXPECT_EQ(shell.End(), 0);
  for (const char* form : {"frmHideWindows", "frmSplash", "frmMain"})
    EXPECT_NE(PngSize(root.Read(std::string("shots/") + form + ".png")).first, 0) << form;
  // On the instrument the frame is 800 x 600.
  EXPECT_EQ(PngSize(root.Read("shots/frmMain.png")), std::make_pair(800, 600));
  EXPECT_EQ(PngSize(root.Read("shots/frmSplash.png")), std::make_pair(800, 600));
  auto info = root.Information();
  ASSERT_GE(info.size(), 3u);
  EXPECT_EQ(info.front(), "Launching Wrenchbay 6 Shell.");
  EXPECT_EQ(info.back(), "Exit Wrenchbay 6 Shell.");
  EXPECT_EQ(root.Read("run/taskbar"), "shown\n");
}

TEST(Wrenchbay6Program, ASecondCopyEndsSilentlyAndAKilledShellsLockIsFree) {
  ShellRoot root;
  Shell first;
  ASSERT_TRUE(WaitUntil([&] { return root.Debug().find("Hullplan created.") != std::string::npos; },
                        kShowMs));
  Shell second;
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(Count(root.Debug(), "Hullplan created."), 1u);
  EXPECT_EQ(Count(root.Debug(), "Wrenchbay 6 is launched."), 2u);

  first.End(SIGKILL);
  Shell third;
  EXPECT_TRUE(WaitUntil([&] { return Count(root.Debug(), "Hullplan created.") == 2; }, kShowMs));
  EXPECT_EQ(third.End(), 0);
}

TEST(Wrenchbay6Program, TheDeskManagerRunningKeepsTheShellFromStarting) {
  ShellRoot root;
  HANDLE tarvo = CreateMutexW(nullptr, TRUE, u"PellionTarvoManager");
  ASSERT_NE(tarvo, nullptr);
  Shell shell;
  EXPECT_EQ(shell.Wait(), 0);  // the message box answers itself when unattended
  EXPECT_EQ(root.Debug().find("Creating Hullplan..."), std::string::npos);
  EXPECT_EQ(root.Read("shots/frmSplash.png"), "<missing>");
  ReleaseMutex(tarvo);
  CloseHandle(tarvo);
}

TEST(Wrenchbay6Program, SessionEndWhileTheLoginBoxWaitsEndsCleanly) {
  ShellRoot root;
  root.Write("registry/.keep", "");
  // Password control on, through the model's own settings.
  {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Lumetra\\Hullplan\\Settings", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD on = 1;
    RegSetValueExW(key, u"ApplyPasswordControl", 0, REG_DWORD, reinterpret_cast<BYTE*>(&on), sizeof(on));
    RegCloseKey(key);
  }
  Shell shell;
  ASSERT_TRUE(WaitUntil([&] { return LoginBoxShown(root.path() + "/shots/frmSplash.png"); }, kShowMs));
  EXPECT_EQ(shell.End(), 0);
  // The session ended with the login box still waiting: the main window was never shown.
  EXPECT_EQ(root.Debug().find("Main windows loaded."), std::string::npos);
  EXPECT_EQ(root.Read("shots/frmMain.png"), "<missing>");
  EXPECT_EQ(root.Information().back(), "Exit Wrenchbay 6 Shell.");
  EXPECT_EQ(root.Read("shots/frmErrorTrap.png"), "<missing>");
}

// A stored window place and size no screen can show (a hand-edited setting, another machine's)
// leave the window on the screen at the screen's size, and the shell runs and ends as usual.
TEST(Wrenchbay6Program, AWildStoredWindowPlaceOpensOnTheScreen) {
  ShellRoot root;
  root.Write("registry/.keep", "");
  ASSERT_EQ(norrik::testing::RunProgram(BinPath("norrik-hw"), {"platform", "PCMode", "1"}), 0);
  {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Lumetra\\Hullplan\\Settings", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::pair<const char16_t*, DWORD> stored[] = {
        {u"WindowLeft", 0x80000000u}, {u"WindowTop", 15}, {u"WindowWidth", 0x7FFFFFFFu}, {u"WindowHeight", 0x7FFFFFFFu}};
    for (auto [name, value] : stored)
      RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
  }
  Shell shell;
  ASSERT_TRUE(WaitUntil([&] { return root.Read("shots/frmMain.png") != "<missing>"; }, kShowMs));
  EXPECT_EQ(shell.End(), 0);
  // The size of the offscreen platform's screen, 800 x 800.
  EXPECT_EQ(PngSize(root.Read("shots/frmMain.png")), std::make_pair(800, 800));
  EXPECT_EQ(root.Read("shots/frmErrorTrap.png"), "<missing>");
}

TEST(Wrenchbay6Program, RaisedEventsReachTheRunningModel) {
  ShellRoot root;
  Shell shell;
  ASSERT_TRUE(
      WaitUntil([&] { return root.Debug().find("Shell Type") != std::string::npos; }, kShowMs));
  // The model's OnBeforeSleep leads the main window into a close through the model.
  ASSERT_TRUE(WaitUntil(
      [&] {
        return norrik::corewell::RaiseEvent({Hullplan::HardwareEvent::BeforeSleep, 0, 0});
      },
      kShowMs));
  EXPECT_EQ(shell.Wait(), 0);
  auto info = root.Information();
  ASSERT_GE(info.size(), 2u);
  EXPECT_EQ(info[info.size() - 2], "Cpt:0  Choice:3 Old Choice:0");
  EXPECT_EQ(info.back(), "Exit Wrenchbay 6 Shell.");
}

// With "\hiberfil.sys" on the Windows drive the model's sleep request leads into idle mode; the
// idle window follows the model's events and a wake-up runs a new start-up with a new model.
TEST(Wrenchbay6Program, SleepGoesIdleAndAWakeUpStartsAgain) {
  ShellRoot root;
  root.Write("drive_c/hiberfil.sys", "");
  Shell shell;
  auto raise = [](Hullplan::HardwareEvent::Kind kind, LONG arg = 0) {
    return WaitUntil([&] { return norrik::corewell::RaiseEvent({kind, arg, 0}); }, kShowMs);
  };
  auto logged = [&](const std::string& entry) {
    return WaitUntil([&] {
      auto info = root.Information();
      return std::find(info.begin(), info.end(), entry) != info.end();
    }, kShowMs);
  };
  ASSERT_TRUE(WaitUntil([&] { return root.Debug().find("Shell Type") != std::string::npos; }, kShowMs));
  ASSERT_TRUE(raise(Hullplan::HardwareEvent::BeforeSleep));
  ASSERT_TRUE(logged("Hibernate..."));
  ASSERT_TRUE(WaitUntil([&] { return PngSize(root.Read("shots/frmSleep.png")) == std::make_pair(300, 94); }, kShowMs));
  ASSERT_TRUE(raise(Hullplan::HardwareEvent::WaitForCloseProcess, 40));
  ASSERT_TRUE(raise(Hullplan::HardwareEvent::Sleep));
  ASSERT_TRUE(raise(Hullplan::HardwareEvent::WakeUp));
  ASSERT_TRUE(raise(Hullplan::HardwareEvent::WakeUp));  // a second one starts nothing more
  EXPECT_TRUE(WaitUntil([&] { return Count(root.Debug(), "Main windows loaded.") == 2; }, kShowMs));
  EXPECT_EQ(shell.End(), 0);
  EXPECT_EQ(Count(root.Debug(), "Hullplan created."), 2u);
  auto info = root.Information();
  EXPECT_EQ(std::count(info.begin(), info.end(), "Cpt:0  Choice:4 Old Choice:0"), 1);
  EXPECT_EQ(info.back(), "Exit Wrenchbay 6 Shell.");
}

// The session's end is no user's exit: it ends the shell with status 0 even while the hardware
// refuses an exit to the desktop.
TEST(Wrenchbay6Program, TerminationEndsTheShellEvenWhenExitIsDenied) {
  ShellRoot root;
  root.Write("hardware/platform.ini", "[Platform]\nCanExit=0\n");
  Shell shell;
  ASSERT_TRUE(WaitUntil([&] { return root.Debug().find("Shell Type") != std::string::npos; }, kShowMs));
  EXPECT_EQ(shell.End(), 0);
  auto info = root.Information();
  ASSERT_GE(info.size(), 2u);
  EXPECT_EQ(info[info.size() - 2], "Wrenchbay 6 Shell not exit: Exit Denied.");
  EXPECT_EQ(info.back(), "Exit Wrenchbay 6 Shell.");
}

// A termination while the fatal-error dialog waits for its "Exit" lets the fatal road end the
// program: its error entry is written and the status is 1.
TEST(Wrenchbay6Program, TerminationDuringTheFatalDialogLetsTheFatalRoadEnd) {
  ShellRoot root;
  ScopedEnvironment attended{"NORRIK_UNATTENDED", nullptr};  // the dialog waits
  root.Write("drive_c/Lumetra/Wrenchbay6/Wrenchbay6.xml", "<Dictionary><Language>");
  Shell shell;
  ASSERT_TRUE(WaitUntil([&] { return root.Read("shots/frmErrorTrap.png") != "<missing>"; }, kShowMs));
  EXPECT_EQ(shell.End(), 1);
  // The shell model's own entry (no model server registered in this root) is not the fatal one.
  std::vector<std::string> errors;
  for (const auto& e : norrik::ReadEventLogEntries(norrik::CentralEventLogPath()))
    if (e.type == EVENTLOG_ERROR_TYPE && !norrik::Utf16ToUtf8(e.text).starts_with("Hullplan: "))
      errors.push_back(norrik::Utf16ToUtf8(e.text));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Dictionary initialisation - "), std::string::npos) << errors[0];
  EXPECT_NE(root.Information().back(), "Exit Wrenchbay 6 Shell.");
}

// Hardware files that cannot be read (a named pipe nobody writes, a link to an endless device, a
// folder) neither hold the shell's start nor its end: each reads as empty, told once.
TEST(Wrenchbay6Program, HardwareFilesThatCannotBeReadReadAsEmpty) {
  ShellRoot root;
  root.MakeFolder("hardware/platform.ini");
  ASSERT_EQ(mkfifo((root.path() + "/hardware/power.ini").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (root.path() + "/hardware/units.ini").c_str()), 0);
  Shell shell;
  ASSERT_TRUE(WaitUntil([&] { return root.Read("shots/frmMain.png") != "<missing>"; }, kShowMs));
  EXPECT_EQ(shell.End(), 0);
  for (const char* file : {"platform.ini", "power.ini", "units.ini"}) {
    const std::string told =
        "Corewell: " + root.path() + "/hardware/" + file + " is not a regular file; read as empty";
    EXPECT_EQ(Count(root.Debug(), told), 1u) << root.Debug();
  }
}

// A root removed under the running shell ends its session, and the shell makes nothing there
// again (no registry, hardware or run folder, no task bar file, no event-log line).
TEST(Wrenchbay6Program, RemovingTheRootEndsTheSession) {
  ShellRoot root;
  Shell shell;
  ASSERT_TRUE(WaitUntil([&] { return root.Read("shots/frmMain.png") != "<missing>"; }, kShowMs));
  const std::string moved = root.path() + ".moved";
  ASSERT_EQ(rename(root.path().c_str(), moved.c_str()), 0);
  EXPECT_EQ(shell.Wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(root.path()));
  ASSERT_EQ(rename(moved.c_str(), root.path().c_str()), 0);
}

// A close the model refuses leaves the frame usable and starts the notice program with the
// action's argument, from the notice folder's program.
TEST(Wrenchbay6Program, ARefusedCloseStartsTheNoticeProgram) {
  ShellRoot root;
  root.MakeFolder("drive_c/Program Files/Lumetra/Noticecast");
  ASSERT_EQ(::symlink(BinPath("Noticecast").c_str(),
                      (root.path() + "/drive_c/Program Files/Lumetra/Noticecast/Noticecast.exe").c_str()),
            0);
  Shell shell;
  ASSERT_TRUE(WaitUntil([&] { return root.Debug().find("Shell Type") != std::string::npos; }, kShowMs));
  ASSERT_TRUE(WaitUntil(
      [&] { return norrik::corewell::RaiseEvent({Hullplan::HardwareEvent::CloseDenied, 2, 0}); }, kShowMs));
  auto logged = [&](const std::string& text) {
    const auto info = root.Information();
    return std::find(info.begin(), info.end(), text) != info.end();
  };
  EXPECT_TRUE(WaitUntil([&] { return logged("Noticecast started: [/q]"); }, kShowMs));
  EXPECT_TRUE(logged("Message type : /q 2"));
  EXPECT_TRUE(logged("Shell IPM receive OnCloseDenied"));
  EXPECT_EQ(shell.End(), 0);
}

// The unit's temperature reaching its critical value opens the temperature warning.
TEST(Wrenchbay6Program, ACriticalTemperatureOpensTheWarning) {
  ShellRoot root;
  ASSERT_EQ(norrik::testing::RunProgram(BinPath("norrik-hw"), {"battery", "1", "Capacity", "80"}), 0);
  Shell shell;
  ASSERT_TRUE(WaitUntil([&] { return root.Debug().find("Shell Type") != std::string::npos; }, kShowMs));
  ASSERT_EQ(norrik::testing::RunProgram(BinPath("norrik-hw"), {"power", "Temperature", "85"}), 0);
  EXPECT_TRUE(WaitUntil([&] { return root.Read("shots/frmTempWarning.png") != "<missing>"; }, kShowMs));
  EXPECT_EQ(shell.End(), 0);
}

// On a copy of the demo root made a PC the shell opens its main window with the demo's modules
// and the catalogue from the model server, and the session's end keeps the window's place and
// logs the exit.
TEST(Wrenchbay6Program, OnTheDemoRootMadeAPCTheMainWindowOpensAndTheSessionsEndKeepsItsPlace) {
  ShellRoot root;
  std::filesystem::copy(NORRIK_DEMO_ROOT, root.path(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(norrik::testing::RunProgram(BinPath("norrik-regsvr"), {BinPath("libnorrik-knobstore.so")}), 0);
  ASSERT_EQ(norrik::testing::RunProgram(BinPath("Cadastre"), {"/RegServer"}), 0);
  ASSERT_EQ(norrik::testing::RunProgram(BinPath("norrik-hw"), {"platform", "PCMode", "1"}), 0);
  Shell shell;
  ASSERT_TRUE(WaitUntil([&] { return root.Read("shots/frmMain.png") != "<missing>"; }, kShowMs));
  EXPECT_EQ(shell.End(), 0);
  // A PC: the window at its stored size, 800 x 600 until it is moved.
  EXPECT_EQ(PngSize(root.Read("shots/frmMain.png")), std::make_pair(800, 600));
  const auto info = root.Information();
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info.back(), "Exit Wrenchbay 6 Shell.");
  EXPECT_NE(StoredSettings().find("WindowWidth"), std::string::npos) << StoredSettings();
}

// The demo as its script runs it (the root copied, its programs installed): the shell starts as
// the touch instrument, keeps the on-screen keyboard on, starts Instrument Control (the demo
// application), and a clean start and end leave no error entry in the event log.
TEST(Wrenchbay6Program, TheDemoStartsAsTheInstrumentAndLogsNoError) {
  ShellRoot root;
  ASSERT_TRUE(norrik::testing::CopyDemoRoot(root.path()));
  ASSERT_EQ(norrik::testing::RunProgram(BinPath("norrik-regsvr"), {BinPath("libnorrik-knobstore.so")}), 0);
  ASSERT_EQ(norrik::testing::RunProgram(BinPath("Cadastre"), {"/RegServer"}), 0);
  Shell shell;
  // Instrument Control is the demo application, which logs its start without arguments.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto info = root.Information();
        return std::find(info.begin(), info.end(), "LumetraDemoApp started:") != info.end();
      },
      kShowMs));
  ASSERT_TRUE(WaitUntil([&] { return root.Read("shots/frmMain.png") != "<missing>"; }, kShowMs));
  EXPECT_EQ(shell.End(), 0);
  std::vector<std::string> errors;
  for (const auto& e : norrik::ReadEventLogEntries(norrik::CentralEventLogPath()))
    if (e.type == EVENTLOG_ERROR_TYPE) errors.push_back(norrik::Utf16ToUtf8(e.text));
  EXPECT_EQ(errors, std::vector<std::string>{});
  // On a PC the shell turns the on-screen keyboard off; the instrument keeps the demo's setting.
  const std::string stored = StoredSettings();
  const std::size_t at = stored.find("UseOnScreenKeyboard");
  ASSERT_NE(at, std::string::npos) << stored;
  EXPECT_EQ(stored.substr(at, stored.find('\n', at) - at), "UseOnScreenKeyboard    REG_DWORD    0x1");
  EXPECT_EQ(PngSize(root.Read("shots/frmMain.png")), std::make_pair(800, 600));
}

// Turning the simulated unit off (what the exit dialog's "Turn off" writes, as norrik-hw does
// here) is a power cut for what runs on it: the session ends as on a termination signal, with
// status 0, the window's place kept and an entry that tells why. norrik-hw shows the unit off
// until the next start of the shell switches it on again.
TEST(Wrenchbay6Program, TurningTheUnitOffEndsTheSessionUntilTheUnitIsOnAgain) {
  ShellRoot root;
  root.Write("hardware/platform.ini", "[Platform]\nPCMode=1\n");  // a PC stores its window's place
  auto show = [] {
    std::string out;
    EXPECT_EQ(norrik::testing::RunProgramForOutput(BinPath("norrik-hw"), {"show"}, &out), 0);
    return out.substr(0, out.find('\n'));
  };
  EXPECT_EQ(show(), "power: on");
  {
    Shell shell;
    ASSERT_TRUE(WaitUntil([&] { return root.Read("shots/frmMain.png") != "<missing>"; }, kShowMs));
    ASSERT_EQ(norrik::testing::RunProgram(BinPath("norrik-hw"), {"platform", "PoweredOff", "1"}), 0);
    EXPECT_EQ(shell.Wait(), 0);
  }
  const auto info = root.Information();
  ASSERT_GE(info.size(), 2u);
  EXPECT_EQ(std::count(info.begin(), info.end(), "The unit has been turned off."), 1);
  EXPECT_EQ(info.back(), "Exit Wrenchbay 6 Shell.");
  EXPECT_NE(StoredSettings().find("WindowWidth"), std::string::npos) << StoredSettings();
  EXPECT_EQ(show(), "power: off");

  Shell again;
  EXPECT_TRUE(WaitUntil([&] { return show() == "power: on"; }, kShowMs));
  EXPECT_EQ(again.End(), 0);
}
