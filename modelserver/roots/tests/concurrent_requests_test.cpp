// Requests that meet on one product from several threads at once.
#include <gtest/gtest.h>

#include "modelserver/roots/tests/model_fixture.h"

namespace {

using ConcurrentRequestsTest = ModelTest;

// The event log client count stands in for the number of initialised collections: it must rise by
// one although both threads ask at once. Twenty rounds give the race repeated chances to show.
TEST_F(ConcurrentRequestsTest, TwoFirstOfflineRequestsBuildOneCollection) {
  AddNamedProduct("P");
  for (int round = 0; round < 20; ++round) {
    auto product = InitializedProduct();
    const LONG before = EventLogClientCount();
    IEROfflineAppCollection* answers[2] = {};
    RunTogether(2, [&](int i) { EXPECT_EQ(product->get_OfflineAppCollection(&answers[i]), S_OK); });
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(EventLogClientCount(), before + 1) << "one collection was initialised";
    answers[0]->Release();
    answers[1]->Release();
  }
}

// Both modules carry identifier 7, and four threads ask to keep it. Whatever the interleaving, one
// module may be kept and each thread must receive the same pointer. S_FALSE is the answer even
// though a module is found.
TEST_F(ConcurrentRequestsTest, LookupsKeepingOneIdentifierKeepItOnce) {
  AddNamedProduct("P");
  for (int round = 0; round < 20; ++round) {
    auto product = InitializedProduct();
    auto first = MakeTestModule(7, u"first");
    auto second = MakeTestModule(7, u"second");
    PlaceModule(product, first);
    PlaceModule(product, second);
    IERInstalledModule* found[4] = {};
    RunTogether(4, [&](int i) { EXPECT_EQ(product->InstalledModuleFromID(7, VARIANT_TRUE, &found[i]), S_FALSE); });
    EXPECT_EQ(product->KeptModuleCount(), 1u);
    for (IERInstalledModule* module : found) {
      EXPECT_EQ(module, found[0]);
      module->Release();
    }
  }
}

}  // namespace
