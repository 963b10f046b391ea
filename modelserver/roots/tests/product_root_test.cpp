// The product root's load from the configuration store.
#include <gtest/gtest.h>

#include <functional>

#include "modelserver/frame/class_object.h"
#include "modelserver/roots/installed_product_collection.h"
#include "modelserver/roots/tests/model_fixture.h"

namespace {

// Tests how the root loads its products from the in-memory store and what a failed load leaves
// behind. Each test first writes product nodes, then constructs a class object, whose
// `LoadResult()` tells how the load went and whose `GetRoot()` gives the root to inspect. Store
// changes must therefore come before that construction. The store and the event record last for a
// whole test, so looped cases reset the one and compare counts from before and after in the other.
class ProductRootTest : public ModelTest {
 protected:
  // The names of the root's products, in its order.
  static std::vector<std::u16string> Names(CInstalledProductCollection& root) {
    std::vector<std::u16string> names;
    for (const auto& product : root.Items()) {
      CComBSTR name;
      product->get_Name(&name);
      names.push_back(Text(name));
    }
    return names;
  }
  ServerModule module_;
};

// `CountEvent` compares whole strings, so this must match the logged entry to the character,
// including the space before the exclamation mark.
const std::string kProductFailed = "CInstalledProductCollection::FinalConstruct(), CDR: Product initialization failed !";

TEST_F(ProductRootTest, ProductsLoadInStoreOrderAndFailingOnesAreLeftOut) {
  struct Case {
    const char* what;
    int failing;  // index of the product whose file is missing, -1 for none
    std::vector<std::u16string> names;
  } cases[] = {
      {"all load", -1, {u"Lightwave Suite", u"Copperline Suite", u"Packet Suite"}},
      {"the first fails", 0, {u"Copperline Suite", u"Packet Suite"}},
      {"the last fails", 2, {u"Lightwave Suite", u"Copperline Suite"}},
  };
  for (const Case& c : cases) {
    // The cases share one store; without this the second case would load six products instead of
    // three.
    store_.Node(kProductEntry).children.clear();
    const int before = CountEvent(kProductFailed);
    int i = 0;
    for (const char* name : {"Lightwave Suite", "Copperline Suite", "Packet Suite"}) {
      auto& node = AddNamedProduct(name);
      // `AddProduct` adds ProductData last, so `pairs.back()` is the path of the description file.
      // With `failing` 2 only the third name gets the missing file; -1 never equals `i`, so all
      // three load.
      if (i++ == c.failing) node.pairs.back().second = u"C:\\Lumetra\\missing.xml";
    }
    CSingletonClassObject<CInstalledProductCollection> classObject(module_);
    // A product that fails to initialise costs the root that product and one event, but not the
    // load itself.
    ASSERT_EQ(classObject.LoadResult(), S_OK) << c.what;
    EXPECT_EQ(Names(classObject.GetRoot()), c.names) << c.what;
    EXPECT_EQ(CountEvent(kProductFailed) - before, c.failing < 0 ? 0 : 1) << c.what;
  }
}

TEST_F(ProductRootTest, EmptyEntryGivesAnEmptyRootWithEmptyMergedCollections) {
  CSingletonClassObject<CInstalledProductCollection> classObject(module_);
  ASSERT_EQ(classObject.LoadResult(), S_OK);
  auto& root = classObject.GetRoot();
  // Starting from -1 shows that the 0 was written by the call.
  LONG count = -1;
  EXPECT_EQ(root.get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  IERInstalledProduct* item = nullptr;
  EXPECT_EQ(root.get_Item(1, &item), E_FAIL);
  CComPtr<IERUtilityAppCollection> utility;
  ASSERT_EQ(root.get_UtilityAppCollection(&utility), S_OK);
  count = -1;
  EXPECT_EQ(utility->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
}

// The stage at which the store fails decides both the result and what stays loaded. With products
// A, B and C, a bad second child stops the load after A with E_POINTER, while a failing enumerator
// keeps A and B and still counts as success.
TEST_F(ProductRootTest, StoreFailuresDecideTheLoad) {
  struct Case {
    const char* what;
    std::function<void(norrik::testing::MemoryKnobstore&)> breakIt;
    HRESULT load;
    std::size_t products;
    const char* logged;
  } cases[] = {
      {"a child that is no node", [](auto& s) { s.Node(kProductEntry).children[1].isNoNode = true; },
       E_POINTER, 1, nullptr},
      {"the enumerator fails mid-way", [](auto& s) { s.Node(kProductEntry).nextFailsAt = 2; }, S_OK, 2,
       "CInstalledProductCollection::FinalConstruct(), CDR: Product enumeration failed !"},
      {"the entry cannot be opened", [](auto& s) { s.nodeFromIdFailure = E_FAIL; }, E_UNEXPECTED, 0,
       "Unexpected exception, Cadastre::CInstalledProductCollection::FinalConstruct() failed."},
      {"its children cannot be listed", [](auto& s) { s.Node(kProductEntry).childrenFailure = E_FAIL; },
       E_UNEXPECTED, 0, "Unexpected exception, Cadastre::CInstalledProductCollection::FinalConstruct() failed."},
  };
  for (const Case& c : cases) {
    // Assigning an empty node drops the children and the failure settings of the case before;
    // `nodeFromIdFailure` belongs to the store itself and needs its own reset.
    store_.Node(kProductEntry) = {};
    store_.nodeFromIdFailure = S_OK;
    for (const char* name : {"A", "B", "C"}) AddNamedProduct(name);
    c.breakIt(store_);
    const int before = c.logged ? CountEvent(c.logged) : 0;
    CSingletonClassObject<CInstalledProductCollection> classObject(module_);
    EXPECT_EQ(classObject.LoadResult(), c.load) << c.what;
    // The root can be read even after a failed load and still holds the products loaded up to
    // then.
    EXPECT_EQ(classObject.GetRoot().Items().size(), c.products) << c.what;
    if (c.logged) {
      EXPECT_EQ(CountEvent(c.logged) - before, 1) << c.what;
    }
    CComPtr<IUnknown> unk;
    // A client is given the error of the load itself, for instance E_POINTER in the first case,
    // and gets no object.
    EXPECT_EQ(classObject.CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk)),
              c.load == S_OK ? S_OK : c.load)
        << c.what;
  }
}

TEST_F(ProductRootTest, RootAnswersItsInterfacesAndGivesBackItsEventLogUses) {
  const LONG before = EventLogClientCount();
  AddNamedProduct("A");
  {
    CSingletonClassObject<CInstalledProductCollection> classObject(module_);
    auto& root = classObject.GetRoot();
    EXPECT_EQ(root.InterfaceSupportsErrorInfo(IID_IERInstalledProductCollection), S_OK);
    EXPECT_EQ(root.InterfaceSupportsErrorInfo(IID_IERInstalledProductQuery), S_OK);
    // The root hands out Query2 and Query3 below, yet reports error info support for neither.
    EXPECT_EQ(root.InterfaceSupportsErrorInfo(IID_IERInstalledProductQuery2), S_FALSE);
    EXPECT_EQ(root.InterfaceSupportsErrorInfo(IID_IERInstalledProductQuery3), S_FALSE);
    for (const IID* iid : {&IID_IERInstalledProductQuery, &IID_IERInstalledProductQuery2,
                           &IID_IERInstalledProductQuery3, &IID_IDispatch, &IID_ISupportErrorInfo}) {
      // Declared inside the loop so that each reference is released before the next request; one
      // still held could keep the module locked.
      CComPtr<IUnknown> unk;
      EXPECT_EQ(classObject.CreateInstance(nullptr, *iid, reinterpret_cast<void**>(&unk)), S_OK);
    }
    EXPECT_GT(EventLogClientCount(), before);
  }
  // The class object has gone with its block, so the root and its product must have given back
  // every use they took.
  EXPECT_EQ(EventLogClientCount(), before);
  EXPECT_EQ(module_.GetLockCount(), 0);
}

}  // namespace
