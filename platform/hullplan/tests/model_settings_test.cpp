/*
 * Drives the model returned by CreateModel against a temporary root and a hand-set hardware
 * source, covering stored settings, passwords, units and modules. Settings pass through Config()
 * into the registry key kSettingsKey, which SetRaw also writes directly to plant values of a wrong
 * type or length. The hardware object is shared with the model, so a test can change its fields
 * between calls and expect the next call to show the change. Each test builds its TempRoot first,
 * before a model or a registry call touches storage.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/hullplan/real_model.h"
#include "platform/win32/registry.h"
#include "testing/temp_root.h"

using namespace Hullplan;
using norrik::testing::TempRoot;

namespace {

// A machine the tests set field by field.
struct StubbornHardware : IHardwareSource {
  bool instrument = true;
  std::vector<UnitInfo> units;
  // Left empty, this makes PowerManager() return null.
  std::optional<PowerInfo> power;
  bool InstrumentMode() override { return instrument; }
  bool IsPortableShell() override { return true; }
  bool CanExit() override { return true; }
  std::vector<UnitInfo> Units() override { return units; }
  std::optional<PowerInfo> Power() override { return power; }
  void TurnOffUnit() override {}
  int EventHandle() override { return -1; }
  std::vector<HardwareEvent> TakeEvents() override { return {}; }
};

// `cb` is a count of bytes and is passed on unchecked, so a caller can store a value shorter than
// its type needs. A failed assertion leaves this helper only; the calling test carries on.
void SetRaw(const char16_t* name, DWORD type, const void* data, DWORD cb) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), cb), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Every byte of every file under `folder`.
std::string ReadTree(const std::string& folder) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Folders turn up in the walk as well and have no bytes to read.
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    all += s.str();
  }
  return all;
}

}  // namespace

TEST(RealModelSettings, FactoryValuesUntilWrittenThenWhatWasWritten) {
  TempRoot root;
  // Nothing is stored yet, so the three reads below show the built-in values. The second model
  // gets its own hardware object and shares only the root with this one, so 1036 has to come back
  // through the registry.
  auto model = CreateModel(std::make_shared<StubbornHardware>());
  auto config = model->Config();
  EXPECT_FALSE(config->ApplyPasswordControl());
  EXPECT_EQ(config->Locale(), 1033);
  EXPECT_TRUE(config->UseOnScreenKeyboard());
  config->put_Locale(1036);
  config->put_UseOnScreenKeyboard(false);
  config->put_HelpFile(u"C:\\Help\\x.chm");
  // A new model reads what the registry holds.
  auto again = CreateModel(std::make_shared<StubbornHardware>())->Config();
  EXPECT_EQ(again->Locale(), 1036);
  EXPECT_FALSE(again->UseOnScreenKeyboard());
  EXPECT_EQ(again->HelpFile(), u"C:\\Help\\x.chm");
}

TEST(RealModelSettings, ValuesOfTheWrongTypeReadAsFactoryValues) {
  TempRoot root;
  const char16_t text[] = u"1036";
  // Four digits and the terminator make 10 bytes. The text looks like a number, but the stored
  // type decides, so Locale stays 1033.
  SetRaw(u"Locale", REG_SZ, text, sizeof(text));
  const DWORD number = 7;
  SetRaw(u"DictionaryFile", REG_DWORD, &number, sizeof(number));
  // The type is right but only 2 of the 4 bytes are stored. Keyboard must then read as its factory
  // value 1, not as 7 put together from a partial value.
  SetRaw(u"Keyboard", REG_DWORD, &number, 2);  // short DWORD
  auto config = CreateModel(std::make_shared<StubbornHardware>())->Config();
  EXPECT_EQ(config->Locale(), 1033);
  EXPECT_EQ(config->DictionaryFile(), u"C:\\Lumetra\\Wrenchbay6\\Wrenchbay6.xml");
  EXPECT_EQ(config->Keyboard(), 1);
}

TEST(RealModelSettings, NoPasswordIsKeptInClearUnderTheRoot) {
  TempRoot root;
  auto model = CreateModel(std::make_shared<StubbornHardware>());
  auto config = model->Config();
  config->put_AdministratorPassword(u"Corr3ct-Horse");
  config->put_StandardPassword(u"battery-staple");
  config->put_ApplyPasswordControl(true);
  const std::string tree = ReadTree(root.path());
  // Finding the value's name proves that the settings were written below the root and read by
  // ReadTree. Without it the two searches for the passwords would also pass on an empty tree.
  EXPECT_NE(tree.find("AdminPassword"), std::string::npos);
  EXPECT_EQ(tree.find("Corr3ct-Horse"), std::string::npos);
  EXPECT_EQ(tree.find("battery-staple"), std::string::npos);

  // Once password control is on, the level is guest until a login succeeds. The refused text below
  // differs from the stored password only in the case of one letter.
  EXPECT_EQ(config->UserLevel(), kUserLevelGuest);
  EXPECT_FALSE(model->Login(u"Corr3ct-horse"));
  EXPECT_TRUE(model->Login(u"battery-staple"));
  EXPECT_EQ(config->UserLevel(), kUserLevelStandard);
  // With control off, the level is administrator whatever the last login gave, here standard.
  config->put_ApplyPasswordControl(false);
  EXPECT_EQ(config->UserLevel(), kUserLevelAdministrator);
}

TEST(RealModelPlatform, UnitsAndBatteriesComeFromTheHardware) {
  TempRoot root;
  auto hardware = std::make_shared<StubbornHardware>();
  hardware->units = {{5100, 8, u"Main"}, {5104, 1, u"Expansion"}};
  auto platform = CreateModel(hardware)->Platform();
  auto units = platform->Units();
  ASSERT_EQ(units->Count(), 2);
  // Items count from 1, so 2 is the last of two units, and both 0 and 3 fall outside.
  EXPECT_EQ(units->Item(2)->TypeId(), 5104);
  EXPECT_THROW(units->Item(0), _com_error);
  EXPECT_THROW(units->Item(3), _com_error);
  EXPECT_EQ(platform->PowerManager(), nullptr);
  hardware->power = PowerInfo{{80}, false, 40};
  auto power = platform->PowerManager();
  ASSERT_NE(power, nullptr);
  // The value changes after `power` was handed out, so 30 instead of 80 shows that the object asks
  // the hardware at each read. Battery 1 is capacities[0].
  hardware->power->capacities[0] = 30;  // read live
  EXPECT_EQ(power->BatteryCapacity(1), 30);
  EXPECT_FALSE(power->ACLineIn());
}

TEST(RealModelPlatform, InstrumentControlNeedsAConfiguredProgram) {
  TempRoot root;
  auto model = CreateModel(std::make_shared<StubbornHardware>());
  auto platform = model->Platform();
  // Three refusals follow, each for its own reason: no value stored, a path with nothing behind
  // it, and a path that leads to a folder.
  EXPECT_THROW(platform->StartInstrumentControl(), _com_error);
  const char16_t missing[] = u"C:\\Lumetra\\nothing.exe";
  SetRaw(u"InstrumentControlProgram", REG_SZ, missing, sizeof(missing));
  EXPECT_THROW(platform->StartInstrumentControl(), _com_error);
  // Drive C: is the folder drive_c below the root, so this is what C:\Lumetra\IC.exe names.
  root.MakeFolder("drive_c/Lumetra/IC.exe");  // a folder is no program
  const char16_t folder[] = u"C:\\Lumetra\\IC.exe";
  SetRaw(u"InstrumentControlProgram", REG_SZ, folder, sizeof(folder));
  EXPECT_THROW(platform->StartInstrumentControl(), _com_error);
}

namespace {

// A machine whose modules both of its descriptions list, as the instrument's files give them.
struct PluggingHardware : StubbornHardware {
  // Plug() fills this list and `modules` together, so the same index means the same module in
  // both. Only this one carries the identity.
  std::vector<CatalogueModule> plugged;
  std::vector<ModuleData> modules;  // of unit 1
  void Plug(LONG slot, LONG moduleId, const std::u16string& identity) {
    // The slot becomes a single character, so it must lie in 0 to 9: slot 4 gives "1-4", while 10
    // would give a colon.
    const std::u16string location = u"1-" + std::u16string(1, static_cast<char16_t>(u'0' + slot));
    plugged.push_back({1, slot, moduleId, u"OTDR", location, identity});
    ModuleData m;
    m.name = u"OTDR", m.moduleId = moduleId, m.unitNumber = 1, m.slot = slot, m.location = location;
    modules.push_back(m);
  }
  // Builds the unit from `modules` at each call, so later edits show at the next look. The
  // inherited `units` field is not used here.
  std::vector<UnitInfo> Units() override { return {{5100, 8, u"Main", 1, modules}}; }
  std::vector<CatalogueModule> PluggedModules() override { return plugged; }
};

// Every module the catalogue is asked for runs "Trace".
CatalogueReading TraceForEveryModule(std::vector<CatalogueModule> modules) {
  // The list came by value, so adding to it leaves the caller's modules alone.
  for (CatalogueModule& m : modules) m.online.push_back({u"Trace", u"C:\\trace.exe"});
  CatalogueReading r;
  r.catalogue.modules = std::move(modules);
  return r;
}

// Casts across to the other interface of the same object, so that both views can be compared as
// one pointer type. The result is null when the object lacks that interface, and it owns nothing.
IModuleEx* ViewOf(IModule& module) { return dynamic_cast<IModuleEx*>(&module); }

}  // namespace

TEST(RealModelModules, BothViewsOfAPluggedModuleAreOneObjectThatFollowsTheHardware) {
  TempRoot root;
  auto hardware = std::make_shared<PluggingHardware>();
  hardware->Plug(2, 2210, u"S-1");
  hardware->Plug(4, 528, u"S-2");
  auto model = CreateModel(hardware, TraceForEveryModule);
  auto platform = model->Platform();
  // Item(2) is the second module plugged: slot 4, identifier 528. The platform-wide list finds the
  // same one by its identifier.
  auto view = platform->Units()->Item(1)->Modules()->Item(2);
  auto module = platform->AllModules()->ItemById(528);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(ViewOf(*module), view.get());
  EXPECT_EQ(module->IdentityText(), u"S-2");
  EXPECT_EQ(module->OnlineApps()->Item(1)->Name(), u"Trace");
  EXPECT_EQ(view->Position()->SlotIndex(), 4);

  // Both views were fetched before this change and must still report it.
  hardware->modules[1].state = kModuleRunning;
  hardware->modules[1].appTextMessage = u"Measuring";
  EXPECT_EQ(platform->Units()->Item(1)->Modules()->Item(2), view);  // the next look, same object
  EXPECT_EQ(view->State(), kModuleRunning);
  EXPECT_EQ(view->AppTextMessage(), u"Measuring");
  EXPECT_EQ(ViewOf(*model->Platform()->AllModules()->Item(2)), view.get());
}

TEST(RealModelModules, AModulePluggedAgainIsANewObjectInBothViews) {
  TempRoot root;
  auto hardware = std::make_shared<PluggingHardware>();
  hardware->Plug(2, 2210, u"S-1");
  auto platform = CreateModel(hardware, TraceForEveryModule)->Platform();
  auto before = platform->Units()->Item(1)->Modules()->Item(1);

  const auto plugged = *hardware;
  hardware->plugged.clear(), hardware->modules.clear();  // pulled out...
  // These two looks fall between removal and return. Without them the lists would be emptied and
  // refilled with no call to the model in between.
  EXPECT_EQ(platform->Units()->Item(1)->Modules()->Count(), 0);
  EXPECT_EQ(platform->AllModules()->Count(), 0);
  hardware->plugged = plugged.plugged, hardware->modules = plugged.modules;  // ...and back
  auto after = platform->Units()->Item(1)->Modules()->Item(1);
  // `before` is still held, so a new object cannot match it by landing at the same address.
  EXPECT_NE(after, before);
  auto module = platform->AllModules()->Item(1);
  EXPECT_EQ(ViewOf(*module), after.get());
  EXPECT_EQ(module->OnlineApps()->Count(), 1);  // still the catalogued module in its slot

  // Another module of the same type in its place (told apart by its identity) is new as well;
  // a module the catalogue did not know runs nothing.
  hardware->plugged[0].identity = u"S-9";
  hardware->Plug(5, 7001, u"S-3");
  // Slot 2 and type 2210 are unchanged; the identity alone makes this a different module.
  EXPECT_NE(platform->Units()->Item(1)->Modules()->Item(1), after);
  EXPECT_EQ(platform->AllModules()->ItemById(7001)->OnlineApps()->Count(), 0);
}
