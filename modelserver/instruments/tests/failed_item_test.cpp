// An item whose Initialize fails is left out of its collection and the next one is read. The
// failure is made where it can happen on a loaded document: the item cannot make its own
// collection (of components, or of module requirements) because memory runs out.
#include <gtest/gtest.h>

#include "modelserver/instruments/configuration_collection.h"
#include "modelserver/instruments/instrument_collection.h"
#include "modelserver/instruments/tests/instrument_fixture.h"
#include "modelserver/roots/tests/failing_heap.h"

namespace {

// Refuses the `nth` creation of a model object of class T while it lives.
template <class T>
class FailNthCreation : public norrik::testing::FailNthAllocation {
 public:
  explicit FailNthCreation(int nth) : FailNthAllocation(sizeof(CModelObject<T>), nth) {}
};

using FailedItemTest = InstrumentTest;

TEST_F(FailedItemTest, TheSecondOfThreeInstrumentsFailingLeavesTheOthersInOrder) {
  AddProductWithModules("P", "<Modules><Instrument><Name>One</Name></Instrument><Instrument><Name>Two</Name>"
                             "</Instrument><Instrument><Name>Three</Name></Instrument></Modules>");
  auto product = LoadedProduct();
  // Each instrument makes its component collection as the last allocation of that size it makes,
  // and other objects of the load may share the size: count them in a load that refuses nothing,
  // then refuse the second instrument's, the last but one.
  int nbSized = 0;
  {
    auto probe = CreateModelObject<CInstrumentCollection>();
    FailNthCreation<CComponentCollection> counting(1 << 20);
    ASSERT_EQ(probe->Initialize(product, FirstProductNode()), S_OK);
    nbSized = (1 << 20) - counting.Left();
  }
  ASSERT_GE(nbSized, 3);
  ASSERT_TRUE(EventTexts().empty());
  auto coll = CreateModelObject<CInstrumentCollection>();
  {
    FailNthCreation<CComponentCollection> failure(nbSized - 1);
    EXPECT_EQ(coll->Initialize(product, FirstProductNode()), S_OK);
    EXPECT_TRUE(failure.Fired());
  }
  EXPECT_EQ(Names(coll), (std::vector<std::u16string>{u"One", u"Three"}));
  EXPECT_EQ(EventTexts(), (std::vector<std::string>{"CInstrumentCollection::Initialize(), CDR: Instrument initialization failed !"}));
  EXPECT_EQ(LastComment(), "m_pComponentColl != NULL");
}

TEST_F(FailedItemTest, AFailedRequirementOrConfigurationIsSkippedSilently) {
  CComPtr<IXMLDOMNode> app = Load(
      "<IntegratedApp><ModuleSpecs><ModuleSpec><Name>A</Name></ModuleSpec><ModuleSpec><Name>B</Name></ModuleSpec>"
      "<ModuleSpec><Name>C</Name></ModuleSpec></ModuleSpecs><Configurations><Configuration><Name>X</Name>"
      "</Configuration><Configuration><Name>Y</Name></Configuration><Configuration><Name>Z</Name></Configuration>"
      "</Configurations></IntegratedApp>",
      "IntegratedApp");
  auto specs = CreateModelObject<CModuleSpecsCollection>();
  auto configs = CreateModelObject<CConfigurationCollection>();
  {
    FailNthCreation<CComponentCollection> failure(2);
    EXPECT_EQ(specs->Initialize(xml_, app), S_OK);
    EXPECT_TRUE(failure.Fired());
  }
  {
    // A configuration makes its requirements' collection, of the same size.
    FailNthCreation<CModuleSpecsCollection> failure(2);
    EXPECT_EQ(configs->Initialize(xml_, app), S_OK);
    EXPECT_TRUE(failure.Fired());
  }
  LONG nbSpecs = 0, nbConfigs = 0;
  specs->get_Count(&nbSpecs);
  configs->get_Count(&nbConfigs);
  EXPECT_EQ(nbSpecs, 2);
  EXPECT_EQ(nbConfigs, 2);
  std::vector<std::u16string> names;
  for (LONG i = 1; i <= 2; ++i) {
    CComPtr<IERModuleSpecs> spec;
    specs->get_Item(i, &spec);
    CComPtr<IERConfiguration> config;
    configs->get_Item(i, &config);
    CComBSTR specName, configName;
    spec->get_Name(&specName);
    config->get_Name(&configName);
    names.push_back(Text(specName) + Text(configName));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"AX", u"CZ"}));
  EXPECT_TRUE(EventTexts().empty()) << "left out without an entry";
  EXPECT_EQ(LastComment(), "m_pModuleSpecsColl != NULL");
}

}  // namespace
