// The main window's pages made over the shell model's fake and the platform's test faces.
#include "shell/mainwindow/main_pages.h"

#include <gtest/gtest.h>

#include "platform/hullplan/fake_module.h"
#include "shell/mainwindow/tests/recording_hosts.h"
#include "shell/startup/tests/fake_shell_host.h"

namespace {

std::u16string Same(const std::u16string& text) { return text; }

struct MainPagesTest : ::testing::Test {
  MainPagesTest() {
    Hullplan::Catalogue& c = *model->State().catalogue;
    c.integrated = {{u"Span Analysis", u"C:\\Apps\\Span.exe", u"", false, {}},
                    {u"Link Certification", u"C:\\Apps\\Link.exe", u"", true, {}}};
    c.families = {{u"Lightwave Suite", {{u"Report Editor", u"", u"", true, {}}}},
                  {u"Copperline Suite", {{u"Cable Report", u"", u"", false, {}}}}};
    c.utility = {{u"Network Setup", u"", u"", true, {}}};
    // Unit 1 holds a module in slot 3 that the catalogue knows, unit 2 one that it does not.
    Hullplan::FakeModuleObject& known = model->State().Plug({1, 3});
    known.online = {{u"Power Meter", u"", u"", true, {}}, {u"Source Control", u"", u"", true, {}}};
    model->State().Plug({2, 3});
    utilities->kits = {{u"Wrenchbay 6", u"6.0.2.0", u"1"}, {u"Packet Suite", u"3.0.0.0", u"2"}};
    utilities->reportFolder = u"C:\\Reports";
    root.Write("drive_c/Reports/.keep", "");
  }
  EventLogRoot root;
  ShellFixture f;
  std::shared_ptr<Hullplan::FakeModel> model = std::make_shared<Hullplan::FakeModel>();
  RecordingStarter starter;
  std::shared_ptr<Hullplan::FakeShellUtilities> utilities = std::make_shared<Hullplan::FakeShellUtilities>(starter);
  CMainPages pages{f.shell, model, utilities, starter, Same};
};

TEST_F(MainPagesTest, BuildFillsThePadsAndTheVersionDisplay) {
  pages.Build(u"Integrated Applications");
  ASSERT_EQ(pages.pads.integrated[0].buttons.size(), 1u);
  EXPECT_EQ(pages.pads.integrated[0].buttons[0].position, 2);  // by its place in the whole list
  ASSERT_EQ(pages.pads.offline.size(), 2u);
  EXPECT_TRUE(pages.pads.offline[1].buttons.empty());
  ASSERT_EQ(pages.pads.utilities.size(), 2u);
  EXPECT_EQ(pages.pads.utilities[1].buttons[0].caption, u"Network Setup");
  EXPECT_EQ(pages.systemInfo.version.appVersion, u"6.0.2.0 (Service Pack 1)");

  // Kits that cannot be read: logged, the default version shown, the pads built all the same.
  utilities->failures["InstalledKits"] = E_FAIL;
  pages.Build(u"Integrated Applications");
  EXPECT_EQ(pages.systemInfo.version.appVersion, kDefaultAppVersion);
  EXPECT_TRUE(LogHas(root, "in ShowVersionInfo"));
  EXPECT_EQ(pages.pads.integrated[0].buttons.size(), 1u);
}

TEST_F(MainPagesTest, OnlineListFollowsTheModulePluggedInTheUnit) {
  pages.BuildOnlineList(1, 1);
  ASSERT_EQ(pages.online.buttons.size(), 2u);
  EXPECT_EQ(pages.online.buttons[1].caption, u"Source Control");
  pages.BuildOnlineList(2, 1);  // the same slot in another unit: unknown to the catalogue
  EXPECT_TRUE(pages.online.buttons.empty());
  pages.BuildOnlineList(1, 5);  // no such module: logged, an empty list
  EXPECT_TRUE(pages.online.buttons.empty());
  EXPECT_TRUE(LogHas(root, "in BuildOnlineAppsList"));
}

TEST_F(MainPagesTest, ComponentReportGoesToTheModelsReportFolder) {
  EXPECT_EQ(pages.SaveComponentReport(), u"C:\\Reports\\Lumetra Components List.txt");
  EXPECT_NE(root.Read("drive_c/Reports/Lumetra Components List.txt"), "<missing>");
  utilities->failures["ReportFolder"] = E_FAIL;
  EXPECT_EQ(pages.SaveComponentReport(), u"");
}

}  // namespace
