// The instruments of a product read from its module description file, the root's merged list,
// and the instruments one module can serve, through the class and through the root.
#include <gtest/gtest.h>

#include <memory>

#include "modelserver/frame/class_object.h"
#include "modelserver/instruments/instrument_collection.h"
#include "modelserver/instruments/tests/instrument_fixture.h"
#include "modelserver/roots/installed_product_collection.h"

namespace {

// Compared whole with the last logged entry, so the text must match to the character, including
// the space before the exclamation mark.
constexpr char kLoadFailed[] = "CInstrumentCollection::Initialize(), CDR: Error loading module XML file !";
constexpr char kQueryFailed[] =
    "CInstalledProductCollection::InstrumentCollectionFromModuleID(), CDR: Instrument initialization failed !";

// An empty `components` leaves the Components element out altogether instead of writing an empty
// one. The name is pasted in unescaped, so it must hold no markup characters.
std::string InstrumentXml(const std::string& name, const std::vector<std::string>& components = {}) {
  return "<Instrument><Name>" + name + "</Name>" + (components.empty() ? "" : ComponentsXml(components)) +
         "</Instrument>";
}
// A Module element of hexadecimal identifier `id` carrying `components`.
std::string ModuleXml(const std::string& id, const std::vector<std::string>& components) {
  // The identifier goes in as text and is read as hexadecimal: "2FF" here is the module that the
  // root finds under 0x2FF.
  return "<Module><ID>" + id + "</ID><NameLong>Module " + id + "</NameLong><NameShort>M</NameShort>" +
         ComponentsXml(components) + "</Module>";
}
std::string EepromDefXml(const std::string& id) {
  return "<EEPromDef><Version>1</Version><Identifier>" + id + "</Identifier></EEPromDef>";
}

// A module whose components cannot be read: its collection counts one and answers no item.
class CUnreadableComponents
    : public CModelCollectionObject<CUnreadableComponents, IERComponentCollection, IERComponent> {
 public:
  // The count must not be zero: a module without components serves nothing and still gives S_OK,
  // so the failing get_Item would not come into play.
  HRESULT get_Count(LONG* pnCount) override { return *pnCount = 1, S_OK; }
  // The code differs from the E_POINTER, E_INVALIDARG and E_UNEXPECTED expected elsewhere in these
  // tests, so a caller that receives it can be seen to pass on this very failure.
  HRESULT get_Item(LONG, IERComponent**) override { return E_ACCESSDENIED; }
};
class CUnreadableModule : public CTestModule {
 public:
  // Made with the module and held for the module's life; get_ComponentCollection hands out further
  // references to this one object.
  CComPtr<CModelObject<CUnreadableComponents>> m_pUnreadable = CreateModelObject<CUnreadableComponents>();
  HRESULT get_ComponentCollection(IERComponentCollection** pVal) override {
    return m_pUnreadable->QueryInterface(IID_IERComponentCollection, reinterpret_cast<void**>(pVal));
  }
};

// Holds the root and the hand-made modules for one test. The order in which they are given up
// matters, both in TearDown and in the member declarations.
class InstrumentCollectionTest : public InstrumentTest {
 protected:
  // Loads the root from the store as the server does.
  CInstalledProductCollection& LoadRoot() {
    // The load reads the store as it stands now, so products are added before this call. The
    // returned reference is valid until TearDown resets the class object, or until a second call
    // replaces it.
    classObject_ = std::make_unique<CSingletonClassObject<CInstalledProductCollection>>(module_);
    EXPECT_EQ(classObject_->LoadResult(), S_OK);
    return classObject_->GetRoot();
  }
  void TearDown() override {
    // These modules were given a counted reference to their product by hand. It is dropped first,
    // so that they do not keep the product alive once the root goes.
    for (auto& module : unreadable_) module->m_pProduct.Release();
    unreadable_.clear();
    // The root goes before the base fixture takes down what it set up, the store included.
    classObject_.reset();
    InstrumentTest::TearDown();
  }
  // The instruments of `pInstColl` that a module with the components `module` serves.
  CComPtr<CModelObject<CInstrumentCollection>> Selected(IERInstrumentCollection* pInstColl,
                                                         const std::vector<std::string>& module,
                                                         HRESULT expected = S_OK) {
    // The last entry of `products_` serves as the product, so a test must have loaded one before
    // it calls this. The component collection is a temporary that lives until Initialize returns.
    auto result = CreateModelObject<CInstrumentCollection>();
    EXPECT_EQ(result->Initialize(products_.back(), pInstColl, Components(module)), expected);
    return result;
  }

  // Declared before `classObject_`, which is built on it: members are destroyed in reverse order,
  // so the module outlives the class object.
  ServerModule module_;
  std::unique_ptr<CSingletonClassObject<CInstalledProductCollection>> classObject_;
  std::vector<CComPtr<CModelObject<CUnreadableModule>>> unreadable_;
};

// The first row gives One, Two, One: direct children of the first Modules element in document
// order, with the repeated name kept. The Instrument nested in a Module and the one in the second
// Modules are passed over. A document without a Modules element gives E_POINTER and no load entry,
// while a broken or absent file gives S_FALSE and one entry.
TEST_F(InstrumentCollectionTest, TheInstrumentChildrenOfTheFirstModulesAreRead) {
  struct Case {
    std::string file;  // empty: the file does not exist
    HRESULT expected;
    std::vector<std::u16string> names;
    // The last text must be the latest logged entry, and the number of texts is the expected
    // number of kLoadFailed entries.
    std::vector<std::string> texts;
  } cases[] = {
      {"<Catalogue><Group><Modules>" + ModuleXml("5C01", {}) + InstrumentXml("One") + "<Other/>" +
           InstrumentXml("Two") + EepromDefXml("5C01") + InstrumentXml("One") +
           "<Module><Instrument><Name>Nested</Name></Instrument></Module></Modules></Group>"
           "<Modules>" + InstrumentXml("Second Modules") + "</Modules></Catalogue>",
       S_OK, {u"One", u"Two", u"One"}, {}},
      {"<Modules>" + ModuleXml("5C01", {}) + "</Modules>", S_OK, {}, {}},
      {"<NoModules>" + InstrumentXml("Lost") + "</NoModules>", E_POINTER, {}, {}},
      {"<Modules><Broken>", S_FALSE, {}, {kLoadFailed}},
      {"", S_FALSE, {}, {kLoadFailed}},
  };
  for (const Case& c : cases) {
    // Only this row's product may be in the store, because FirstProductNode() has to be the node
    // of the product just added.
    store_.Node(kProductEntry).children.clear();
    if (c.file.empty())
      AddNamedProduct("P").Pair(u"ModuleData", u"C:\\Lumetra\\Missing.xml");
    else
      AddProductWithModules("P", c.file);
    auto product = LoadedProduct();
    auto coll = CreateModelObject<CInstrumentCollection>();
    // Loading the product can log entries of its own. They are dropped here so that the count
    // below covers this one Initialize call.
    record_.entries.clear();
    EXPECT_EQ(coll->Initialize(product, FirstProductNode()), c.expected) << c.file;
    EXPECT_EQ(Names(coll), c.names) << c.file;
    // back() needs a non-empty vector, so rows that expect no entry are checked by the count
    // alone.
    if (!c.texts.empty()) {
      EXPECT_EQ(EventTexts().back(), c.texts.back()) << c.file;
    }
    EXPECT_EQ(CountEvent(kLoadFailed), static_cast<int>(c.texts.size())) << c.file;
    // The product hands out its own collection whatever Initialize gave.
    CComPtr<IERInstrumentCollection> own;
    // Even for the rows where Initialize gives E_POINTER or S_FALSE, the getter answers S_OK with
    // an empty collection, not a null one.
    EXPECT_EQ(product->get_InstrumentCollection(&own), S_OK) << c.file;
    EXPECT_EQ(Names(own), c.names) << c.file;
  }
}

TEST_F(InstrumentCollectionTest, InitializeChecksItsArgumentsAndTheStore) {
  AddProductWithModules("P", "<Modules/>");
  auto product = LoadedProduct();
  // Set after the product has loaded, so that only the later Initialize calls meet the failure.
  store_.Node(kProductEntry).children[0].pairsFailure = E_ACCESSDENIED;
  auto coll = CreateModelObject<CInstrumentCollection>();
  // The store failure is already in place, yet both null arguments give E_INVALIDARG: the
  // arguments are checked before the node is read.
  EXPECT_EQ(coll->Initialize(nullptr, FirstProductNode()), E_INVALIDARG);
  EXPECT_EQ(LastComment(), "pProduct != NULL");
  EXPECT_EQ(coll->Initialize(product, static_cast<IConfigNode*>(nullptr)), E_INVALIDARG);
  EXPECT_EQ(LastComment(), "pProductNode != NULL");
  // The store's E_ACCESSDENIED does not reach the caller. It comes back as E_UNEXPECTED, with an
  // entry naming the method.
  EXPECT_EQ(coll->Initialize(product, FirstProductNode()), E_UNEXPECTED);
  EXPECT_EQ(EventTexts().back(), "Unexpected exception, Cadastre::CInstrumentCollection::Initialize() failed.");
}

TEST_F(InstrumentCollectionTest, TheMergedListKeepsTheFirstInstrumentOfEachExactName) {
  AddProductWithModules("A", "<Modules>" + InstrumentXml("Meter") + InstrumentXml("Meter") + InstrumentXml("") +
                                 InstrumentXml("Tracer") + "</Modules>");
  AddProductWithModules("B", "<Modules>" + InstrumentXml("meter") + InstrumentXml("Meter") + InstrumentXml("") +
                                 InstrumentXml("Probe") + "</Modules>");
  auto& root = LoadRoot();
  CComPtr<IERInstrumentCollection> merged;
  ASSERT_EQ(root.get_InstrumentCollection(&merged), S_OK);
  // Product A gives Meter, the empty name and Tracer, its second Meter being dropped. B adds only
  // meter, which differs in case, and Probe. An empty name counts as a name like the others, so it
  // is kept once.
  EXPECT_EQ(Names(merged), (std::vector<std::u16string>{u"Meter", u"", u"Tracer", u"meter", u"Probe"}));
  // The merged list holds the very objects of the products' lists, which keep their own.
  CComPtr<IERInstrumentCollection> first, second;
  CComQIPtr<IERInstalledProduct2>(root.Items()[0].p)->get_InstrumentCollection(&first);
  CComQIPtr<IERInstalledProduct2>(root.Items()[1].p)->get_InstrumentCollection(&second);
  EXPECT_EQ(Names(second), (std::vector<std::u16string>{u"meter", u"Meter", u"", u"Probe"}));
  CComPtr<IERInstrument> fromMerged, fromProduct;
  // Items count from 1: Probe is fifth in the merged list and fourth in B's own list, and both
  // must be the same object.
  merged->get_Item(5, &fromMerged);
  second->get_Item(4, &fromProduct);
  EXPECT_EQ(fromMerged.p, fromProduct.p);

  // AppendCollection is called on the class, not the interface. The cast holds because the root's
  // list is a CInstrumentCollection itself.
  auto coll = static_cast<CInstrumentCollection*>(merged.p);
  EXPECT_EQ(coll->AppendCollection(nullptr), E_INVALIDARG);
  EXPECT_EQ(LastComment(), "pInstrumentColl != NULL");
  EXPECT_EQ(coll->AppendCollection(first), S_OK) << "a second merge adds nothing";
  EXPECT_EQ(Names(merged).size(), 5u);
}

TEST_F(InstrumentCollectionTest, AModuleServesTheInstrumentsWhoseComponentsItCarries) {
  std::string file = "<Modules>";
  const auto& cases = ComponentRuleCases();
  // Each instrument is named after its case's index, so that a result can be searched for the one
  // instrument the case is about.
  for (std::size_t i = 0; i < cases.size(); ++i) file += InstrumentXml(std::to_string(i), cases[i].item);
  AddProductWithModules("P", file + "</Modules>");
  auto product = LoadedProduct();
  CComPtr<IERInstrumentCollection> all;
  ASSERT_EQ(product->get_InstrumentCollection(&all), S_OK);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ComponentRuleCase& c = cases[i];
    // The module of case i is put to all the instruments, so others may be served too, and only
    // instrument i is checked. In case 3 the module carries "a": instrument 3, which needs "A", is
    // left out, while instrument 7, which needs nothing, is served.
    auto selected = Selected(all, c.module);
    std::vector<std::u16string> names = Names(selected);
    const bool admitted = std::find(names.begin(), names.end(), norrik::Utf8ToUtf16(std::to_string(i))) != names.end();
    EXPECT_EQ(admitted, c.admitted) << "case " << i << " " << c.note;
  }
  // Without module components nothing is served, not even an instrument without components.
  EXPECT_TRUE(Names(Selected(all, {})).empty());
  // Every instrument qualifies: the product's order, the very objects.
  auto everything = Selected(all, {"A", "B", "C"});
  EXPECT_EQ(Names(everything), Names(all));
  CComPtr<IERInstrument> a, b;
  all->get_Item(1, &a);
  everything->get_Item(1, &b);
  EXPECT_EQ(a.p, b.p);
  // No instruments, no result.
  auto none = CreateModelObject<CInstrumentCollection>();
  // `none` was never initialized and so counts zero instruments. Selected still expects S_OK: an
  // empty source is not an error.
  EXPECT_EQ(Names(Selected(none, {"A"})).size(), 0u);
  // Every argument is required.
  auto result = CreateModelObject<CInstrumentCollection>();
  EXPECT_EQ(result->Initialize(nullptr, all, Components({"A"})), E_INVALIDARG);
  EXPECT_EQ(LastComment(), "pProduct != NULL");
  EXPECT_EQ(result->Initialize(product, nullptr, Components({"A"})), E_INVALIDARG);
  EXPECT_EQ(LastComment(), "pInstColl != NULL");
  EXPECT_EQ(result->Initialize(product, all, nullptr), E_INVALIDARG);
  EXPECT_EQ(LastComment(), "pModuleCompColl != NULL");
}

TEST_F(InstrumentCollectionTest, TheRootAnswersEachModuleWithTheInstrumentsItServes) {
  const auto& cases = ComponentRuleCases();
  std::string file = "<Modules>";
  // Module 0x210 + i carries case i's components; instrument i needs case i's item components.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The decimal digits are read back as hexadecimal: case 7 gives "217", and 0x217 is 0x210 + 7.
    // The two agree up to index 9; index 10 would give "220" against 0x21A.
    const std::string id = std::to_string(210 + i);
    file += ModuleXml(id, cases[i].module) + EepromDefXml(id) + InstrumentXml(std::to_string(i), cases[i].item);
  }
  file += ModuleXml("2FF", {}) + EepromDefXml("2FF") + "</Modules>";
  AddProductWithModules("P", file);
  auto& root = LoadRoot();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const LONG id = 0x210 + static_cast<LONG>(i);
    // Taken before the query and compared after the inner block, whose end releases `served`.
    // Inside the block the result would still be alive and could be counted.
    const LONG before = EventLogClientCount();
    {
      CComPtr<IERInstrumentCollection> served;
      ASSERT_EQ(root.InstrumentCollectionFromModuleID(id, &served), S_OK);
      std::vector<std::u16string> names = Names(served);
      const bool admitted =
          std::find(names.begin(), names.end(), norrik::Utf8ToUtf16(std::to_string(i))) != names.end();
      EXPECT_EQ(admitted, cases[i].admitted) << "case " << i << " " << cases[i].note;
    }
    EXPECT_EQ(EventLogClientCount(), before) << "the result gave its use back";
  }
  CComPtr<IERInstrumentCollection> bare;
  ASSERT_EQ(root.InstrumentCollectionFromModuleID(0x2FF, &bare), S_OK);
  EXPECT_TRUE(Names(bare).empty()) << "a module without components serves nothing";
  CComPtr<IERInstrumentCollection> unknown;
  // An identifier that no module has is no failure: the answer is S_OK with an empty collection,
  // which Names can read.
  ASSERT_EQ(root.InstrumentCollectionFromModuleID(0x999, &unknown), S_OK);
  EXPECT_TRUE(Names(unknown).empty());
}

TEST_F(InstrumentCollectionTest, AFilterThatCannotReadTheModuleGivesItsFailureAndNoCollection) {
  // The instrument needs a component, so the filter has a name to look for in the module.
  AddProductWithModules("P", "<Modules>" + InstrumentXml("Needs", {"A"}) + "</Modules>");
  auto& root = LoadRoot();
  auto* product = static_cast<CInstalledProduct*>(root.Items()[0].p);
  auto module = CreateModelObject<CUnreadableModule>();
  // This module is not read from the file, so its identifier and its product are set by hand
  // before it is placed in the loaded product.
  module->m_nID = 0x301;
  module->m_pProduct = root.Items()[0];
  // Registered for TearDown, which gives back the product reference taken on the line above.
  unreadable_.push_back(module);
  PlaceModule(product, CComQIPtr<IERInstalledModule>(static_cast<IERInstalledModule3*>(module.p)));
  const LONG before = EventLogClientCount();
  CComPtr<IERInstrumentCollection> served;
  // The code from the module's get_Item reaches the caller unchanged, the out pointer stays empty
  // and one entry is logged. The equal client count shows that the abandoned result was released.
  EXPECT_EQ(root.InstrumentCollectionFromModuleID(0x301, &served), E_ACCESSDENIED);
  EXPECT_FALSE(served);
  EXPECT_EQ(CountEvent(kQueryFailed), 1);
  EXPECT_EQ(EventLogClientCount(), before);
}

}  // namespace
