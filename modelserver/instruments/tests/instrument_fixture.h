// What the tests of instruments, configurations and module requirements share, on top of the
// modules' fixture (documents loaded from text, products with module description files):
// component collections built from names, and the worked cases of the component rule.
#pragma once

#include <string>
#include <vector>

#include "modelserver/instruments/component_rule.h"
#include "modelserver/modules/tests/module_fixture.h"

// A Components element listing `names`.
inline std::string ComponentsXml(const std::vector<std::string>& names) {
  std::string xml = "<Components>";
  for (const std::string& name : names) xml += "<Component>" + name + "</Component>";
  return xml + "</Components>";
}

// One worked case of the component rule: what the item lists, what the module carries, and
// whether the item is admitted.
struct ComponentRuleCase {
  std::vector<std::string> item;
  std::vector<std::string> module;
  bool admitted;
  const char* note = "";
};

// The worked cases (a module without components is the caller's own pre-check, so it is not
// among them). The row marked "changed" was admitted when pairs were counted: B occurs nowhere
// in the module.
inline const std::vector<ComponentRuleCase>& ComponentRuleCases() {
  static const std::vector<ComponentRuleCase> cases = {
      {{"A", "B"}, {"A", "B", "C"}, true},
      {{"A", "B"}, {"B", "A"}, true},
      {{"A", "B"}, {"A", "C"}, false},
      {{"A"}, {"a"}, false},
      {{"A", "A"}, {"A", "C"}, true},
      {{"A", "A"}, {"A"}, false, "more components than the module"},
      {{"A", "B"}, {"A", "A", "C"}, false, "changed: pairs once admitted it"},
      {{}, {"A"}, true},
  };
  return cases;
}

class InstrumentTest : public ModuleTest {
 protected:
  // A component collection holding `names`, read from a document of its own.
  CComPtr<IERComponentCollection> Components(const std::vector<std::string>& names) {
    CXmlAccess xml;
    const std::u16string path = WriteFile("components.xml", "<Item>" + ComponentsXml(names) + "</Item>");
    EXPECT_EQ(xml.LoadDocument(CComBSTR(path.c_str())), S_OK);
    CComPtr<IXMLDOMNode> item;
    xml.FindRecursiveChild(nullptr, "Item", &item);
    auto coll = CreateModelObject<CComponentCollection>();
    EXPECT_EQ(coll->Initialize(xml, item), S_OK);
    CComPtr<IERComponentCollection> result;
    coll->QueryInterface(IID_IERComponentCollection, reinterpret_cast<void**>(&result));
    return result;
  }
  // The developer's comment of the last exception log the trace viewer received.
  std::string LastComment() {
    const std::vector<std::string> lines = viewer_.Lines();
    const std::string prefix = "\tDevelopper's comment = '";
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (it->rfind(prefix, 0) == 0) return it->substr(prefix.size(), it->size() - prefix.size() - 1);
    return "";
  }

  // The instruments of a product whose module description file holds `modulesXml`.
  CComPtr<IERInstrumentCollection> InstrumentsOf(const std::string& modulesXml) {
    store_.Node(kProductEntry).children.clear();
    AddProductWithModules("P", modulesXml);
    auto product = LoadedProduct();
    CComPtr<IERInstrumentCollection> coll;
    EXPECT_EQ(product->get_InstrumentCollection(&coll), S_OK);
    return coll;
  }
  static std::vector<std::u16string> Names(IERInstrumentCollection* pColl) {
    std::vector<std::u16string> names;
    LONG count = 0;
    pColl->get_Count(&count);
    for (LONG i = 1; i <= count; ++i) {
      CComPtr<IERInstrument> instrument;
      pColl->get_Item(i, &instrument);
      CComBSTR name;
      instrument->get_Name(&name);
      names.push_back(Text(name));
    }
    return names;
  }
};
