// The settings on the running model of a demo root: the catalogue from the model server, a
// glider acting on the simulated display at once, Apply storing the theme in the registry and
// setting the unit's clock, as norrik-reg and norrik-hw show them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <filesystem>

#include "platform/corewell/corewell.h"
#include "platform/hullplan/real_model.h"
#include "platform/win32/text.h"
#include "shell/app/qt_shell_host.h"
#include "shell/app/tests/widget_finders.h"
#include "shell/startup/tests/event_log_root.h"
#include "shell/startup/tests/fake_shell_host.h"
#include "testing/program_runner.h"

namespace {

using norrik::testing::BinPath;
using norrik::testing::RunProgram;
using norrik::testing::RunProgramForOutput;

}  // namespace

TEST(SettingsOnTheDemoRoot, ApplyAndTheGlidersChangeWhatTheToolsShow) {
  EventLogRoot root;
  ASSERT_TRUE(root.registered);
  std::filesystem::copy(NORRIK_DEMO_ROOT, root.path(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  for (const char* library : {"libnorrik-knobstore.so", "libbranchpickerctl.so"})
    ASSERT_EQ(RunProgram(BinPath("norrik-regsvr"), {BinPath(library)}), 0);
  ASSERT_EQ(RunProgram(BinPath("Cadastre"), {"/RegServer"}), 0);
  ASSERT_EQ(RunProgram(BinPath("norrik-hw"), {"platform", "PCMode", "0"}), 0);

  auto corewell = std::make_shared<norrik::corewell::Corewell>();
  auto model = Hullplan::CreateModel(corewell);
  ASSERT_EQ(model->Platform()->AllModules()->Count(), 5);

  ShellFixture f;
  QtShellHost host;
  host.SetShell(&f.shell);
  host.SetPlatformClasses(Hullplan::CreatePlatformClasses(corewell));
  CMainWindow& main = static_cast<CMainWindow&>(host.LoadMainWindow());
  main.m_oShell = model;
  main.m_oHullplan = model;
  main.m_oShellConfig = model->Config();
  main.m_oShellPlatform = model->Platform();

  std::string dialogName;
  std::u16string selected;
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) return;
    dialogName = dialog->objectName().toStdString();
    // The tree shows the served applications: the second online application of the module
    // 2210, the first offline family's first application. Ticked as a person's clicks do.
    IDispatch* tree = static_cast<SettingsView*>(dialog)->TreeControl();
    std::u16string name = u"SelectedList";
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    tree->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
    CComVariant value(u"K0-2210-2;K1-1-1");
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &put, 1, 1};
    tree->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
    CComVariant read;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    tree->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &read, nullptr, nullptr);
    if (read.vt == VT_BSTR && read.bstrVal) selected = read.bstrVal;
    // The brightness glider, stepped by a key, acts at once.
    QGroupBox* bc = Group(*dialog, QStringLiteral("Brightness and Contrast"));
    bc->findChildren<QSlider*>().at(0)->triggerAction(QAbstractSlider::SliderPageStepAdd);
    ButtonIn(*Group(*dialog, QStringLiteral("Theme Color")), QStringLiteral(">"))->click();
    ButtonIn(*Group(*dialog, QStringLiteral("Date")), QStringLiteral("+"))->click();  // the year
    ButtonIn(*dialog, QStringLiteral("Apply"))->click();
    ButtonIn(*dialog, QStringLiteral("Close"))->click();
  });
  main.LaunchUtilityApp(1, 1, u"UTIL6001");
  EXPECT_EQ(dialogName, "frmSettings");
  EXPECT_EQ(selected, u"K0-2210-2;K1-1-1");
  EXPECT_EQ(main.themeColor, 1);

  std::string shown;
  ASSERT_EQ(RunProgramForOutput(BinPath("norrik-hw"), {"show"}, &shown), 0);
  EXPECT_NE(shown.find("display: brightness 60,"), std::string::npos) << shown;
  // The year's "+": the unit's clock is about a year ahead of the host's, which is untouched.
  const std::string clock = root.Read("hardware/clock.ini");
  const std::size_t at = clock.find("Offset=");
  ASSERT_NE(at, std::string::npos) << clock;
  const long long offset = std::stoll(clock.substr(at + 7));
  EXPECT_GT(offset, 364LL * 86400);
  EXPECT_LT(offset, 367LL * 86400);
  std::string reg;
  ASSERT_EQ(RunProgramForOutput(BinPath("norrik-reg"), {"query", "HKLM\\SOFTWARE\\Lumetra\\Hullplan\\Settings"}, &reg), 0);
  EXPECT_NE(reg.find("ThemeColor"), std::string::npos) << reg;
  EXPECT_NE(reg.find("BootupMode"), std::string::npos) << reg;
  // The ticks are stored: the online entry names its module and application.
  ASSERT_EQ(RunProgramForOutput(BinPath("norrik-reg"),
                                {"query", "HKLM\\SOFTWARE\\Lumetra\\Hullplan\\StartupOnlineApps", "/s"}, &reg),
            0);
  const std::u16string online = model->Platform()->AllModules()->ItemById(2210)->OnlineApps()->Item(2)->Name();
  EXPECT_NE(reg.find(norrik::Utf16ToUtf8(online)), std::string::npos) << reg;
  EXPECT_NE(reg.find("ModuleId    REG_DWORD    0x8a2"), std::string::npos) << reg;  // 2210
  // A new model (the next start-up) reads them back.
  auto next = Hullplan::CreateModel(corewell);
  ASSERT_EQ(next->StartupOnlineApps()->Count(), 1);
  EXPECT_EQ(next->StartupOnlineApps()->Item(1)->ModuleRef()->ModuleId(), 2210);
  EXPECT_EQ(next->StartupOfflineApps()->Count(), 1);
}
