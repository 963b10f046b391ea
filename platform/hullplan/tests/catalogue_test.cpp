// The catalogue the running model reads from the model server, as a client in another process:
// on a copy of the demo root with the server registered, and with no server to reach.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/com/combase.h"
#include "platform/hullplan/real_model.h"
#include "platform/hullplan/stub_hardware.h"
#include "platform/tallyrec/tallyrec.h"
#include "platform/win32/text.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

using namespace Hullplan;
using norrik::testing::BinPath;
using norrik::testing::RunProgram;

namespace {

std::vector<CatalogueModule> DemoModules() {
  return {CatalogueModule{1, 1, 2200, u"Lightwave Source", u"", u"", {}, {}},
          CatalogueModule{1, 2, 2210, u"Copperline Analyser", u"", u"", {}, {}},
          CatalogueModule{1, 3, 2710, u"Packet Tester", u"", u"", {}, {}},
          CatalogueModule{1, 4, 999, u"Unknown", u"", u"", {}, {}},
          // The image form: a module whose identifier has several kinds, told apart by its EEPROM.
          CatalogueModule{1, 5, 0x4201, u"Reflectometer", u"", u"", {0x02, 0, 0, 0, 0, 0, 0x12}, {}}};
}

struct Apartment {
  Apartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~Apartment() { CoUninitialize(); }
};

}  // namespace

TEST(CadastreCatalogue, ReadsTheServedCatalogueForThePluggedModules) {
  norrik::testing::TempRoot root;
  std::filesystem::copy(NORRIK_DEMO_ROOT, root.path(), std::filesystem::copy_options::recursive);
  ASSERT_EQ(RunProgram(BinPath("norrik-regsvr"), {BinPath("libnorrik-knobstore.so")}), 0);
  ASSERT_EQ(RunProgram(BinPath("Cadastre"), {"/RegServer"}), 0);
  // One program installed as a program; the demo's other files are stand-ins that cannot run.
  std::filesystem::permissions(root.path() + "/drive_c/Program Files/Lumetra/Lightwave/Bin/LinkCertification.exe",
                               std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  Apartment apartment;
  CatalogueReading reading = ReadCadastreCatalogue(DemoModules());
  EXPECT_EQ(norrik::Utf16ToUtf8(reading.error), "");
  ASSERT_EQ(reading.catalogue.modules.size(), 5u);
  EXPECT_FALSE(reading.catalogue.modules[4].online.empty());
  EXPECT_EQ(reading.catalogue.modules[0].moduleId, 2200);
  for (std::size_t m = 0; m < 3; ++m) EXPECT_FALSE(reading.catalogue.modules[m].online.empty()) << m;
  EXPECT_TRUE(reading.catalogue.modules[3].online.empty());  // a module the server does not know
  EXPECT_TRUE(reading.catalogue.modules[3].components.empty());
  // A module's components, as its type is described: what module requirements name.
  EXPECT_FALSE(reading.catalogue.modules[0].components.empty());
  // One family per product with offline applications, each named after its product.
  ASSERT_FALSE(reading.catalogue.families.empty());
  for (const CatalogueFamily& f : reading.catalogue.families) {
    EXPECT_FALSE(f.name.empty());
    EXPECT_FALSE(f.apps.empty());
    for (const CatalogueApp& a : f.apps) EXPECT_FALSE(a.name.empty());
  }
  // The integrated applications come with their module requirements.
  bool specs = false;
  for (const CatalogueApp& a : reading.catalogue.integrated)
    for (const ModuleSpecInfo& spec : a.moduleSpecs) specs = specs || (!spec.name.empty() && spec.numberMax > 0);
  EXPECT_TRUE(specs);
  // Listed, but only what can run is available: the first integrated application cannot.
  ASSERT_GE(reading.catalogue.integrated.size(), 2u);
  EXPECT_EQ(reading.catalogue.integrated[0].name, u"Span Analysis");
  EXPECT_FALSE(reading.catalogue.integrated[0].available);
  EXPECT_EQ(reading.catalogue.integrated[1].name, u"Link Certification");
  EXPECT_TRUE(reading.catalogue.integrated[1].available);
  EXPECT_FALSE(reading.catalogue.utility.empty());
  // The served icons are the products' resource files: every one the demo names reads.
  EXPECT_NE(reading.catalogue.integrated[1].icon.find(u"\\Resources\\LinkCertification.ico"), std::u16string::npos);
  std::vector<std::string> unread;
  LoadCatalogueIcons(reading.catalogue, [&](const std::u16string& line) { unread.push_back(norrik::Utf16ToUtf8(line)); });
  EXPECT_EQ(unread, std::vector<std::string>{});
  ASSERT_NE(reading.catalogue.integrated[1].picture, nullptr);
  EXPECT_EQ(reading.catalogue.integrated[1].picture->width, 32);
}

TEST(CadastreCatalogue, AServerThatCannotBeReachedGivesEmptyListsAndOneErrorEntry) {
  norrik::testing::TempRoot root;
  ASSERT_EQ(RunProgram(BinPath("norrik-regsvr"), {BinPath("libnorrik-tallyrec.so")}), 0);
  Apartment apartment;
  auto hardware = std::make_shared<StubHardware>();
  hardware->plugged = DemoModules();
  auto model = CreateModel(hardware);
  auto platform = model->Platform();
  ASSERT_EQ(platform->AllModules()->Count(), 5);
  EXPECT_EQ(platform->AllModules()->ItemById(2210)->OnlineApps()->Count(), 0);
  EXPECT_EQ(platform->OfflineAppFamilies()->Count(), 0);
  EXPECT_EQ(platform->IntegratedApps()->Count(), 0);
  EXPECT_EQ(platform->UtilityApps()->Count(), 0);
  EXPECT_EQ(platform->AllModules()->ItemById(12345), nullptr);
  int errors = 0;
  for (const auto& e : norrik::ReadEventLogEntries(norrik::CentralEventLogPath()))
    errors += e.type == EVENTLOG_ERROR_TYPE && norrik::Utf16ToUtf8(e.text).rfind("Hullplan: ", 0) == 0;
  EXPECT_EQ(errors, 1);
}
