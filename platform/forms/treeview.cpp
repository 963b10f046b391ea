/*
 * Keeps the nodes, selection and settings of a tree control, and tells an attached view about
 * changes and an event sink about user actions. Hosts add and find nodes through a collection
 * object that forwards to the tree. Parent and child lists give the shape, m_index the adding
 * order, and m_keys the lookup by key; these must change together. The tree holds one reference to
 * each node in m_index. Nodes and the collection can outlive the tree, so a null m_tree marks them
 * as deleted and is tested before use.
 */
#include "platform/forms/treeview.h"

#include <algorithm>
#include <cmath>

#include "platform/com/atlbase.h"
#include "platform/com/comdef.h"
#include "platform/com/enumvariant.h"
#include "platform/com/oleauto.h"
#include "platform/forms/forms_errors.h"
#include "platform/forms/untrapped_error.h"

namespace norrik::forms {

namespace {

constexpr const char16_t* kSource = u"TreeView";

// An argument a late-bound caller left out, or gave as Empty.
bool Omitted(const VARIANT& v) {
  // Null does not count as omitted; the code for pictures tests for it separately.
  return v.vt == VT_EMPTY || (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND);
}

// Unwraps a Variant passed by reference, one level deep. The result refers to the caller's own
// value, so it may be used only during the call.
const VARIANT& Deref(const VARIANT& v) {
  return v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal ? *v.pvarVal : v;
}

// The text of an argument: Empty or omitted gives the empty text.
HRESULT TextOf(const VARIANT& arg, std::u16string* text) {
  const VARIANT& v = Deref(arg);
  text->clear();
  if (Omitted(v)) return S_OK;
  CComVariant s;
  // Values that are not text are converted, so a key given as the number 5 becomes the text 5.
  if (FAILED(VariantChangeType(&s, &v, 0, VT_BSTR))) return CTL_E_TYPEMISMATCH;
  // The length comes from the BSTR, so embedded zero characters survive, and a null BSTR counts as
  // length 0.
  text->assign(s.bstrVal ? s.bstrVal : u"", SysStringLen(s.bstrVal));
  return S_OK;
}

// The caller owns the new BSTR. Empty text still allocates a string, so a null result can only
// mean that memory ran out.
HRESULT GiveText(const std::u16string& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Gives the caller a reference of its own. A null node is a valid answer, such as the parent of a
// root, and returns S_OK.
HRESULT GiveNode(CNode* node, Node** out) {
  if (!out) return E_POINTER;
  *out = node;
  if (node) static_cast<Node*>(node)->AddRef();
  return S_OK;
}

// VARIANT_TRUE is -1, so a C++ bool must not be stored directly.
HRESULT GiveFlag(bool flag, VARIANT_BOOL* out) {
  if (!out) return E_POINTER;
  *out = flag ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace

// ---- the collection object -----------------------------------------------------------------

class CNodes : public CComObjectRootEx<CComSingleThreadModel>,
               public IDispatchImpl<Nodes, &kNodesDesc>,
               public ISupportErrorInfoImpl<&IID_Nodes> {
 public:
  BEGIN_COM_MAP(CNodes)
  COM_INTERFACE_ENTRY(Nodes)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

 public:
  // Not a counted reference. The tree owns the collection and sets this to null in its destructor,
  // since a host may hold the collection for longer.
  TreeView* m_tree = nullptr;

  HRESULT get_Count(LONG* pCount) override {
    if (!pCount) return E_POINTER;
    if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
    *pCount = static_cast<LONG>(m_tree->m_index.size());
    return S_OK;
  }
  // The out pointer is cleared before anything can fail, so a caller never reads a stale node
  // after an error.
  HRESULT get_Item(VARIANT Index, Node** ppNode) override {
    if (!ppNode) return E_POINTER;
    *ppNode = nullptr;
    if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
    CNode* node = nullptr;
    const HRESULT hr = m_tree->Resolve(Index, &node);
    if (FAILED(hr)) return Fail(hr);
    return GiveNode(node, ppNode);
  }
  // AddNode returns bare codes. The error object is attached here, once, for whichever check
  // refused the call.
  HRESULT Add(VARIANT Relative, VARIANT Relationship, VARIANT Key, VARIANT Text, VARIANT Image,
              Node** ppNode) override {
    if (!ppNode) return E_POINTER;
    *ppNode = nullptr;
    if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
    const HRESULT hr = m_tree->AddNode(Relative, Relationship, Key, Text, Image, ppNode);
    return FAILED(hr) ? Fail(hr) : hr;
  }
  HRESULT Clear() override {
    if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
    m_tree->ClearNodes();
    return S_OK;
  }
  HRESULT Remove(VARIANT Index) override {
    if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
    const HRESULT hr = m_tree->RemoveNode(Index);
    return FAILED(hr) ? Fail(hr) : hr;
  }
  // Builds the enumerator from the nodes present at this moment, in index order.
  HRESULT get__NewEnum(IUnknown** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
    std::vector<CComVariant> items;
    items.reserve(m_tree->m_index.size());
    // Each CComVariant takes a reference to its node.
    for (CNode* node : m_tree->m_index) items.emplace_back(static_cast<IDispatch*>(node));
    // These are bare copies without references of their own, so items must stay alive until the
    // enumerator has been created.
    std::vector<VARIANT> plain(items.begin(), items.end());
    IEnumVARIANT* e = nullptr;
    const HRESULT hr = CreateEnumVariant(plain, GetUnknown(), &e);
    if (FAILED(hr)) return hr;
    *ppEnum = e;
    return S_OK;
  }

 private:
  // Records the error for the caller to fetch and hands back the code, so a method can report and
  // return in one statement.
  static HRESULT Fail(HRESULT hr) { return ReportFormsError(hr, IID_Nodes, kSource); }
};

// ---- Node ----------------------------------------------------------------------------------

HRESULT CNode::Fail(HRESULT hr) const { return ReportFormsError(hr, IID_Node, kSource); }

// The list that holds this node: its parent's children, or the tree's roots if it has no parent.
// Needs a non-null m_tree, so callers test that first. The list is never empty, as it contains
// this node.
const std::vector<CNode*>& CNode::Siblings() const {
  return m_parent ? m_parent->m_children : m_tree->m_roots;
}

HRESULT CNode::get_Key(BSTR* pKey) {
  if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
  return GiveText(m_key, pKey);
}

HRESULT CNode::put_Key(BSTR Key) {
  if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
  std::u16string key(Key ? Key : u"", SysStringLen(Key));
  // Without this early return, putting a node's own key again would find its own entry below and
  // be refused as a duplicate.
  if (key == m_key) return S_OK;
  // Empty keys are not entered in the lookup, so many nodes can go without a key.
  if (!key.empty() && m_tree->m_keys.count(key)) return Fail(CTL_E_KEYNOTUNIQUE);
  // The old entry must go while m_key still holds the old key. Changing B to C erases B here and
  // enters C below.
  if (!m_key.empty()) m_tree->m_keys.erase(m_key);
  m_key = std::move(key);
  if (!m_key.empty()) m_tree->m_keys.emplace(m_key, this);
  m_tree->NodeChanged(this);
  return S_OK;
}

HRESULT CNode::get_Text(BSTR* pText) {
  if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
  return GiveText(m_text, pText);
}

HRESULT CNode::put_Text(BSTR Text) {
  if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
  m_text.assign(Text ? Text : u"", SysStringLen(Text));
  m_tree->NodeChanged(this);
  return S_OK;
}

HRESULT CNode::get_Image(VARIANT* pImage) {
  if (!pImage) return E_POINTER;
  // Initialised, not cleared, because an out argument may hold garbage on entry.
  VariantInit(pImage);
  if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
  // Gives back the value as it was put, number or key, and not the resolved m_imageIndex.
  return VariantCopy(pImage, &m_image);
}

HRESULT CNode::put_Image(VARIANT Image) {
  if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
  const VARIANT& v = Deref(Image);
  LONG index = 0;
  // Empty, omitted and Null all take the picture away: index stays 0 and no image list is needed.
  if (!Omitted(v) && v.vt != VT_NULL) {
    if (!m_tree->m_imageList) return Fail(CTL_E_IMAGELISTNOTSET);
    const HRESULT hr = m_tree->m_imageList->Resolve(v, &index);
    if (FAILED(hr)) return Fail(hr);
  }
  CComVariant copy;
  // Copying can fail, so it goes to a local first, and the node keeps its old picture until the
  // copy has worked.
  if (index != 0) {
    const HRESULT hr = copy.Copy(&v);
    if (FAILED(hr)) return hr;
  }
  m_image = copy;
  m_imageIndex = index;
  m_tree->NodeChanged(this);
  return S_OK;
}

HRESULT CNode::get_Checked(VARIANT_BOOL* pChecked) {
  if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
  return GiveFlag(m_checked, pChecked);
}

HRESULT CNode::put_Checked(VARIANT_BOOL Checked) {
  if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
  // Every value other than VARIANT_FALSE counts as checked, so 1 works as well as -1.
  m_checked = Checked != VARIANT_FALSE;
  m_tree->NodeChanged(this);
  return S_OK;
}

HRESULT CNode::get_Expanded(VARIANT_BOOL* pExpanded) {
  if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
  return GiveFlag(m_expanded, pExpanded);
}

// Tells the view but raises no event itself; Expand and Collapse are raised in UserSetExpanded.
HRESULT CNode::put_Expanded(VARIANT_BOOL Expanded) {
  if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
  m_expanded = Expanded != VARIANT_FALSE;
  m_tree->NodeChanged(this);
  return S_OK;
}

HRESULT CNode::get_Parent(Node** ppParent) {
  if (ppParent) *ppParent = nullptr;
  if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
  return GiveNode(m_parent, ppParent);
}

// Counts direct children only, not the nodes below them.
HRESULT CNode::get_Children(LONG* pChildren) {
  if (!pChildren) return E_POINTER;
  if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
  *pChildren = static_cast<LONG>(m_children.size());
  return S_OK;
}

HRESULT CNode::get_FirstSibling(Node** ppNode) {
  if (ppNode) *ppNode = nullptr;
  if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
  // A node without other siblings gives itself.
  return GiveNode(Siblings().front(), ppNode);
}

HRESULT CNode::get_LastSibling(Node** ppNode) {
  if (ppNode) *ppNode = nullptr;
  if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
  return GiveNode(Siblings().back(), ppNode);
}

HRESULT CNode::get_Next(Node** ppNode) {
  if (ppNode) *ppNode = nullptr;
  if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
  const auto& siblings = Siblings();
  // Nodes do not store their place among siblings, so each step searches the list. The search
  // always succeeds, because the node is in its own list.
  const auto it = std::find(siblings.begin(), siblings.end(), this);
  return GiveNode(it + 1 < siblings.end() ? *(it + 1) : nullptr, ppNode);
}

HRESULT CNode::get_Index(LONG* pIndex) {
  if (!pIndex) return E_POINTER;
  // m_position counts from 0 in m_index, and hosts count from 1. It stays right only because
  // adding sets it and removing renumbers.
  if (!m_tree) return Fail(CTL_E_CONTROLDELETED);
  *pIndex = static_cast<LONG>(m_position + 1);
  return S_OK;
}

// ---- TreeView ------------------------------------------------------------------------------

TreeView::TreeView(IFontDisp* font) {
  // With no font given, a default one is made. SetFont refuses null, so m_font is set for the
  // tree's whole life.
  if (font) {
    m_font = font;
  } else if (FAILED(CreateStdFont(FontDesc{}, &m_font))) {
    throw std::bad_alloc();
  }
  CComObject<CNodes>* nodes = nullptr;
  if (FAILED(CComObject<CNodes>::CreateInstance(&nodes))) throw std::bad_alloc();
  // CreateInstance returns an object with a count of zero, so this is the first reference, the one
  // the destructor releases.
  static_cast<Nodes*>(nodes)->AddRef();
  nodes->m_tree = this;
  m_nodes = nodes;
}

TreeView::~TreeView() {
  // View and sink are dropped first, so that clearing the nodes does not call out to them while
  // the tree is being destroyed.
  m_view = nullptr;
  m_events = nullptr;
  ClearNodes();
  // Must come before Release: if a host still holds the collection, it lives on and has to find
  // the tree gone.
  m_nodes->m_tree = nullptr;
  static_cast<Nodes*>(m_nodes)->Release();
}

Nodes* TreeView::GetNodes() const { return m_nodes; }

void TreeView::SetImageList(const ImageList* list) {
  m_imageList = list;
  // Pictures are found again by what each node names: the same key may sit elsewhere now.
  for (CNode* node : m_index) {
    LONG index = 0;
    // A picture the new list lacks shows as none, but the node keeps its m_image, so a later list
    // that has the key brings it back.
    if (!list || FAILED(list->Resolve(node->m_image, &index))) index = 0;
    node->m_imageIndex = index;
  }
  StructureChanged();
}

// Gives a borrowed pointer, or null if no node has exactly this key.
CNode* TreeView::FindKey(std::u16string_view key) const {
  const auto it = m_keys.find(std::u16string(key));
  return it == m_keys.end() ? nullptr : it->second;
}

// Text is always taken as a key, so the text 2 looks for a node with the key 2. Other values are
// converted to a number from 1 to the node count. Returns bare codes for the caller to report, and
// a node without an added reference.
HRESULT TreeView::Resolve(const VARIANT& arg, CNode** node) const {
  *node = nullptr;
  const VARIANT& v = Deref(arg);
  if (v.vt == VT_BSTR) {
    CNode* found = FindKey(std::u16string_view(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)));
    if (!found || SysStringLen(v.bstrVal) == 0) return CTL_E_ELEMENTNOTFOUND;
    *node = found;
    return S_OK;
  }
  CComVariant number;
  if (FAILED(VariantChangeType(&number, &v, 0, VT_I4))) return CTL_E_TYPEMISMATCH;
  if (number.lVal < 1 || static_cast<std::size_t>(number.lVal) > m_index.size())
    return CTL_E_INDEXOUTOFBOUNDS;
  *node = m_index[static_cast<std::size_t>(number.lVal - 1)];
  return S_OK;
}

HRESULT TreeView::AddNode(const VARIANT& relativeArg, const VARIANT& relationshipArg,
                          const VARIANT& keyArg, const VARIANT& textArg, const VARIANT& imageArg,
                          Node** ppNode) {
  // Everything is checked first, so that a refused Add leaves the tree as it was.
  CNode* relative = nullptr;
  if (!Omitted(Deref(relativeArg))) {
    const HRESULT hr = Resolve(relativeArg, &relative);
    if (FAILED(hr)) return hr;
  }
  // Defaults: right after the relative if there is one, otherwise last among the roots.
  LONG relationship = relative ? tvwNext : tvwLast;
  if (!Omitted(Deref(relationshipArg))) {
    CComVariant number;
    if (FAILED(VariantChangeType(&number, &Deref(relationshipArg), 0, VT_I4)))
      return CTL_E_TYPEMISMATCH;
    if (number.lVal < tvwFirst || number.lVal > tvwChild) return CTL_E_INVALIDCALL;
    relationship = number.lVal;
  }
  std::u16string key, text;
  HRESULT hr = TextOf(keyArg, &key);
  if (FAILED(hr)) return hr;
  // The key is tested before the picture, so a call with both wrong reports the key.
  if (!key.empty() && m_keys.count(key)) return CTL_E_KEYNOTUNIQUE;
  hr = TextOf(textArg, &text);
  if (FAILED(hr)) return hr;
  const VARIANT& image = Deref(imageArg);
  LONG imageIndex = 0;
  if (!Omitted(image) && image.vt != VT_NULL) {
    if (!m_imageList) return CTL_E_IMAGELISTNOTSET;
    hr = m_imageList->Resolve(image, &imageIndex);
    if (FAILED(hr)) return hr;
  }

  // The new object starts with a count of zero and is not linked to the tree yet, so a failure up
  // to here needs no undoing in the lists.
  CComObject<CNode>* node = nullptr;
  hr = CComObject<CNode>::CreateInstance(&node);
  if (FAILED(hr)) return hr;
  static_cast<Node*>(node)->AddRef();  // the tree's reference
  // The copy is the last step that returns an error. Releasing the only reference destroys the
  // node.
  if (imageIndex != 0 && FAILED(hr = node->m_image.Copy(&image))) {
    static_cast<Node*>(node)->Release();
    return hr;
  }
  node->m_tree = this;
  node->m_key = std::move(key);
  node->m_text = std::move(text);
  node->m_imageIndex = imageIndex;

  std::vector<CNode*>* siblings = &m_roots;
  std::size_t at = m_roots.size();
  // Without a relative, every relationship but tvwFirst means the end of the roots.
  if (!relative) {
    if (relationship == tvwFirst) at = 0;
  } else if (relationship == tvwChild) {
    node->m_parent = relative;
    siblings = &relative->m_children;
    at = siblings->size();
  } else {
    node->m_parent = relative->m_parent;
    siblings = relative->m_parent ? &relative->m_parent->m_children : &m_roots;
    // With the siblings A0 A1 and A1 as the relative, where is 1. tvwPrevious inserts at 1, before
    // A1, and tvwNext at 2, after it.
    const std::size_t where = static_cast<std::size_t>(
        std::find(siblings->begin(), siblings->end(), relative) - siblings->begin());
    switch (relationship) {
      case tvwFirst: at = 0; break;
      case tvwLast: at = siblings->size(); break;
      case tvwNext: at = where + 1; break;
      default: at = where; break;  // tvwPrevious
    }
  }
  siblings->insert(siblings->begin() + static_cast<std::ptrdiff_t>(at), node);
  // Has to be read before push_back: the old size is the index the node is about to get.
  node->m_position = m_index.size();
  m_index.push_back(node);
  if (!node->m_key.empty()) m_keys.emplace(node->m_key, node);
  // The view is told only now, when shape, index and key lookup agree.
  StructureChanged();
  // The caller gets a second reference beside the tree's.
  return GiveNode(node, ppNode);
}

// Cuts a node and all nodes below it off from the tree, children first. It leaves m_index, m_keys
// and the reference counts alone; the callers settle those afterwards.
void TreeView::Detach(CNode* node) {
  for (CNode* child : node->m_children) Detach(child);
  node->m_children.clear();
  node->m_tree = nullptr;
  node->m_parent = nullptr;
  // Runs for the whole subtree, so the selection is also dropped when it lies below the removed
  // node.
  if (m_selected == node) m_selected = nullptr;
}

// Closes the gaps that a removal leaves in the numbering.
void TreeView::Renumber() {
  for (std::size_t i = 0; i < m_index.size(); ++i) m_index[i]->m_position = i;
}

HRESULT TreeView::RemoveNode(const VARIANT& index) {
  CNode* node = nullptr;
  const HRESULT hr = Resolve(index, &node);
  if (FAILED(hr)) return hr;
  // The list must be picked before Detach, which clears m_parent.
  auto& siblings = node->m_parent ? node->m_parent->m_children : m_roots;
  siblings.erase(std::find(siblings.begin(), siblings.end(), node));
  Detach(node);
  // Whatever was detached leaves the index order and gives back the tree's reference.
  std::vector<CNode*> gone;
  // Detach has set m_tree to null, and that is how the subtree is found wherever its nodes sit in
  // adding order. Removing A from A A1 B moves A and A1 to gone and leaves B alone.
  std::erase_if(m_index, [&](CNode* n) {
    if (n->m_tree) return false;
    gone.push_back(n);
    return true;
  });
  // The nodes keep their keys after Detach, which is what lets the entries be found here.
  for (CNode* n : gone)
    if (!n->m_key.empty()) m_keys.erase(n->m_key);
  Renumber();
  StructureChanged();
  // Comes last, because it may destroy the nodes, whose keys were still needed above.
  for (CNode* n : gone) static_cast<Node*>(n)->Release();
  return S_OK;
}

void TreeView::ClearNodes() {
  std::vector<CNode*> gone;
  // The nodes are moved aside first, so the index is already empty when the view is told, and
  // their references can be released after that.
  gone.swap(m_index);
  for (CNode* root : m_roots) Detach(root);
  m_roots.clear();
  m_keys.clear();
  m_selected = nullptr;
  StructureChanged();
  for (CNode* n : gone) static_cast<Node*>(n)->Release();
}

void TreeView::NodeChanged(CNode* node) {
  if (m_view) m_view->NodeChanged(node);
}
void TreeView::StructureChanged() {
  if (m_view) m_view->StructureChanged();
}
void TreeView::PropertiesChanged() {
  if (m_view) m_view->PropertiesChanged();
}

// Both bounds are allowed values. The field is written only after the check, so a refused put
// keeps the old setting. The view is told even if the value is unchanged.
HRESULT TreeView::SetRange(LONG& field, LONG v, LONG low, LONG high) {
  if (v < low || v > high) return ReportFormsError(CTL_E_INVALIDPROPERTYVALUE, GUID_NULL, kSource);
  field = v;
  PropertiesChanged();
  return S_OK;
}

namespace {
template <class T>
HRESULT Assign(T& field, T v) {
  field = std::move(v);
  return S_OK;
}
}  // namespace

// Stamps out one setter for each flag. A bool has no value to refuse, so these always return S_OK.
#define TREEVIEW_FLAG(Name, field)                   \
  HRESULT TreeView::Set##Name(bool v) {              \
    m_props.field = v;                               \
    PropertiesChanged();                             \
    return S_OK;                                     \
  }
TREEVIEW_FLAG(CausesValidation, causesValidation)
TREEVIEW_FLAG(Checkboxes, checkboxes)
TREEVIEW_FLAG(Enabled, enabled)
TREEVIEW_FLAG(FullRowSelect, fullRowSelect)
TREEVIEW_FLAG(HideSelection, hideSelection)
TREEVIEW_FLAG(HotTracking, hotTracking)
TREEVIEW_FLAG(Scroll, scroll)
TREEVIEW_FLAG(SingleSel, singleSel)
TREEVIEW_FLAG(Sorted, sorted)
#undef TREEVIEW_FLAG

HRESULT TreeView::SetAppearance(LONG v) { return SetRange(m_props.appearance, v, 0, 1); }
HRESULT TreeView::SetBorderStyle(LONG v) { return SetRange(m_props.borderStyle, v, 0, 1); }
HRESULT TreeView::SetLabelEdit(LONG v) { return SetRange(m_props.labelEdit, v, 0, 1); }
HRESULT TreeView::SetLineStyle(LONG v) { return SetRange(m_props.lineStyle, v, 0, 1); }
HRESULT TreeView::SetStyle(LONG v) { return SetRange(m_props.style, v, 0, 7); }
HRESULT TreeView::SetMousePointer(LONG v) {
  // The upper bound depends on the value: 99 is checked against 99 and passes, while 16 and 98 are
  // checked against 15 and are refused.
  return SetRange(m_props.mousePointer, v, 0, v == 99 ? 99 : 15);
}

HRESULT TreeView::SetIndentation(float twips) {
  // NaN needs its own test, because comparing it with 0 is false and would let it through.
  if (std::isnan(twips) || twips < 0)
    return ReportFormsError(CTL_E_INVALIDPROPERTYVALUE, GUID_NULL, kSource);
  m_props.indentation = twips;
  PropertiesChanged();
  return S_OK;
}

HRESULT TreeView::SetPathSeparator(std::u16string v) {
  Assign(m_props.pathSeparator, std::move(v));
  PropertiesChanged();
  return S_OK;
}

HRESULT TreeView::SetToolTipText(std::u16string v) {
  Assign(m_props.toolTipText, std::move(v));
  PropertiesChanged();
  return S_OK;
}

HRESULT TreeView::SetFont(IFontDisp* font) {
  if (!font) return ReportFormsError(CTL_E_INVALIDPROPERTYVALUE, GUID_NULL, kSource);
  m_font = font;
  PropertiesChanged();
  return S_OK;
}

// Unlike the font, a null picture is accepted and removes the icon.
HRESULT TreeView::SetMouseIcon(IPictureDisp* picture) {
  m_mouseIcon = picture;
  PropertiesChanged();
  return S_OK;
}

void TreeView::Move(LONG left, LONG top, LONG width, LONG height) {
  m_left = left;
  m_top = top;
  // Negative sizes become 0, while left and top are kept as given.
  m_width = std::max<LONG>(width, 0);
  m_height = std::max<LONG>(height, 0);
  PropertiesChanged();
}

void TreeView::Refresh() {
  if (m_view) m_view->RefreshSurface();
}

void TreeView::StartLabelEdit() {
  // Does nothing without a view or a selected node.
  if (m_view && m_selected) m_view->BeginLabelEdit(m_selected);
}

// Calls the sink through raise, and lets RunGuarded deal with handlers that fail, so that a user
// action does not fail with them.
template <class Raise>
void TreeView::RaiseEvent(Raise raise) {
  if (!m_events) return;
  RunGuarded([&] {
    const HRESULT hr = raise(*m_events);
    if (FAILED(hr)) {
      IErrorInfo* info = nullptr;
      // GetErrorInfo returns S_FALSE when there is no error object, which FAILED would not catch,
      // hence the comparison with S_OK.
      if (GetErrorInfo(0, &info) != S_OK) info = nullptr;
      // Turning a failure code into an exception lets both kinds of handler failure take the same
      // way through RunGuarded.
      throw _com_error(hr, info);
    }
  });
}

// Raises no event. Null or a node that is not in this tree leaves the selection as it was.
void TreeView::UserSelect(CNode* node) {
  if (node && node->m_tree == this) m_selected = node;
}

void TreeView::UserClickNode(CNode* node) {
  if (!node || node->m_tree != this) return;
  // Set before the event, so the handler already sees the clicked node as selected.
  m_selected = node;
  CComPtr<Node> hold(node);  // the handler may remove the node it is told about
  RaiseEvent([&](TreeViewEvents& e) { return e.TreeView_NodeClick(hold); });
}

void TreeView::UserClick() {
  RaiseEvent([](TreeViewEvents& e) { return e.TreeView_Click(); });
}

void TreeView::UserDblClick() {
  RaiseEvent([](TreeViewEvents& e) { return e.TreeView_DblClick(); });
}

// The state changes and the view is told before the handler runs. Unlike expanding, this raises
// its event even if the node already had that state.
void TreeView::UserSetChecked(CNode* node, bool checked) {
  if (!node || node->m_tree != this) return;
  node->m_checked = checked;
  NodeChanged(node);
  CComPtr<Node> hold(node);
  RaiseEvent([&](TreeViewEvents& e) { return e.TreeView_NodeCheck(hold); });
}

void TreeView::UserSetExpanded(CNode* node, bool expanded) {
  // An unchanged state ends here, so expanding an expanded node raises no second Expand.
  if (!node || node->m_tree != this || node->m_expanded == expanded) return;
  node->m_expanded = expanded;
  NodeChanged(node);
  CComPtr<Node> hold(node);
  RaiseEvent([&](TreeViewEvents& e) {
    // The new state picks the event; the handler is called after the node has changed.
    return expanded ? e.TreeView_Expand(hold) : e.TreeView_Collapse(hold);
  });
}

// Replaces the text and tells the view, without raising an event.
void TreeView::UserRename(CNode* node, std::u16string text) {
  if (!node || node->m_tree != this) return;
  node->m_text = std::move(text);
  NodeChanged(node);
}

}  // namespace norrik::forms
