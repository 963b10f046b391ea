// What the running model keeps for the settings dialogs: the start-up lists in the registry, the
// factory reset, the dialog's settings, the display and audio over the hardware.
#include <gtest/gtest.h>

#include "platform/hullplan/real_model.h"
#include "platform/hullplan/startup_lists.h"
#include "platform/hullplan/stub_hardware.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

using namespace Hullplan;

namespace {

// Returns the modules as they came, with no programs added to them.
CatalogueReading NoCatalogue(std::vector<CatalogueModule> modules) {
  CatalogueReading r;
  r.catalogue.modules = std::move(modules);
  return r;
}

// Each call makes a fresh hardware object, so two models share nothing but the registry under the
// root. A second call therefore stands for a restart.
std::shared_ptr<_CModel> NewModel() { return CreateModel(std::make_shared<StubHardware>(), NoCatalogue); }

}  // namespace

TEST(StartupListsStore, SavedListsComeBackInOrderInTheNextModel) {
  norrik::testing::TempRoot root;
  {
    auto model = NewModel();
    // One reference is changed and added twice. Item 1 must still hold -5 after the loop has moved
    // on to 2200, so Add has to take the values at the time of the call.
    CModuleRef ref;
    for (LONG id : {-5, 2200}) {
      ref.put_ModuleId(id);
      ref.SetLocation(u"L;" + norrik::Utf8ToUtf16(std::to_string(id)));
      model->StartupOnlineApps()->Add(ref, u"App-" + norrik::Utf8ToUtf16(std::to_string(id)), u"");
    }
    for (int i = 0; i < 12; ++i)  // past 9: the order is the entries', not the names'
      model->StartupOfflineApps()->Add(norrik::Utf8ToUtf16("Viewer " + std::to_string(i)), u"Suite [1]", u"");
    model->StartupIntegratedApps()->Add(u"Mapper", u"");
    model->SaveStartupIntegratedApps();
    model->SaveStartupOfflineApps();
    model->SaveStartupOnlineApps();
  }
  auto model = NewModel();
  auto online = model->StartupOnlineApps();
  ASSERT_EQ(online->Count(), 2);
  EXPECT_EQ(online->Item(1)->ModuleRef()->ModuleId(), -5);
  EXPECT_EQ(online->Item(1)->ModuleRef()->Location(), u"L;-5");
  EXPECT_EQ(online->Item(2)->AppName(), u"App-2200");
  auto offline = model->StartupOfflineApps();
  ASSERT_EQ(offline->Count(), 12);
  // The names start at "Viewer 0", so the eleventh is "Viewer 10". Sorted as text it would come
  // third, after "Viewer 0" and "Viewer 1".
  EXPECT_EQ(offline->Item(11)->AppName(), u"Viewer 10");
  EXPECT_EQ(offline->Item(11)->FamilyName(), u"Suite [1]");
  EXPECT_EQ(model->StartupIntegratedApps()->Item(1)->AppName(), u"Mapper");
  EXPECT_THROW(online->Item(3), _com_error);

  // A save replaces the stored list; a list that is not saved stays.
  model->StartupOfflineApps()->Clear();
  model->SaveStartupOfflineApps();
  // Cleared in this model only. With no save after it, the next model still finds the one stored
  // entry.
  model->StartupIntegratedApps()->Clear();
  auto again = NewModel();
  EXPECT_EQ(again->StartupOfflineApps()->Count(), 0);
  EXPECT_EQ(again->StartupIntegratedApps()->Count(), 1);
}

TEST(StartupListsStore, TheFactoryResetKeepsPasswordsAndPathsAndEmptiesTheLists) {
  norrik::testing::TempRoot root;
  auto model = NewModel();
  auto config = model->Config();
  // Each value set here differs from its factory value, so the checks after the reset can tell a
  // reset from a setting that was never touched.
  config->put_ThemeColor(5);
  config->put_Keyboard(3);
  config->SetBootupMode(true, 1);
  config->put_HelpFile(u"C:\\H\\x.chm");
  config->put_ApplyPasswordControl(true);
  model->Platform()->put_LedsEnabled(0);
  model->StartupIntegratedApps()->Add(u"Mapper", u"");
  // Saving first puts the list in the registry, so the empty list read by a new model at the end
  // shows that the stored copy went too.
  model->SaveStartupIntegratedApps();
  model->RestoreToFactorySettings();
  // `config` was obtained before the reset and must already show the new values.
  EXPECT_EQ(config->ThemeColor(), 0);
  EXPECT_EQ(config->Keyboard(), 1);
  EXPECT_EQ(config->GetBootupMode(true), 0);
  EXPECT_EQ(model->Platform()->LedsEnabled(), 1);
  EXPECT_EQ(config->HelpFile(), u"C:\\H\\x.chm");
  EXPECT_TRUE(config->ApplyPasswordControl());
  EXPECT_EQ(NewModel()->StartupIntegratedApps()->Count(), 0);
}

namespace {

// Writes the setting `name` as the text `value` straight into the settings' key.
void StoreText(const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The length is in bytes and includes the terminator: "10" is stored as 6 bytes.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * 2));
  RegCloseKey(key);
}

}  // namespace

TEST(DialogSettings, VisibleSettingsTabsAreTheNumbersOfTheirText) {
  norrik::testing::TempRoot root;
  auto config = NewModel()->Config();
  // Nothing is stored yet, so this is the factory list. A stored empty text is different: it gives
  // no tabs at all.
  EXPECT_EQ(config->VisibleSettingsTabs(), (std::vector<LONG>{0, 1, 10}));
  struct Case {
    const char16_t* stored;
    std::vector<LONG> ids;
  } cases[] = {{u"", {}}, {u"10", {10}}, {u" 1 ,x,,-3", {1, -3}}};
  for (const Case& c : cases) {
    // The same `config` is asked after each write, so the getter must read the registry anew.
    StoreText(u"VisibleSettingsTabs", c.stored);
    EXPECT_EQ(config->VisibleSettingsTabs(), c.ids);
  }
}

// The main window's tabs and place, kept in the registry like the other settings.
TEST(MainWindowSettings, TabsAndPlaceRoundTripAndAnEmptyTabListThrows) {
  norrik::testing::TempRoot root;
  auto config = NewModel()->Config();
  EXPECT_EQ(config->VisibleTabs(), (std::vector<LONG>{0, 1, 2, 3, 5}));
  EXPECT_EQ(config->AppSwitcherFolder(), u"C:\\Lumetra\\Wrenchbay6\\");
  // A negative place must keep its sign through storage.
  config->put_WindowLeft(-300);
  config->put_WindowWidth(15360);
  config->put_WindowState(2);
  auto again = NewModel()->Config();
  EXPECT_EQ(again->WindowLeft(), -300);
  EXPECT_EQ(again->WindowWidth(), 15360);
  EXPECT_EQ(again->WindowState(), 2);
  EXPECT_EQ(again->WindowHeight(), 9000);  // never written: the factory value
  struct Case {
    const char16_t* stored;
    std::vector<LONG> ids;  // empty: throws
  } cases[] = {{u"2,5", {2, 5}}, {u"x, 4 ,", {-1, 4}}, {u"", {}}};
  // Unlike the settings tabs, a piece that is no number counts here as -1 instead of being
  // dropped: "x, 4 ," gives -1 and 4, and the empty piece after the last comma adds nothing.
  for (const Case& c : cases) {
    StoreText(u"VisibleTabs", c.stored);
    if (c.ids.empty()) EXPECT_THROW(config->VisibleTabs(), _com_error);
    else EXPECT_EQ(config->VisibleTabs(), c.ids);
  }
}

TEST(UnitClockCheck, RefusesDatesTheSystemWouldRefuse) {
  // 2000 divides by 400, so it has a 29 February; 1900 divides by 100 but not by 400, so the same
  // day is refused below. The other refusals are a 31 April, a year too early, a year too late,
  // month 13 and hour 24.
  EXPECT_NO_THROW(CheckLocalTime({2000, 2, 29, 23, 59, 0}));
  EXPECT_NO_THROW(CheckLocalTime({2100, 12, 31, 0, 0, 0}));
  for (const LocalTime& bad : {LocalTime{1900, 2, 29, 0, 0, 0}, LocalTime{2001, 4, 31, 0, 0, 0},
                               LocalTime{1600, 1, 1, 0, 0, 0}, LocalTime{30828, 1, 1, 0, 0, 0},
                               LocalTime{2001, 13, 1, 0, 0, 0}, LocalTime{2001, 1, 1, 24, 0, 0}})
    EXPECT_THROW(CheckLocalTime(bad), _com_error);
  EXPECT_EQ(DaysFromCivil(1970, 1, 1), 0);
  // Thirty years of 365 days are 10950, seven leap days from 1972 to 1996 make 10957, and January
  // and February 2000 add 60.
  EXPECT_EQ(DaysFromCivil(2000, 3, 1), 11017);
}
