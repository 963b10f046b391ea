// The unit-type root and its unit types.
#include <gtest/gtest.h>

#include <functional>

#include "modelserver/frame/class_object.h"
#include "modelserver/roots/tests/model_fixture.h"
#include "modelserver/roots/unit_type.h"
#include "modelserver/roots/unit_type_collection.h"

namespace {

// Fixture for tests that load unit types from files. A test first fills the store's unit-types
// node and only then constructs a CSingletonClassObject, because that construction runs the load;
// a node added later would not be seen.
class UnitTypeTest : public ModelTest {
 protected:
  // Adds one child node that points at a freshly written file. The children text goes into the
  // UnitType element unescaped, so callers pass markup.
  norrik::testing::MemoryNode& AddUnitType(const std::string& file, const std::string& children) {
    return store_.Node(kUnitTypes).AddChild().Pair(u"UnitTypeData",
                                                   WriteFile(file, "<UnitType>" + children + "</UnitType>"));
  }
  // One unit type as a client sees it; the defaulted comparison lets a test check all five values
  // in a single EXPECT_EQ.
  struct Values {
    std::u16string name, type;
    LONG id, slots;
    EUnitHotSwapType hotSwap;
    bool operator==(const Values&) const = default;
  };
  // Uses EXPECT instead of ASSERT because a function that returns a value cannot contain ASSERT.
  // The zeroed start keeps the numbers defined if a getter fails.
  static Values Read(IERUnitType* unit) {
    Values v{};
    CComBSTR name, type;
    EXPECT_EQ(unit->get_Name(&name), S_OK);
    EXPECT_EQ(unit->get_Type(&type), S_OK);
    EXPECT_EQ(unit->get_Identifier(&v.id), S_OK);
    EXPECT_EQ(unit->get_NumberOfSlot(&v.slots), S_OK);
    EXPECT_EQ(unit->get_HotSwapType(&v.hotSwap), S_OK);
    v.name = Text(name);
    v.type = Text(type);
    return v;
  }
  // Lives in the fixture, so it outlasts the class objects, which are locals of the test bodies.
  ServerModule module_;
};

// Must match the text that FinalConstruct logs for each unit type it leaves out.
const std::string kUnitFailed = "CUnitTypeCollection::FinalConstruct(), CDR: Unit type initialization failed !";

TEST_F(UnitTypeTest, ChildrenLoadInStoreOrderAndABrokenOneIsLeftOut) {
  AddUnitType("main.xml", "<Name>Norrik Main Unit</Name><Identifier>5100</Identifier><NumberOfSlot>2</NumberOfSlot>");
  store_.Node(kUnitTypes).AddChild().Pair(u"UnitTypeData", u"C:\\Lumetra\\missing.xml");
  AddUnitType("bench.xml", "<Name>Bench Adapter</Name><NumberOfSlot>4</NumberOfSlot><HotSwapType>noHS</HotSwapType>");
  store_.Node(kUnitTypes).AddChild();  // no UnitTypeData: an empty file name
  CSingletonClassObject<CUnitTypeCollection> classObject(module_);
  ASSERT_EQ(classObject.LoadResult(), S_OK);
  auto& root = classObject.GetRoot();
  LONG count = 0;
  ASSERT_EQ(root.get_Count(&count), S_OK);
  ASSERT_EQ(count, 2);
  CComPtr<IERUnitType> second;
  // Items count from 1. The bench unit is the third child of the store but item 2, since the
  // missing file before it takes up no position.
  ASSERT_EQ(root.get_Item(2, &second), S_OK);
  EXPECT_EQ(Read(second), (Values{u"Bench Adapter", u"", 0, 4, noHS}));
  // One entry for the missing file and one for the node without a path; only the latter also logs
  // the empty file name.
  EXPECT_EQ(CountEvent(kUnitFailed), 2);
  EXPECT_EQ(CountEvent("CXmlAccess::LoadDocument(), XML file name is empty."), 1);
}

TEST_F(UnitTypeTest, ChildTextsConvertAsTheFileGivesThem) {
  // Numbers are read up to the first character that does not fit: " 12" and "12abc" give 12,
  // "0x0C" gives 0. Hot-swap texts must match exactly, so "NOHS" and "no HS" keep supportHS. A
  // name that starts with an XML comment reads as empty, and of two names the first counts.
  struct Case {
    std::string children;
    Values expected;
  } cases[] = {
      {"<Identifier> 12</Identifier><NumberOfSlot>12abc</NumberOfSlot>", {u"", u"", 12, 12, supportHS}},
      {"<Identifier>0x0C</Identifier><NumberOfSlot></NumberOfSlot>", {u"", u"", 0, 0, supportHS}},
      {"<Identifier>-3</Identifier><HotSwapType>NOHS</HotSwapType>", {u"", u"", -3, 0, supportHS}},
      {"<HotSwapType>no HS</HotSwapType><Type>Expansion</Type>", {u"", u"Expansion", 0, 0, supportHS}},
      {"<HotSwapType>supportHS</HotSwapType><Name><!-- c -->Late</Name>", {u"", u"", 0, 0, supportHS}},
      {"<Name>First</Name><Name>Second</Name><HotSwapType>noHS</HotSwapType>", {u"First", u"", 0, 0, noHS}},
  };
  for (const Case& c : cases) {
    // Without this the unit types of earlier cases would stay, and the size check of 1 would fail
    // from the second case on.
    store_.Node(kUnitTypes).children.clear();
    AddUnitType("u.xml", c.children);
    CSingletonClassObject<CUnitTypeCollection> classObject(module_);
    ASSERT_EQ(classObject.GetRoot().Items().size(), 1u) << c.children;
    EXPECT_EQ(Read(classObject.GetRoot().Items()[0]), c.expected) << c.children;
  }
}

TEST_F(UnitTypeTest, StoreFailuresDecideTheLoad) {
  // Each case breaks one thing among three good children. A non-node at index 1 ends the load with
  // the first unit type already kept; an enumerator failing there keeps one too, but the load
  // succeeds; failing pairs cost only their own child, leaving 2.
  struct Case {
    const char* what;
    std::function<void(norrik::testing::MemoryNode&)> breakIt;
    HRESULT load;
    std::size_t unitTypes;
  } cases[] = {
      {"a child that is no node", [](auto& n) { n.children[1].isNoNode = true; }, E_POINTER, 1},
      {"the enumerator fails mid-way", [](auto& n) { n.nextFailsAt = 1; }, S_OK, 1},
      {"a child's pairs fail", [](auto& n) { n.children[0].pairsFailure = E_FAIL; }, S_OK, 2},
  };
  for (const Case& c : cases) {
    // Resets the whole node and not just its children, because nextFailsAt is set on the parent
    // and would carry over into the next case.
    store_.Node(kUnitTypes) = {};
    for (int i = 0; i < 3; ++i) AddUnitType("u.xml", "<Name>U</Name>");
    c.breakIt(store_.Node(kUnitTypes));
    CSingletonClassObject<CUnitTypeCollection> classObject(module_);
    EXPECT_EQ(classObject.LoadResult(), c.load) << c.what;
    EXPECT_EQ(classObject.GetRoot().Items().size(), c.unitTypes) << c.what;
  }
  // Both counts cover all three cases together: the enumerator case logs the first text, the
  // failing pairs the second.
  EXPECT_EQ(CountEvent("CUnitTypeCollection::FinalConstruct(), CDR: Unit type enumeration failed !"), 1);
  EXPECT_EQ(CountEvent("Unexpected exception, Cadastre::CUnitType::Initialize() failed."), 1);
}

TEST_F(UnitTypeTest, NullOutPointerNamesTheUnitTypeInterface) {
  AddUnitType("u.xml", "<Name>U</Name>");
  CSingletonClassObject<CUnitTypeCollection> classObject(module_);
  auto& root = classObject.GetRoot();
  EXPECT_EQ(root.InterfaceSupportsErrorInfo(IID_IERUnitTypeCollection), S_OK);
  EXPECT_EQ(root.InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  IERUnitType* unit = root.Items()[0];
  EXPECT_EQ(unit->get_Type(nullptr), E_INVALIDARG);
  CComPtr<IErrorInfo> info;
  // GetErrorInfo takes the thread's current error object and clears it, so it has to follow the
  // failing getter before another call replaces it.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_EQ(guid, IID_IERUnitType);
  for (auto call : std::initializer_list<std::function<HRESULT()>>{
           [&] { return unit->get_Name(nullptr); }, [&] { return unit->get_Identifier(nullptr); },
           [&] { return unit->get_NumberOfSlot(nullptr); }, [&] { return unit->get_HotSwapType(nullptr); }})
    EXPECT_EQ(call(), E_INVALIDARG);
}

}  // namespace
