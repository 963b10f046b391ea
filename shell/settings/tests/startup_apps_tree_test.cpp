// The start-up applications tree of both dialogs on the real tree selector control: its nodes,
// the ticks of the stored entries, the save, and the tree's edge cases.
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/settings/tests/settings_fixture.h"

using Hullplan::CatalogueApp;
using Hullplan::CatalogueFamily;
using Hullplan::StartupOfflineEntry;
using Hullplan::StartupOnlineEntry;

namespace {

CatalogueApp App(const char16_t* name) { return CatalogueApp{name, u"", u"", true, {}}; }

// Two modules (one with a negative identifier), two families of one name sharing an application
// name, and two integrated applications of one name.
void FillCatalogue(Hullplan::FakeState& state) {
  Hullplan::Catalogue& c = *state.catalogue;
  state.Plug({1, 2, 2200, u"OTDR", u"L1", u"I1", {}, {App(u"Trace"), App(u"Live;Mode")}});
  state.Plug({1, 3, -5, u"Source", u"L2", u"I2", {}, {App(u"Light"), App(u"Power")}});
  c.families = {CatalogueFamily{u"Suite", {App(u"Viewer"), App(u"Report")}},
                CatalogueFamily{u"Suite", {App(u"Viewer")}}};
  c.integrated = {App(u"Mapper"), App(u"Mapper"), App(u"Link [test]")};
}

std::vector<std::string> Keys(const std::vector<std::string>& ticks) { return ticks; }

}  // namespace

TEST(StartupAppsTree, InstrumentTicksTheStoredEntriesThroughOneSelection) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  FillCatalogue(s.State());
  auto& lists = *s.State().lists;
  lists.online = {StartupOnlineEntry{-5, u"", u"", u"Power", u""},
                  StartupOnlineEntry{2200, u"", u"", u"Trace", u""},
                  StartupOnlineEntry{2200, u"", u"", u"Live;Mode", u""},  // later in the module's list wins
                  StartupOnlineEntry{4711, u"", u"", u"Trace", u""}};    // no such module
  lists.offline = {StartupOfflineEntry{u"Viewer", u"Suite", u""},
                   StartupOfflineEntry{u"Viewer", u"Suite", u""}};  // listed twice
  lists.integrated = {{u"Mapper", u""}};
  CSettingsDialog& d = s.Open();
  EXPECT_EQ(norrik::Utf16ToUtf8(s.SelectedList()), "K0-2200-2;K0--5-2;K1-1-1;K1-2-1;K2-1");
  EXPECT_EQ(Keys(s.Ticks()),
            (std::vector<std::string>{"K0-2200-2", "K0--5-2", "K1-1-1", "K1-2-1", "K2-1"}));
  EXPECT_FALSE(d.pbApply.Enabled);
  CComBSTR text;
  s.NodeByKey(u"K0-2200")->get_Text(&text);
  EXPECT_EQ(norrik::Utf16ToUtf8(std::u16string(text.m_str)), "OTDR [1 - 2]");

  // A tick enables Apply; a click on a group or module node does not.
  d.tvsStartupApps_NodeClick(s.NodeByKey(u"K0-2200"));
  EXPECT_FALSE(d.pbApply.Enabled);
  d.tvsStartupApps_NodeClick(s.NodeByKey(u"K2-2"));
  EXPECT_TRUE(d.pbApply.Enabled);

  d.pbApply_Click();
  const auto& saved = s.State().saved;
  ASSERT_EQ(saved.online.size(), 2u);
  EXPECT_EQ(saved.online[0].moduleId, 2200);
  EXPECT_EQ(norrik::Utf16ToUtf8(saved.online[0].appName), "Live;Mode");
  EXPECT_EQ(saved.online[1].moduleId, -5);  // the negative identifier keeps its entry
  EXPECT_EQ(norrik::Utf16ToUtf8(saved.online[1].appName), "Power");
  EXPECT_EQ(norrik::Utf16ToUtf8(saved.online[1].location), "L2");
  EXPECT_EQ(saved.offline.size(), 2u);  // one Viewer of each family
  ASSERT_EQ(saved.integrated.size(), 1u);
  EXPECT_TRUE(s.Logged("Startup Online Applications saved!"));
}

TEST(StartupAppsTree, NoStoredEntriesAndSavingNothing) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  FillCatalogue(s.State());
  CSettingsDialog& d = s.Open();
  EXPECT_EQ(s.SelectedList(), u"");
  EXPECT_TRUE(s.Ticks().empty());
  d.pbApply_Click();
  EXPECT_EQ(s.CallCount("SaveStartupIntegratedApps") + s.CallCount("SaveStartupOfflineApps") +
                s.CallCount("SaveStartupOnlineApps"),
            3);
  EXPECT_TRUE(s.State().saved.online.empty());
}

TEST(StartupAppsTree, AFailureBeforeTheClearingLeavesTheStoredListsAFailingSaveTheOthers) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  FillCatalogue(s.State());
  s.State().lists->integrated = {{u"Mapper", u""}};
  s.State().saved = *s.State().lists;
  CSettingsDialog& d = s.Open();
  s.State().failures["NewModuleRef"] = E_OUTOFMEMORY;
  d.pbApply_Click();
  EXPECT_TRUE(s.Logged("Error in SaveStartupAppsSettings"));
  EXPECT_EQ(s.CallCount("StartupIntegratedApps.Clear"), 0);
  EXPECT_EQ(s.State().lists->integrated.size(), 1u);

  s.State().failures.erase("NewModuleRef");
  s.State().failures["SaveStartupOfflineApps"] = E_FAIL;
  s.NodeByKey(u"K0-2200-1")->put_Checked(VARIANT_TRUE);
  d.pbApply_Click();
  EXPECT_TRUE(s.Logged("Desc.: SaveStartupOfflineApps failed"));
  EXPECT_EQ(s.State().saved.online.size(), 1u);  // the next save still ran
}

TEST(StartupAppsTree, ALanguageChangeDuringApplyKeepsTheTicks) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  FillCatalogue(s.State());
  s.UseDictionary({"English:1033", "English:1033", "French:1036"}, 1);
  CSettingsDialog& d = s.Open();
  s.NodeByKey(u"K2-3")->put_Checked(VARIANT_TRUE);
  d.udlLanguage[0].SetListIndex(1);  // French: the form translates itself during Apply
  d.pbApply_Click();
  ASSERT_EQ(s.State().saved.integrated.size(), 1u);
  EXPECT_EQ(norrik::Utf16ToUtf8(s.State().saved.integrated[0].appName), "Link [test]");
  // Rebuilt once, from the lists just saved.
  EXPECT_EQ(s.Ticks(), std::vector<std::string>{"K2-3"});
}

TEST(StartupAppsTree, PCTicksNodeByNodeAndLogsZoneByZone) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  FillCatalogue(s.State());
  auto& lists = *s.State().lists;
  lists.online = {StartupOnlineEntry{2200, u"", u"", u"Live;Mode", u""},
                  StartupOnlineEntry{2200, u"", u"", u"Trace", u""}};  // the later entry wins
  lists.offline = {StartupOfflineEntry{u"Viewer", u"Suite", u""}};
  lists.integrated = {{u"Mapper", u""}};
  CSettingsDialog& d = s.Open(SettingsProfile::PC);
  EXPECT_EQ(s.Ticks(), (std::vector<std::string>{"K0-2200-1", "K1-1-1", "K1-2-1", "K2-1"}));
  CComBSTR text;
  s.NodeByKey(u"K0-2200")->get_Text(&text);
  EXPECT_EQ(norrik::Utf16ToUtf8(std::u16string(text.m_str)), "OTDR");

  // Without offline families the tree holds the modules' group alone; without modules the
  // tree is left as it is.
  d.oAppFamilies.reset();
  d.BuildStartupAppsList();
  LONG count = 0;
  s.TreeNodes()->get_Count(&count);
  EXPECT_EQ(count, 7);
  d.oModules.reset();
  d.BuildStartupAppsList();
  s.TreeNodes()->get_Count(&count);
  EXPECT_EQ(count, 7);

  s.State().failures["StartupOnlineApps"] = E_FAIL;
  d.oModules = s.main.m_oShellPlatform->AllModules();
  d.oAppFamilies = s.main.m_oShellPlatform->OfflineAppFamilies();
  d.BuildStartupAppsList();
  EXPECT_TRUE(s.Logged("StartupOnlineApps failed in Zone 2 of BuildStartupAppsList of frmPCSettings"));
  s.TreeNodes()->get_Count(&count);
  EXPECT_EQ(count, 17);  // the other zones ran
}

TEST(StartupAppsTree, ThousandsOfEntriesAndEqualModuleIdentifiers) {
  SettingsFixture s;
  ASSERT_TRUE(s.registered);
  Hullplan::Catalogue& c = *s.State().catalogue;
  s.State().Plug({1, 1, 7, u"A", u"", u"", {}, {App(u"X")}});
  s.State().Plug({1, 2, 7, u"B", u"", u"", {}, {App(u"X")}});
  CatalogueFamily big{u"Big", {}};
  for (int i = 0; i < 3000; ++i) big.apps.push_back(App(norrik::Utf8ToUtf16("App " + std::to_string(i)).c_str()));
  c.families = {big};
  for (int i = 0; i < 3000; i += 2)
    s.State().lists->offline.push_back({norrik::Utf8ToUtf16("App " + std::to_string(i)), u"Big", u""});
  CSettingsDialog& d = s.Open();
  EXPECT_EQ(s.Ticks().size(), 1500u);
  d.pbApply_Click();
  EXPECT_EQ(s.State().saved.offline.size(), 1500u);
  // Two modules of one identifier are a normal sight: one information entry for the session,
  // however often the settings open.
  s.Open();
  s.Open(SettingsProfile::PC);
  const std::vector<std::string> told = s.root.Informations();
  EXPECT_EQ(std::count(told.begin(), told.end(), "Module 7 is shown once in frmSettings"), 1);
  EXPECT_FALSE(s.Logged("is shown once in frmPCSettings"));
}
