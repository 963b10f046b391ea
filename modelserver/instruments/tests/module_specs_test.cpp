// Module requirements and configurations read below an IntegratedApp element of a product
// description file.
#include <gtest/gtest.h>

#include "modelserver/instruments/configuration_collection.h"
#include "modelserver/instruments/tests/instrument_fixture.h"

namespace {

// The helpers wrap a fragment in a complete product document, initialise a real collection from
// the element found in it and return that collection, so each test states only the XML it cares
// about and the values it expects.
class SpecsAndConfigurationsTest : public InstrumentTest {
 protected:
  // The module requirements of the first IntegratedApp of a product file holding `appXml`.
  CComPtr<CModelObject<CModuleSpecsCollection>> Specs(const std::string& appXml, HRESULT expected = S_OK) {
    // The wrapper supplies the parents, so a fragment must bring its own IntegratedApp element.
    CComPtr<IXMLDOMNode> app = Load("<Product><IntegratedApps>" + appXml + "</IntegratedApps></Product>",
                                    "IntegratedApp");
    auto specs = CreateModelObject<CModuleSpecsCollection>();
    // An EXPECT rather than an ASSERT, because a fatal assertion can only stand in a function that
    // returns void. After a failure the collection is still returned and the test goes on.
    EXPECT_EQ(specs->Initialize(xml_, app), expected);
    return specs;
  }
  CComPtr<CModelObject<CConfigurationCollection>> Configurations(const std::string& appXml) {
    CComPtr<IXMLDOMNode> app = Load("<Product><IntegratedApps>" + appXml + "</IntegratedApps></Product>",
                                    "IntegratedApp");
    auto configs = CreateModelObject<CConfigurationCollection>();
    EXPECT_EQ(configs->Initialize(xml_, app), S_OK);
    return configs;
  }
  // Works for both collection classes, since each names its item interface as Item. When get_Item
  // fails, the failure is recorded and a null pointer is returned.
  template <class Coll>
  static auto ItemOf(Coll* pColl, LONG n) {
    CComPtr<typename Coll::Item> item;
    EXPECT_EQ(pColl->get_Item(n, &item), S_OK);
    return item;
  }
  // Takes the interface and not the class, so it serves the collections made by Specs as well as
  // those a configuration hands out. Items count from 1, and a get_Count that writes nothing
  // leaves the list empty.
  static std::vector<std::u16string> SpecNames(IERModuleSpecsCollection* pColl) {
    std::vector<std::u16string> names;
    LONG count = 0;
    pColl->get_Count(&count);
    for (LONG i = 1; i <= count; ++i) {
      CComPtr<IERModuleSpecs> spec;
      pColl->get_Item(i, &spec);
      CComBSTR name;
      spec->get_Name(&name);
      names.push_back(Text(name));
    }
    return names;
  }
  // The same walk for components, with the names narrowed so that they compare with plain string
  // literals.
  static std::vector<std::string> ComponentNames(IERComponentCollection* pColl) {
    std::vector<std::string> names;
    LONG count = 0;
    pColl->get_Count(&count);
    for (LONG i = 1; i <= count; ++i) {
      CComPtr<IERComponent> component;
      pColl->get_Item(i, &component);
      CComBSTR name;
      component->get_Name(&name);
      names.push_back(ToNarrowString(name));
    }
    return names;
  }
};

// Each element that must be passed over carries a name of its own: Direct lies outside
// ModuleSpecs, Deep lies one level too low inside Other, and Second belongs to a second
// ModuleSpecs. A wrong search would therefore show in the result by name. The comment and the
// Other element between the siblings must not end the walk, and the second A must survive.
TEST_F(SpecsAndConfigurationsTest, OnlyTheFirstModuleSpecsIsReadInDocumentOrderWithDuplicatesKept) {
  auto specs = Specs(
      "<IntegratedApp><ModuleSpec><Name>Direct</Name></ModuleSpec>"
      "<ModuleSpecs><ModuleSpec><Name>A</Name></ModuleSpec><!-- note --><Other><ModuleSpec><Name>Deep</Name>"
      "</ModuleSpec></Other><ModuleSpec><Name>B</Name></ModuleSpec><ModuleSpec><Name>A</Name></ModuleSpec>"
      "</ModuleSpecs><ModuleSpecs><ModuleSpec><Name>Second</Name></ModuleSpec></ModuleSpecs></IntegratedApp>");
  EXPECT_EQ(SpecNames(specs), (std::vector<std::u16string>{u"A", u"B", u"A"}));
  // Passing over foreign elements is normal reading and leaves no entry in the event log.
  EXPECT_TRUE(EventTexts().empty());
}

TEST_F(SpecsAndConfigurationsTest, ARequirementStoresItsValuesAsRead) {
  // The rows fix how odd input is kept. A minimum of 3 above a maximum of 1 is neither swapped nor
  // refused, and -2 stays negative. Numbers end at the first other character, so "12ab" gives 12
  // and "x5" gives 0, while 99999999999 is clamped to 2147483647. Element names are
  // case-sensitive, so the lower-case ones count as absent. A first Name that begins with a
  // comment gives the empty text, and the second Name is not tried instead.
  struct Case {
    std::string children;
    std::u16string name;
    LONG min, max, step;
    std::vector<std::string> components;
  } cases[] = {
      {"", u"", 0, 0, 0, {}},
      {"<Name>OTDR</Name><NbrOfModuleMin>3</NbrOfModuleMin><NbrOfModuleMax>1</NbrOfModuleMax>"
       "<ModuleStep>0</ModuleStep><Components><Component>Connector:SC</Component><Component>Detector</Component>"
       "</Components>",
       u"OTDR", 3, 1, 0, {"Connector:SC", "Detector"}},
      {"<NbrOfModuleMin>-2</NbrOfModuleMin><NbrOfModuleMax>12ab</NbrOfModuleMax><ModuleStep>x5</ModuleStep>", u"", -2,
       12, 0, {}},
      {"<name>lower</name><nbrOfModuleMin>4</nbrOfModuleMin><NbrOfModuleMax>99999999999</NbrOfModuleMax>", u"", 0,
       2147483647, 0, {}},
      {"<Name><!-- first -->Text</Name><Name>Second</Name><ModuleStep> 2</ModuleStep>", u"", 0, 0, 2, {}},
      {"<Name>First</Name><Name>Second</Name>", u"First", 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    auto specs = Specs("<IntegratedApp><ModuleSpecs><ModuleSpec>" + c.children + "</ModuleSpec></ModuleSpecs></IntegratedApp>");
    // Exactly one requirement must exist before Item(1) is used below. The fatal check ends the
    // whole test, so later rows do not run after it.
    ASSERT_EQ(SpecNames(specs).size(), 1u) << c.children;
    CComPtr<IERModuleSpecs> spec = ItemOf(specs.p, 1);
    CComBSTR name;
    // No row expects -1, so a getter that leaves its out value untouched cannot pass for one that
    // wrote 0.
    LONG min = -1, max = -1, step = -1;
    EXPECT_EQ(spec->get_Name(&name), S_OK);
    ASSERT_TRUE(name) << "an empty name is a text, not null";
    EXPECT_EQ(Text(name), c.name) << c.children;
    spec->get_NumberOfModuleMin(&min);
    spec->get_NumberOfModuleMax(&max);
    spec->get_NumberOfModuleStep(&step);
    EXPECT_EQ(min, c.min) << c.children;
    EXPECT_EQ(max, c.max) << c.children;
    EXPECT_EQ(step, c.step) << c.children;
    CComPtr<IERComponentCollection> components;
    // Asked in every row: a requirement without a Components element still hands out a collection,
    // which is then empty.
    ASSERT_EQ(spec->get_ComponentCollection(&components), S_OK);
    EXPECT_EQ(ComponentNames(components), c.components) << c.children;
  }
}

TEST_F(SpecsAndConfigurationsTest, WithoutModuleSpecsTheCollectionIsEmpty) {
  // The three ways to have no requirement: no ModuleSpecs at all, an empty one, and one that holds
  // only a foreign element. All of them initialise with S_OK through the helper.
  for (const char* app : {"<IntegratedApp/>", "<IntegratedApp><ModuleSpecs/></IntegratedApp>",
                          "<IntegratedApp><ModuleSpecs><Other/></ModuleSpecs></IntegratedApp>"}) {
    auto specs = Specs(app);
    LONG count = -1;
    specs->get_Count(&count);
    EXPECT_EQ(count, 0) << app;
    CComPtr<IERModuleSpecs> none;
    // Index 1 is already past the end of an empty collection and is refused with E_FAIL.
    EXPECT_EQ(specs->get_Item(1, &none), E_FAIL);
  }
}

TEST_F(SpecsAndConfigurationsTest, GettersRefuseANullOutPointerWithTheirOwnErrorInformation) {
  // An empty ModuleSpec is enough here, since the getters must refuse the null pointer whatever
  // values are stored.
  auto specs = Specs("<IntegratedApp><ModuleSpecs><ModuleSpec/></ModuleSpecs></IntegratedApp>");
  CComPtr<IERModuleSpecs> spec = ItemOf(specs.p, 1);
  EXPECT_EQ(spec->get_Name(nullptr), E_INVALIDARG);
  EXPECT_EQ(spec->get_NumberOfModuleMin(nullptr), E_INVALIDARG);
  EXPECT_EQ(spec->get_NumberOfModuleMax(nullptr), E_INVALIDARG);
  EXPECT_EQ(spec->get_NumberOfModuleStep(nullptr), E_INVALIDARG);
  EXPECT_EQ(spec->get_ComponentCollection(nullptr), E_INVALIDARG);
  // Tells of the latest failure only, which is the get_ComponentCollection call just above.
  EXPECT_EQ(LastComment(), "pVal != NULL");
  CComPtr<IErrorInfo> info;
  // GetErrorInfo hands over the calling thread's error object and clears it, so it is fetched once
  // and kept in info for the check of its interface.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  GUID guid{};
  info->GetGUID(&guid);
  EXPECT_TRUE(IsEqualGUID(guid, IID_IERModuleSpecs));
  CComQIPtr<ISupportErrorInfo> support(spec.p);
  ASSERT_TRUE(support);
  // A client asks this before it trusts the error object. The requirement answers for its own
  // interface and gives S_FALSE for that of its collection.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IERModuleSpecs), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IERModuleSpecsCollection), S_FALSE);
  // A refused argument is the caller's error and is reported to the caller alone, not to the event
  // log.
  EXPECT_TRUE(EventTexts().empty());
}

// Each class names its own parameter in the failed condition, so the three texts differ. Every
// text is read directly after its call, because the next failure replaces it.
TEST_F(SpecsAndConfigurationsTest, ANullElementIsRefused) {
  auto specs = CreateModelObject<CModuleSpecsCollection>();
  EXPECT_EQ(specs->Initialize(xml_, nullptr), E_INVALIDARG);
  EXPECT_EQ(LastComment(), "pAppNode != NULL");
  auto configs = CreateModelObject<CConfigurationCollection>();
  EXPECT_EQ(configs->Initialize(xml_, nullptr), E_INVALIDARG);
  EXPECT_EQ(LastComment(), "pIntegratedAppNode != NULL");
  auto config = CreateModelObject<CConfiguration>();
  EXPECT_EQ(config->Initialize(xml_, nullptr), E_INVALIDARG);
  EXPECT_EQ(LastComment(), "pConfigurationNode != NULL");
}

// The match is exact for "true" and "TRUE". Mixed case, a leading blank, the number 1, an empty
// element and a missing element all give VARIANT_FALSE without an error.
TEST_F(SpecsAndConfigurationsTest, VisibleIsTrueOnlyForTheTwoTexts) {
  struct Case {
    const char* visible;  // null: no Visible element
    VARIANT_BOOL expected;
  } cases[] = {{"<Visible>true</Visible>", VARIANT_TRUE}, {"<Visible>TRUE</Visible>", VARIANT_TRUE},
               {"<Visible>True</Visible>", VARIANT_FALSE}, {"<Visible> true</Visible>", VARIANT_FALSE},
               {"<Visible>1</Visible>", VARIANT_FALSE},    {"<Visible/>", VARIANT_FALSE},
               {nullptr, VARIANT_FALSE}};
  for (const Case& c : cases) {
    auto configs = Configurations(std::string("<IntegratedApp><Configurations><Configuration>") +
                                  (c.visible ? c.visible : "") + "</Configuration></Configurations></IntegratedApp>");
    CComPtr<IERConfiguration> config = ItemOf(configs.p, 1);
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so the check below also proves that
    // the getter wrote a value.
    VARIANT_BOOL visible = 7;
    EXPECT_EQ(config->get_Visibility(&visible), S_OK);
    EXPECT_EQ(visible, c.expected) << (c.visible ? c.visible : "absent");
  }
}

// As with requirements, a direct Configuration, one nested in Other and those of a second
// Configurations element are left out, which leaves three items. Two of them are both named Twice
// and must remain separate.
TEST_F(SpecsAndConfigurationsTest, ConfigurationsReadTheirTextsAsWrittenFromTheFirstConfigurations) {
  auto configs = Configurations(
      "<IntegratedApp><Configuration><Name>Direct</Name></Configuration><Configurations>"
      "<Configuration><Name><![CDATA[Hidden]]></Name><Title>T</Title><Description>D</Description>"
      "<Parameters>\\run /x ..\\y</Parameters></Configuration>"
      "<Other><Configuration><Name>Deep</Name></Configuration></Other>"
      "<Configuration><Name>Twice</Name><Name>Other</Name><ModuleSpecs><ModuleSpec><Name>S</Name></ModuleSpec>"
      "</ModuleSpecs></Configuration><Configuration><Name>Twice</Name></Configuration></Configurations>"
      "<Configurations><Configuration><Name>Second</Name></Configuration></Configurations></IntegratedApp>");
  LONG count = 0;
  configs->get_Count(&count);
  // Fatal, because the loop below uses the count to index the three expected rows.
  ASSERT_EQ(count, 3);
  // In the first row the name is empty because its content is a CDATA section and not plain text,
  // and the parameters keep their backslashes and dots unresolved. In the second row the first of
  // two Name elements counts.
  struct Expected {
    std::u16string name, title, description, parameters;
    std::vector<std::u16string> specs;
  } expected[] = {{u"", u"T", u"D", u"\\run /x ..\\y", {}},
                  {u"Twice", u"", u"", u"", {u"S"}},
                  {u"Twice", u"", u"", u"", {}}};
  for (LONG i = 1; i <= count; ++i) {
    CComPtr<IERConfiguration> config = ItemOf(configs.p, i);
    const Expected& e = expected[i - 1];
    CComBSTR name, title, description, parameters;
    config->get_Name(&name);
    config->get_Title(&title);
    config->get_Description(&description);
    config->get_Parameters(&parameters);
    ASSERT_TRUE(name && title && description && parameters) << "texts are never null";
    EXPECT_EQ(Text(name), e.name);
    EXPECT_EQ(Text(title), e.title);
    EXPECT_EQ(Text(description), e.description);
    EXPECT_EQ(Text(parameters), e.parameters);
    // Both pointers are held at the same time, so equal addresses mean one object and not a new
    // one made at the address of a released one.
    CComPtr<IERModuleSpecsCollection> specs, again;
    ASSERT_EQ(config->get_ModuleSpecsCollection(&specs), S_OK);
    ASSERT_EQ(config->get_ModuleSpecsCollection(&again), S_OK);
    EXPECT_EQ(specs.p, again.p) << "one collection object on every read";
    EXPECT_EQ(SpecNames(specs), e.specs);
  }
  CComPtr<IERConfiguration> first;
  // Index 0 is accepted and gives the same object as index 1. With three items, index 4 is the
  // first one refused.
  EXPECT_EQ(configs->get_Item(0, &first), S_OK);
  EXPECT_EQ(first.p, ItemOf(configs.p, 1).p);
  CComPtr<IERConfiguration> none;
  EXPECT_EQ(configs->get_Item(4, &none), E_FAIL);
}

// Two failures are kept apart here: a null out pointer is the caller's error and gives
// E_INVALIDARG, while an object without its collection gives E_POINTER.
TEST_F(SpecsAndConfigurationsTest, ConfigurationGettersCheckTheirOutPointerAndTheirCollection) {
  auto configs = Configurations("<IntegratedApp><Configurations><Configuration/></Configurations></IntegratedApp>");
  CComPtr<IERConfiguration> config = ItemOf(configs.p, 1);
  EXPECT_EQ(config->get_Name(nullptr), E_INVALIDARG);
  EXPECT_EQ(config->get_Title(nullptr), E_INVALIDARG);
  EXPECT_EQ(config->get_Description(nullptr), E_INVALIDARG);
  EXPECT_EQ(config->get_Parameters(nullptr), E_INVALIDARG);
  EXPECT_EQ(config->get_Visibility(nullptr), E_INVALIDARG);
  EXPECT_EQ(config->get_ModuleSpecsCollection(nullptr), E_INVALIDARG);
  EXPECT_EQ(LastComment(), "pVal != NULL");
  // A configuration whose Initialize never ran has no collection to hand out.
  auto bare = CreateModelObject<CConfiguration>();
  CComPtr<IERModuleSpecsCollection> specs;
  EXPECT_EQ(bare->get_ModuleSpecsCollection(&specs), E_POINTER);
  // The out pointer stays null on failure, so the caller has nothing to release.
  EXPECT_FALSE(specs);
  EXPECT_EQ(LastComment(), "m_pModuleSpecsColl != NULL");
  EXPECT_TRUE(EventTexts().empty());
}

TEST_F(SpecsAndConfigurationsTest, EachReadObjectHoldsOneUseOfTheEventLogUntilItGoes) {
  // Other objects may already hold uses of the log, so the test compares with this starting count
  // and not with zero.
  const LONG before = EventLogClientCount();
  {
    // One element of each kind, nested, so that every level adds exactly one use.
    auto configs = Configurations(
        "<IntegratedApp><Configurations><Configuration><ModuleSpecs><ModuleSpec><Components><Component>C"
        "</Component></Components></ModuleSpec></ModuleSpecs></Configuration></Configurations></IntegratedApp>");
    // The configuration collection, the configuration, its requirements, the requirement,
    // its components and the component.
    EXPECT_EQ(EventLogClientCount(), before + 6);
  }
  // The block has released the configuration collection, the only reference held here, and the
  // objects below it must go with it. A leaked reference at any level would leave the count too
  // high.
  EXPECT_EQ(EventLogClientCount(), before);
}

}  // namespace
