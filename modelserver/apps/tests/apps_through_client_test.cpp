// The application catalogue read through the automation client, from the model server started on
// demand on a fresh copy of the demo root.
#include <gtest/gtest.h>

#include <filesystem>

#include "modelserver/roots/tests/client_programs.h"
#include "testing/environment.h"
#include "testing/temp_root.h"

namespace {

// Registers the store and the server on a copied root, then has client programs evaluate property
// paths and compares the printed text exactly. The paths reach the same applications through a
// single product, through the lists merged over all products and through a module's ID, so a
// disagreement between these routes shows up here. At the end the servers must have stopped.
TEST(AppsThroughClient, EveryKindAnswersPerProductMergedAndPerModule) {
  norrik::testing::TempRoot root;
  // Set before anything is started, since a process receives its environment when it starts.
  norrik::testing::ScopedEnvironment quiet("NORRIK_LOOMTRACE_QUIET_MS", "200");
  std::filesystem::copy(NORRIK_DEMO_ROOT, root.path(), std::filesystem::copy_options::recursive);

  ASSERT_TRUE(RegisterStoreAndServer());
  // A [*] prints one line per item, in collection order. The first product gives three protection
  // levels, while the merged utility list has five names. Module IDs are decimal here: 528 is
  // 0x210, and 4660, which matches no application, gives an empty collection, not an error.
  ExpectPrinted({
      {"Item(1).OnlineAppCollection[*].Name", "Reflectometer\nFibre Link Mapper\nPower Meter\nSource Control\n"},
      {"Item(2).OnlineAppCollection[*].Name", "Line Tester\nCopper TDR\n"},
      {"Item(1).OnlineAppCollection.Item(2).ExecutableFile",
       "C:\\Program Files\\Lumetra\\Lightwave\\Bin\\FibreLinkMapper.exe\n"},
      {"Item(1).OnlineAppCollection.Item(2).@IEROnlineApp2.DefaultInstrumentIdentifier", "7\n"},
      {"Item(1).OfflineAppCollection[*].Name", "Report Editor\n"},
      {"Item(1).UtilityAppCollection[*].ProtectionLevel", "2\n1\n0\n"},
      {"Item(1).UtilityAppCollection.Item(1).LumetraOwner", "True\n"},
      {"@IERInstalledProductQuery.UtilityAppCollection[*].Name",
       "Settings\nFile Manager\nFibre Inspector\nPair Mapper\nNetwork Setup\n"},
      {"@IERInstalledProductQuery.IntegratedAppCollection[*].Name", "Span Analysis\nLink Certification\n"},
      {"Item(1).MultimoduleAppCollection[*].Name", "Fibre Link Mapper\n"},
      {"@IERInstalledProductQuery2.MultimoduleAppCollection[*].Name", "Fibre Link Mapper\nEthernet Tester\n"},
      {"@IERInstalledProductQuery2.MultimoduleAppCollection.Item(1).DefaultInstrumentIdentifier", "7\n"},
      {"Item(1).IntegratedAppCollection.Item(2).ConfigurationCollection[*].Title",
       "Tier 1: loss and length\nTier 2: event map\n"},
      {"Item(1).IntegratedAppCollection.Item(2).ModuleSpecsCollection[*].Name", "Reflectometer\nPower Meter\nLight Source\n"},
      {"@IERInstalledProductQuery.OnlineAppCollectionFromModuleID(528)[*].Name", "Power Meter\n"},
      {"@IERInstalledProductQuery.OnlineAppCollectionFromModuleID(2210)[*].Name", "Line Tester\nCopper TDR\n"},
      {"@IERInstalledProductQuery.OnlineAppCollectionFromModuleID(2200)[*].Name", "Source Control\n"},
      {"@IERInstalledProductQuery.OnlineAppCollectionFromModuleID(4660).Count", "0\n"},
  });

  // Checked while the root still exists; it is destroyed when the test returns.
  EXPECT_TRUE(ServersEnded(root.path()));
}

}  // namespace
