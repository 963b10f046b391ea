// The control on a Qt form, offscreen: a person's clicks reach the click rule, check boxes raise
// NodeCheck alone, and the form renders to screenshots/branchpicker.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "platform/forms/qt/tests/screenshot.h"
#include "selector/branchpicker_widget.h"
#include "selector/tests/recording_sink.h"

namespace {

using branchpicker::testing::RecordingSink;

// Each test starts from the same tree: K1 holds K1-1, which holds the leaves K1-1-1 and K1-1-2,
// both branches open and the sink attached. The tests drive the real Qt view and then read the
// outcome twice, from the control's SelectedList and from the sink's log.
class BranchpickerWidgetTest : public ::testing::Test {
 protected:
  // The sink listens before the first node is added. The first test compares the whole log without
  // clearing it, so it also requires that adding and expanding nodes here records no event.
  void SetUp() override {
    form.resize(320, 260);
    picker = new BranchpickerWidget(&form);
    picker->setGeometry(0, 0, 320, 260);
    ASSERT_EQ(picker->InitProperties(), S_OK);
    sink = std::make_unique<RecordingSink>(picker->Control());
    picker->Advise(sink.get());
    ASSERT_EQ(picker->Control()->get_Nodes(&nodes), S_OK);
    Add(nullptr, u"K1", u"Theme1", u"Work on Results");
    Add(u"K1", u"K1-1", u"Node", u"Family");
    Add(u"K1-1", u"K1-1-1", u"CheckFalse", u"Report");
    Add(u"K1-1", u"K1-1-2", u"CheckFalse", u"Trace");
    // Both branches must be open: a leaf in a closed branch has no visible row, and RowOf would
    // have no place to click. The pointer is declared inside the loop because CComPtr expects to
    // be empty when its address is taken.
    for (const char16_t* key : {u"K1", u"K1-1"}) {
      CComPtr<Node> node;
      ASSERT_EQ(nodes->get_Item(CComVariant(key), &node), S_OK);
      node->put_Expanded(VARIANT_TRUE);
    }
    form.show();
    picker->TreeView1View()->SyncNow();
  }
  // The sink is destroyed before the form, and with the form the picker that is its child, so the
  // control has to let go of the sink first.
  void TearDown() override { picker->Advise(nullptr); }

  // Without a parent both variants stay empty and the node becomes a root; with one, the node goes
  // in as its child, so a parent must be added before its children. The helper returns void
  // because ASSERT_EQ leaves the function with a plain return.
  void Add(const char16_t* parent, const char16_t* key, const char16_t* image, const char16_t* text) {
    CComVariant relative, relationship;
    if (parent) {
      relative = parent;
      relationship = LONG{tvwChild};
    }
    CComPtr<Node> node;
    ASSERT_EQ(nodes->Add(relative, relationship, CComVariant(key), CComVariant(text), CComVariant(image), &node), S_OK);
  }

  // The item that shows the node `key`, as the view has it now.
  QTreeWidgetItem* ItemOf(const char16_t* key) {
    // EXPECT is used here, not ASSERT, because the function returns a value. A failed lookup
    // therefore goes on and yields null, which callers must check.
    CComPtr<Node> node;
    EXPECT_EQ(nodes->get_Item(CComVariant(key), &node), S_OK);
    norrik::forms::TreeViewWidget* view = picker->TreeView1View();
    view->SyncNow();
    // The tree's nodes are CNode objects; the view indexes its items by them.
    QTreeWidgetItem* item = node ? view->ItemOf(static_cast<norrik::forms::CNode*>(node.p)) : nullptr;
    EXPECT_NE(item, nullptr) << "no row shows the node";
    return item;
  }

  // The centre of the row that shows `key`, in the view's viewport.
  QPoint RowOf(const char16_t* key) {
    // After a failed lookup the result is a null point, which QTest takes as the centre of the
    // widget. ItemOf has already marked the test as failed by then.
    QTreeWidgetItem* item = ItemOf(key);
    return item ? picker->TreeView1View()->visualItemRect(item).center() : QPoint();
  }

  // A null BSTR stands for an empty string, so it is mapped to an empty literal before the string
  // is built.
  std::u16string List() {
    CComBSTR list;
    picker->Control()->get_SelectedList(&list);
    return std::u16string(list.m_str ? list.m_str : u"", list.Length());
  }

  // Members are destroyed from the bottom up: the node collection is released and the sink goes
  // before the form deletes the picker. Keep the form first.
  QWidget form;
  BranchpickerWidget* picker = nullptr;
  std::unique_ptr<RecordingSink> sink;
  CComPtr<Nodes> nodes;
};

TEST_F(BranchpickerWidgetTest, ClickingARowRunsTheClickRuleAndRendersTheForm) {
  QWidget* viewport = picker->TreeView1View()->viewport();
  // Mouse events go to the viewport, where an item view receives them; the key press below goes to
  // the view itself.
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, RowOf(u"K1-1-2"));
  EXPECT_EQ(List(), u"K1-1-2");
  // The order matters: NodeClick comes before the general Click.
  EXPECT_EQ(sink->Names(), (std::vector<std::string>{"NodeClick K1-1-2", "Click"}));
  // The sink reads the list while the handler runs, so this proves that the selection is updated
  // before the host hears of the click.
  EXPECT_EQ(sink->events[0].listThen, u"K1-1-2");

  // K1-1-2 is still the current node after the mouse click, so the space bar clicks it a second
  // time and takes it out of the list again.
  QTest::keyClick(picker->TreeView1View(), Qt::Key_Space);
  EXPECT_EQ(List(), u"") << "the space bar clicks the current node";

  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, RowOf(u"K1-1-1"));
  EXPECT_EQ(List(), u"K1-1-1");
  ASSERT_TRUE(norrik::testing::SaveScreenshot(form, "branchpicker"));
}

TEST_F(BranchpickerWidgetTest, ExpandingIsNoNodeClick) {
  sink->events.clear();
  QTreeWidgetItem* family = ItemOf(u"K1-1");
  ASSERT_NE(family, nullptr);
  // The branch is closed through the Qt item, not through the control, so the event has to travel
  // from the view to the sink. The single Collapse entry shows that neither NodeClick nor Click
  // comes with it.
  family->setExpanded(false);
  EXPECT_EQ(sink->Names(), std::vector<std::string>{"Collapse K1-1"});
  EXPECT_EQ(List(), u"");
}

TEST_F(BranchpickerWidgetTest, TheTreesCheckBoxesRaiseNodeCheckOnly) {
  // Check boxes are switched on before the item is looked up, as ItemOf syncs the view and the row
  // must be measured with its box.
  ASSERT_EQ(picker->Control()->put_Checkboxes(VARIANT_TRUE), S_OK);
  norrik::forms::TreeViewWidget* view = picker->TreeView1View();
  QTreeWidgetItem* item = ItemOf(u"K1-1-1");
  ASSERT_NE(item, nullptr);
  sink->events.clear();
  // Where the style draws the check box of that row.
  QStyleOptionViewItem option;
  // The option is filled by hand much as an item delegate would do it. The style lays out box,
  // icon and text together, so the icon size and the text are needed even though only the box's
  // rectangle is asked for.
  option.initFrom(view);
  option.rect = view->visualItemRect(item);
  option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration |
                    QStyleOptionViewItem::HasDisplay;
  option.decorationSize = view->iconSize();
  option.text = item->text(0);
  const QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
  // A click on the box gives NodeCheck in place of NodeClick, and the selection list stays empty.
  EXPECT_EQ(sink->Names(), (std::vector<std::string>{"NodeCheck K1-1-1", "Click"}));
  EXPECT_EQ(List(), u"");
  EXPECT_TRUE(norrik::forms::TreeViewWidget::NodeOf(item)->IsChecked());
  // The tree's own check mark and the node's picture are separate states: the node is checked, yet
  // its image key is still the one given in SetUp.
  const VARIANT& image = norrik::forms::TreeViewWidget::NodeOf(item)->ImageValue();
  EXPECT_EQ(std::u16string(image.bstrVal), u"CheckFalse");
}

}  // namespace

namespace {

TEST_F(BranchpickerWidgetTest, TheFormSavesAndRestoresTheControl) {
  std::vector<std::u16string> changed;
  picker->SetPropertyChangedCallback([&](std::u16string_view name) { changed.emplace_back(name); });
  ASSERT_EQ(picker->Control()->put_Sorted(VARIANT_TRUE), S_OK);
  CComBSTR list(u"K1-1-2");
  ASSERT_EQ(picker->Control()->put_SelectedList(list), S_OK);
  // Each property reports its own name once, in the order of the assignments.
  EXPECT_EQ(changed, (std::vector<std::u16string>{u"Sorted", u"SelectedList"}));

  norrik::forms::PropertyBag saved;
  ASSERT_EQ(picker->WriteProperties(saved), S_OK);
  EXPECT_TRUE(saved.Contains(u"Font")) << "the tree's font is not the form's ambient font object";

  // The second control shares the form as parent but lives on the stack; it is destroyed at the
  // end of the test, before the form, and so leaves the form's children in time.
  BranchpickerWidget restored(&form);
  ASSERT_EQ(restored.ReadProperties(saved), S_OK);
  // Starts as false so that the check below passes only if the getter writes the restored value.
  VARIANT_BOOL sorted = VARIANT_FALSE;
  restored.Control()->get_Sorted(&sorted);
  EXPECT_EQ(sorted, VARIANT_TRUE);
  CComBSTR back;
  restored.Control()->get_SelectedList(&back);
  EXPECT_EQ(std::u16string(back.m_str), u"K1-1-2");
}

}  // namespace
