// What the roots' failed checks write as the developer's comment of their exception logs, on
// roots whose description files are missing or broken.
#include <gtest/gtest.h>

#include "modelserver/frame/class_object.h"
#include "modelserver/roots/installed_product_collection.h"
#include "modelserver/roots/tests/model_fixture.h"
#include "modelserver/roots/unit_type_collection.h"

namespace {

class CheckTextsTest : public ModelTest {
 protected:
  // The developer's comments the trace viewer received, in order.
  std::vector<std::string> Comments() {
    std::vector<std::string> comments;
    const std::string prefix = "\tDevelopper's comment = '";
    for (const std::string& line : viewer_.Lines())
      if (line.rfind(prefix, 0) == 0) comments.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 1));
    return comments;
  }
  ServerModule module_;
};

TEST_F(CheckTextsTest, EachFailedStepOfALoadWritesItsOwnText) {
  struct Case {
    const char* what;
    bool unitType;
    std::string file;  // the description file's content; empty: no file
    std::u16string path;  // the path the store names; empty: the written file
    std::string comment;
  } cases[] = {
      {"missing product file", false, "", u"C:\\Lumetra\\Missing.xml", "m_theXml.LoadDocument( vPath.bstrVal )"},
      {"empty product path", false, "", u"", "m_theXml.LoadDocument( vPath.bstrVal )"},
      {"broken product file", false, "<Product><Name>", {}, "m_theXml.LoadDocument( vPath.bstrVal )"},
      {"no Product element", false, "<Catalogue/>", {}, "m_pProdNode != NULL"},
      {"missing unit-type file", true, "", u"C:\\Lumetra\\Missing.xml", "m_theXml.LoadDocument( vPath.bstrVal )"},
      {"broken unit-type file", true, "<UnitType>", {}, "m_theXml.LoadDocument( vPath.bstrVal )"},
      {"no UnitType element", true, "<Unit/>", {}, "m_pXmlUnitTypeNode != NULL"},
  };
  for (const Case& c : cases) {
    store_.Node(kProductEntry).children.clear();
    store_.Node(kUnitTypes).children.clear();
    const std::u16string path = c.file.empty() ? c.path : WriteFile("described.xml", c.file);
    store_.Node(c.unitType ? kUnitTypes : kProductEntry)
        .AddChild()
        .Pair(c.unitType ? u"UnitTypeData" : u"ProductData", path);
    const std::size_t before = Comments().size();
    if (c.unitType) {
      CSingletonClassObject<CUnitTypeCollection> root(module_);
      EXPECT_EQ(root.LoadResult(), S_OK) << c.what;
      EXPECT_TRUE(root.GetRoot().Items().empty()) << c.what;
    } else {
      CSingletonClassObject<CInstalledProductCollection> root(module_);
      EXPECT_EQ(root.LoadResult(), S_OK) << c.what;
      EXPECT_TRUE(root.GetRoot().Items().empty()) << c.what;
    }
    const std::vector<std::string> comments = Comments();
    ASSERT_GT(comments.size(), before) << c.what;
    // The reader's own check of a file that does not load comes first; the root's step is last.
    EXPECT_EQ(comments.back(), c.comment) << c.what;
  }
}

}  // namespace
