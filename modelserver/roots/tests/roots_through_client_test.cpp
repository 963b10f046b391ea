// Both roots read through the automation client, from the model server started on demand on a
// platform root that the test builds: the store's drop-in files and the description files.
#include <gtest/gtest.h>

#include "modelserver/roots/tests/client_programs.h"
#include "testing/environment.h"
#include "testing/temp_root.h"

namespace {

TEST(RootsThroughClient, ProductsAndUnitTypesComeFromDropInFiles) {
  norrik::testing::TempRoot root;
  // The trace viewer these programs start ends soon after its last writer has gone.
  norrik::testing::ScopedEnvironment quiet("NORRIK_LOOMTRACE_QUIET_MS", "200");
  const std::string products = "knobstore/{C6FC81E0-AF18-11D4-8560-00D0B7834D49}/";
  root.Write(products + "10-alpha.conf",
             "LocalPath=C:\\Program Files\\Alpha\nHelpPath=C:\\Program Files\\Alpha\\Help\n"
             "ProductData=C:\\Program Files\\Alpha\\Alpha.xml\n");
  root.Write("drive_c/Program Files/Alpha/Alpha.xml",
             "<Product><Name>Alpha Suite</Name><Protection>true</Protection><Icon>alpha.ico</Icon></Product>");
  root.Write(products + "20-beta.conf", "ProductData=C:\\Beta\\Beta.xml\n");
  root.Write("drive_c/Beta/Beta.xml", "<Product><Name>Beta Suite</Name></Product>");
  const std::string units = "knobstore/{B9621663-F2CA-4E47-95AB-9413B3B98638}/";
  root.Write(units + "10-main.conf", "UnitTypeData=C:\\Units\\main.xml\n");
  root.Write("drive_c/Units/main.xml",
             "<UnitType><Name>Main</Name><NumberOfSlot>2</NumberOfSlot><HotSwapType>noHS</HotSwapType></UnitType>");

  ASSERT_TRUE(RegisterStoreAndServer());
  const char* kProducts = "Lumetra.Cadastre.InstalledProductCollection";
  struct Case {
    std::vector<std::string> command;
    std::string printed;
  } cases[] = {
      {{"norrik-call", kProducts, "[*].Name"}, "Alpha Suite\nBeta Suite\n"},
      {{"norrik-call", kProducts, "Item(1).Icon"}, "C:\\Program Files\\Alpha\\alpha.ico\n"},
      {{"norrik-call", kProducts, "Item(2).DataPath"}, "C:\\Beta\\\n"},
      {{"norrik-call", kProducts, "Item(1).Protection"}, "True\n"},
      {{"norrik-call", kProducts, "@IERInstalledProductQuery.InstalledProductFromName(\"Alpha Suite\").HelpPath"},
       "C:\\Program Files\\Alpha\\Help\\\n"},
      {{"norrik-call", "Cadastre.UnitTypeCollection", "[*].Name"}, "Main\n"},
      {{"norrik-call", "Cadastre.UnitTypeCollection", "Item(1).HotSwapType"}, "1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Output(c.command), c.printed) << c.command.back();

  // The server ends by itself once its clients have gone; none is left behind.
  EXPECT_TRUE(ServersEnded(root.path()));
}

}  // namespace
