#include "shell/mainwindow/model_ports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/hullplan/catalogue.h"
#include "platform/hullplan/fake_model.h"
#include "shell/mainwindow/tests/recording_hosts.h"

namespace {

std::u16string Same(const std::u16string& text) { return text; }

class ModelPortsTest : public ::testing::Test {
 protected:
  ModelPortsTest() {
    for (const char* name : {"Analyzer.exe", "Viewer.exe", "Scope.exe"}) {
      const std::string path = root.Write(std::string("drive_c/Apps/") + name, "#!/bin/sh\n");
      ::chmod(path.c_str(), 0755);
    }
    Hullplan::Catalogue& c = *model->State().catalogue;
    c.integrated = {{u"Missing", u"C:\\Apps\\Missing.exe", u"", false, {}},
                    {u"Analyzer", u"C:\\Apps\\Analyzer.exe", u"/fast \"two words\"", true, {}}};
    c.families = {{u"Results", {{u"Viewer", u"C:\\Apps\\Viewer.exe", u"", true, {}}}}};
    Hullplan::CatalogueModule module;
    module.name = u"Scope module";
    module.location = u"Unit 1, Slot 2";
    module.online = {{u"Scope", u"C:\\Apps\\Scope.exe", u"-v", true, {}}};
    c.modules = {module};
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
  ASSERT_EQ(pads.integrated[0].buttons.size(), 1u);
  pads.LaunchIntegratedApp(1);
  pads.LaunchOfflineApp(1, 1);

  CModelOnlineLauncher online(model, host.starter);
  COnlineList list(online, host, Same);
  list.Build(1, 1, {{u"Scope", true}});
  list.SetButtonListState(0);
  list.ButtonClick(0);
  EXPECT_EQ(host.starter.calls, (std::vector<Hullplan::ProgramCall>{
                                    {App("Analyzer.exe"), {"/fast", "two words"}},
                                    {App("Viewer.exe"), {}},
                                    {App("Scope.exe"), {"-v", "/Module=Unit 1, Slot 2"}}}));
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
}

}  // namespace
