// The Qt view of a TreeView, offscreen: what it shows of the core's state, how it follows
// changes, and what a person's clicks do.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <stdexcept>

#include "platform/com/atlbase.h"
#include "platform/forms/qt/tree_view_widget.h"
#include "platform/forms/untrapped_error.h"

namespace {

using norrik::forms::CNode;
using norrik::forms::TreeView;
using norrik::forms::TreeViewWidget;

// Counts node clicks; can remove the clicked node or throw.
struct ClickHandler : norrik::forms::TreeViewEvents {
  // Borrowed from the tree in SetUp; only the removal path reads it.
  Nodes* nodes = nullptr;
  int nodeClicks = 0;
  bool removeClicked = false;
  bool throwOnClick = false;
  HRESULT TreeView_Click() override { return S_OK; }
  HRESULT TreeView_DblClick() override { return S_OK; }
  HRESULT TreeView_Expand(Node*) override { return S_OK; }
  HRESULT TreeView_Collapse(Node*) override { return S_OK; }
  HRESULT TreeView_NodeCheck(Node*) override { return S_OK; }
  // Counts before it throws or removes, so that a failed click still shows in nodeClicks. The
  // index is read while the node is still in the tree, and Remove takes it as a number rather than
  // a key.
  HRESULT TreeView_NodeClick(Node* node) override {
    ++nodeClicks;
    if (throwOnClick) throw std::runtime_error("slot failed");
    if (removeClicked) {
      LONG index = 0;
      node->get_Index(&index);
      return nodes->Remove(CComVariant(index));
    }
    return S_OK;
  }
};

// Nodes go in as C, A, B, so that insertion order and sorted order differ. The order of the
// members matters at the end: form goes first and deletes the view, whose destructor still calls
// the tree, and images outlives the tree it was given to.
class TreeViewWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(images.Add(u"Leaf", norrik::forms::Bitmap(16, 16)), S_OK);
    tree.SetImageList(&images);
    tree.SetEvents(&handler);
    handler.nodes = tree.GetNodes();
    for (const char16_t* key : {u"C", u"A", u"B"}) Add(key);
    // At 15 twips a pixel this is 3000 by 2250 twips, a view of 200 by 150 pixels.
    tree.Move(0, 0, 200 * 15, 150 * 15);
    view = new TreeViewWidget(tree, &form);
    form.show();
  }
  // The handler is declared after the tree and so is destroyed before it: the tree lets go of it
  // first.
  void TearDown() override { tree.SetEvents(nullptr); }

  void Add(const char16_t* key) {
    CComPtr<Node> node;
    ASSERT_EQ(tree.GetNodes()->Add(CComVariant(), CComVariant(), CComVariant(key), CComVariant(key),
                                   CComVariant(u"Leaf"), &node),
              S_OK);
  }
  // Syncs first, since a rebuild deletes the items: ask again after a change instead of keeping an
  // older pointer.
  QTreeWidgetItem* ItemOf(const char16_t* key) {
    view->SyncNow();
    return view->ItemOf(tree.FindKey(key));
  }
  // In viewport coordinates, as the clicks sent to view->viewport() need.
  QPoint RowOf(const char16_t* key) { return view->visualItemRect(ItemOf(key)).center(); }

  norrik::forms::ImageList images{16, 16};
  TreeView tree;
  ClickHandler handler;
  QWidget form;
  TreeViewWidget* view = nullptr;  // the form's child
};

TEST_F(TreeViewWidgetTest, CheckedHasItsOwnRoleAndShowsAsACheckBoxOnlyWithCheckboxes) {
  tree.FindKey(u"A")->put_Checked(VARIANT_TRUE);
  QTreeWidgetItem* a = ItemOf(u"A");
  EXPECT_TRUE(a->data(0, TreeViewWidget::kCheckedRole).toBool());
  // With no boxes the state lives only in kCheckedRole; a valid CheckStateRole would make Qt draw
  // a box.
  EXPECT_FALSE(a->data(0, Qt::CheckStateRole).isValid());
  EXPECT_FALSE(a->flags() & Qt::ItemIsUserCheckable);

  ASSERT_EQ(tree.SetCheckboxes(true), S_OK);
  // Turning the boxes on can rebuild the items, so the earlier pointer is not used again.
  a = ItemOf(u"A");
  EXPECT_EQ(a->checkState(0), Qt::Checked);
  EXPECT_EQ(ItemOf(u"B")->checkState(0), Qt::Unchecked);
  EXPECT_TRUE(a->flags() & Qt::ItemIsUserCheckable);
}

TEST_F(TreeViewWidgetTest, FollowsAddedRemovedAndChangedNodes) {
  EXPECT_EQ(view->topLevelItemCount(), 3);
  Add(u"D");
  EXPECT_EQ(ItemOf(u"D") != nullptr, true);
  tree.FindKey(u"D")->put_Text(CComBSTR(u"Delta"));
  EXPECT_EQ(ItemOf(u"D")->text(0), QStringLiteral("Delta"));
  ASSERT_EQ(tree.GetNodes()->Remove(CComVariant(u"C")), S_OK);
  view->SyncNow();
  // Three nodes, D added, C removed: three again, with A now first.
  EXPECT_EQ(view->topLevelItemCount(), 3);
  EXPECT_EQ(view->topLevelItem(0)->text(0), QStringLiteral("A"));
}

TEST_F(TreeViewWidgetTest, SortingChangesTheDisplayNotTheIndexOrder) {
  ASSERT_EQ(tree.SetSorted(true), S_OK);
  view->SyncNow();
  EXPECT_EQ(view->topLevelItem(0)->text(0), QStringLiteral("A"));
  EXPECT_EQ(tree.NodeAt(0)->KeyText(), u"C");
}

TEST_F(TreeViewWidgetTest, ExtentAndIndentationAreTwips) {
  EXPECT_EQ(view->geometry(), QRect(0, 0, 200, 150));
  tree.Move(10 * 15, 20 * 15, 100 * 15, 50 * 15);
  EXPECT_EQ(view->geometry(), QRect(10, 20, 100, 50));
  // 450 twips over 15 give 30 pixels.
  ASSERT_EQ(tree.SetIndentation(30 * 15.0f), S_OK);
  EXPECT_EQ(view->indentation(), 30);
}

TEST_F(TreeViewWidgetTest, AHandlerMayRemoveTheNodeItWasToldAbout) {
  handler.removeClicked = true;
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, RowOf(u"A"));
  EXPECT_EQ(handler.nodeClicks, 1);
  EXPECT_EQ(tree.FindKey(u"A"), nullptr);
  // RowOf syncs before it measures, so this is B's row after A has gone.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, RowOf(u"B"));
  EXPECT_EQ(handler.nodeClicks, 2);
  view->SyncNow();
  EXPECT_EQ(view->topLevelItemCount(), 1);
}

TEST_F(TreeViewWidgetTest, AnExceptionInAClickGoesToTheHookAndTheViewGoesOn) {
  std::vector<std::u16string> reported;
  const auto previous = norrik::forms::SetUntrappedErrorHook(
      [&](const norrik::forms::UntrappedError& e) { reported.push_back(e.description); });
  handler.throwOnClick = true;
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, RowOf(u"B"));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, RowOf(u"A"));
  // Put back before the checks: the hook refers to the local vector.
  norrik::forms::SetUntrappedErrorHook(previous);
  EXPECT_EQ(handler.nodeClicks, 2);
  EXPECT_EQ(reported, (std::vector<std::u16string>{u"slot failed", u"slot failed"}));
}

}  // namespace
