// Installed modules, their components and the look-ups by identifier and by EEPROM image, read
// through the automation client from the model server started on demand on a root the test
// builds.
#include <gtest/gtest.h>

#include <cstdio>

#include "modelserver/roots/tests/client_programs.h"
#include "testing/environment.h"
#include "testing/temp_root.h"

namespace {

// bytes(...) of 113 elements: layout 2, `connector` at address 20, `text` from address 60.
std::string Image(int connector, const std::string& text = "") {
  // Elements are int because %X takes one; every value stays below 256, so two digits are enough.
  std::vector<int> bytes(113, 0);
  bytes[0] = 2;
  // The array begins at EEPROM address 14, so address 20 is element 6 and address 60 is element
  // 46. That leaves room for at most 67 characters of text, 113 - 46.
  bytes[6] = connector;
  for (std::size_t i = 0; i < text.size(); ++i) bytes[46 + i] = static_cast<unsigned char>(text[i]);
  std::string literal = "bytes(";
  char hex[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    // A space goes before every element but the first. Image(1) begins "bytes(02 00 00 00 00 00 01
    // 00".
    literal += (i ? " " : "") + std::string(hex);
  }
  return literal + ")";
}

// Writes two products and their module files into an empty root, registers the server and compares
// what client expressions print. Item(1) is the product from 10-light.conf and Item(2) the one
// from 20-copper.conf.
TEST(ModulesThroughClient, ModulesComponentsAndLookUpsAnswerOnAFreshRoot) {
  norrik::testing::TempRoot root;
  // The trace viewer these programs start ends soon after its last writer has gone.
  norrik::testing::ScopedEnvironment quiet("NORRIK_LOOMTRACE_QUIET_MS", "200");
  const std::string products = "knobstore/{C6FC81E0-AF18-11D4-8560-00D0B7834D49}/";
  root.Write(products + "10-light.conf",
             "ResourcePath=C:\\Light\\Res\nProductData=C:\\Light\\Light.xml\nModuleData=C:\\Light\\Modules.xml\n");
  root.Write("drive_c/Light/Light.xml", "<Product><Name>Light</Name></Product>");
  // Both 4201 modules have the same long name, so only the connector byte can tell them apart: 1
  // gives FC, 2 gives SC. The Reflectometer component of the definition has no Byte and so does
  // not depend on the image.
  root.Write("drive_c/Light/Modules.xml",
             "<Modules>"
             "<Module><ID>4201</ID><NameLong>Reflectometer</NameLong><NameShort>FC</NameShort>"
             "<PhysicalModel><HorizontalImage>r.bmp</HorizontalImage><NumberOfSlot>2</NumberOfSlot></PhysicalModel>"
             "<HotSwapType>platFormHS</HotSwapType>"
             "<Components><Component>Reflectometer</Component><Component>Connector:FC</Component></Components></Module>"
             "<Module><ID>4201</ID><NameLong>Reflectometer</NameLong><NameShort>SC</NameShort>"
             "<Components><Component>Connector:SC</Component></Components></Module>"
             "<Module><ID>4202</ID><NameLong>DYNAMICNAME:60</NameLong><NameShort>LS</NameShort></Module>"
             "<EEPromDef><Version>2</Version><Identifier>4201</Identifier><Component><Name>Reflectometer</Name>"
             "</Component><Component><Byte>20</Byte><Name>Connector</Name><Values><B1>FC</B1><B10>SC</B10></Values>"
             "</Component></EEPromDef>"
             "<EEPromDef><Version>2</Version><Identifier>4202</Identifier></EEPromDef></Modules>");
  root.Write(products + "20-copper.conf", "ProductData=C:\\Copper\\Copper.xml\nModuleData=C:\\Copper\\Modules.xml\n");
  root.Write("drive_c/Copper/Copper.xml", "<Product><Name>Copper</Name></Product>");
  // The long name Reflectometer occurs again here under another identifier. The query collection
  // over both products lists one module for each long name, which is why it prints FC, LS and LT
  // but neither SC nor TDR.
  root.Write("drive_c/Copper/Modules.xml",
             "<Modules><Module><ID>0320</ID><NameLong>Line Tester</NameLong><NameShort>LT</NameShort></Module>"
             "<Module><ID>0321</ID><NameLong>Reflectometer</NameLong><NameShort>TDR</NameShort></Module>"
             "<EEPromDef/></Modules>");

  // Comes after all files are written, because the server reads this root once a client starts it.
  // Without registration no expression could be answered, so the test stops here.
  ASSERT_TRUE(RegisterStoreAndServer());
  // Identifiers are hexadecimal in the files and decimal in the expressions: 801 is 0321, 16897 is
  // 4201 and 16898 is 4202. The collection shows DYNAMICNAME:60 as written, while the look-up with
  // an image replaces it by the image's text. platFormHS is printed as its number, 2.
  ExpectPrinted({
      {"Item(1).InstalledModuleCollection[*].LongName", "Reflectometer\nReflectometer\nDYNAMICNAME:60\n"},
      {"Item(2).InstalledModuleCollection[*].ShortName", "LT\nTDR\n"},
      {"@IERInstalledProductQuery.InstalledModuleCollection[*].ShortName", "FC\nLS\nLT\n"},
      {"Item(1).InstalledModuleCollection.Item(1).@IERInstalledModulePhysicalModel.NumberOfSlot", "2\n"},
      {"Item(1).InstalledModuleCollection.Item(1).@IERInstalledModulePhysicalModel.HorizontalImage",
       "C:\\Light\\Res\\r.bmp\n"},
      {"Item(1).InstalledModuleCollection.Item(1).@IERInstalledModuleHardwareAccess2.HotSwapType", "2\n"},
      {"Item(1).InstalledModuleCollection.Item(1).ComponentCollection[*].Name", "Reflectometer\nConnector:FC\n"},
      {"Item(2).InstalledModuleFromID(801, False).ShortName", "TDR\n"},
      {"Item(1).InstalledModuleFromID2(16897, " + Image(1) + ", False).ShortName", "FC\n"},
      {"Item(1).InstalledModuleFromID2(16897, " + Image(2) + ", False).ShortName", "SC\n"},
      {"Item(1).InstalledModuleFromID2(16898, " + Image(0, "Source 1550 nm") + ", True).LongName",
       "Source 1550 nm\n"},
  });

  // The server ends by itself once its clients have gone; none is left behind.
  EXPECT_TRUE(ServersEnded(root.path()));
}

}  // namespace
