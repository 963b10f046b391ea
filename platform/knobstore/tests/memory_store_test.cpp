/*
 * Checks the in-memory store through the same COM route a client uses. Each test fills a
 * MemoryKnobstore, registers it, then opens nodes with OpenNode and walks them. The store is
 * declared before its registration, so it is destroyed after it.
 */
#include <gtest/gtest.h>

#include "platform/com/atlbase.h"
#include "platform/com/combase.h"
#include "platform/knobstore/knobstore_builder.h"
#include "platform/knobstore/tests/store_walk.h"

using norrik::testing::ChildNodes;
using norrik::testing::MemoryKnobstore;
using norrik::testing::MemoryKnobstoreRegistration;
using norrik::testing::PairText;

namespace {

// Creates a new factory at each call; the returned node stays usable after that factory is
// released.
CComPtr<IConfigNode> OpenNode(const char16_t* id) {
  CComPtr<INodeFactory> factory;
  EXPECT_EQ(factory.CoCreateInstance(__uuidof(KnobstoreLib::NodeFactory)), S_OK);
  CComPtr<IConfigNode> node;
  CComBSTR bstr(id);
  if (factory) {
    EXPECT_EQ(factory->NodeFromID(bstr, arRead, &node), S_OK);
  }
  return node;
}

TEST(MemoryStore, AnswersInProcessUnderTheNodeFactoryClass) {
  MemoryKnobstore store;
  auto& node = store.Node(u"Units");
  node.AddChild().Pair(u"UnitTypeData", u"C:\\a.xml");
  node.AddChild().Pair(u"UnitTypeData", u"C:\\b.xml");
  MemoryKnobstoreRegistration registration(store);
  ASSERT_EQ(registration.result(), S_OK);
  auto children = ChildNodes(OpenNode(u"UNITS"));
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(PairText(children[0], u"unittypedata"), u"C:\\a.xml");
  EXPECT_EQ(PairText(children[1], u"UnitTypeData"), u"C:\\b.xml");
  EXPECT_EQ(PairText(children[1], u"Other"), u"");
  // Only NodeFromID is counted, so the walk and the pair look-ups add nothing.
  EXPECT_EQ(store.NodeRequests(), 1);
}

TEST(MemoryStore, InjectedFailuresAreAnswered) {
  MemoryKnobstore store;
  auto& node = store.Node(u"N");
  node.AddChild().pairsFailure = E_ACCESSDENIED;
  node.AddChild().pairValueFailure = E_OUTOFMEMORY;
  node.AddChild().isNoNode = true;
  node.AddChild();
  // Index 3 is the fourth child, so the walk yields three elements before Next fails.
  node.nextFailsAt = 3;
  node.nextFailure = E_UNEXPECTED;
  store.Node(u"Closed").childrenFailure = E_FAIL;
  MemoryKnobstoreRegistration registration(store);

  HRESULT last = S_OK;
  auto children = ChildNodes(OpenNode(u"N"), &last);
  EXPECT_EQ(last, E_UNEXPECTED);
  ASSERT_EQ(children.size(), 3u);
  CComPtr<IConfigPairs> pairs;
  EXPECT_EQ(children[0]->Pairs(&pairs), E_ACCESSDENIED);
  EXPECT_EQ(PairText(children[1], u"x"), u"<failed>");
  // The walk keeps a null entry for the isNoNode child, so later children hold their index.
  EXPECT_FALSE(children[2]) << "the third element answers no IConfigNode";

  CComPtr<IUnknown> unk;
  EXPECT_EQ(OpenNode(u"Closed")->Children(&unk), E_FAIL);
}

}  // namespace
