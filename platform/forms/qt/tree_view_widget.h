// The Qt view of a forms TreeView: a QTreeWidget that draws the core's nodes and turns what a
// person does into the core's user actions.
//
// The core holds the state; this view only mirrors it. Changes of single nodes are applied at
// once; added, removed or cleared nodes make the view rebuild itself once, at the next turn of
// the event loop (or at SyncNow), so that filling a large tree costs one rebuild. The view keeps
// a reference to every node it shows, so a node the host removed stays a valid object until
// the rebuild drops it.
//
// What reaches the core: a click on a node's row (not on its expander or check box) or the
// space bar on the current node is a node click; toggling a check box (shown only while
// Checkboxes is True) sets the node's Checked flag and raises NodeCheck alone; expanding and
// collapsing set Expanded. The node's Checked flag lives in a role of its own; Qt's check-state
// role mirrors it only while Checkboxes is True. Every handler runs under RunGuarded.
#pragma once

#include <QTreeWidget>
#include <unordered_map>
#include <vector>

#include "platform/com/atlbase.h"
#include "platform/forms/treeview.h"

namespace norrik::forms {

class TreeViewWidget : public QTreeWidget, private TreeViewView {
 public:
  static constexpr int kNodeRole = Qt::UserRole + 1;     // the CNode*, as quintptr
  static constexpr int kCheckedRole = Qt::UserRole + 2;  // the node's Checked flag

  // Shows `tree`, which must outlive the widget, and becomes its view.
  TreeViewWidget(TreeView& tree, QWidget* parent);
  ~TreeViewWidget() override;

  // Rebuilds now when nodes were added or removed since the last rebuild.
  void SyncNow();
  // The item that shows `node` (after SyncNow), or null.
  QTreeWidgetItem* ItemOf(const CNode* node) const;
  static CNode* NodeOf(const QTreeWidgetItem* item);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void StructureChanged() override;
  void NodeChanged(CNode* node) override;
  void PropertiesChanged() override;
  void RefreshSurface() override;
  void BeginLabelEdit(CNode* node) override;

  void Rebuild();
  QTreeWidgetItem* MakeItem(CNode* node);
  void ShowNode(QTreeWidgetItem* item, CNode* node);
  void ApplyProperties();
  void ApplyMousePointer(LONG pointer);
  void OnItemChanged(QTreeWidgetItem* item);

  // The properties that change how every item shows, as last shown.
  struct ItemLook {
    bool checkboxes = false;
    bool sorted = false;
    LONG labelEdit = 1;
    bool operator==(const ItemLook&) const = default;
  };

  TreeView& m_tree;
  ItemLook m_look;
  bool m_dirty = false;
  bool m_syncing = false;  // the view itself is changing items: their signals are not the user's
  QTreeWidgetItem* m_checkToggled = nullptr;  // set when a press toggled a check box
  std::unordered_map<const CNode*, QTreeWidgetItem*> m_items;
  std::vector<CComPtr<Node>> m_shown;  // keeps every shown node alive until the next rebuild
  std::vector<QIcon> m_icons;          // by image-list index - 1
};

// Converts a forms bitmap into a Qt image (a deep copy).
QImage ToQImage(const Bitmap& bitmap);

}  // namespace norrik::forms
