// The TreeView core: building trees with Nodes.Add, finding and removing nodes, the errors of
// the common controls, the display properties, and the events of user actions.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/comdef.h"
#include "platform/forms/forms_errors.h"
#include "platform/forms/tests/late_binding.h"
#include "platform/forms/treeview.h"
#include "platform/forms/untrapped_error.h"
#include "platform/win32/text.h"

namespace {

using namespace norrik::forms;
using norrik::testing::I4;
using norrik::testing::Missing;
using norrik::testing::Str;
using norrik::testing::Text;

// Matches the 4 by 4 size of the fixture's image list. The tests use pictures only by key and
// number, so what a picture shows does not matter.
Bitmap Square() { return Bitmap(4, 4); }

// Gives each test a fresh tree with an image list of two pictures. The helpers add nodes through
// the collection, as a host does, and read the results back in sibling order or in index order.
class TreeViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order of these two calls fixes the picture numbers: Group is 1 and Leaf is 2. Tests that
    // compare ImageIndex count on it.
    ASSERT_EQ(images.Add(u"Group", Square()), S_OK);
    ASSERT_EQ(images.Add(u"Leaf", Square()), S_OK);
    tree.SetImageList(&images);
    // GetNodes adds no reference, so this pointer is good only while the tree lives.
    nodes = tree.GetNodes();
  }

  // Adds a node; relative and relationship are left out when relative is null.
  HRESULT Add(const char16_t* relative, LONG relationship, const char16_t* key,
              const char16_t* image = u"Leaf", Node** made = nullptr) {
    CComVariant rel = relative ? CComVariant(relative) : CComVariant(Missing());
    // The relationship is dropped together with the relative, so a call with a null relative puts
    // the node last among the roots, whatever number was passed.
    CComVariant how = relative ? CComVariant(relationship) : CComVariant(Missing());
    // The key serves as the node's text too.
    CComVariant k(key), t(key);
    CComVariant img = image ? CComVariant(image) : CComVariant(Missing());
    CComPtr<Node> node;
    const HRESULT hr = nodes->Add(rel, how, k, t, img, &node);
    // Detach hands the reference to the caller. If made is null, the CComPtr releases it instead.
    // After a refused Add the caller gets null.
    if (made) *made = node.Detach();
    return hr;
  }

  // The keys of `node`'s siblings from FirstSibling through Next, joined with blanks.
  std::u16string SiblingKeys(const char16_t* key) {
    CComPtr<Node> node, sibling;
    EXPECT_EQ(nodes->get_Item(CComVariant(key), &node), S_OK);
    // Starting at the first sibling makes the result the same whichever sibling the key names.
    EXPECT_EQ(node->get_FirstSibling(&sibling), S_OK);
    std::u16string out;
    // Next gives null with S_OK after the last sibling, and that ends the loop.
    while (sibling) {
      // The key and the next pointer are declared inside the loop so that each getter writes into
      // an empty holder.
      CComBSTR k;
      sibling->get_Key(&k);
      out += (out.empty() ? u"" : u" ") + Text(k);
      CComPtr<Node> next;
      sibling->get_Next(&next);
      sibling = next;
    }
    return out;
  }

  // Lists the keys in the tree's own index order, which is independent of parents and siblings.
  // NodeAt counts from 0, while the Index a host sees counts from 1.
  std::u16string IndexOrder() {
    std::u16string out;
    for (std::size_t i = 0; i < tree.NodeCount(); ++i)
      out += (out.empty() ? u"" : u" ") + tree.NodeAt(i)->KeyText();
    return out;
  }

  // Must stand before the tree: the tree keeps a bare pointer to the list, and members are
  // destroyed in reverse order, so the list outlives it.
  ImageList images{4, 4};
  TreeView tree;
  Nodes* nodes = nullptr;
};

// Five nodes end up under A. A0 goes before A1 and A2 after it, giving A0 A1 A2; then Af goes to
// the front and Al to the end. Top, placed first relative to B, lands before A because B is a
// root.
TEST_F(TreeViewTest, RelationshipsPlaceNodesAmongTheirSiblingsAndIndexOrderIsAddingOrder) {
  ASSERT_EQ(Add(nullptr, 0, u"A"), S_OK);
  ASSERT_EQ(Add(nullptr, 0, u"B"), S_OK);
  ASSERT_EQ(Add(u"A", tvwChild, u"A1"), S_OK);
  ASSERT_EQ(Add(u"A1", tvwPrevious, u"A0"), S_OK);
  ASSERT_EQ(Add(u"A1", tvwNext, u"A2"), S_OK);
  ASSERT_EQ(Add(u"A1", tvwFirst, u"Af"), S_OK);
  ASSERT_EQ(Add(u"A1", tvwLast, u"Al"), S_OK);
  ASSERT_EQ(Add(u"B", tvwFirst, u"Top"), S_OK);

  EXPECT_EQ(SiblingKeys(u"A2"), u"Af A0 A1 A2 Al");
  EXPECT_EQ(SiblingKeys(u"B"), u"Top A B");
  EXPECT_EQ(IndexOrder(), u"A B A1 A0 A2 Af Al Top");

  CComPtr<Node> a1, parent, last;
  ASSERT_EQ(nodes->get_Item(CComVariant(u"A1"), &a1), S_OK);
  LONG index = 0, children = 0;
  EXPECT_EQ(a1->get_Index(&index), S_OK);
  // A and B were added before A1, so its Index is 3. Later siblings placed in front of it do not
  // change that.
  EXPECT_EQ(index, 3);
  ASSERT_EQ(a1->get_Parent(&parent), S_OK);
  ASSERT_TRUE(parent);
  EXPECT_EQ(parent->get_Children(&children), S_OK);
  EXPECT_EQ(children, 5);
  ASSERT_EQ(a1->get_LastSibling(&last), S_OK);
  CComBSTR lastKey;
  last->get_Key(&lastKey);
  EXPECT_EQ(Text(lastKey), u"Al");
}

// The cases share one tree that holds only A. Each relies on the earlier ones having changed
// nothing, which the checks at the end of the loop confirm.
TEST_F(TreeViewTest, RefusedAddsReportTheControlErrorAndLeaveTheTreeAsItWas) {
  ASSERT_EQ(Add(nullptr, 0, u"A"), S_OK);
  struct Case {
    const char* what;
    HRESULT expected;
    const char16_t* text;
    std::function<HRESULT()> add;
  };
  const Case cases[] = {
      {"duplicate key", CTL_E_KEYNOTUNIQUE, u"Key is not unique in collection",
       [&] { return Add(nullptr, 0, u"A"); }},
      {"image key the list lacks", CTL_E_ELEMENTNOTFOUND, u"Element not found",
       [&] { return Add(nullptr, 0, u"B", u"Missing"); }},
      {"unknown relative", CTL_E_ELEMENTNOTFOUND, u"Element not found",
       [&] { return Add(u"Nobody", tvwChild, u"B"); }},
      {"relative index past the end", CTL_E_INDEXOUTOFBOUNDS, u"Index out of bounds",
       [&] {
         CComPtr<Node> n;
         // The relative is given by number here. With one node in the tree only 1 is valid, so 9
         // is past the end.
         return nodes->Add(CComVariant(LONG{9}), CComVariant(LONG{tvwChild}), CComVariant(u"B"),
                           CComVariant(u"B"), CComVariant(), &n);
       }},
      {"relationship out of range", CTL_E_INVALIDCALL, u"Invalid procedure call or argument",
       [&] { return Add(u"A", 9, u"B"); }},
      {"image index past the end", CTL_E_INDEXOUTOFBOUNDS, u"Index out of bounds",
       [&] {
         CComPtr<Node> n;
         // The image list has two pictures, so 3 is the first number past its end.
         return nodes->Add(CComVariant(Missing()), CComVariant(Missing()), CComVariant(u"B"),
                           CComVariant(u"B"), CComVariant(LONG{3}), &n);
       }},
  };
  for (const Case& c : cases) {
    // Empties the thread's error object first, so that the one fetched below can only come from
    // this Add.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(c.add(), c.expected) << c.what;
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK) << c.what;
    CComBSTR description;
    info->GetDescription(&description);
    EXPECT_EQ(Text(description), c.text) << c.what;
    EXPECT_EQ(IndexOrder(), u"A") << c.what;
    // No case may leave B behind in the key lookup, even where the refusal came late, after the
    // key had been accepted.
    EXPECT_EQ(tree.FindKey(u"B"), nullptr) << c.what;
  }
}

// A tree without an image list still takes nodes. Only naming a picture needs the list, both in
// Add and in a later put of Image.
TEST_F(TreeViewTest, ImagesNeedAnImageList) {
  TreeView bare;
  CComPtr<Node> node;
  EXPECT_EQ(bare.GetNodes()->Add(CComVariant(Missing()), CComVariant(Missing()), CComVariant(u"A"),
                                 CComVariant(u"A"), CComVariant(u"Leaf"), &node),
            CTL_E_IMAGELISTNOTSET);
  // The refused Add above left node null, so the same holder can be used again.
  ASSERT_EQ(bare.GetNodes()->Add(CComVariant(Missing()), CComVariant(Missing()), CComVariant(u"A"),
                                 CComVariant(u"A"), CComVariant(Missing()), &node),
            S_OK);
  EXPECT_EQ(node->put_Image(CComVariant(u"Leaf")), CTL_E_IMAGELISTNOTSET);
}

TEST_F(TreeViewTest, ImageKeepsWhatWasPutAndRefusesUnknownPictures) {
  CComPtr<Node> node;
  ASSERT_EQ(Add(nullptr, 0, u"A", u"Group", &node), S_OK);
  EXPECT_EQ(tree.NodeAt(0)->ImageIndex(), 1);
  // Group's neighbour is named Leaf, so only the case differs. The put is refused before the
  // node's picture is touched.
  EXPECT_EQ(node->put_Image(CComVariant(u"leaf")), CTL_E_ELEMENTNOTFOUND) << "keys are exact";
  EXPECT_EQ(node->put_Image(CComVariant(LONG{2})), S_OK);
  CComVariant image;
  ASSERT_EQ(node->get_Image(&image), S_OK);
  // The picture comes back in the form it was put: a number stays a number and is not turned into
  // the key Leaf.
  EXPECT_EQ(image.vt, VT_I4);
  EXPECT_EQ(tree.NodeAt(0)->ImageIndex(), 2);
  // Empty takes the picture away, and ImageIndex 0 stands for no picture.
  EXPECT_EQ(node->put_Image(CComVariant()), S_OK);
  EXPECT_EQ(tree.NodeAt(0)->ImageIndex(), 0);
}

// Follows one node from B to C and checks that the key lookup moves with it.
TEST_F(TreeViewTest, KeysStayUniqueWhenChanged) {
  CComPtr<Node> a, b;
  ASSERT_EQ(Add(nullptr, 0, u"A", u"Leaf", &a), S_OK);
  ASSERT_EQ(Add(nullptr, 0, u"B", u"Leaf", &b), S_OK);
  // After this refusal b still has the key B, so the next put is what frees B.
  EXPECT_EQ(b->put_Key(CComBSTR(u"A")), CTL_E_KEYNOTUNIQUE);
  EXPECT_EQ(b->put_Key(CComBSTR(u"C")), S_OK);
  EXPECT_EQ(tree.FindKey(u"C"), tree.NodeAt(1));
  EXPECT_EQ(tree.FindKey(u"B"), nullptr);
  EXPECT_EQ(Add(nullptr, 0, u"B"), S_OK) << "the old key is free again";
}

TEST_F(TreeViewTest, ItemFindsByIndexOrKey) {
  ASSERT_EQ(Add(nullptr, 0, u"A"), S_OK);
  ASSERT_EQ(Add(nullptr, 0, u"B"), S_OK);
  CComPtr<Node> byIndex, byKey, none;
  ASSERT_EQ(nodes->get_Item(CComVariant(LONG{2}), &byIndex), S_OK);
  ASSERT_EQ(nodes->get_Item(CComVariant(u"B"), &byKey), S_OK);
  // Both lookups must give the very same object, not two objects for one node.
  EXPECT_EQ(byIndex.p, byKey.p);
  // Numbers run from 1 to the count, here 2, so 0 and 3 are the nearest values outside the range.
  EXPECT_EQ(nodes->get_Item(CComVariant(LONG{0}), &none), CTL_E_INDEXOUTOFBOUNDS);
  EXPECT_EQ(nodes->get_Item(CComVariant(LONG{3}), &none), CTL_E_INDEXOUTOFBOUNDS);
  EXPECT_EQ(nodes->get_Item(CComVariant(u"b"), &none), CTL_E_ELEMENTNOTFOUND);
  // Empty text never finds a node, although nodes may be added without a key.
  EXPECT_EQ(nodes->get_Item(CComVariant(u""), &none), CTL_E_ELEMENTNOTFOUND);
}

// Keeps references to nodes across Remove and Clear, to show that the objects live on but answer
// with an error once they have left the tree.
TEST_F(TreeViewTest, RemoveTakesTheSubtreeAndRemovedNodesReportDeletion) {
  CComPtr<Node> child;
  ASSERT_EQ(Add(nullptr, 0, u"A"), S_OK);
  ASSERT_EQ(Add(u"A", tvwChild, u"A1", u"Leaf", &child), S_OK);
  ASSERT_EQ(Add(nullptr, 0, u"B"), S_OK);
  ASSERT_EQ(nodes->Remove(CComVariant(u"A")), S_OK);
  EXPECT_EQ(IndexOrder(), u"B");
  LONG index = 0;
  CComPtr<Node> b;
  ASSERT_EQ(nodes->get_Item(CComVariant(u"B"), &b), S_OK);
  EXPECT_EQ(b->get_Index(&index), S_OK);
  // B was the third node added. With A and A1 gone it moves up from 3 to 1.
  EXPECT_EQ(index, 1);
  CComBSTR text;
  // A1 was not named in Remove; it went because its parent did. The CComPtr keeps the object alive
  // so that it can still be asked.
  EXPECT_EQ(child->get_Text(&text), CTL_E_CONTROLDELETED);
  EXPECT_EQ(child->put_Checked(VARIANT_TRUE), CTL_E_CONTROLDELETED);
  EXPECT_EQ(Add(nullptr, 0, u"A1"), S_OK) << "a removed node's key is free";

  ASSERT_EQ(nodes->Clear(), S_OK);
  LONG count = -1;
  EXPECT_EQ(nodes->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  // b was still in the tree until Clear, so this shows that Clear marks nodes as Remove does.
  EXPECT_EQ(b->get_Index(&index), CTL_E_CONTROLDELETED);
}

TEST_F(TreeViewTest, TheCollectionOutlivingItsTreeReportsDeletion) {
  CComPtr<Nodes> held;
  CComPtr<Node> node;
  {
    // This tree is destroyed at the end of the block, while held and node keep their own
    // references to the collection and the node.
    TreeView shortLived;
    held = shortLived.GetNodes();
    ASSERT_EQ(held->Add(CComVariant(Missing()), CComVariant(Missing()), CComVariant(u"A"),
                        CComVariant(u"A"), CComVariant(), &node),
              S_OK);
  }
  LONG count = 0;
  EXPECT_EQ(held->get_Count(&count), CTL_E_CONTROLDELETED);
  CComBSTR key;
  EXPECT_EQ(node->get_Key(&key), CTL_E_CONTROLDELETED);
}

// Drives the tree by member name through IDispatch, as a script host would, and checks the outcome
// both from the host's side and in the tree.
TEST_F(TreeViewTest, LateBoundHostFillsAndReadsTheTree) {
  using norrik::testing::InvokeName;
  IDispatch* disp = nodes;
  auto added = InvokeName(disp, u"Add", DISPATCH_METHOD,
                          {Missing(), Missing(), Str(u"K0"), Str(u"Modules"), Str(u"Group")});
  ASSERT_EQ(added.hr, S_OK);
  ASSERT_EQ(added.value.vt, VT_DISPATCH);
  // Here the relative is a key, K0, so the new node becomes its child and takes index 2.
  ASSERT_EQ(InvokeName(disp, u"Add", DISPATCH_METHOD,
                       {Str(u"K0"), I4(tvwChild), Str(u"K0-1"), Str(u"Module"), Str(u"Leaf")})
                .hr,
            S_OK);
  // The error text has to reach a late-bound caller too, not just the code.
  auto dup = InvokeName(disp, u"Add", DISPATCH_METHOD, {Missing(), Missing(), Str(u"K0")});
  EXPECT_EQ(dup.hr, CTL_E_KEYNOTUNIQUE);
  EXPECT_EQ(dup.description, u"Key is not unique in collection");

  auto count = InvokeName(disp, u"Count", DISPATCH_PROPERTYGET);
  EXPECT_EQ(count.value.lVal, 2);
  // Both flags are given because a late-bound caller cannot tell a property with an argument from
  // a method call.
  auto item = InvokeName(disp, u"Item", DISPATCH_PROPERTYGET | DISPATCH_METHOD, {Str(u"K0-1")});
  ASSERT_EQ(item.hr, S_OK);
  // Borrowed from item.value, which holds the reference for the rest of the test.
  IDispatch* node = item.value.pdispVal;
  ASSERT_EQ(InvokeName(node, u"Checked", DISPATCH_PROPERTYPUT, {CComVariant(true)}).hr, S_OK);
  // NodeAt(1) is K0-1, the second node added.
  EXPECT_TRUE(tree.NodeAt(1)->IsChecked());
  auto parent = InvokeName(node, u"Parent", DISPATCH_PROPERTYGET);
  ASSERT_EQ(parent.value.vt, VT_DISPATCH);
  auto parentKey = InvokeName(parent.value.pdispVal, u"Key", DISPATCH_PROPERTYGET);
  EXPECT_EQ(Text(parentKey.value.bstrVal), u"K0");
  auto image = InvokeName(node, u"Image", DISPATCH_PROPERTYGET);
  EXPECT_EQ(Text(image.value.bstrVal), u"Leaf");
}

// The values lie just outside the accepted ranges where there is a range: Style takes 0 to 7, so 8
// is tried. MousePointer has a gap, so both of its ends, 16 and 98, are tried.
TEST_F(TreeViewTest, PropertiesOutOfRangeAreRefusedAndKept) {
  struct Case {
    const char* what;
    std::function<HRESULT()> put;
  };
  const Case cases[] = {
      {"Appearance 2", [&] { return tree.SetAppearance(2); }},
      {"BorderStyle -1", [&] { return tree.SetBorderStyle(-1); }},
      {"LabelEdit 2", [&] { return tree.SetLabelEdit(2); }},
      {"LineStyle 2", [&] { return tree.SetLineStyle(2); }},
      {"MousePointer 16", [&] { return tree.SetMousePointer(16); }},
      {"MousePointer 98", [&] { return tree.SetMousePointer(98); }},
      {"Style 8", [&] { return tree.SetStyle(8); }},
      {"Indentation -1", [&] { return tree.SetIndentation(-1.0f); }},
      {"no Font", [&] { return tree.SetFont(nullptr); }},
  };
  // A copy taken by value, so that it keeps the old settings whatever the puts do.
  const TreeViewProperties before = tree.Properties();
  for (const Case& c : cases) EXPECT_EQ(c.put(), CTL_E_INVALIDPROPERTYVALUE) << c.what;
  EXPECT_EQ(tree.Properties().appearance, before.appearance);
  EXPECT_EQ(tree.Properties().style, before.style);
  EXPECT_EQ(tree.Properties().indentation, before.indentation);
  // 99 lies beyond the gap and is accepted on its own.
  EXPECT_EQ(tree.SetMousePointer(99), S_OK);
  EXPECT_EQ(tree.SetStyle(0), S_OK);
}

// Records the events a tree raises, as keys; can fail or throw on NodeClick.
struct RecordingEvents : TreeViewEvents {
  std::vector<std::string> seen;
  // A failure code set here makes TreeView_NodeClick return it, with an error object whose source
  // is Handler.
  HRESULT nodeClickResult = S_OK;
  bool throwOnNodeClick = false;

  // Reads the key while the event is being raised, so the record stays readable even if the node
  // is removed later.
  static std::string KeyOf(Node* node) {
    CComBSTR key;
    node->get_Key(&key);
    return norrik::Utf16ToUtf8(Text(key));
  }
  // The comma expression records the event and then returns S_OK. The other handlers that cannot
  // fail do the same.
  HRESULT TreeView_Click() override { return seen.push_back("Click"), S_OK; }
  HRESULT TreeView_DblClick() override { return seen.push_back("DblClick"), S_OK; }
  HRESULT TreeView_Expand(Node* n) override { return seen.push_back("Expand " + KeyOf(n)), S_OK; }
  HRESULT TreeView_Collapse(Node* n) override {
    return seen.push_back("Collapse " + KeyOf(n)), S_OK;
  }
  HRESULT TreeView_NodeCheck(Node* n) override {
    return seen.push_back("NodeCheck " + KeyOf(n)), S_OK;
  }
  HRESULT TreeView_NodeClick(Node* n) override {
    // Recorded before any failure, so a failing handler still shows that it was called.
    seen.push_back("NodeClick " + KeyOf(n));
    if (throwOnNodeClick) throw std::runtime_error("handler failed");
    if (FAILED(nodeClickResult))
      return ReportFormsError(nodeClickResult, IID_Node, u"Handler");
    return S_OK;
  }
};

// Each action should add exactly one entry, except the second expand, which adds none. The
// expected list also fixes the order.
TEST_F(TreeViewTest, UserActionsUpdateTheStateAndRaiseTheirEventOnly) {
  RecordingEvents events;
  tree.SetEvents(&events);
  ASSERT_EQ(Add(nullptr, 0, u"A"), S_OK);
  CNode* a = tree.NodeAt(0);
  tree.UserSetChecked(a, true);
  EXPECT_TRUE(a->IsChecked());
  tree.UserSetExpanded(a, true);
  tree.UserSetExpanded(a, true);  // already expanded: nothing happens
  tree.UserSetExpanded(a, false);
  // Selecting is part of this call, which the check of SelectedNode relies on. UserClick is a
  // separate action with its own event.
  tree.UserClickNode(a);
  tree.UserClick();
  tree.UserDblClick();
  EXPECT_EQ(events.seen, (std::vector<std::string>{"NodeCheck A", "Expand A", "Collapse A",
                                                   "NodeClick A", "Click", "DblClick"}));
  EXPECT_EQ(tree.SelectedNode(), a);
  // events is destroyed before the fixture's tree, so the tree must let go of the pointer here.
  tree.SetEvents(nullptr);
}

// A handler can fail by returning a code or by throwing. Both must end at the hook and not in the
// caller of UserClickNode.
TEST_F(TreeViewTest, FailingEventHandlersGoToTheUntrappedErrorHook) {
  std::vector<UntrappedError> reported;
  // The hook writes to the local vector above, so the previous hook has to be put back before the
  // test ends.
  const UntrappedErrorHook previous =
      SetUntrappedErrorHook([&](const UntrappedError& e) { reported.push_back(e); });
  RecordingEvents events;
  tree.SetEvents(&events);
  ASSERT_EQ(Add(nullptr, 0, u"A"), S_OK);

  events.nodeClickResult = CTL_E_INVALIDPROPERTYVALUE;
  tree.UserClickNode(tree.NodeAt(0));
  events.nodeClickResult = S_OK;
  // The second click takes the throwing path; the result code is back to S_OK, so only the
  // exception can be the cause.
  events.throwOnNodeClick = true;
  tree.UserClickNode(tree.NodeAt(0));

  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0].hr, CTL_E_INVALIDPROPERTYVALUE);
  EXPECT_EQ(reported[0].description, u"Invalid property value");
  // The source set by the handler arrives unchanged, which shows that its error object was passed
  // on and not replaced by the tree's.
  EXPECT_EQ(reported[0].source, u"Handler");
  // A standard exception carries no result code, so it is reported as E_UNEXPECTED with its what
  // text as the description.
  EXPECT_EQ(reported[1].hr, E_UNEXPECTED);
  EXPECT_EQ(reported[1].description, u"handler failed");
  tree.SetEvents(nullptr);
  SetUntrappedErrorHook(previous);
}

}  // namespace
