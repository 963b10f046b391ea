// Instruments read through the automation client, from the model server started on demand on a
// platform root that the test builds: each product's, the merged list, and those of one module.
#include <gtest/gtest.h>

#include "modelserver/roots/tests/client_programs.h"
#include "testing/environment.h"
#include "testing/temp_root.h"

namespace {

// Two products with overlapping instruments are laid out on disk, then each view is read as
// printed client output. The data is chosen so that the views differ: both products have an
// instrument named Level, and module 4201 occurs in two variants that only the EEPROM bytes can
// tell apart.
TEST(InstrumentsThroughClient, ProductsMergedAndPerModuleInstrumentsAnswer) {
  norrik::testing::TempRoot root;
  norrik::testing::ScopedEnvironment quiet("NORRIK_LOOMTRACE_QUIET_MS", "200");
  // Both .conf files go below this one key. The one numbered 10 is expected as Item(1) and the one
  // numbered 20 as Item(2).
  const std::string products = "knobstore/{C6FC81E0-AF18-11D4-8560-00D0B7834D49}/";
  root.Write(products + "10-light.conf",
             "HelpPath=C:\\Light\\Help\nProductData=C:\\Light\\Light.xml\nModuleData=C:\\Light\\Modules.xml\n");
  // The paths in the .conf file start with C:\, and the files they name are written below drive_c
  // of the root.
  root.Write("drive_c/Light/Light.xml", "<Product><Name>Light Suite</Name></Product>");
  // Identifiers here are hexadecimal while the client queries below pass decimal numbers: 0210 is
  // 528 and 4201 is 16897. The EEPromDef gives the low four bits of its Connector component the
  // meanings 0001 for FC and 0010 for SC.
  root.Write("drive_c/Light/Modules.xml",
             "<Modules>"
             "<Module><ID>0210</ID><NameLong>Meter</NameLong><NameShort>M</NameShort>"
             "<Components><Component>PowerMeter</Component><Component>Detector</Component></Components></Module>"
             "<Module><ID>4201</ID><NameLong>RFL FC</NameLong><NameShort>FC</NameShort>"
             "<Components><Component>Connector:FC</Component></Components></Module>"
             "<Module><ID>4201</ID><NameLong>RFL SC</NameLong><NameShort>SC</NameShort>"
             "<Components><Component>Connector:SC</Component></Components></Module>"
             "<Instrument><Name>Mapper</Name><Identifier>7</Identifier><InstrumentType>MultiModule</InstrumentType>"
             "<CmdTreeFileName>Trees\\Mapper.tree</CmdTreeFileName><HelpFileName>Mapper.chm</HelpFileName>"
             "<Components><Component>Connector:SC</Component></Components></Instrument>"
             "<Instrument><Name>Level</Name><Identifier>3</Identifier>"
             "<Components><Component>Detector</Component></Components></Instrument>"
             "<EEPromDef><Version>2</Version><Identifier>4201</Identifier><Component><Byte>20</Byte><Bits>0-3</Bits>"
             "<Name>Connector</Name><Values><B0001>FC</B0001><B0010>SC</B0010></Values></Component></EEPromDef>"
             "</Modules>");
  root.Write(products + "20-copper.conf", "ProductData=C:\\Copper\\Copper.xml\nModuleData=C:\\Copper\\Modules.xml\n");
  root.Write("drive_c/Copper/Copper.xml", "<Product><Name>Copper Suite</Name></Product>");
  // This Level has identifier 30 against 3 in the first product, so the merged list shows which of
  // the two was kept.
  root.Write("drive_c/Copper/Modules.xml",
             "<Modules><Instrument><Name>Level</Name><Identifier>30</Identifier></Instrument>"
             "<Instrument><Name>Qualifier</Name><Identifier>13</Identifier></Instrument></Modules>");

  ASSERT_TRUE(RegisterStoreAndServer());
  // The merged list keeps the first instrument of a name, hence identifiers 7, 3, 13 without 30.
  // Module 528 offers Detector, which only Level needs. The two queries for 16897 differ in their
  // last byte: 12 ends in bits 0010, the SC variant that Mapper needs, and 11 ends in 0001, the FC
  // variant that no instrument lists. An unknown module gives an empty collection, not an error.
  ExpectPrinted({
      {"Item(1).InstrumentCollection[*].Name", "Mapper\nLevel\n"},
      {"Item(1).InstrumentCollection[*].InstrumentType", "1\n0\n"},
      {"Item(1).InstrumentCollection.Item(1).CmdTreeFileName", "C:\\Light\\Trees\\Mapper.tree\n"},
      {"Item(1).InstrumentCollection.Item(1).HelpFileName", "C:\\Light\\Help\\Mapper.chm\n"},
      {"Item(2).InstrumentCollection[*].Identifier", "30\n13\n"},
      {"@IERInstalledProductQuery2.InstrumentCollection[*].Name", "Mapper\nLevel\nQualifier\n"},
      {"@IERInstalledProductQuery2.InstrumentCollection[*].Identifier", "7\n3\n13\n"},
      {"@IERInstalledProductQuery2.InstrumentCollectionFromModuleID(528)[*].Name", "Level\n"},
      {"@IERInstalledProductQuery2.InstrumentCollectionFromModuleID(528).Item(1).Product.Name", "Light Suite\n"},
      {"@IERInstalledProductQuery2.InstrumentCollectionFromModuleID(999).Count", "0\n"},
      {"@IERInstalledProductQuery3.InstrumentCollFromModuleID(16897, bytes(02 00 00 00 00 00 12))[*].Name",
       "Mapper\n"},
      {"@IERInstalledProductQuery3.InstrumentCollFromModuleID(16897, bytes(02 00 00 00 00 00 11)).Count", "0\n"},
  });

  // Checked while the root still exists, since its path is what identifies the servers to look
  // for.
  EXPECT_TRUE(ServersEnded(root.path()));
}

}  // namespace
