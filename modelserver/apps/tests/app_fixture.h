// What the application catalogue's tests share, on top of the model's fixture: a product whose
// description file the test writes, with programs under its LocalPath (C:\Apps), and readers of
// the names a collection holds.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "modelserver/apps/app_collections.h"
#include "modelserver/roots/tests/model_fixture.h"

// The item interface of a collection interface, from its Item getter.
template <class C, class I>
I* ItemType(HRESULT (C::*)(LONG, I**));

// The Name of every item of a collection, in order.
template <class Coll>
std::vector<std::u16string> Names(Coll* pColl) {
  std::vector<std::u16string> names;
  LONG count = 0;
  pColl->get_Count(&count);
  for (LONG i = 1; i <= count; ++i) {
    CComPtr<std::remove_pointer_t<decltype(ItemType(&Coll::get_Item))>> item;
    pColl->get_Item(i, &item);
    CComBSTR name;
    item->get_Name(&name);
    names.push_back(Text(name));
  }
  return names;
}

class AppTest : public ModelTest {
 protected:
  // Writes an (empty) program C:\Apps\<file>.
  void Program(const std::string& file) { root_.Write("drive_c/Apps/" + file, "program"); }

  // A product initialised from a description file whose Product element holds `body`; it lets
  // go of its collections when the test ends (its applications refer back to it).
  CComPtr<CModelObject<CInstalledProduct>> ProductWith(const std::string& body, const std::string& file = "p.xml") {
    AddProduct(file, "<Product><Name>P</Name>" + body + "</Product>").Pair(u"ResourcePath", u"C:\\Res");
    products_.push_back(CreateModelObject<CInstalledProduct>());
    EXPECT_EQ(products_.back()->Initialize(norrik::testing::StoreChildNode(kProductEntry, -1)), S_OK);
    return products_.back();
  }
  void TearDown() override {
    for (auto& product : products_) product->ReleaseCollections();
    products_.clear();
  }

  std::vector<CComPtr<CModelObject<CInstalledProduct>>> products_;
};

// One application element of kind `kind` named `name` whose program is `exe` (none when empty).
inline std::string AppXml(const std::string& kind, const std::string& name, const std::string& exe,
                          const std::string& more = "") {
  std::string xml = "<" + kind + "><Name>" + name + "</Name>";
  if (!exe.empty()) xml += "<ExecutableFile>" + exe + "</ExecutableFile>";
  return xml + more + "</" + kind + ">";
}
