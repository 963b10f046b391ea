// What the tests of instruments, configurations and module specifications share, on top of the
// model's fixture: documents loaded from text, component collections built from names, and the
// worked cases of the component rule.
#pragma once

#include <string>
#include <vector>

#include "modelserver/instruments/component_rule.h"
#include "modelserver/roots/tests/model_fixture.h"

// A Components element listing `names` ("" for none at all).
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

class InstrumentTest : public ModelTest {
 protected:
  // Loads `xml` into xml_ (as C:\Lumetra\<file>) and returns its first element `name`.
  CComPtr<IXMLDOMNode> Load(const std::string& xml, const char* name, const std::string& file = "doc.xml") {
    EXPECT_EQ(xml_.LoadDocument(CComBSTR(WriteFile(file, xml).c_str())), S_OK);
    CComPtr<IXMLDOMNode> node;
    xml_.FindRecursiveChild(nullptr, name, &node);
    return node;
  }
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

  CXmlAccess xml_;
};
