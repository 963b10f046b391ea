// The product root's queries and the collections it builds for one module.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "modelserver/frame/class_object.h"
#include "modelserver/roots/installed_product_collection.h"
#include "modelserver/roots/tests/model_fixture.h"

namespace {

// Tests the root's lookups by name and identifier and the collections it builds for a module.
// `SetUp` loads three products and places test modules in the first two, recording each module in
// `modules_` and the product that holds it at the same index in `owners_`. The tests compare the
// pointers they get back with those records and read kept-module counts, event log uses and trace
// lines to see side effects. Products must load before modules are placed, and `TearDown` must cut
// the modules' references to their products before the root goes.
class RootQueriesTest : public ModelTest {
 protected:
  // Products "A", "B", "A" (two of one name); modules 5 and 16384 in the first product,
  // 5, 6 and 16385 in the second.
  void SetUp() override {
    for (const char* name : {"A", "B", "A"}) AddNamedProduct(name);
    classObject_ = std::make_unique<CSingletonClassObject<CInstalledProductCollection>>(module_);
    ASSERT_EQ(classObject_->LoadResult(), S_OK);
    auto items = Root().Items();
    ASSERT_EQ(items.size(), 3u);
    // The position in this list is the index the tests use: `modules_[3]` is module 6, and both
    // `owners_[2]` and `owners_[3]` are product B. Identifier 5 appears twice so that the search
    // order shows.
    const std::pair<int, LONG> placement[] = {{0, 5}, {0, 16384}, {1, 5}, {1, 6}, {1, 16385}};
    for (auto [productIndex, id] : placement) {
      auto* product = static_cast<CInstalledProduct*>(items[productIndex].p);
      modules_.push_back(MakeTestModule(id, u"M", items[productIndex]));
      owners_.push_back(product);
      PlaceModule(product, modules_.back());
    }
  }
  void TearDown() override {
    // Modules refer to their products, and products hold their modules: break the cycle.
    for (auto& module : modules_) module->m_pProduct.Release();
    modules_.clear();
    classObject_.reset();
  }
  CInstalledProductCollection& Root() { return classObject_->GetRoot(); }
  // Returns a borrowed pointer: `p` releases its reference on return, and `modules_` keeps the
  // object alive. The query yields the same interface that the lookups hand out, so raw pointers
  // can be compared.
  IERInstalledModule* Module(int index) {
    CComQIPtr<IERInstalledModule> p(static_cast<IERInstalledModule3*>(modules_[index].p));
    return p.p;
  }
  IERInstalledProduct* Product(int index) { return Root().Items()[index].p; }

  // Declared before `classObject_`, which is built on it, so that it is destroyed after it.
  ServerModule module_;
  std::unique_ptr<CSingletonClassObject<CInstalledProductCollection>> classObject_;
  std::vector<CComPtr<CModelObject<CTestModule>>> modules_;
  // Plain pointers without a reference, valid only while the root holds its products.
  std::vector<CInstalledProduct*> owners_;
};

TEST_F(RootQueriesTest, ProductFromNameComparesExactlyAndTheFirstWins) {
  struct Case {
    const char16_t* name;
    int product;  // -1: none
  } cases[] = {{u"A", 0}, {u"B", 1}, {u"a", -1}, {u"A ", -1}, {u"", -1}};
  for (const Case& c : cases) {
    CComPtr<IERInstalledProduct> found;
    CComBSTR name(c.name);
    // A name that matches nothing is no error: the call returns S_OK and leaves the result null,
    // so callers must test the pointer.
    EXPECT_EQ(Root().InstalledProductFromName(name, &found), S_OK);
    EXPECT_EQ(found.p, c.product < 0 ? nullptr : Product(c.product));
  }
  CComPtr<IERInstalledProduct> found;
  EXPECT_EQ(Root().InstalledProductFromName(nullptr, &found), E_INVALIDARG);
  EXPECT_EQ(Root().InstalledProductFromName(nullptr, nullptr), E_INVALIDARG);
  auto lines = viewer_.Lines();
  // The text of a failed check stands fifth from the end of the trace. Both arguments were null in
  // the last call, and the check reported last is the one on the out pointer.
  EXPECT_EQ(lines[lines.size() - 5], "\tDevelopper's comment = 'ppProduct != NULL'");
}

TEST_F(RootQueriesTest, ProductFromIdentifierNeverFindsOne) {
  CComPtr<IERInstalledProduct> found;
  EXPECT_EQ(Root().InstalledProductFromID(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(Root().InstalledProductFromID(1, nullptr), E_INVALIDARG);
  // Even a valid call finds nothing here, yet returns S_OK and not S_FALSE as the module lookups
  // do.
  EXPECT_EQ(Root().InstalledProductFromID(1, &found), S_OK);
  EXPECT_EQ(Root().InstalledProductFromID(-1, &found), S_OK);
  EXPECT_EQ(found.p, nullptr);
}

TEST_F(RootQueriesTest, ModuleLookupsAskProductsInOrderAndRouteByIdentifier) {
  SAFEARRAY* image = SafeArrayCreateVector(VT_UI1, 0, 113);
  // Module 5 exists in A and B and must come from A (index 0); 6 is missing in A, so B answers
  // (index 3). The image matters for 16385: without one the placed module is found, with one the
  // answer is S_FALSE. For 16384 and 5 the placed module is found despite the image.
  struct Case {
    LONG id;
    bool withImage;
    HRESULT hr;
    int module;  // -1: none
  } cases[] = {
      {5, false, S_OK, 0},      {6, false, S_OK, 3},       {7, false, S_FALSE, -1},
      {16384, true, S_OK, 1},   {16385, true, S_FALSE, -1}, {16385, false, S_OK, 4},
      {-3, true, S_FALSE, -1},  {5, true, S_OK, 0},
  };
  for (const Case& c : cases) {
    CComPtr<IERInstalledModule> found;
    // Sends cases with an image, or with an identifier outside 0 to 16384, through the second
    // method; 16385 without an image goes there with a null image pointer.
    if (c.withImage || c.id > 16384 || c.id < 0) {
      EXPECT_EQ(Root().InstalledModuleFromID2(c.id, c.withImage ? &image : nullptr, VARIANT_FALSE, &found), c.hr)
          << c.id;
    } else {
      EXPECT_EQ(Root().InstalledModuleFromID(c.id, VARIANT_FALSE, &found), c.hr) << c.id;
    }
    EXPECT_EQ(found.p, c.module < 0 ? nullptr : Module(c.module)) << c.id;
  }
  EXPECT_EQ(Root().InstalledModuleFromID(5, VARIANT_FALSE, nullptr), E_INVALIDARG);
  // The two methods refuse a null out pointer with different codes.
  EXPECT_EQ(Root().InstalledModuleFromID2(5, &image, VARIANT_FALSE, nullptr), E_POINTER);
  // With bKeep, only the product that answered keeps the module.
  CComPtr<IERInstalledModule> kept;
  EXPECT_EQ(Root().InstalledModuleFromID(5, VARIANT_TRUE, &kept), S_OK);
  // A count of exactly one also shows that the earlier lookups with VARIANT_FALSE, which found 5
  // and 16384 here, kept nothing.
  EXPECT_EQ(owners_[0]->KeptModuleCount(), 1u);
  EXPECT_EQ(owners_[2]->KeptModuleCount(), 0u);
  SafeArrayDestroy(image);
}

TEST_F(RootQueriesTest, MergedCollectionsAreHandedOutAsTheSameObject) {
  CComPtr<IERInstalledModuleCollection> first, second;
  ASSERT_EQ(Root().get_InstalledModuleCollection(&first), S_OK);
  ASSERT_EQ(Root().get_InstalledModuleCollection(&second), S_OK);
  // Comparing addresses is sound because `first` still holds its object when the second request is
  // made.
  EXPECT_EQ(first.p, second.p);
  EXPECT_EQ(Root().get_UtilityAppCollection(nullptr), E_INVALIDARG);
  EXPECT_EQ(Root().get_IntegratedAppCollection(nullptr), E_INVALIDARG);
  EXPECT_EQ(Root().get_InstrumentCollection(nullptr), E_INVALIDARG);
  EXPECT_EQ(Root().get_MultimoduleAppCollection(nullptr), E_INVALIDARG);
}

TEST_F(RootQueriesTest, UnknownModuleGivesANewEmptyCollectionEachTimeAndItsUseBack) {
  const LONG before = EventLogClientCount();
  SAFEARRAY* image = SafeArrayCreateVector(VT_UI1, 0, 113);
  // Holding every answer keeps its address from being reused, which the comparison with earlier
  // answers relies on.
  std::vector<CComPtr<IUnknown>> answers;
  for (int round = 0; round < 2; ++round) {
    CComPtr<IEROnlineAppCollection> online, online2;
    CComPtr<IERInstrumentCollection> instruments, instruments2;
    ASSERT_EQ(Root().OnlineAppCollectionFromModuleID(99, &online), S_OK);
    ASSERT_EQ(Root().OnlineAppCollectionFromModuleID2(20000, &image, &online2), S_OK);
    ASSERT_EQ(Root().InstrumentCollectionFromModuleID(99, &instruments), S_OK);
    ASSERT_EQ(Root().InstrumentCollFromModuleID(20000, &image, &instruments2), S_OK);
    for (IUnknown* p : {static_cast<IUnknown*>(online.p), static_cast<IUnknown*>(online2.p),
                        static_cast<IUnknown*>(instruments.p), static_cast<IUnknown*>(instruments2.p)}) {
      ASSERT_NE(p, nullptr);
      // The four answers are of two kinds; this query tells them apart, so that the count is read
      // through the right interface.
      CComQIPtr<IERInstrumentCollection> asInstruments(p);
      LONG count = -1;
      if (asInstruments) asInstruments->get_Count(&count);
      else CComQIPtr<IEROnlineAppCollection>(p)->get_Count(&count);
      EXPECT_EQ(count, 0);
      for (const auto& earlier : answers) EXPECT_NE(earlier.p, p);
      answers.emplace_back(p);
    }
  }
  // Two rounds of four collections, each holding one event log use, make 8. The smart pointers of
  // the loop are gone by now, so `answers` has the last references and clearing it must bring the
  // count back.
  EXPECT_EQ(EventLogClientCount(), before + 8);
  answers.clear();
  EXPECT_EQ(EventLogClientCount(), before);
  SafeArrayDestroy(image);
}

TEST_F(RootQueriesTest, KnownModuleIsKeptByItsProductAndNullOutsAreRefused) {
  CComPtr<IEROnlineAppCollection> online;
  ASSERT_EQ(Root().OnlineAppCollectionFromModuleID(6, &online), S_OK);
  ASSERT_TRUE(online);
  // Building the collection makes B keep module 6, though the caller passed no keep flag.
  EXPECT_EQ(owners_[3]->KeptModuleCount(), 1u);
  CComPtr<IERInstrumentCollection> instruments;
  ASSERT_EQ(Root().InstrumentCollectionFromModuleID(6, &instruments), S_OK);
  ASSERT_TRUE(instruments);
  EXPECT_EQ(owners_[3]->KeptModuleCount(), 1u) << "found in the cache, not kept twice";

  // The last method names its out pointer `ppModule` in the trace, unlike the other three. Where
  // the image pointer is null as well, the reported check is still the one on the out pointer.
  struct Case {
    std::function<HRESULT()> call;
    const char* comment;
  } cases[] = {
      {[&] { return Root().OnlineAppCollectionFromModuleID(6, nullptr); }, "ppColl != NULL"},
      {[&] { return Root().InstrumentCollectionFromModuleID(6, nullptr); }, "ppColl != NULL"},
      {[&] { return Root().OnlineAppCollectionFromModuleID2(6, nullptr, nullptr); }, "ppColl != NULL"},
      {[&] { return Root().InstrumentCollFromModuleID(6, nullptr, nullptr); }, "ppModule != NULL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), E_INVALIDARG);
    // Read again after each call, so that the last report belongs to the case at hand.
    auto lines = viewer_.Lines();
    EXPECT_EQ(lines[lines.size() - 5], std::string("\tDevelopper's comment = '") + c.comment + "'");
  }
}

TEST_F(RootQueriesTest, ModuleWithoutProductFailsTheBuilderWithNoCollection) {
  // From here `get_Product` of module 6 returns S_OK with a null product. The lookup still finds
  // the module, but the builder needs its product and must fail without setting the out pointer.
  modules_[3]->m_pProduct.Release();
  CComPtr<IEROnlineAppCollection> online;
  EXPECT_EQ(Root().OnlineAppCollectionFromModuleID(6, &online), E_POINTER);
  EXPECT_FALSE(online);
  CComPtr<IERInstrumentCollection> instruments;
  EXPECT_EQ(Root().InstrumentCollectionFromModuleID(6, &instruments), E_POINTER);
  EXPECT_FALSE(instruments);
}

}  // namespace
