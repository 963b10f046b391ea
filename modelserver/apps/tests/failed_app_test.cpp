// An integrated application whose own load fails (its module requirements cannot be made:
// memory runs out) is logged and left out; the next one is read. A program of its own: it
// links the server's allocation operators.
#include <gtest/gtest.h>

#include "modelserver/apps/tests/app_fixture.h"
#include "modelserver/roots/tests/failing_heap.h"

namespace {

using FailedAppTest = AppTest;

TEST_F(FailedAppTest, AnIntegratedApplicationThatFailsIsLoggedAndTheNextIsRead) {
  Program("x.exe");
  auto product = ProductWith("<IntegratedApps>" + AppXml("IntegratedApp", "One", "x.exe") +
                             AppXml("IntegratedApp", "Two", "x.exe") + "</IntegratedApps>");
  CComPtr<IERIntegratedAppCollection> apps;
  {
    norrik::testing::FailNthAllocation failure(sizeof(CModelObject<CModuleSpecsCollection>), 1);
    ASSERT_EQ(product->get_IntegratedAppCollection(&apps), S_OK);
    EXPECT_TRUE(failure.Fired());
  }
  EXPECT_EQ(Names(apps.p), (std::vector<std::u16string>{u"Two"}));
  EXPECT_EQ(CountEvent("CIntegratedAppCollection::Initialize(), CDR: Integrated app initialization failed !"), 1);
}

}  // namespace
