// Per-module instrument queries made by several client threads at once over one loaded root.
#include <gtest/gtest.h>

#include <memory>

#include "modelserver/frame/class_object.h"
#include "modelserver/instruments/tests/instrument_fixture.h"
#include "modelserver/roots/installed_product_collection.h"

namespace {

using InstrumentConcurrencyTest = InstrumentTest;

// Level needs Detector and Qualifier needs LineTest, so each module serves one of them. Any needs
// nothing and is served by both. A result that leaked from one thread to another would therefore
// show the wrong first name.
TEST_F(InstrumentConcurrencyTest, QueriesOnManyThreadsEachGetTheirOwnResult) {
  AddProductWithModules(
      "P", "<Modules><Module><ID>0210</ID><NameLong>Meter</NameLong><NameShort>M</NameShort>" +
               ComponentsXml({"PowerMeter", "Detector"}) +
               "</Module><Module><ID>0320</ID><NameLong>Tester</NameLong><NameShort>T</NameShort>" +
               ComponentsXml({"LineTest"}) + "</Module><Instrument><Name>Level</Name>" + ComponentsXml({"Detector"}) +
               "</Instrument><Instrument><Name>Qualifier</Name>" + ComponentsXml({"LineTest"}) +
               "</Instrument><Instrument><Name>Any</Name></Instrument></Modules>");
  ServerModule module;
  // Built after `module` and so destroyed before it, even when an assertion ends the test early.
  auto classObject = std::make_unique<CSingletonClassObject<CInstalledProductCollection>>(module);
  ASSERT_EQ(classObject->LoadResult(), S_OK);
  CInstalledProductCollection& root = classObject->GetRoot();
  const LONG before = EventLogClientCount();
  constexpr int kThreads = 8;
  // Sized before the threads start: each thread assigns only its own element, so no lock is
  // needed.
  std::vector<std::vector<std::u16string>> results(kThreads);
  RunTogether(kThreads, [&](int i) {
    for (int round = 0; round < 20; ++round) {
      // Declared inside the loop, so each of the 20 rounds releases its collection before the next
      // query, and the client count can return to `before`.
      CComPtr<IERInstrumentCollection> served;
      if (FAILED(root.InstrumentCollectionFromModuleID(i % 2 ? 0x320 : 0x210, &served))) return;
      results[i] = Names(served);
    }
  });
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], i % 2 ? (std::vector<std::u16string>{u"Qualifier", u"Any"})
                                : (std::vector<std::u16string>{u"Level", u"Any"}))
        << "thread " << i;
  }
  EXPECT_EQ(EventLogClientCount(), before);
  classObject.reset();
}

}  // namespace
