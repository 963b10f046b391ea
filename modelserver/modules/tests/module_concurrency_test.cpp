// Module names and look-ups by image used from several threads at once.
#include <gtest/gtest.h>

#include <set>

#include "modelserver/modules/tests/module_fixture.h"

namespace {

using ModuleConcurrencyTest = ModuleTest;

// Four threads work on one product's modules, and what they read is compared with the few results
// that are allowed. Here threads 0 and 1 replace the names while 2 and 3 read them. The other test
// lets all four look modules up by image at once and keep them.
TEST_F(ModuleConcurrencyTest, NamesReadWhileTheyAreReplacedAreAlwaysWholeTexts) {
  AddProductWithModules("P", "<Modules><Module><ID>4C01</ID><NameLong>start</NameLong><NameShort>start</NameShort>"
                             "</Module><EEPromDef/></Modules>");
  auto product = LoadedProduct();
  Modules(product);
  CComPtr<IERInstalledModule> module;
  // The look-up answers S_FALSE and still hands out a module, so the pointer is checked on its
  // own.
  ASSERT_EQ(product->InstalledModuleFromID(0x4C01, VARIANT_FALSE, &module), S_FALSE);
  ASSERT_TRUE(module);
  CComQIPtr<IERInstalledModule3> module3(module.p);
  CComQIPtr<IERInstalledModuleHardwareAccess> access(module.p);
  // The two written texts differ in length and letter, so a mixture of old and new characters, or
  // a wrong length, is not in the set.
  const std::set<std::u16string> written = {u"start", std::u16string(300, u'a'), std::u16string(7, u'b')};
  // The threads only count mismatches, atomically; the one check follows once they have finished.
  std::atomic<int> unexpected{0};
  RunTogether(4, [&](int i) {
    for (int n = 0; n < 2000; ++n) {
      if (i < 2) {
        // Odd rounds write 300 times a, even rounds 7 times b. The temporary strings last until
        // the CComBSTR has copied the text.
        CComBSTR text(n % 2 ? std::u16string(300, u'a').c_str() : std::u16string(7, u'b').c_str());
        if (module3->put_LongName(text) != S_OK || module3->put_ShortName(text) != S_OK) ++unexpected;
      } else {
        // Each name is checked by itself. Long and short name are replaced by separate calls, so a
        // reader may see them from different rounds.
        CComBSTR longName, shortName, url;
        module->get_LongName(&longName);
        module->get_ShortName(&shortName);
        access->get_Url(&url);
        for (BSTR name : {longName.m_str, shortName.m_str, url.m_str})
          if (!written.count(Text(name))) ++unexpected;
      }
    }
  });
  EXPECT_EQ(unexpected.load(), 0);
}

TEST_F(ModuleConcurrencyTest, LookUpsByImageThatKeepGiveWhatOneAfterTheOtherWouldGive) {
  // The two 4C11 modules differ only in connector: the byte at address 20 selects FC when it is 1
  // and SC when it is 2, binary 10. Module 4C12 takes its long name from the image text at address
  // 60.
  AddProductWithModules(
      "P",
      "<Modules>"
      "<Module><ID>4C11</ID><NameLong>R</NameLong><NameShort>FC</NameShort><Components><Component>Conn:FC</Component>"
      "</Components></Module>"
      "<Module><ID>4C11</ID><NameLong>R</NameLong><NameShort>SC</NameShort><Components><Component>Conn:SC</Component>"
      "</Components></Module>"
      "<Module><ID>4C12</ID><NameLong>DYNAMICNAME:60</NameLong><NameShort>S</NameShort></Module>" +
          EepromDefXml("4C11", 2, EepromComponentXml(20, "", "Conn", "<B1>FC</B1><B10>SC</B10>")) +
          EepromDefXml("4C12", 2, "") + "</Modules>");
  for (int round = 0; round < 20; ++round) {
    // A new product each round has no kept modules yet, so the threads compete for the first
    // look-up again. Requesting the collection here builds it before they start.
    auto product = LoadedProduct();
    Modules(product);
    // Raw pointers, each written by one thread only. They receive references that the loop at the
    // end releases.
    IERInstalledModule* named[4] = {};
    IERInstalledModule* connectors[4] = {};
    RunTogether(4, [&](int i) {
      const std::string text = "Source " + std::to_string(i);
      ImageArray image(ImageBytes(2, {{20, static_cast<unsigned char>(i % 2 ? 2 : 1)}}, 60, text));
      EXPECT_EQ(product->InstalledModuleFromID2(0x4C12, &image, VARIANT_TRUE, &named[i]), S_FALSE);
      EXPECT_EQ(product->InstalledModuleFromID2(0x4C11, &image, VARIANT_TRUE, &connectors[i]), S_FALSE);
    });
    // Three are kept: one FC, one SC and the single dynamically named module.
    EXPECT_EQ(product->KeptModuleCount(), 3u) << "each module kept once";
    CComBSTR name;
    ASSERT_TRUE(named[0]);
    named[0]->get_LongName(&name);
    // Which thread's text wins is left open, but all four must get the same module with it.
    const std::u16string chosen = Text(name);
    EXPECT_EQ(chosen.rfind(u"Source ", 0), 0u) << "one image named the module: " << norrik::Utf16ToUtf8(chosen);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(named[i] && connectors[i]);
      EXPECT_EQ(named[i], named[0]);
      CComBSTR shortName;
      connectors[i]->get_ShortName(&shortName);
      EXPECT_EQ(Text(shortName), i % 2 ? u"SC" : u"FC");
      // Threads 0 and 2 share the FC module, 1 and 3 the SC module. Earlier entries may already be
      // released here; only their addresses are compared.
      EXPECT_EQ(connectors[i], connectors[i % 2]);
      named[i]->Release();
      connectors[i]->Release();
    }
  }
}

}  // namespace
