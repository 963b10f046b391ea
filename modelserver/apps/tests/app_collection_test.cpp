// The application collections: admission from a product description file, the merges over
// products, the multimodule applications and the online applications one module can run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

#include "modelserver/frame/class_object.h"
#include "modelserver/instruments/instrument_collection.h"
#include "modelserver/instruments/tests/instrument_fixture.h"
#include "modelserver/apps/program_check.h"
#include "modelserver/apps/tests/app_fixture.h"
#include "modelserver/roots/installed_product_collection.h"
#include "platform/win32/paths.h"

namespace {

using AppCollectionTest = AppTest;

// The kinds read from a file, each with its container and element names.
struct Kind {
  const char* container;
  const char* element;
};
// A new kind needs its own branch in NamesOfKind as well, which picks the getter by the container
// name.
constexpr Kind kKinds[] = {{"OnlineApps", "OnlineApp"},
                           {"OfflineApps", "OfflineApp"},
                           {"UtilityApps", "UtilityApp"},
                           {"IntegratedApps", "IntegratedApp"}};

// Picks the product's getter by comparing the container name; a name that matches none of the
// three comparisons is taken as IntegratedApps. The checks are EXPECT_EQ because the fatal ASSERT
// forms cannot be used in a function that returns a value.
std::vector<std::u16string> NamesOfKind(CInstalledProduct* product, const Kind& kind) {
  const std::string container = kind.container;
  if (container == "OnlineApps") {
    CComPtr<IEROnlineAppCollection> coll;
    EXPECT_EQ(product->get_OnlineAppCollection(&coll), S_OK);
    return Names(coll.p);
  }
  if (container == "OfflineApps") {
    CComPtr<IEROfflineAppCollection> coll;
    EXPECT_EQ(product->get_OfflineAppCollection(&coll), S_OK);
    return Names(coll.p);
  }
  if (container == "UtilityApps") {
    CComPtr<IERUtilityAppCollection> coll;
    EXPECT_EQ(product->get_UtilityAppCollection(&coll), S_OK);
    return Names(coll.p);
  }
  CComPtr<IERIntegratedAppCollection> coll;
  EXPECT_EQ(product->get_IntegratedAppCollection(&coll), S_OK);
  return Names(coll.p);
}

// Runs one list through each of the four kinds. Only an admitted application takes up its name:
// the B with missing.exe is refused and so leaves the name free for the B with b.exe, while the
// second A finds its name held by the first. An empty name is a name like any other, so the first
// of the two nameless entries enters and the second does not. N, nested one level too deep, and
// Second, in a second container, stay out.
TEST_F(AppCollectionTest, AnApplicationEntersWithANewNameAndAProgramThatOpens) {
  for (const char* file : {"a.exe", "a2.exe", "b.exe", "e.exe", "Über ≥.exe"}) Program(file);
  // The path exists but is a folder, so C is refused for not being a regular file rather than for
  // being absent.
  root_.MakeFolder("drive_c/Apps/folder.exe");
  for (const Kind& kind : kKinds) {
    const std::string e = kind.element;
    const std::string body = std::string("<") + kind.container + ">" + AppXml(e, "A", "a.exe") +
                             AppXml(e, "A", "a2.exe") +   // a namesake of a held one: out
                             AppXml(e, "a", "a.exe") +    // case counts: in
                             "<!-- between --><Other/>" +  // other nodes are skipped
                             AppXml(e, "B", "missing.exe") + AppXml(e, "B", "b.exe") +  // the second B enters
                             AppXml(e, "C", "folder.exe") +                             // a folder: out
                             AppXml(e, "D", "") +                                       // the bare folder: out
                             AppXml(e, "Ü", "Über ≥.exe") + AppXml(e, "", "e.exe") + AppXml(e, "", "e.exe") +
                             "<Nested>" + AppXml(e, "N", "a.exe") + "</Nested>" + "</" + kind.container + ">" +
                             "<" + kind.container + ">" + AppXml(e, "Second", "a.exe") + "</" + kind.container + ">";
    // The element name makes a separate description file for each kind, so no round overwrites the
    // file of the one before.
    auto product = ProductWith(body, std::string(kind.element) + ".xml");
    EXPECT_EQ(NamesOfKind(product, kind), (std::vector<std::u16string>{u"A", u"a", u"B", u"Ü", u""})) << e;
  }
  // Refused entries count here too: a missing program or a repeated name is an ordinary outcome
  // and leaves no event.
  EXPECT_TRUE(EventTexts().empty()) << "admission writes nothing";
}

TEST_F(AppCollectionTest, AProductWithoutApplicationsHasEmptyCollections) {
  // The first body has no containers at all, the second has all four but empty; both must give a
  // collection with no items and S_OK, not a failure.
  for (const std::string body : {"", "<OnlineApps/><OfflineApps/><UtilityApps/><IntegratedApps/>"}) {
    auto product = ProductWith(body, "empty.xml");
    for (const Kind& kind : kKinds) EXPECT_TRUE(NamesOfKind(product, kind).empty()) << kind.container;
  }
}

// Three products, each with the utilities and integrated applications named, all programs present.
class MergeTest : public AppTest {
 protected:
  // The product's index goes into the program's name, giving A0, B0, B1, C1 and D2. The two
  // applications called B therefore differ in their program, and the name alone makes them
  // namesakes.
  void SetUp() override {
    Program("x.exe");
    const std::vector<std::vector<std::string>> lists = {{"A", "B"}, {"B", "C"}, {"D"}};
    for (std::size_t i = 0; i < lists.size(); ++i) {
      std::string utilities = "<UtilityApps>", integrated = "<IntegratedApps>";
      for (const std::string& name : lists[i]) {
        const std::string exe = name + std::to_string(i) + ".exe";
        Program(exe);
        utilities += AppXml("UtilityApp", name, exe);
        integrated += AppXml("IntegratedApp", name, exe);
      }
      ProductWith(utilities + "</UtilityApps>" + integrated + "</IntegratedApps>", "p" + std::to_string(i) + ".xml");
    }
  }
};

// Appending in product order gives A and B from the first product, only C from the second because
// B is held, and D from the third.
TEST_F(MergeTest, TheFirstProductWinsAndItemsAreTheProductsOwn) {
  auto utilities = CreateModelObject<CUtilityAppCollection>();
  auto integrated = CreateModelObject<CIntegratedAppCollection>();
  for (auto& product : products_) {
    CComPtr<IERUtilityAppCollection> u;
    CComPtr<IERIntegratedAppCollection> a;
    product->get_UtilityAppCollection(&u);
    product->get_IntegratedAppCollection(&a);
    EXPECT_EQ(utilities->AppendCollection(u), S_OK);
    EXPECT_EQ(integrated->AppendCollection(a), S_OK);
  }
  const std::vector<std::u16string> expected{u"A", u"B", u"C", u"D"};
  EXPECT_EQ(Names(static_cast<IERUtilityAppCollection*>(utilities)), expected);
  EXPECT_EQ(Names(static_cast<IERIntegratedAppCollection*>(integrated)), expected);
  CComPtr<IERUtilityAppCollection> first;
  products_[0]->get_UtilityAppCollection(&first);
  CComPtr<IERUtilityApp> fromProduct, fromMerge;
  // Items count from one, so 2 is B in the first product's list and in the merged one. Equal
  // pointers show that the merge holds the product's own object and not a copy, and that the B
  // kept is the first product's.
  first->get_Item(2, &fromProduct);
  utilities->get_Item(2, &fromMerge);
  EXPECT_EQ(fromProduct.p, fromMerge.p);
  EXPECT_EQ(utilities->AppendCollection(nullptr), E_INVALIDARG);
}

// The order of steps is what is tested: the products' collections are fetched while every program
// exists, C1.exe is removed, and only then are the lists merged. The utility merge tests programs
// again and drops C, while the second product's own list still has it.
TEST_F(MergeTest, AProgramGoneBeforeTheMergeLeavesOnlyTheMergedListWithoutIt) {
  std::vector<CComPtr<IERUtilityAppCollection>> utilities;
  std::vector<CComPtr<IERIntegratedAppCollection>> integrated;
  for (auto& product : products_) {
    // A fresh empty pointer is added for each product because the getter writes through its
    // address, and CComPtr expects to be null when its address is taken. The address is used only
    // during the call, so later growth of the vector does no harm.
    utilities.emplace_back();
    integrated.emplace_back();
    product->get_UtilityAppCollection(&utilities.back());
    product->get_IntegratedAppCollection(&integrated.back());
  }
  // C1.exe is the program of C in the second product, both as a utility and as an integrated
  // application, so one removal puts the two merges to the same question.
  std::filesystem::remove(root_.path() + "/drive_c/Apps/C1.exe");
  auto mergedUtilities = CreateModelObject<CUtilityAppCollection>();
  auto mergedIntegrated = CreateModelObject<CIntegratedAppCollection>();
  for (std::size_t i = 0; i < products_.size(); ++i) {
    mergedUtilities->AppendCollection(utilities[i]);
    mergedIntegrated->AppendCollection(integrated[i]);
  }
  EXPECT_EQ(Names(static_cast<IERUtilityAppCollection*>(mergedUtilities)),
            (std::vector<std::u16string>{u"A", u"B", u"D"}));
  EXPECT_EQ(Names(utilities[1].p), (std::vector<std::u16string>{u"B", u"C"}));
  // The integrated merge does not open the programs again.
  EXPECT_EQ(Names(static_cast<IERIntegratedAppCollection*>(mergedIntegrated)),
            (std::vector<std::u16string>{u"A", u"B", u"C", u"D"}));
}

// An instrument with an identifier and a kind.
class CTestInstrument : public CComObjectRootEx<CComMultiThreadModel>, public CadastreDispatchImpl<IERInstrument> {
 public:
  // Only the identifier and the type vary between instruments. The other getters give fixed
  // answers, and those for the component collection and the product give null with E_POINTER, so a
  // result that depended on either could not come from this class.
  BEGIN_COM_MAP(CTestInstrument)
  COM_INTERFACE_ENTRY(IERInstrument)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

 public:
  LONG m_lId = 0;
  EInstrumentType m_type = mesureMonoModule;
  // The comma operator stores the result first and then yields the HRESULT. The string is newly
  // allocated on each call and belongs to the caller, as COM requires of an out parameter.
  HRESULT get_Name(BSTR* pVal) override { return *pVal = SysAllocString(u"I"), S_OK; }
  HRESULT get_Identifier(LONG* pVal) override { return *pVal = m_lId, S_OK; }
  HRESULT get_Version(BSTR* pVal) override { return *pVal = nullptr, S_OK; }
  HRESULT get_HasRemoteControl(VARIANT_BOOL* pVal) override { return *pVal = VARIANT_FALSE, S_OK; }
  HRESULT get_HasMonitor(VARIANT_BOOL* pVal) override { return *pVal = VARIANT_FALSE, S_OK; }
  HRESULT get_InstrumentType(EInstrumentType* pVal) override { return *pVal = m_type, S_OK; }
  HRESULT get_IsExecWrapper(VARIANT_BOOL* pVal) override { return *pVal = VARIANT_FALSE, S_OK; }
  HRESULT get_ComponentCollection(IERComponentCollection** pVal) override { return *pVal = nullptr, E_POINTER; }
  HRESULT get_CmdTreeFileName(BSTR* pVal) override { return *pVal = nullptr, S_OK; }
  HRESULT get_Product(IERInstalledProduct** pVal) override { return *pVal = nullptr, E_POINTER; }
  HRESULT get_ClassId(BSTR* pVal) override { return *pVal = nullptr, S_OK; }
  HRESULT get_MonitorClassId(BSTR* pVal) override { return *pVal = nullptr, S_OK; }
  HRESULT get_HelpFileName(BSTR* pVal) override { return *pVal = nullptr, S_OK; }
};

// Whatever the order of the applications and however often an identifier comes again, the first
// instrument of the default identifier in the file's order decides.
TEST_F(AppCollectionTest, TheFirstInstrumentOfTheDefaultIdentifierDecidesMultimodule) {
  // In "each kind", identifier 1 meets a mono-module instrument first, so MonoFirst stays out
  // although a multi-module one follows. Both mesureMultiModule and controlMultiModule count,
  // mesureVirtuel does not, and 9 matches nothing. Identifier 0 is looked up like any other and
  // admits Zero.
  Program("x.exe");
  struct Case {
    const char* name;
    std::vector<std::pair<LONG, EInstrumentType>> instruments;  // in the file's order
    std::vector<std::pair<const char*, LONG>> apps;             // name, default identifier
    // The expected names stand in the order of the applications, not of the instruments: "in
    // reverse" gives D, C, A, with B left out because instrument 2 is mono-module.
    std::vector<std::u16string> multimodule;
  } cases[] = {
      {"each kind",
       {{1, mesureMonoModule}, {1, mesureMultiModule}, {2, mesureMultiModule}, {4, controlMultiModule},
        {5, mesureVirtuel}, {0, mesureMultiModule}},
       {{"MonoFirst", 1}, {"Multi", 2}, {"Control", 4}, {"Virtual", 5}, {"None", 9}, {"Zero", 0}, {"Multi again", 2}},
       {u"Multi", u"Control", u"Zero", u"Multi again"}},
      // Looked up late in the file, in an order of their own; a later namesake of either type
      // changes nothing.
      {"namesakes",
       {{3, mesureMonoModule}, {2, controlMultiModule}, {3, mesureMultiModule}, {1, mesureMultiModule},
        {2, mesureMonoModule}, {1, mesureMonoModule}, {4, mesureVirtuel}},
       {{"Three", 3}, {"Two", 2}, {"One", 1}, {"Four", 4}, {"Missing", 8}, {"One again", 1}, {"Three again", 3}},
       {u"Two", u"One", u"One again"}},
      {"in reverse",
       {{1, mesureMultiModule}, {2, mesureMonoModule}, {3, controlMultiModule}, {4, mesureMultiModule}},
       {{"D", 4}, {"C", 3}, {"B", 2}, {"A", 1}},
       {u"D", u"C", u"A"}},
      {"no instruments", {}, {{"A", 0}, {"B", 1}}, {}},
  };
  // Numbers the description files, so each case reads its own.
  int file = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string online = "<OnlineApps>";
    for (auto [name, id] : c.apps)
      online += AppXml("OnlineApp", name, "x.exe",
                       "<DefaultInstrumentIdentifier>" + std::to_string(id) + "</DefaultInstrumentIdentifier>");
    auto product = ProductWith(online + "</OnlineApps>", "p" + std::to_string(++file) + ".xml");
    CComPtr<IERInstrumentCollection> instruments;
    // The description file has no instruments, so the case's own are added to the product's
    // collection by hand. That has to happen before the multimodule collection is asked for, since
    // its applications are chosen by these instruments.
    ASSERT_EQ(product->get_InstrumentCollection(&instruments), S_OK);
    for (auto [id, type] : c.instruments) {
      auto instrument = CreateModelObject<CTestInstrument>();
      instrument->m_lId = id;
      instrument->m_type = type;
      // The cast is needed because Append is called on the class and not through the interface; it
      // relies on the product handing out its own CInstrumentCollection.
      static_cast<CInstrumentCollection*>(instruments.p)->Append(instrument);
    }
    CComPtr<IERMultimoduleAppCollection> multi;
    ASSERT_EQ(product->get_MultimoduleAppCollection(&multi), S_OK);
    EXPECT_EQ(Names(multi.p), c.multimodule);

    // The merge keeps the first of a name and tests the program again.
    auto merged = CreateModelObject<CMultimoduleAppCollection>();
    ASSERT_EQ(merged->AppendCollection(multi), S_OK);
    // Appending the same collection again finds every name held, which is still S_OK and adds
    // nothing.
    ASSERT_EQ(merged->AppendCollection(multi), S_OK);
    EXPECT_EQ(Names(static_cast<IERMultimoduleAppCollection*>(merged)), c.multimodule);
  }
}

// The online applications a module runs, asked of a loaded root: the component rule's worked
// cases, each an application of the product and a module with the case's components.
TEST_F(AppCollectionTest, TheRootGivesTheOnlineApplicationsAModuleCarriesTheComponentsOf) {
  // Case i becomes application App i, carrying the case's item components, and the module with ID
  // i + 1, carrying its module components. All cases share one product, so a single load answers
  // them all.
  Program("x.exe");
  const std::vector<ComponentRuleCase>& cases = ComponentRuleCases();
  std::string online = "<OnlineApps>", modules = "<Modules>";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    online += AppXml("OnlineApp", "App" + std::to_string(i), "x.exe", ComponentsXml(cases[i].item));
    modules += "<Module><ID>" + std::to_string(i + 1) + "</ID><NameLong>M" + std::to_string(i) + "</NameLong>" +
               ComponentsXml(cases[i].module) + "</Module>";
  }
  // A module with no components at all, for the check after the loop.
  modules += "<Module><ID>99</ID><NameLong>Bare</NameLong></Module><EEPromDef/></Modules>";
  AddProduct("p.xml", "<Product><Name>P</Name>" + online + "</OnlineApps></Product>")
      .Pair(u"ModuleData", WriteFile("modules.xml", modules));
  // Declared before the class object, which is built with a reference to it, so that it is
  // destroyed after it.
  ServerModule module;
  auto classObject = std::make_unique<CSingletonClassObject<CInstalledProductCollection>>(module);
  ASSERT_EQ(classObject->LoadResult(), S_OK);
  CInstalledProductCollection& root = classObject->GetRoot();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CComPtr<IEROnlineAppCollection> runs;
    ASSERT_EQ(root.OnlineAppCollectionFromModuleID(static_cast<LONG>(i + 1), &runs), S_OK);
    // A module may also carry what other cases' applications need, so the test looks for App i
    // among the names and does not compare the whole list.
    const std::vector<std::u16string> names = Names(runs.p);
    const bool admitted = std::find(names.begin(), names.end(), norrik::Utf8ToUtf16("App" + std::to_string(i))) !=
                          names.end();
    EXPECT_EQ(admitted, cases[i].admitted) << i << " " << cases[i].note;
  }
  // A module without components runs nothing, not even the application without components.
  CComPtr<IEROnlineAppCollection> bare, unknown;
  // S_OK with an empty collection is the answer here, so a caller must look at the items, not the
  // result code, to learn that nothing runs.
  ASSERT_EQ(root.OnlineAppCollectionFromModuleID(0x99, &bare), S_OK);
  EXPECT_TRUE(Names(bare.p).empty());
  // A module no product has gets a new, empty collection.
  ASSERT_EQ(root.OnlineAppCollectionFromModuleID(0x1234, &unknown), S_OK);
  EXPECT_TRUE(Names(unknown.p).empty());
  // The use of the event log comes back when the answers go.
  const LONG before = EventLogClientCount();
  {
    // The inner block ends the answer's life before the last count. The collections in bare and
    // unknown are still held and are already part of the starting count, so only this answer moves
    // it: one up while it lives, one down at the closing brace.
    CComPtr<IEROnlineAppCollection> answer;
    root.OnlineAppCollectionFromModuleID(1, &answer);
    EXPECT_EQ(EventLogClientCount(), before + 1);
  }
  EXPECT_EQ(EventLogClientCount(), before);
  // Applications hold their product while the product holds its collections, a ring that reference
  // counts alone do not free. It is broken here while the root can still list its products.
  for (const CComPtr<IERInstalledProduct>& p : root.Items()) static_cast<CInstalledProduct*>(p.p)->ReleaseCollections();
}

// Loads of the root over two products whose applications share programs between collections:
// product P0's online applications are multimodule ones (instrument 1 is MultiModule), and the
// utility applications of both are merged.
class RootLoadTest : public AppTest {
 protected:
  // Only three programs are created. late.exe and latetool.exe are named in P0's description but
  // left absent, so Late and Late tool are refused until a test creates them.
  void SetUp() override {
    for (const char* exe : {"mapper.exe", "tool.exe", "tool1.exe"}) Program(exe);
    const std::string multimodule = "<DefaultInstrumentIdentifier>1</DefaultInstrumentIdentifier>";
    AddProduct("p0.xml", "<Product><Name>P0</Name><OnlineApps>" + AppXml("OnlineApp", "Mapper", "mapper.exe", multimodule) +
                             AppXml("OnlineApp", "Late", "late.exe", multimodule) + "</OnlineApps><UtilityApps>" +
                             AppXml("UtilityApp", "Tool", "tool.exe") + AppXml("UtilityApp", "Late tool", "latetool.exe") +
                             "</UtilityApps></Product>")
        .Pair(u"ModuleData", WriteFile("modules.xml",
                                       "<Modules><Instrument><Name>I</Name><Identifier>1</Identifier><InstrumentType>"
                                       "MultiModule</InstrumentType></Instrument><EEPromDef/></Modules>"));
    AddProduct("p1.xml", "<Product><Name>P1</Name><UtilityApps>" + AppXml("UtilityApp", "Tool one", "tool1.exe") +
                             "</UtilityApps></Product>");
  }

  // The names a load admits: P0's online applications, the merged utility and multimodule ones.
  static std::vector<std::vector<std::u16string>> Load() {
    // Each call builds a new module and class object, so the root is loaded afresh and nothing
    // admitted by an earlier load carries over.
    ServerModule module;
    auto classObject = std::make_unique<CSingletonClassObject<CInstalledProductCollection>>(module);
    EXPECT_EQ(classObject->LoadResult(), S_OK);
    CInstalledProductCollection& root = classObject->GetRoot();
    EXPECT_EQ(root.Items().size(), 2u);
    CComPtr<IEROnlineAppCollection> online;
    CComPtr<IERUtilityAppCollection> utilities;
    CComPtr<IERMultimoduleAppCollection> multimodule;
    EXPECT_EQ(root.Items()[0]->get_OnlineAppCollection(&online), S_OK);
    EXPECT_EQ(root.get_UtilityAppCollection(&utilities), S_OK);
    EXPECT_EQ(root.get_MultimoduleAppCollection(&multimodule), S_OK);
    // The names are copied out as text before the collections are released, so the result does not
    // depend on the root, which ends with this function.
    std::vector<std::vector<std::u16string>> names{Names(online.p), Names(utilities.p), Names(multimodule.p)};
    for (const CComPtr<IERInstalledProduct>& p : root.Items()) static_cast<CInstalledProduct*>(p.p)->ReleaseCollections();
    return names;
  }
};

TEST_F(RootLoadTest, AProgramInstalledAfterALoadIsSeenByTheNext) {
  using Names = std::vector<std::u16string>;
  // The three lists are P0's online applications, the merged utilities and the merged multimodule
  // applications. Mapper stands in the first and the third because its default instrument, 1, is a
  // multi-module one.
  EXPECT_EQ(Load(), (std::vector<Names>{{u"Mapper"}, {u"Tool", u"Tool one"}, {u"Mapper"}}));
  Program("late.exe");
  Program("latetool.exe");
  // Late now enters both lists that Mapper is in. Late tool comes before Tool one because P0's
  // utilities are merged ahead of P1's, whatever the order in which the programs were installed.
  EXPECT_EQ(Load(), (std::vector<Names>{{u"Mapper", u"Late"}, {u"Tool", u"Late tool", u"Tool one"}, {u"Mapper", u"Late"}}));
}

// The scope opened here is the outer one, so the scope the root opens for its load joins it and
// the questions reach this lambda. That holds only for a load on the same thread, as the open
// scope is kept per thread.
TEST_F(RootLoadTest, ALoadOpensEachProgramOnce) {
  std::map<std::u16string, int> asked;
  const norrik::model::ProgramCheckScope watch([&](std::u16string_view path) {
    ++asked[std::u16string(path)];
    // Gives the real answer after counting, so the load admits the same applications as it would
    // unwatched.
    return norrik::FileCanBeOpenedForReading(path);
  });
  Load();
  // Keys are the path texts as asked, so one program spelt in two ways would show as two entries.
  // The absent late.exe and latetool.exe are counted once as well, since a negative answer is kept
  // like a positive one. mapper.exe, used by an online and a multimodule application, still counts
  // once.
  const std::map<std::u16string, int> once{{u"C:\\Apps\\mapper.exe", 1}, {u"C:\\Apps\\late.exe", 1},
                                           {u"C:\\Apps\\tool.exe", 1},   {u"C:\\Apps\\latetool.exe", 1},
                                           {u"C:\\Apps\\tool1.exe", 1}};
  EXPECT_EQ(asked, once);
}

}  // namespace
