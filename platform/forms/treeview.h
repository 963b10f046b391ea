// TreeView: the tree control of the forms' common controls, as a toolkit-free core.
//
// The core holds the whole state of a tree: its nodes (in the node collection's index order,
// and as a forest of sibling lists), their keys, texts, pictures, check and expansion flags,
// and the control's display properties. A view (the Qt one in platform/forms/qt) draws it and
// turns what a person does into the user actions below, which update the state and raise the
// control's events; anything else (a host's Nodes.Add, a Checked put) changes the state and
// tells the view, but raises no event.
//
// Hosts reach nodes as COM objects: `Nodes` (the collection) and `Node` are dual interfaces,
// so a late-bound host fills and reads a tree through IDispatch as an early-bound one does.
// A node removed from its tree (Remove, Clear, or the tree's end) stays a valid object, but
// every member then fails with CTL_E_CONTROLDELETED.
//
// Sorted changes only the order the view shows siblings in: FirstSibling, LastSibling and Next
// follow the order the nodes were placed in.
//
// Errors are the runtime's (forms_errors.h), set on the thread's error object with the source
// "TreeView". Everything runs on the user-interface thread: no member takes a lock.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/com/atlcom.h"
#include "platform/com/typeinfo.h"
#include "platform/forms/image_list.h"
#include "platform/forms/std_objects.h"

// Where Nodes.Add puts a node relative to the node it names.
enum TreeRelationshipConstants : LONG {
  tvwFirst = 0,     // first of the relative's siblings
  tvwLast = 1,      // last of the relative's siblings
  tvwNext = 2,      // right after the relative (the default when a relative is named)
  tvwPrevious = 3,  // right before the relative
  tvwChild = 4,     // last child of the relative
};

struct Node : IDispatch {
  virtual HRESULT get_Key(BSTR* pKey) = 0;
  // CTL_E_KEYNOTUNIQUE when another node of the tree has the key.
  virtual HRESULT put_Key(BSTR Key) = 0;
  virtual HRESULT get_Text(BSTR* pText) = 0;
  virtual HRESULT put_Text(BSTR Text) = 0;
  // What was put: the key text or index of the picture, Empty for none.
  virtual HRESULT get_Image(VARIANT* pImage) = 0;
  // A key of the tree's image list or a 1-based index into it (ImageList::Resolve's errors;
  // CTL_E_IMAGELISTNOTSET when the tree has no list); the node keeps its picture on failure.
  virtual HRESULT put_Image(VARIANT Image) = 0;
  virtual HRESULT get_Checked(VARIANT_BOOL* pChecked) = 0;
  virtual HRESULT put_Checked(VARIANT_BOOL Checked) = 0;
  virtual HRESULT get_Expanded(VARIANT_BOOL* pExpanded) = 0;
  virtual HRESULT put_Expanded(VARIANT_BOOL Expanded) = 0;
  // The parent node; null (Nothing) for a top-level node.
  virtual HRESULT get_Parent(Node** ppParent) = 0;
  // The number of direct children.
  virtual HRESULT get_Children(LONG* pChildren) = 0;
  // The first and last node with this node's parent (itself when it is alone), and the sibling
  // after it (null for the last).
  virtual HRESULT get_FirstSibling(Node** ppNode) = 0;
  virtual HRESULT get_LastSibling(Node** ppNode) = 0;
  virtual HRESULT get_Next(Node** ppNode) = 0;
  // The 1-based position in the collection's index order.
  virtual HRESULT get_Index(LONG* pIndex) = 0;

 protected:
  ~Node() = default;
};
DECLARE_INTERFACE_IID(Node, "{5B1D1C4A-7E0F-4B64-9C2A-3F8E5D6A7B10}");

struct Nodes : IDispatch {
  virtual HRESULT get_Count(LONG* pCount) = 0;
  // By 1-based index (CTL_E_INDEXOUTOFBOUNDS) or key (CTL_E_ELEMENTNOTFOUND).
  virtual HRESULT get_Item(VARIANT Index, Node** ppNode) = 0;
  // Adds a node and returns it. Relative names a node by index or key (omitted or Empty: the
  // node goes to the top level, first for tvwFirst, else last); Relationship is a
  // TreeRelationshipConstants value (tvwNext when omitted); Key must be unique among non-empty
  // keys; Image as Node.Image. Every argument is checked before anything changes: on failure
  // the tree is as it was.
  virtual HRESULT Add(VARIANT Relative, VARIANT Relationship, VARIANT Key, VARIANT Text,
                      VARIANT Image, Node** ppNode) = 0;
  // Removes every node.
  virtual HRESULT Clear() = 0;
  // Removes the node named by index or key, with all the nodes below it.
  virtual HRESULT Remove(VARIANT Index) = 0;
  // An enumerator over the nodes in index order.
  virtual HRESULT get__NewEnum(IUnknown** ppEnum) = 0;

 protected:
  ~Nodes() = default;
};
DECLARE_INTERFACE_IID(Nodes, "{5B1D1C4B-7E0F-4B64-9C2A-3F8E5D6A7B10}");

namespace norrik::forms {

extern const InterfaceDesc kNodeDesc;
extern const InterfaceDesc kNodesDesc;

class TreeView;

// One node: a COM object whose state the tree keeps. The view reads it through the accessors.
class NORRIK_API CNode : public CComObjectRootEx<CComSingleThreadModel>,
                         public IDispatchImpl<Node, &kNodeDesc>,
                         public ISupportErrorInfoImpl<&IID_Node> {
 public:
  BEGIN_COM_MAP(CNode)
  COM_INTERFACE_ENTRY(Node)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

 public:
  HRESULT get_Key(BSTR* pKey) override;
  HRESULT put_Key(BSTR Key) override;
  HRESULT get_Text(BSTR* pText) override;
  HRESULT put_Text(BSTR Text) override;
  HRESULT get_Image(VARIANT* pImage) override;
  HRESULT put_Image(VARIANT Image) override;
  HRESULT get_Checked(VARIANT_BOOL* pChecked) override;
  HRESULT put_Checked(VARIANT_BOOL Checked) override;
  HRESULT get_Expanded(VARIANT_BOOL* pExpanded) override;
  HRESULT put_Expanded(VARIANT_BOOL Expanded) override;
  HRESULT get_Parent(Node** ppParent) override;
  HRESULT get_Children(LONG* pChildren) override;
  HRESULT get_FirstSibling(Node** ppNode) override;
  HRESULT get_LastSibling(Node** ppNode) override;
  HRESULT get_Next(Node** ppNode) override;
  HRESULT get_Index(LONG* pIndex) override;

  const std::u16string& KeyText() const { return m_key; }
  const std::u16string& TextValue() const { return m_text; }
  const VARIANT& ImageValue() const { return m_image; }
  // The 1-based index of the node's picture in the tree's image list, 0 for none.
  LONG ImageIndex() const { return m_imageIndex; }
  bool IsChecked() const { return m_checked; }
  bool IsExpanded() const { return m_expanded; }
  CNode* ParentNode() const { return m_parent; }
  const std::vector<CNode*>& ChildNodes() const { return m_children; }
  bool Attached() const { return m_tree != nullptr; }

 private:
  friend class TreeView;
  HRESULT Fail(HRESULT hr) const;
  const std::vector<CNode*>& Siblings() const;

  TreeView* m_tree = nullptr;
  CNode* m_parent = nullptr;
  std::vector<CNode*> m_children;  // in sibling order; the tree holds the references
  std::size_t m_position = 0;      // 0-based position in the index order
  std::u16string m_key;
  std::u16string m_text;
  CComVariant m_image;
  LONG m_imageIndex = 0;
  bool m_checked = false;
  bool m_expanded = false;
};

// The events a tree raises for what a person did; the hosting control implements them. A
// failure the handler returns, or an exception it throws, goes to the untrapped-error hook.
struct TreeViewEvents {
  virtual HRESULT TreeView_Click() = 0;
  virtual HRESULT TreeView_DblClick() = 0;
  virtual HRESULT TreeView_Expand(Node* node) = 0;
  virtual HRESULT TreeView_Collapse(Node* node) = 0;
  virtual HRESULT TreeView_NodeCheck(Node* node) = 0;
  virtual HRESULT TreeView_NodeClick(Node* node) = 0;

 protected:
  ~TreeViewEvents() = default;
};

// What a view learns of the state. Called synchronously, inside the change.
struct TreeViewView {
  // Nodes were added, removed or cleared, or the image list changed.
  virtual void StructureChanged() = 0;
  // One node's key, text, picture, check or expansion flag changed.
  virtual void NodeChanged(CNode* node) = 0;
  // A display property or the tree's extent changed.
  virtual void PropertiesChanged() = 0;
  virtual void RefreshSurface() = 0;
  // Begin editing the label of `node`.
  virtual void BeginLabelEdit(CNode* node) = 0;

 protected:
  ~TreeViewView() = default;
};

// The display properties, with the values a newly placed tree starts with.
struct TreeViewProperties {
  LONG appearance = 1;       // 0 flat, 1 3D
  LONG borderStyle = 0;      // 0 none, 1 fixed single
  bool causesValidation = true;
  bool checkboxes = false;
  bool enabled = true;
  bool fullRowSelect = false;
  bool hideSelection = true;
  bool hotTracking = false;
  float indentation = 349.7953f;  // twips
  LONG labelEdit = 1;        // 0 automatic, 1 manual
  LONG lineStyle = 0;        // 0 tree lines, 1 root lines
  LONG mousePointer = 0;     // 0 to 15, or 99 (custom: the MouseIcon)
  std::u16string pathSeparator = u"\\";
  bool scroll = true;
  bool singleSel = false;
  bool sorted = false;
  LONG style = 7;            // 0 to 7: which of text, picture, plus/minus and lines show
  std::u16string toolTipText;
};

class NORRIK_API TreeView {
 public:
  // A tree with no nodes, the default properties and the font `font` (a default StdFont when
  // null). Fails only for memory, which throws std::bad_alloc.
  explicit TreeView(IFontDisp* font = nullptr);
  // Detaches every node and the collection object, which hosts may still hold.
  ~TreeView();
  TreeView(const TreeView&) = delete;
  TreeView& operator=(const TreeView&) = delete;

  // The node collection object (the tree's own, never replaced); no reference added.
  Nodes* GetNodes() const;
  void SetImageList(const ImageList* list);
  const ImageList* GetImageList() const { return m_imageList; }
  void SetEvents(TreeViewEvents* events) { m_events = events; }
  void SetView(TreeViewView* view) { m_view = view; }

  // ---- the nodes, for the hosting control and the view ----
  std::size_t NodeCount() const { return m_index.size(); }
  CNode* NodeAt(std::size_t position) const { return m_index[position]; }  // index order
  const std::vector<CNode*>& TopLevelNodes() const { return m_roots; }
  CNode* FindKey(std::u16string_view key) const;

  // ---- display properties: a put outside the range given in TreeViewProperties fails with
  // CTL_E_INVALIDPROPERTYVALUE and changes nothing ----
  const TreeViewProperties& Properties() const { return m_props; }
  HRESULT SetAppearance(LONG v);
  HRESULT SetBorderStyle(LONG v);
  HRESULT SetCausesValidation(bool v);
  HRESULT SetCheckboxes(bool v);
  HRESULT SetEnabled(bool v);
  HRESULT SetFullRowSelect(bool v);
  HRESULT SetHideSelection(bool v);
  HRESULT SetHotTracking(bool v);
  HRESULT SetIndentation(float twips);  // not negative, not NaN
  HRESULT SetLabelEdit(LONG v);
  HRESULT SetLineStyle(LONG v);
  HRESULT SetMousePointer(LONG v);
  HRESULT SetPathSeparator(std::u16string v);
  HRESULT SetScroll(bool v);
  HRESULT SetSingleSel(bool v);
  HRESULT SetSorted(bool v);
  HRESULT SetStyle(LONG v);
  HRESULT SetToolTipText(std::u16string v);
  // The font object itself (shared, not copied); a null font fails.
  HRESULT SetFont(IFontDisp* font);
  IFontDisp* Font() const { return m_font; }
  // The custom mouse pointer's picture; null clears it.
  HRESULT SetMouseIcon(IPictureDisp* picture);
  IPictureDisp* MouseIcon() const { return m_mouseIcon; }

  // Places the tree in its container, in twips.
  void Move(LONG left, LONG top, LONG width, LONG height);
  LONG Left() const { return m_left; }
  LONG Top() const { return m_top; }
  LONG Width() const { return m_width; }
  LONG Height() const { return m_height; }

  void Refresh();
  // Asks the view to edit the selected node's label (nothing without a view or a selection).
  void StartLabelEdit();
  CNode* SelectedNode() const { return m_selected; }

  // ---- user actions, from the view: each updates the state, then raises its event ----
  void UserSelect(CNode* node);                   // no event
  void UserClickNode(CNode* node);                // NodeClick
  void UserClick();                               // Click
  void UserDblClick();                            // DblClick
  void UserSetChecked(CNode* node, bool checked);  // NodeCheck
  void UserSetExpanded(CNode* node, bool expanded);  // Expand or Collapse
  void UserRename(CNode* node, std::u16string text);  // no event

 private:
  friend class CNode;
  friend class CNodes;
  HRESULT Resolve(const VARIANT& index, CNode** node) const;
  HRESULT AddNode(const VARIANT& relative, const VARIANT& relationship, const VARIANT& key,
                  const VARIANT& text, const VARIANT& image, Node** ppNode);
  HRESULT RemoveNode(const VARIANT& index);
  void ClearNodes();
  void Detach(CNode* node);
  void Renumber();
  void NodeChanged(CNode* node);
  void StructureChanged();
  void PropertiesChanged();
  template <class Raise>
  void RaiseEvent(Raise raise);
  HRESULT SetRange(LONG& field, LONG v, LONG low, LONG high);

  TreeViewProperties m_props;
  CComPtr<IFontDisp> m_font;
  CComPtr<IPictureDisp> m_mouseIcon;
  const ImageList* m_imageList = nullptr;
  TreeViewEvents* m_events = nullptr;
  TreeViewView* m_view = nullptr;
  class CNodes* m_nodes = nullptr;  // one reference held
  std::vector<CNode*> m_index;      // one reference held per node
  std::vector<CNode*> m_roots;
  std::unordered_map<std::u16string, CNode*> m_keys;  // non-empty keys only
  CNode* m_selected = nullptr;
  LONG m_left = 0, m_top = 0, m_width = 0, m_height = 0;
};

}  // namespace norrik::forms
