// One installed product: its folders, description file, collections and module look-ups.
#include <gtest/gtest.h>

#include <functional>

#include "modelserver/roots/tests/model_fixture.h"

namespace {

using InstalledProductTest = ModelTest;

// Lets the folder cases read any BSTR property through one member pointer; the CComBSTR frees the
// text the getter hands out.
std::u16string Getter(CInstalledProduct* p, HRESULT (CInstalledProduct::*get)(BSTR*)) {
  CComBSTR value;
  EXPECT_EQ((p->*get)(&value), S_OK);
  return Text(value);
}

// The icon is the local path, with its separator added, followed by the Icon text: "C:\Apps" and
// "prod.ico" give "C:\Apps\prod.ico". Without an Icon element the folder alone remains, and with
// an empty local path the file name alone.
TEST_F(InstalledProductTest, FoldersFollowTheFolderRuleAndTheIconJoinsLocalPath) {
  struct Case {
    std::u16string localPath;
    std::string iconElement;
    std::u16string expectedLocal, expectedIcon;
  } cases[] = {
      {u"C:\\Apps", "<Icon>prod.ico</Icon>", u"C:\\Apps\\", u"C:\\Apps\\prod.ico"},
      {u"C:\\Apps\\", "<Icon>prod.ico</Icon>", u"C:\\Apps\\", u"C:\\Apps\\prod.ico"},
      {u"C:\\Apps", "", u"C:\\Apps\\", u"C:\\Apps\\"},
      {u"", "<Icon>prod.ico</Icon>", u"", u"prod.ico"},
      {u"/opt/lumetra", "<Icon>p.ico</Icon>", u"/opt/lumetra/", u"/opt/lumetra/p.ico"},
  };
  for (const Case& c : cases) {
    // Removes the previous case's product, so that the entry holds just the one added next.
    store_.Node(kProductEntry).children.clear();
    AddProduct("p.xml", "<Product><Name>P</Name>" + c.iconElement + "</Product>", c.localPath);
    auto product = InitializedProduct();
    EXPECT_EQ(Getter(product, &CInstalledProduct::get_LocalPath), c.expectedLocal);
    EXPECT_EQ(Getter(product, &CInstalledProduct::get_Icon), c.expectedIcon);
    EXPECT_EQ(Getter(product, &CInstalledProduct::get_HelpPath), u"C:\\Help\\");
    EXPECT_EQ(Getter(product, &CInstalledProduct::get_ResourcePath), u"") << "a missing pair stays empty";
    EXPECT_EQ(Getter(product, &CInstalledProduct::get_DataPath), u"C:\\Lumetra\\");
  }
}

// Two spellings are accepted, each compared whole; "True", "1", an empty element and a missing one
// all give VARIANT_FALSE.
TEST_F(InstalledProductTest, ProtectionIsTrueOnlyForTrueInLowerOrUpperCase) {
  struct Case {
    std::string element;
    VARIANT_BOOL expected;
  } cases[] = {
      {"<Protection>true</Protection>", VARIANT_TRUE}, {"<Protection>TRUE</Protection>", VARIANT_TRUE},
      {"<Protection>True</Protection>", VARIANT_FALSE}, {"<Protection>1</Protection>", VARIANT_FALSE},
      {"<Protection></Protection>", VARIANT_FALSE},     {"", VARIANT_FALSE},
  };
  for (const Case& c : cases) {
    store_.Node(kProductEntry).children.clear();
    AddProduct("p.xml", "<Product>" + c.element + "</Product>");
    auto product = InitializedProduct();
    VARIANT v;
    // Starts as another type, so the VT_BOOL check proves that the getter sets the type itself.
    v.vt = VT_I4;
    ASSERT_EQ(product->get_Protection(&v), S_OK);
    EXPECT_EQ(v.vt, VT_BOOL);
    EXPECT_EQ(v.boolVal, c.expected) << c.element;
  }
}

// The search runs in document order and enters nested elements: the Product inside Group comes
// before the one directly under Catalogue, so the name "Second" must not appear.
TEST_F(InstalledProductTest, DescriptionFileIsReadFromItsFirstProductElement) {
  AddProduct("p.xml",
             "<Catalogue><Group><Product><Protection>true</Protection></Product></Group>"
             "<Product><Name>Second</Name></Product></Catalogue>");
  auto product = InitializedProduct();
  CComBSTR name;
  ASSERT_EQ(product->get_Name(&name), S_OK);
  ASSERT_TRUE(name.m_str) << "a missing Name is the empty text, not a null one";
  EXPECT_EQ(Text(name), u"");
  // An out-value is overwritten without being freed, as COM has it, so the old string is
  // remembered in unfreed and freed here. A missing Version gives a null BSTR, unlike the missing
  // Name above.
  BSTR version = SysAllocString(u"x");
  BSTR unfreed = version;
  EXPECT_EQ(product->get_Version(&version), S_OK);
  EXPECT_EQ(version, nullptr);
  SysFreeString(unfreed);
  // Starts at 5 so that the 0 for a missing Identifier is seen to be written.
  LONG id = 5;
  EXPECT_EQ(product->get_Identifier(&id), S_OK);
  EXPECT_EQ(id, 0);
}

// Each case breaks one step and expects that step's own code: store failures come back unchanged,
// a file that is not there gives E_FAIL, and a file without a Product element E_POINTER. The cases
// that change or drop the last pair rely on ProductData being the pair added last.
TEST_F(InstalledProductTest, InitializeFailsForEachBrokenInput) {
  struct Case {
    const char* what;
    std::function<void(norrik::testing::MemoryNode&)> breakIt;
    HRESULT expected;
  } cases[] = {
      {"no Product element", [&](auto& n) { n.pairs.back().second = WriteFile("x.xml", "<Other/>"); }, E_POINTER},
      {"missing file", [&](auto& n) { n.pairs.back().second = u"C:\\Lumetra\\none.xml"; }, E_FAIL},
      {"no ProductData", [](auto& n) { n.pairs.pop_back(); }, E_INVALIDARG},
      {"Pairs fails", [](auto& n) { n.pairsFailure = E_ACCESSDENIED; }, E_ACCESSDENIED},
      {"PairValue fails", [](auto& n) { n.pairValueFailure = E_OUTOFMEMORY; }, E_OUTOFMEMORY},
  };
  for (const Case& c : cases) {
    store_.Node(kProductEntry).children.clear();
    // The node must be broken after it is added and before the product reads it, hence the nesting
    // and the separate call below.
    c.breakIt(AddNamedProduct("P"));
    InitializedProduct(c.expected);
  }
  // A store failure is written with the system's text of its code.
  EXPECT_EQ(CountEvent("CInstalledProduct::Initialize() : Access is denied."), 1);
  auto product = CreateModelObject<CInstalledProduct>();
  EXPECT_EQ(product->Initialize(nullptr), E_INVALIDARG);
}

TEST_F(InstalledProductTest, NullOutPointersAreInvalidArguments) {
  AddNamedProduct("P");
  auto product = InitializedProduct();
  for (auto get : {&CInstalledProduct::get_Name, &CInstalledProduct::get_Icon, &CInstalledProduct::get_Version,
                   &CInstalledProduct::get_LocalPath, &CInstalledProduct::get_ResourcePath,
                   &CInstalledProduct::get_HelpPath, &CInstalledProduct::get_DataPath}) {
    EXPECT_EQ((product.p->*get)(nullptr), E_INVALIDARG);
    CComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it, so each getter in the loop
    // has to have set a new one.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    GUID guid{};
    info->GetGUID(&guid);
    EXPECT_EQ(guid, IID_IERInstalledProduct);
  }
  EXPECT_EQ(product->get_Protection(nullptr), E_INVALIDARG);
  EXPECT_EQ(product->get_Identifier(nullptr), E_INVALIDARG);
  // S_FALSE is the COM answer for an interface without error information, so clients of
  // IERInstalledProduct3 are told not to ask for it.
  EXPECT_EQ(product->InterfaceSupportsErrorInfo(IID_IERInstalledProduct2), S_OK);
  EXPECT_EQ(product->InterfaceSupportsErrorInfo(IID_IERInstalledProduct3), S_FALSE);
}

// Each collection that is initialised adds one event log client, so the count shows what was
// built. It reaches before + 3 with the multimodule request, stays there while the online and
// instrument collections are fetched, and reaches before + 4 with the offline one.
TEST_F(InstalledProductTest, EachCollectionIsBuiltOnceAndHandedOutAgain) {
  AddNamedProduct("P");
  auto product = InitializedProduct();
  const LONG before = EventLogClientCount();
  CComPtr<IERMultimoduleAppCollection> multi;
  ASSERT_EQ(product->get_MultimoduleAppCollection(&multi), S_OK);
  // The multimodule build asked the product for its online applications and instruments.
  EXPECT_EQ(EventLogClientCount(), before + 3);
  CComPtr<IEROnlineAppCollection> online1, online2;
  ASSERT_EQ(product->get_OnlineAppCollection(&online1), S_OK);
  ASSERT_EQ(product->get_OnlineAppCollection(&online2), S_OK);
  EXPECT_EQ(online1.p, online2.p);
  CComPtr<IERInstrumentCollection> instruments;
  ASSERT_EQ(product->get_InstrumentCollection(&instruments), S_OK);
  EXPECT_EQ(EventLogClientCount(), before + 3);
  CComPtr<IEROfflineAppCollection> offline1, offline2;
  ASSERT_EQ(product->get_OfflineAppCollection(&offline1), S_OK);
  ASSERT_EQ(product->get_OfflineAppCollection(&offline2), S_OK);
  EXPECT_EQ(offline1.p, offline2.p);
  LONG count = -1;
  EXPECT_EQ(offline1->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(product->get_UtilityAppCollection(nullptr), E_INVALIDARG);
  EXPECT_EQ(product->get_IntegratedAppCollection(nullptr), E_INVALIDARG);
  EXPECT_EQ(EventLogClientCount(), before + 4) << "a null out-pointer builds nothing";
}

// The failure is logged and not returned: the getter answers S_OK with the collection whose
// Initialize failed. The second request finds that collection already held, so Initialize does not
// run again and the text is counted once.
TEST_F(InstalledProductTest, FailedCollectionInitializeIsLoggedOnceAndTheCollectionKept) {
  // The product's description file does not load: the node is kept, the Product element is not.
  AddProduct("p.xml", "<NoProduct/>");
  auto product = InitializedProduct(E_POINTER);
  const std::string text =
      "CInstalledProduct::get_OnlineAppCollection(), CDR: OnlineAppCollection::Initialize() failed !";
  CComPtr<IEROnlineAppCollection> first, second;
  ASSERT_EQ(product->get_OnlineAppCollection(&first), S_OK);
  ASSERT_EQ(product->get_OnlineAppCollection(&second), S_OK);
  EXPECT_EQ(first.p, second.p);
  EXPECT_EQ(CountEvent(text), 1);
}

// The failed check must leave both the out-pointer and the product's member empty. Had the first
// attempt stored a collection, the second would hand it out instead of answering E_POINTER again.
TEST_F(InstalledProductTest, FailedCreationCheckLeavesTheMemberForTheNextRequest) {
  auto product = CreateModelObject<CInstalledProduct>();  // never initialised: no node
  for (int attempt = 0; attempt < 2; ++attempt) {
    CComPtr<IERInstalledModuleCollection> modules;
    EXPECT_EQ(product->get_InstalledModuleCollection(&modules), E_POINTER);
    EXPECT_FALSE(modules);
  }
}

class ModuleLookupTest : public ModelTest {
 protected:
  // The order of placement matters to the tests: indexes 0 and 2 share identifier 7, index 1 has
  // 8, and index 3 has 0x4001, which lies in the range looked up by image.
  void SetUp() override {
    AddNamedProduct("P");
    product_ = InitializedProduct();
    for (auto [id, name] : {std::pair{7, u"first seven"}, {8, u"eight"}, {7, u"second seven"},
                            {0x4001, u"decoded"}}) {
      modules_.push_back(MakeTestModule(id, name));
      PlaceModule(product_, modules_.back());
    }
  }
  // S_FALSE is the default expectation because the lookup gives it whether or not a module was
  // found; the returned pointer tells the two apart. That pointer is borrowed, since the CComPtr
  // drops its reference on return.
  IERInstalledModule* Find(LONG id, VARIANT_BOOL keep, HRESULT expected = S_FALSE) {
    CComPtr<IERInstalledModule> module;
    EXPECT_EQ(product_->InstalledModuleFromID(id, keep, &module), expected);
    return module.p;  // the product's collection keeps the module alive
  }
  IERInstalledModule* Module(int index) {
    IERInstalledModule* p = nullptr;
    modules_[index]->QueryInterface(IID_IERInstalledModule, reinterpret_cast<void**>(&p));
    // Gives back the reference QueryInterface added; modules_ still holds the module, so the
    // returned pointer stays valid for the test.
    p->Release();
    return p;
  }

  CComPtr<CModelObject<CInstalledProduct>> product_;
  // Kept in order of placement, and by concrete type so that a test can change m_nID after the
  // module is in the product.
  std::vector<CComPtr<CModelObject<CTestModule>>> modules_;
};

// The cases share one product, so keptAfter carries over from row to row. A keep value of 1 keeps
// nothing, because VARIANT_TRUE is -1, and the unknown identifiers 99 and 0 add nothing. Asking
// twice for 8 leaves the count at 1; asking for 7 then brings it to 2 and gives the first of its
// two modules.
TEST_F(ModuleLookupTest, CollectionOrderDecidesAndOnlyVariantTrueKeeps) {
  struct Case {
    LONG id;
    VARIANT_BOOL keep;
    int expectedModule;  // -1: none
    std::size_t keptAfter;
  } cases[] = {
      {7, VARIANT_FALSE, 0, 0}, {7, 1, 0, 0},  {99, VARIANT_TRUE, -1, 0}, {0, VARIANT_TRUE, -1, 0},
      {8, VARIANT_TRUE, 1, 1},  {8, VARIANT_TRUE, 1, 1}, {7, VARIANT_TRUE, 0, 2},
  };
  for (const Case& c : cases) {
    IERInstalledModule* found = Find(c.id, c.keep);
    EXPECT_EQ(found, c.expectedModule < 0 ? nullptr : Module(c.expectedModule)) << c.id;
    EXPECT_EQ(product_->KeptModuleCount(), c.keptAfter) << c.id;
  }
  EXPECT_EQ(product_->InstalledModuleFromID(7, VARIANT_TRUE, nullptr), E_POINTER);
}

// By collection order 7 would give Module(0). Module(2) is kept while numbered 70 and then
// renumbered back, and it is still found under 7, so kept modules are compared by their present
// identifier and not by the one they were kept under.
TEST_F(ModuleLookupTest, KeptModulesAreSearchedFirst) {
  // The later module with identifier 7 is made the earliest kept one by renumbering it.
  modules_[2]->m_nID = 70;
  ASSERT_EQ(Find(70, VARIANT_TRUE), Module(2));
  modules_[2]->m_nID = 7;
  EXPECT_EQ(Find(7, VARIANT_FALSE), Module(2)) << "the cache answers before the collection";
}

// The boundary is exact: 0x3FFF takes the plain lookup, where the image reference does not matter,
// while 0x4000 with a null reference fails with E_POINTER.
TEST_F(ModuleLookupTest, ImageLookupRoutesBelow0x4000ToThePlainLookup) {
  CComPtr<IERInstalledModule> module;
  EXPECT_EQ(product_->InstalledModuleFromID2(0x3FFF, nullptr, VARIANT_TRUE, &module), S_FALSE);
  EXPECT_EQ(product_->InstalledModuleFromID2(8, nullptr, VARIANT_FALSE, &module), S_FALSE);
  EXPECT_EQ(module.p, Module(1)) << "a null image reference is no error below 0x4000";
  // Gives back the found module before the same pointer serves as an out-value again; otherwise
  // its reference could be lost.
  module.Release();

  EXPECT_EQ(product_->InstalledModuleFromID2(0x4000, nullptr, VARIANT_TRUE, &module), E_POINTER);
  EXPECT_EQ(product_->InstalledModuleFromID2(0x4001, nullptr, VARIANT_TRUE, nullptr), E_POINTER);
  SAFEARRAY* none = nullptr;
  // A valid reference to a null array is told apart from a null reference: E_INVALIDARG here,
  // E_POINTER above.
  EXPECT_EQ(product_->InstalledModuleFromID2(0x4001, &none, VARIANT_TRUE, &module), E_INVALIDARG);
  SAFEARRAY* image = SafeArrayCreateVector(VT_UI1, 0, 113);
  // Starts as a real module, so that the null seen afterwards proves the lookup cleared the
  // out-pointer.
  IERInstalledModule* raw = Module(0);
  EXPECT_EQ(product_->InstalledModuleFromID2(0x4001, &image, VARIANT_TRUE, &raw), S_FALSE);
  EXPECT_EQ(raw, nullptr) << "without an EEPROM definition no module is told by its image";
  EXPECT_EQ(product_->KeptModuleCount(), 0u);
  SafeArrayDestroy(image);
}

}  // namespace
