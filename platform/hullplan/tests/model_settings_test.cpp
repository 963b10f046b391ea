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
  SetRaw(u"Locale", REG_SZ, text, sizeof(text));
  const DWORD number = 7;
  SetRaw(u"DictionaryFile", REG_DWORD, &number, sizeof(number));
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
  EXPECT_NE(tree.find("AdminPassword"), std::string::npos);
  EXPECT_EQ(tree.find("Corr3ct-Horse"), std::string::npos);
  EXPECT_EQ(tree.find("battery-staple"), std::string::npos);

  EXPECT_EQ(config->UserLevel(), kUserLevelGuest);
  EXPECT_FALSE(model->Login(u"Corr3ct-horse"));
  EXPECT_TRUE(model->Login(u"battery-staple"));
  EXPECT_EQ(config->UserLevel(), kUserLevelStandard);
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
  EXPECT_EQ(units->Item(2)->TypeId(), 5104);
  EXPECT_THROW(units->Item(0), _com_error);
  EXPECT_THROW(units->Item(3), _com_error);
  EXPECT_EQ(platform->PowerManager(), nullptr);
  hardware->power = PowerInfo{{80}, false, 40};
  auto power = platform->PowerManager();
  ASSERT_NE(power, nullptr);
  hardware->power->capacities[0] = 30;  // read live
  EXPECT_EQ(power->BatteryCapacity(1), 30);
  EXPECT_FALSE(power->ACLineIn());
}

TEST(RealModelPlatform, InstrumentControlNeedsAConfiguredProgram) {
  TempRoot root;
  auto model = CreateModel(std::make_shared<StubbornHardware>());
  auto platform = model->Platform();
  EXPECT_THROW(platform->StartInstrumentControl(), _com_error);
  const char16_t missing[] = u"C:\\Lumetra\\nothing.exe";
  SetRaw(u"InstrumentControlProgram", REG_SZ, missing, sizeof(missing));
  EXPECT_THROW(platform->StartInstrumentControl(), _com_error);
  root.MakeFolder("drive_c/Lumetra/IC.exe");  // a folder is no program
  const char16_t folder[] = u"C:\\Lumetra\\IC.exe";
  SetRaw(u"InstrumentControlProgram", REG_SZ, folder, sizeof(folder));
  EXPECT_THROW(platform->StartInstrumentControl(), _com_error);
}
