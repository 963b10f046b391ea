// A shell over the real model on a copy of the demo root, set up as scripts/demo sets it up: its
// programs installed, the configuration store, the selector control and the model server
// registered, and, when a locale is given, that language chosen for the shell.
#pragma once

#include <QTest>
#include <memory>
#include <string>

#include "platform/corewell/corewell.h"
#include "platform/hullplan/real_model.h"
#include "platform/tallyrec/tallyrec.h"
#include "platform/win32/text.h"
#include "shell/app/qt_shell_host.h"
#include "shell/app/tests/qt_shell_fixture.h"
#include "shell/startup/tests/event_log_root.h"
#include "testing/demo_root.h"
#include "testing/program_runner.h"

namespace shelltest {

struct DemoShell {
  EventLogRoot root;
  std::shared_ptr<norrik::corewell::Corewell> corewell;
  QtShellHost host;
  CShell shell{host, [this] { return Hullplan::CreateModel(corewell); }};

  // `locale`: the decimal locale id the shell starts in ("1036" French), or none for the
  // demo's own.
  explicit DemoShell(const char* locale = nullptr) {
    using norrik::testing::BinPath;
    using norrik::testing::RunProgram;
    EXPECT_TRUE(norrik::testing::CopyDemoRoot(root.path()));
    for (const char* library : {"libnorrik-knobstore.so", "libbranchpickerctl.so"})
      EXPECT_EQ(RunProgram(BinPath("norrik-regsvr"), {BinPath(library)}), 0);
    EXPECT_EQ(RunProgram(BinPath("Cadastre"), {"/RegServer"}), 0);
    if (locale)
      EXPECT_EQ(RunProgram(BinPath("norrik-reg"), {"add", "HKLM\\SOFTWARE\\Lumetra\\Hullplan\\Settings", "/v",
                                                   "Locale", "/t", "REG_DWORD", "/d", locale, "/f"}),
                0);
    corewell = std::make_shared<norrik::corewell::Corewell>();
    host.SetShell(&shell);
    host.SetPlatformClasses(Hullplan::CreatePlatformClasses(corewell));
    host.SetPagesMaker(host.MainPagesMaker());
  }
  bool Start() {
    return shell.Main(u"Wrenchbay6") && QTest::qWaitFor([] { return Form("frmMain") != nullptr; }, 3 * kWaitMs);
  }
  // Whether an entry of the central event log holds `text`.
  bool Logged(const std::string& text) {
    for (const auto& e : norrik::ReadEventLogEntries(norrik::CentralEventLogPath()))
      if (norrik::Utf16ToUtf8(e.text).find(text) != std::string::npos) return true;
    return false;
  }
};

}  // namespace shelltest
