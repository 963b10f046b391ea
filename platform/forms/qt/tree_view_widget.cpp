/*
 * Shows a TreeView core in a QTreeWidget and passes a person's actions back to it. Changes in the
 * core arrive through NodeChanged, which refreshes one item, StructureChanged, which queues a
 * rebuild, and PropertiesChanged. Qt's signals and input events go the other way, under
 * RunGuarded, to the core's User calls. Both directions touch the same items, so m_syncing marks
 * the view's own writes and keeps them from being reported as a person's. A rebuild replaces the
 * items, so code that needs a current one calls SyncNow first.
 */
#include "platform/forms/qt/tree_view_widget.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QTimer>

#include "platform/forms/untrapped_error.h"
#include "platform/forms/user_control.h"

namespace norrik::forms {

namespace {

QString ToQString(const std::u16string& s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

std::u16string FromQString(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                        static_cast<std::size_t>(s.size()));
}

// Adding a half before the cut rounds to the nearest pixel: at 15 twips a pixel, 1120 twips give
// 74.67 + 0.5, so 75.
int Pixels(double twips) { return static_cast<int>(twips / kTwipsPerPixel + 0.5); }

QFont ToQFont(IFontDisp* font, const QFont& fallback) {
  FontDesc d;
  if (!font || FAILED(ReadFont(font, &d))) return fallback;
  QFont f(ToQString(d.name));
  f.setPointSizeF(d.size);
  // Only two weights are shown: 400 becomes normal, 700 bold, with the border at 550.
  f.setWeight(d.weight >= 550 ? QFont::Bold : QFont::Normal);
  f.setItalic(d.italic);
  f.setUnderline(d.underline);
  f.setStrikeOut(d.strikethrough);
  return f;
}

}  // namespace

QImage ToQImage(const Bitmap& bitmap) {
  QImage image(bitmap.width, bitmap.height, QImage::Format_ARGB32);
  for (int y = 0; y < bitmap.height; ++y)
    for (int x = 0; x < bitmap.width; ++x) image.setPixel(x, y, bitmap.At(x, y));
  return image;
}

TreeViewWidget::TreeViewWidget(TreeView& tree, QWidget* parent)
    : QTreeWidget(parent), m_tree(tree) {
  setColumnCount(1);
  header()->hide();
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    RunGuarded([&] {
      // Qt toggles the box during the release, before it emits itemClicked, so OnItemChanged has
      // already marked the item here.
      if (item == m_checkToggled) return;  // the press was on the check box: NodeCheck only
      m_tree.UserClickNode(NodeOf(item));
    });
  });
  connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
    RunGuarded([&] { OnItemChanged(item); });
  });
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    RunGuarded([&] {
      // Rebuild and ShowNode expand items too, which emits this same signal.
      if (!m_syncing) m_tree.UserSetExpanded(NodeOf(item), true);
    });
  });
  connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
    RunGuarded([&] {
      if (!m_syncing) m_tree.UserSetExpanded(NodeOf(item), false);
    });
  });
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
    RunGuarded([&] {
      if (!m_syncing && item) m_tree.UserSelect(NodeOf(item));
    });
  });
  m_tree.SetView(this);
  Rebuild();
  ApplyProperties();
}

// The tree must outlive the view, since it is called here. It forgets the view first; m_syncing
// then silences the signals that clearing the items may emit.
TreeViewWidget::~TreeViewWidget() {
  m_tree.SetView(nullptr);
  m_syncing = true;
  clear();
}

// The item holds the node's bare address; the reference in m_shown keeps that address valid for as
// long as the item is shown.
CNode* TreeViewWidget::NodeOf(const QTreeWidgetItem* item) {
  return item ? reinterpret_cast<CNode*>(item->data(0, kNodeRole).value<quintptr>()) : nullptr;
}

QTreeWidgetItem* TreeViewWidget::ItemOf(const CNode* node) const {
  const auto it = m_items.find(node);
  return it == m_items.end() ? nullptr : it->second;
}

void TreeViewWidget::SyncNow() {
  if (m_dirty) Rebuild();
}

// Ten nodes added in a row cost one rebuild: the first call sets m_dirty and queues it, the others
// return. If SyncNow runs earlier, the timer finds nothing to do, and as `this` is its context it
// does not fire once the view is gone.
void TreeViewWidget::StructureChanged() {
  if (m_dirty) return;
  m_dirty = true;
  QTimer::singleShot(0, this, [this] { RunGuarded([&] { SyncNow(); }); });
}

void TreeViewWidget::Rebuild() {
  m_syncing = true;
  m_icons.clear();
  if (const ImageList* list = m_tree.GetImageList()) {
    setIconSize(QSize(list->ImageWidth(), list->ImageHeight()));
    // Pictures count from 1 and m_icons from 0: picture 1 lands in m_icons[0].
    for (LONG i = 1; i <= list->Count(); ++i)
      m_icons.emplace_back(QPixmap::fromImage(ToQImage(*list->Picture(i))));
  }
  clear();
  m_items.clear();
  std::vector<CComPtr<Node>> previous;
  previous.swap(m_shown);  // released only after the items that name them are gone
  m_shown.reserve(m_tree.NodeCount());
  QList<QTreeWidgetItem*> top;
  for (CNode* root : m_tree.TopLevelNodes()) top.append(MakeItem(root));
  addTopLevelItems(top);
  // Expansion applies once the items are in the widget.
  for (const auto& [node, item] : m_items) item->setExpanded(node->IsExpanded());
  if (m_tree.Properties().sorted) sortItems(0, Qt::AscendingOrder);
  // Selected while m_syncing is still on, so the core is not told of its own selection.
  if (CNode* selected = m_tree.SelectedNode())
    if (QTreeWidgetItem* item = ItemOf(selected)) setCurrentItem(item);
  m_dirty = false;
  // The marked item has been deleted, and a new one at the same address would lose its click.
  m_checkToggled = nullptr;
  m_syncing = false;
}

// Makes the items of a whole subtree, each recorded in m_items and m_shown. They are not in the
// widget yet, so ShowNode leaves expansion to Rebuild.
QTreeWidgetItem* TreeViewWidget::MakeItem(CNode* node) {
  auto* item = new QTreeWidgetItem();
  m_items[node] = item;
  m_shown.emplace_back(node);
  item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
  ShowNode(item, node);
  for (CNode* child : node->ChildNodes()) item->addChild(MakeItem(child));
  return item;
}

void TreeViewWidget::ShowNode(QTreeWidgetItem* item, CNode* node) {
  // The earlier value is put back at the end, so a call from within Rebuild does not switch the
  // flag off too soon.
  const bool wasSyncing = std::exchange(m_syncing, true);
  const TreeViewProperties& p = m_tree.Properties();
  item->setText(0, ToQString(node->TextValue()));
  const LONG image = node->ImageIndex();
  // With two icons, index 2 takes m_icons[1]; 0 and 3 show no icon.
  item->setIcon(0, image >= 1 && static_cast<std::size_t>(image) <= m_icons.size()
                       ? m_icons[static_cast<std::size_t>(image - 1)]
                       : QIcon());
  item->setData(0, kCheckedRole, node->IsChecked());
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (p.checkboxes) {
    flags |= Qt::ItemIsUserCheckable;
    item->setCheckState(0, node->IsChecked() ? Qt::Checked : Qt::Unchecked);
  } else {
    // An unchecked state would still draw a box; only an empty value removes it.
    item->setData(0, Qt::CheckStateRole, QVariant());
  }
  if (p.labelEdit == 0) flags |= Qt::ItemIsEditable;
  item->setFlags(flags);
  if (item->treeWidget()) item->setExpanded(node->IsExpanded());
  m_syncing = wasSyncing;
}

void TreeViewWidget::NodeChanged(CNode* node) {
  if (m_dirty) return;  // the coming rebuild shows it
  if (QTreeWidgetItem* item = ItemOf(node)) ShowNode(item, node);
}

void TreeViewWidget::PropertiesChanged() { ApplyProperties(); }

void TreeViewWidget::ApplyProperties() {
  const TreeViewProperties& p = m_tree.Properties();
  setGeometry(Pixels(m_tree.Left()), Pixels(m_tree.Top()), Pixels(m_tree.Width()),
              Pixels(m_tree.Height()));
  setIndentation(Pixels(p.indentation));
  setEnabled(p.enabled);
  setFrameShape(p.borderStyle == 1 ? QFrame::StyledPanel : QFrame::NoFrame);
  setFrameShadow(p.appearance == 1 ? QFrame::Sunken : QFrame::Plain);
  // Plus/minus signs show at the top level only with root lines and a style that has them.
  const bool plusMinus = p.style == 2 || p.style == 3 || p.style == 6 || p.style == 7;
  setRootIsDecorated(p.lineStyle == 1 && plusMinus);
  setItemsExpandable(true);
  setMouseTracking(p.hotTracking);
  setAllColumnsShowFocus(p.fullRowSelect);
  setToolTip(ToQString(p.toolTipText));
  setVerticalScrollBarPolicy(p.scroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(p.scroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setFont(ToQFont(m_tree.Font(), font()));
  setEditTriggers(p.labelEdit == 0 ? QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed
                                    : QAbstractItemView::NoEditTriggers);
  ApplyMousePointer(p.mousePointer);
  // Check boxes, label editing and sorting change every item: show them anew.
  const ItemLook look{p.checkboxes, p.sorted, p.labelEdit};
  if (look != m_look) {
    m_look = look;
    // A rebuild already queued will read the new properties itself.
    if (!m_dirty) Rebuild();
  }
}

void TreeViewWidget::ApplyMousePointer(LONG pointer) {
  // The forms' pointer numbers 1 to 15; 0 is the default and 99 the custom MouseIcon.
  static const Qt::CursorShape kShapes[] = {
      Qt::ArrowCursor,     Qt::ArrowCursor,     Qt::CrossCursor,     Qt::IBeamCursor,
      Qt::ArrowCursor,     Qt::SizeAllCursor,   Qt::SizeBDiagCursor, Qt::SizeVerCursor,
      Qt::SizeFDiagCursor, Qt::SizeHorCursor,   Qt::UpArrowCursor,   Qt::WaitCursor,
      Qt::ForbiddenCursor, Qt::BusyCursor,      Qt::WhatsThisCursor, Qt::SizeAllCursor};
  Bitmap icon;
  // The cursor goes on the viewport, which lies under the mouse. When 99 has no usable icon it
  // falls through to the default; entry 0 of the table is only there so that the numbers index it
  // directly.
  if (pointer == 99 && m_tree.MouseIcon() && SUCCEEDED(m_tree.MouseIcon()->GetBitmap(&icon)) &&
      !icon.Empty())
    viewport()->setCursor(QCursor(QPixmap::fromImage(ToQImage(icon))));
  else if (pointer >= 1 && pointer <= 15)
    viewport()->setCursor(QCursor(kShapes[pointer]));
  else
    viewport()->unsetCursor();
}

void TreeViewWidget::RefreshSurface() { viewport()->update(); }

void TreeViewWidget::BeginLabelEdit(CNode* node) {
  SyncNow();
  if (QTreeWidgetItem* item = ItemOf(node)) {
    // editItem needs this flag even where labelEdit forbids editing by hand. Setting it emits
    // itemChanged, but OnItemChanged finds neither check nor text different and reports nothing.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    editItem(item, 0);
  }
}

// Qt emits this for a change of any data, so the item is compared with the node to find what a
// person did. A removed node may still be shown until the rebuild, hence the Attached test. After
// a toggle it returns at once: the core's handlers may have changed the tree.
void TreeViewWidget::OnItemChanged(QTreeWidgetItem* item) {
  if (m_syncing) return;
  CNode* node = NodeOf(item);
  if (!node || !node->Attached()) return;
  if (m_tree.Properties().checkboxes) {
    const bool checked = item->checkState(0) == Qt::Checked;
    if (checked != node->IsChecked()) {
      m_checkToggled = item;
      m_tree.UserSetChecked(node, checked);
      return;
    }
  }
  const std::u16string text = FromQString(item->text(0));
  if (text != node->TextValue()) m_tree.UserRename(node, text);
}

void TreeViewWidget::mousePressEvent(QMouseEvent* event) {
  m_checkToggled = nullptr;
  // Pending changes are shown before Qt looks up the item under the mouse.
  SyncNow();
  QTreeWidget::mousePressEvent(event);
}

void TreeViewWidget::mouseReleaseEvent(QMouseEvent* event) {
  // Qt's part comes first, so the node click reaches the core before the plain click.
  QTreeWidget::mouseReleaseEvent(event);
  RunGuarded([&] { m_tree.UserClick(); });
}

void TreeViewWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  QTreeWidget::mouseDoubleClickEvent(event);
  RunGuarded([&] { m_tree.UserDblClick(); });
}

void TreeViewWidget::keyPressEvent(QKeyEvent* event) {
  SyncNow();
  // Without boxes, Space clicks the current node and is used up even when there is none. With
  // boxes it goes on to Qt, which toggles the box and so reaches OnItemChanged.
  if (event->key() == Qt::Key_Space && !m_tree.Properties().checkboxes) {
    QTreeWidgetItem* item = currentItem();
    RunGuarded([&] {
      if (item) m_tree.UserClickNode(NodeOf(item));
    });
    event->accept();
    return;
  }
  m_checkToggled = nullptr;
  QTreeWidget::keyPressEvent(event);
}

}  // namespace norrik::forms
