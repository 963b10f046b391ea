// One loaded root used by eight threads at once, as the clients of a running server use it:
// module look-ups that keep, look-ups by image that rename, the online applications of a
// module, first requests for offline applications, names replaced and read, enumerations of the
// merged lists. Every answer is checked, and the event log's use count comes back once the
// answers are let go.
#include <gtest/gtest.h>

#include <memory>

#include "modelserver/apps/tests/app_fixture.h"
#include "modelserver/frame/class_object.h"
#include "modelserver/modules/tests/module_fixture.h"
#include "modelserver/roots/installed_product_collection.h"

namespace {

class CatalogueConcurrencyTest : public AppTest {
 protected:
  // Two products; each has a module 0x4C01 "<P> Meter" with components A and B, a renamed
  // module 0x4C02 (its long name from its image), three online applications of which two run on
  // 0x4C01, two offline and two utility applications ("Tool" in both products).
  void SetUp() override {
    Program("x.exe");
    for (const std::string name : {"First", "Second"}) {
      const std::string online = "<OnlineApps>" +
                                 AppXml("OnlineApp", name + " A", "x.exe", "<Components><Component>A</Component></Components>") +
                                 AppXml("OnlineApp", name + " AB", "x.exe",
                                        "<Components><Component>A</Component><Component>B</Component></Components>") +
                                 AppXml("OnlineApp", name + " C", "x.exe", "<Components><Component>C</Component></Components>") +
                                 "</OnlineApps>";
      const std::string offline = "<OfflineApps>" + AppXml("OfflineApp", name + " Report", "x.exe") +
                                  AppXml("OfflineApp", name + " Editor", "x.exe") + "</OfflineApps>";
      const std::string utility = "<UtilityApps>" + AppXml("UtilityApp", "Tool", "x.exe") +
                                  AppXml("UtilityApp", name + " Setup", "x.exe") + "</UtilityApps>";
      const std::string modules =
          "<Modules><Module><ID>4C01</ID><NameLong>" + name + " Meter</NameLong><Components><Component>A</Component>"
          "<Component>B</Component></Components></Module><Module><ID>4C02</ID><NameLong>DYNAMICNAME:60</NameLong>"
          "</Module>" + EepromDefXml("4C02", 2, "") + "</Modules>";
      AddProduct(name + ".xml", "<Product><Name>" + name + "</Name>" + online + offline + utility + "</Product>")
          .Pair(u"ModuleData", WriteFile(name + "Modules.xml", modules));
    }
    classObject_ = std::make_unique<CSingletonClassObject<CInstalledProductCollection>>(module_);
    ASSERT_EQ(classObject_->LoadResult(), S_OK);
  }
  void TearDown() override {
    for (const CComPtr<IERInstalledProduct>& p : Root().Items())
      static_cast<CInstalledProduct*>(p.p)->ReleaseCollections();
    classObject_.reset();
  }
  CInstalledProductCollection& Root() { return classObject_->GetRoot(); }

  ServerModule module_;
  std::unique_ptr<CSingletonClassObject<CInstalledProductCollection>> classObject_;
};

TEST_F(CatalogueConcurrencyTest, EightClientsOnOneRootGetWhatOneClientWouldGet) {
  const LONG before = EventLogClientCount();
  std::atomic<int> wrong{0};
  auto expect = [&](bool condition) {
    if (!condition) ++wrong;
  };
  IEROfflineAppCollection* offline[8] = {};
  RunTogether(8, [&](int i) {
    IERInstalledProduct* product = Root().Items()[i % 2].p;
    // The first offline request of each product, four threads each.
    expect(product->get_OfflineAppCollection(&offline[i]) == S_OK);
    for (int n = 0; n < 40; ++n) {
      CComPtr<IERInstalledModule> module;
      expect(Root().InstalledModuleFromID(0x4C01, VARIANT_TRUE, &module) == S_OK && module);
      CComQIPtr<IERInstalledModule3> module3(module.p);
      switch ((i + n) % 4) {
        case 0: {
          CComPtr<IEROnlineAppCollection> runs;
          expect(Root().OnlineAppCollectionFromModuleID(0x4C01, &runs) == S_OK &&
                 Names(runs.p) == std::vector<std::u16string>{u"First A", u"First AB"});
          break;
        }
        case 1: {
          const std::string text = "Source " + std::to_string(i);
          ImageArray image(ImageBytes(2, {}, 60, text));
          CComPtr<IERInstalledModule> named;
          expect(Root().InstalledModuleFromID2(0x4C02, &image, VARIANT_TRUE, &named) == S_OK && named);
          CComBSTR name;
          if (named) named->get_LongName(&name);
          expect(Text(name).rfind(u"Source ", 0) == 0);
          break;
        }
        case 2: {
          // Names put and read: always a whole text of those written.
          CComBSTR put(i % 2 ? u"First Meter" : u"Meter of the first product");
          expect(module3 && module3->put_ShortName(put) == S_OK);
          CComBSTR name;
          module->get_ShortName(&name);
          expect(Text(name) == u"First Meter" || Text(name) == u"Meter of the first product");
          break;
        }
        default: {
          CComPtr<IERUtilityAppCollection> utilities;
          expect(Root().get_UtilityAppCollection(&utilities) == S_OK);
          CComPtr<IUnknown> unk;
          expect(utilities->get__NewEnum(&unk) == S_OK);
          CComQIPtr<IEnumVARIANT> items(unk.p);
          int count = 0;
          for (CComVariant v; items && items->Next(1, &v, nullptr) == S_OK; v.Clear()) ++count;
          expect(count == 3);
          break;
        }
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(offline[i]);
    EXPECT_EQ(offline[i], offline[i % 2]) << "one collection per product";
    EXPECT_EQ(Names(offline[i]),
              (std::vector<std::u16string>{i % 2 ? u"Second Report" : u"First Report",
                                           i % 2 ? u"Second Editor" : u"First Editor"}));
  }
  const LONG offlineUses = 2 /* collections */ + 4 /* applications */;
  for (IEROfflineAppCollection* p : offline) p->Release();
  EXPECT_EQ(EventLogClientCount(), before + offlineUses) << "only the offline applications stay";
  EXPECT_EQ(static_cast<CInstalledProduct*>(Root().Items()[0].p)->KeptModuleCount(), 2u);
}

}  // namespace
