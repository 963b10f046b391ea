// A product whose data folder cannot be worked out for want of memory fails its load with
// E_OUTOFMEMORY, as the other failed allocations of its load do.
#include <gtest/gtest.h>

#include "modelserver/roots/tests/failing_heap.h"
#include "modelserver/roots/tests/model_fixture.h"

namespace {

using ProductAllocationTest = ModelTest;

TEST_F(ProductAllocationTest, AFolderThatCannotBeCopiedFailsTheProductWithOutOfMemory) {
  // A folder of 52 characters, whose copy is the one allocation of 106 bytes of the load.
  const std::u16string folder = u"C:\\Lumetra\\" + std::u16string(40, u'f') + u"\\";
  store_.Node(kProductEntry).AddChild().Pair(u"LocalPath", u"C:\\Apps").Pair(u"ProductData", folder + u"P.xml");
  auto product = CreateModelObject<CInstalledProduct>();
  {
    norrik::testing::FailNthAllocation failure((folder.size() + 1) * sizeof(char16_t), 1);
    EXPECT_EQ(product->Initialize(FirstProductNode()), E_OUTOFMEMORY);
    EXPECT_TRUE(failure.Fired());
  }
  const std::vector<std::string> lines = viewer_.Lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[lines.size() - 5], "\tDevelopper's comment = 'pszPath != NULL'");
  ASSERT_FALSE(EventTexts().empty());
  const std::string entry = EventTexts().back();
  EXPECT_EQ(entry.rfind("CInstalledProduct::Initialize() : ", 0), 0u) << entry;
  EXPECT_EQ(entry.find("Unexpected"), std::string::npos) << entry;
}

}  // namespace
