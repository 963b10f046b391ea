#include "shell/mainwindow/model_ports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "platform/hullplan/catalogue.h"
#include "platform/hullplan/fake_model.h"
#include "platform/hullplan/fake_module.h"
#include "platform/win32/endpoint.h"
#include "shell/mainwindow/tests/recording_hosts.h"
#include "shell/startup/tests/fake_shell_host.h"

namespace {

std::u16string Same(const std::u16string& text) { return text; }

class ModelPortsTest : public ::testing::Test {
 protected:
  ModelPortsTest() {
    for (const char* name : {"Analyzer.exe", "Viewer.exe", "Scope.exe", "Tool.exe"}) {
      const std::string path = root.Write(std::string("drive_c/Apps/") + name, "#!/bin/sh\n");
      ::chmod(path.c_str(), 0755);
    }
    Hullplan::Catalogue& c = *model->State().catalogue;
    c.integrated = {{u"Missing", u"C:\\Apps\\Missing.exe", u"", false, {}},
                    {u"Analyzer", u"C:\\Apps\\Analyzer.exe", u"/fast \"two words\"", true, {}}};
    c.families = {{u"Results", {{u"Viewer", u"C:\\Apps\\Viewer.exe", u"", true, {}}}}};
    c.utility = {{u"Gone", u"C:\\Apps\\Gone.exe", u"", false, {}}, {u"Tool", u"C:\\Apps\\Tool.exe", u"/x", true, {}}};
    // Two units with a module in slot 2 each: the catalogue tells them apart by their unit.
    for (LONG unit : {1, 2})
      model->State().Plug({unit, 2, 0, u"Scope module", u"Unit " + norrik::Utf8ToUtf16(std::to_string(unit)) + u", Slot 2",
                           u"", {}, {{u"Scope", u"C:\\Apps\\Scope.exe", u"-v", true, {}}}});
  }
  std::string App(const char* name) { return root.path() + "/drive_c/Apps/" + name; }

  EventLogRoot root;
  std::shared_ptr<Hullplan::FakeModel> model = std::make_shared<Hullplan::FakeModel>();
  RecordingLaunchHost host;
  std::shared_ptr<Hullplan::FakeShellUtilities> utilities = std::make_shared<Hullplan::FakeShellUtilities>(host.starter);
};

TEST_F(ModelPortsTest, CatalogueApplicationsLaunchByIdentityAsArgumentVectors) {
  CModelLaunchModel launchModel(model, utilities, host.starter);
  CLaunchPads pads(launchModel, host, Same);
  pads.BuildIntegratedAppsList(u"Integrated Applications");
  pads.BuildOfflineAppsList();
  pads.BuildUtilitiesList();
  ASSERT_EQ(pads.integrated[0].buttons.size(), 1u);
  ASSERT_EQ(pads.utilities.size(), 2u);
  pads.LaunchIntegratedApp(1);
  pads.LaunchOfflineApp(1, 1);
  pads.LaunchUtilityApp(2, 1);

  CModelOnlineLauncher online(model, host.starter);
  COnlineList list(online, host, Same);
  list.Build(2, 1, {{u"Scope", true}});
  list.SetButtonListState(0);
  list.ButtonClick(0);
  EXPECT_EQ(host.starter.calls, (std::vector<Hullplan::ProgramCall>{
                                    {App("Analyzer.exe"), {"/fast", "two words"}},
                                    {App("Viewer.exe"), {}},
                                    {App("Tool.exe"), {"/x"}},
                                    {App("Scope.exe"), {"-v", "/Module=Unit 2, Slot 2"}}}));
}

TEST_F(ModelPortsTest, UtilitiesKitsAndBatteriesComeFromTheModel) {
  utilities->visible = {0, 7};
  utilities->configurationAccess = 2;
  model->State().userLevel = Hullplan::kUserLevelStandard;
  CModelLaunchModel launchModel(model, utilities, host.starter);
  CLaunchPads pads(launchModel, host, Same);
  pads.BuildUtilitiesList();
  ASSERT_EQ(pads.utilities[0].buttons.size(), 1u);  // a standard user without the setup right
  EXPECT_EQ(pads.utilities[0].buttons[0].appName, u"UTIL6008");

  utilities->kits = {{u"Wrenchbay", u"6.2.0.0", u"1"}, {u"Extra", u"1.0", u"2"}};
  const VersionInfo info = MakeVersionInfo(InstalledKits(*utilities));
  EXPECT_EQ(info.appVersion, u"6.2.0.0 (Service Pack 1)");
  ASSERT_EQ(info.kitRows.size(), 1u);

  model->State().power = std::make_unique<Hullplan::FakePowerSpec>();
  model->State().power->capacities = {80, 30};
  model->State().power->acLineIn = false;
  CPowerBatterySource source(model->Platform()->PowerManager());
  const auto batteries = source.Batteries();
  ASSERT_EQ(batteries.size(), 2u);
  EXPECT_EQ(batteries[1].index, 1);
  EXPECT_EQ(batteries[1].capacity, 30);
  EXPECT_EQ(batteries[1].status, 2);

  // A manager that describes its batteries: the dialog gets them as they are, an absent one and
  // a row by its index included; a failing manager fails the dialog's read.
  model->State().power->batteries = {{2, true, 64, u"Lumetra", u"LB-4400", u"Li-Ion", 4}, {0, false, 0, u"", u"", u"", 0}};
  const auto described = source.Batteries();
  ASSERT_EQ(described.size(), 2u);
  EXPECT_EQ(described[0].index, 2);
  EXPECT_EQ(described[0].model, u"LB-4400");
  EXPECT_EQ(described[0].status, 4);
  EXPECT_FALSE(described[1].present);
  model->State().failures["Batteries"] = E_FAIL;
  EXPECT_THROW(source.Batteries(), _com_error);
}

// The pages' news reach the shell's boxes with their own icons: a warning with the exclamation
// icon, news of success (a saved report) with the information icon.
TEST_F(ModelPortsTest, WarningsAndInformationTakeTheirOwnBoxes) {
  FakeShellHost shellHost;
  CMainPagesHost pagesHost(shellHost, host.starter);
  pagesHost.ShowWarning(u"Not now");
  pagesHost.ShowInformation(u"Saved");
  EXPECT_EQ(shellHost.record, (std::vector<std::string>{"exclamation Not now", "information Saved"}));
}

// A window found by title is the endpoint of that name: present, it is asked to come forward
// and nothing starts; served but mute, the pad logs that it did not come and starts nothing.
TEST_F(ModelPortsTest, AWindowFoundByTitleIsBroughtForwardByOneMessage) {
  FakeShellHost shellHost;
  CMainPagesHost pagesHost(shellHost, host.starter);
  utilities->visible = {12};
  CModelLaunchModel launchModel(model, utilities, host.starter);
  CLaunchPads pads(launchModel, pagesHost, Same);
  pads.BuildUtilitiesList();
  ASSERT_EQ(pads.utilities[0].buttons.size(), 1u);

  EXPECT_FALSE(TitleWindowExists(kIcConfigurationTitle));
  auto endpoint = norrik::Endpoint::Create(kIcConfigurationTitle);
  ASSERT_NE(endpoint, nullptr);
  std::atomic<DWORD> code{0};
  std::thread window([&] {
    endpoint->ReceiveOne([&](const norrik::EndpointMessage& m) { return code = m.code, LONG{1}; }, 10000);
  });
  pads.LaunchUtilityApp(1, 1);
  window.join();
  EXPECT_EQ(code, kBringForwardCode);
  EXPECT_TRUE(host.starter.calls.empty());

  // Nobody answers now: the bounded message gives up.
  pads.LaunchUtilityApp(1, 1);
  EXPECT_TRUE(host.starter.calls.empty());
  EXPECT_TRUE(LogHas(root, "did not come forward"));
  EXPECT_FALSE(pads.Launching());
}

// Links go to the desktop's opener by its absolute path as one argument; anything but a mail
// or web address is refused before a program starts.
TEST_F(ModelPortsTest, LinksOpenWithTheDesktopOpenerAsOneArgument) {
  struct Case {
    const char16_t* address;
    bool opened;
  } cases[] = {{u"mailto:support@lumetra.example", true},
               {u"https://www.lumetra.example/a b;$(x)", true},
               {u"http://x", true},
               {u"--help", false},
               {u"file:///etc/passwd", false},
               {u"", false}};
  for (const Case& c : cases) {
    host.starter.calls.clear();
    EXPECT_EQ(OpenWithDesktop(host.starter, c.address), c.opened) << norrik::Utf16ToUtf8(c.address);
    if (c.opened)
      EXPECT_EQ(host.starter.calls,
                (std::vector<Hullplan::ProgramCall>{{kDesktopOpener, {norrik::Utf16ToUtf8(c.address)}}}));
    else
      EXPECT_TRUE(host.starter.calls.empty());
  }
}

// The selection dialog's candidates are the plugged modules whose catalogue entry has every
// component a requirement names; the chosen modules reach the next launch of that application
// only, each as one "/Module=" argument.
TEST_F(ModelPortsTest, ModuleRequirementsFindTheirModulesAndTheChoiceReachesTheLaunch) {
  Hullplan::Catalogue& c = *model->State().catalogue;
  model->State().units[0].modules[0]->components = {u"Reflectometer", u"Connector:FC"};
  model->State().units[1].modules[0]->components = {u"PowerMeter"};
  c.integrated[1].moduleSpecs = {{u"Reflectometer", 1, 2, 1, {u"reflectometer"}},
                                 {u"Power Meter", 0, 1, 1, {u"PowerMeter", u"Detector"}},
                                 {u"Any module", 0, 0, 1, {}}};
  auto app = IntegratedAppForSelection(*model->Platform(), 2);
  EXPECT_EQ(app->Name(), u"Analyzer");
  auto specs = app->ModuleSpecs();
  ASSERT_EQ(specs->Count(), 3);
  EXPECT_EQ(specs->Item(1)->ModuleType(), u"Reflectometer");
  EXPECT_EQ(specs->Item(1)->Max(), 2);
  ASSERT_EQ(specs->Item(1)->Modules()->Count(), 1);
  EXPECT_EQ(specs->Item(1)->Modules()->Item(1), model->State().units[0].modules[0]);
  EXPECT_EQ(specs->Item(2)->Modules()->Count(), 0);  // no module has a detector
  EXPECT_EQ(specs->Item(3)->Modules()->Count(), 2);  // names nothing: every known module

  CModelLaunchModel launchModel(model, utilities, host.starter);
  launchModel.ChooseModules(2, {u"Unit 1, Slot 2", u"Unit 2, Slot 2"});
  launchModel.LaunchIntegratedApp(2);
  launchModel.LaunchIntegratedApp(2);
  EXPECT_EQ(host.starter.calls,
            (std::vector<Hullplan::ProgramCall>{
                {App("Analyzer.exe"), {"/fast", "two words", "/Module=Unit 1, Slot 2", "/Module=Unit 2, Slot 2"}},
                {App("Analyzer.exe"), {"/fast", "two words"}}}));
}

}  // namespace
