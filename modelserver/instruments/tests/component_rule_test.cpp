// The component rule over the worked cases, and what its failures report.
#include <gtest/gtest.h>

#include "modelserver/instruments/tests/instrument_fixture.h"

namespace {

using ComponentRuleTest = InstrumentTest;

constexpr norrik::model::ComponentRuleTexts kTexts{
    "item count", "item item", "item not null", "item name", "module item", "module not null", "module name"};

std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "none" : text;
}

bool Admitted(IERComponentCollection* pItem, IERComponentCollection* pModule) {
  LONG nbModule = 0;
  pModule->get_Count(&nbModule);
  return norrik::model::IsAdmittedByComponents(pItem, pModule, nbModule, kTexts, __FILE__, __LINE__);
}

TEST_F(ComponentRuleTest, AnItemIsAdmittedWhenTheModuleCarriesEachOfItsNamesAndNoFewerComponents) {
  for (const ComponentRuleCase& c : ComponentRuleCases()) {
    EXPECT_EQ(Admitted(Components(c.item), Components(c.module)), c.admitted)
        << Listed(c.item) << " | " << Listed(c.module) << " " << c.note;
  }
}

TEST_F(ComponentRuleTest, AFailedReadRaisesItsCodeWithTheCallersText) {
  auto item = Components({"A", "B"});
  auto module = Components({"C"});
  // The module claims two components but holds one: its second Item fails.
  try {
    norrik::model::IsAdmittedByComponents(item, module, 2, kTexts, __FILE__, __LINE__);
    ADD_FAILURE() << "no exception";
  } catch (const LumetraError::ECOMError& e) {
    EXPECT_EQ(e.GetHResult(), E_FAIL);
    EXPECT_EQ(LastComment(), "module item");
  }
  // The item's name is never compared with a module component that is not read.
  auto tooMany = Components({"A", "B", "C"});
  EXPECT_FALSE(norrik::model::IsAdmittedByComponents(tooMany, module, 2, kTexts, __FILE__, __LINE__));
}

}  // namespace
