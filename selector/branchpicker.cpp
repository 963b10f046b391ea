/*
 * Implements a control that wraps a tree view and adds a selection list: the keys of the ticked
 * nodes, joined by semicolons. Most properties go straight to the tree, and the tree's events come
 * back through the TreeView_ methods, which pass them to the host's sink. Clicks, whether from the
 * tree or replayed from an assigned list, all run through HandleClick, which changes the tick and
 * image, rebuilds the list and then raises NodeClick. Initialize has to succeed before other
 * members are used, since they dereference the tree unchecked. Saved properties are read and
 * written through the control's own dispatch interface, driven by one table.
 */
#include "selector/branchpicker.h"

#include <unordered_map>

#include "platform/com/oleauto.h"
#include "platform/forms/forms_errors.h"
#include "platform/forms/untrapped_error.h"
#include "selector/tree_pictures.h"

using norrik::forms::CTL_E_TYPEMISMATCH;
using norrik::forms::PropertyBag;
using norrik::forms::ReportFormsError;

namespace {

// Converts to the automation boolean, where true is -1 rather than 1, so a plain cast of the bool
// would not do.
HRESULT GiveFlag(bool v, VARIANT_BOOL* p) {
  if (!p) return E_POINTER;
  *p = v ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// The caller owns the returned string. Passing the length keeps embedded null characters, and an
// empty text still yields an allocated string, so null here means only that memory ran out.
HRESULT GiveText(const std::u16string& v, BSTR* p) {
  if (!p) return E_POINTER;
  *p = SysAllocStringLen(v.data(), static_cast<UINT>(v.size()));
  return *p ? S_OK : E_OUTOFMEMORY;
}

// A null BSTR is a valid empty string: SysStringLen gives 0 for it, and the literal stands in for
// the pointer.
std::u16string TextOf(BSTR b) { return std::u16string(b ? b : u"", SysStringLen(b)); }

// A node's Image as the click rule compares it: its text, exactly; nothing for another type.
bool ImageIs(const VARIANT& image, std::u16string_view key) {
  return image.vt == VT_BSTR &&
         std::u16string_view(image.bstrVal ? image.bstrVal : u"", SysStringLen(image.bstrVal)) == key;
}

// Image takes a variant, so the key is wrapped as a text value first.
HRESULT SetImage(Node* node, const char16_t* key) {
  CComVariant image(key);
  return node->put_Image(image);
}

// One saved property: its key (also its member's name), its DISPID, how its put is invoked and
// its default.
struct SavedProperty {
  const char16_t* name;
  DISPID dispid;
  WORD putKind;
  // Takes the control because Font's default depends on the container's ambient font; the other
  // entries ignore the argument.
  CComVariant (*defaultValue)(CBranchpicker& control);
};

// The SHORT parameter fixes the variant's type as VT_I2; a bare integer literal would produce a
// 32-bit one.
CComVariant I2(SHORT v) { return CComVariant(v); }
CComVariant Bool(bool v) { return CComVariant(v); }
CComVariant Text(const char16_t* v) { return CComVariant(v); }
// An object variant holding no object, as opposed to an empty variant, so that a putref member
// receives a null object argument.
CComVariant Nothing() {
  CComVariant v;
  v.vt = VT_DISPATCH;
  v.pdispVal = nullptr;
  return v;
}

constexpr WORD kPut = DISPATCH_PROPERTYPUT;
// Used for the members that take an object reference, Font and MouseIcon.
constexpr WORD kPutRef = DISPATCH_PROPERTYPUTREF;

// The saved properties in the order they are read and written. The enumerations' defaults are
// 16-bit integers and Indentation's a double, as the forms runtime's table has them.
const SavedProperty kSavedProperties[] = {
    {u"Appearance", kDispidAppearance, kPut, [](CBranchpicker&) { return I2(1); }},
    {u"BorderStyle", kDispidBorderStyle, kPut, [](CBranchpicker&) { return I2(0); }},
    {u"CausesValidation", kDispidCausesValidation, kPut, [](CBranchpicker&) { return Bool(true); }},
    {u"Checkboxes", kDispidCheckboxes, kPut, [](CBranchpicker&) { return Bool(false); }},
    {u"Enabled", kDispidEnabled, kPut, [](CBranchpicker&) { return Bool(true); }},
    {u"Font", kDispidFont, kPutRef,
     [](CBranchpicker& c) {
       // The variant takes its own reference to the font, so it stays valid after this smart
       // pointer releases its one.
       CComPtr<IFontDisp> ambient = c.AmbientFont();
       return CComVariant(static_cast<IDispatch*>(ambient.p));
     }},
    {u"FullRowSelect", kDispidFullRowSelect, kPut, [](CBranchpicker&) { return Bool(false); }},
    {u"HideSelection", kDispidHideSelection, kPut, [](CBranchpicker&) { return Bool(true); }},
    {u"HotTracking", kDispidHotTracking, kPut, [](CBranchpicker&) { return Bool(false); }},
    {u"Indentation", kDispidIndentation, kPut,
     [](CBranchpicker&) { return CComVariant(349.7953); }},
    {u"LabelEdit", kDispidLabelEdit, kPut, [](CBranchpicker&) { return I2(1); }},
    {u"LineStyle", kDispidLineStyle, kPut, [](CBranchpicker&) { return I2(0); }},
    {u"MouseIcon", kDispidMouseIcon, kPutRef, [](CBranchpicker&) { return Nothing(); }},
    {u"MousePointer", kDispidMousePointer, kPut, [](CBranchpicker&) { return I2(0); }},
    {u"PathSeparator", kDispidPathSeparator, kPut, [](CBranchpicker&) { return Text(u"\\"); }},
    {u"Scroll", kDispidScroll, kPut, [](CBranchpicker&) { return Bool(true); }},
    {u"SingleSel", kDispidSingleSel, kPut, [](CBranchpicker&) { return Bool(false); }},
    {u"Sorted", kDispidSorted, kPut, [](CBranchpicker&) { return Bool(false); }},
    {u"Style", kDispidStyle, kPut, [](CBranchpicker&) { return I2(7); }},
    {u"ToolTipText", kDispidToolTipText, kPut, [](CBranchpicker&) { return Text(u""); }},
};

// Invokes one member of the default interface on the control itself, coercing as a late-bound
// caller's arguments are coerced. The failing member's error object stays on the thread.
HRESULT InvokeSelf(_Branchpicker* self, DISPID dispid, WORD kind, VARIANT* value) {
  // Automation requires the new value of a put or putref to be passed as a named argument with
  // this DISPID. A put therefore has one argument, which is also the one named; a get has none,
  // and value receives the result instead.
  DISPID putId = DISPID_PROPERTYPUT;
  const bool put = kind != DISPATCH_PROPERTYGET;
  DISPPARAMS params{put ? value : nullptr, put ? &putId : nullptr, put ? 1u : 0u, put ? 1u : 0u};
  return norrik::InvokeMember(k_BranchpickerDesc, self, dispid, kind, &params,
                              put ? nullptr : value, nullptr, nullptr);
}

}  // namespace

CBranchpicker::CBranchpicker() = default;
CBranchpicker::~CBranchpicker() = default;

// The steps depend on each other: the images are filled before the tree is given the list, and the
// tree must exist before its node collection can be fetched. A failure returns early and leaves
// m_pTreeView1 or m_oNodes unset.
HRESULT CBranchpicker::Initialize() {
  HRESULT hr = branchpicker::FillTreeImages(m_imlTree);
  if (FAILED(hr)) return hr;
  try {
    m_pTreeView1 = std::make_unique<norrik::forms::TreeView>();
  } catch (const std::bad_alloc&) {
    // Turned into an HRESULT so that the allocation failure does not leave the method as an
    // exception.
    return E_OUTOFMEMORY;
  }
  m_pTreeView1->SetImageList(&m_imlTree);
  m_pTreeView1->SetEvents(this);
  m_oNodes = m_pTreeView1->GetNodes();
  return S_OK;
}

// Dropping the sink first makes Fire a no-op from here on. The tree is then told to forget this
// object, to which it was given a bare pointer; the null test covers an Initialize that failed
// before creating it.
void CBranchpicker::Terminate() {
  m_pSink.Release();
  m_oNodes.Release();
  if (m_pTreeView1) m_pTreeView1->SetEvents(nullptr);
}

// ---- forwarded properties ------------------------------------------------------------------

HRESULT CBranchpicker::Forwarded(HRESULT hr, const char16_t* name) {
  // Tells the site only of changes that took effect, and stays silent while ReadProperties
  // restores values, since loading is not an edit.
  if (SUCCEEDED(hr) && !m_bReadingProperties) PropertyChanged(name);
  return hr;
}

// Each macro makes a getter that reads the tree's property record and a setter that calls the
// tree's method of the same name. Adjacent literals join, so u"" #Name with Appearance gives
// u"Appearance", the name reported to the site.
#define BRANCHPICKER_FORWARD_LONG(Name, field)                                      \
  HRESULT CBranchpicker::get_##Name(LONG* pVal) {                                   \
    if (!pVal) return E_POINTER;                                                    \
    *pVal = m_pTreeView1->Properties().field;                                       \
    return S_OK;                                                                    \
  }                                                                                 \
  HRESULT CBranchpicker::put_##Name(LONG Val) {                                     \
    return Forwarded(m_pTreeView1->Set##Name(Val), u"" #Name);                      \
  }
// Any nonzero value counts as true on the way in; only VARIANT_TRUE or VARIANT_FALSE goes out.
#define BRANCHPICKER_FORWARD_FLAG(Name, field)                                      \
  HRESULT CBranchpicker::get_##Name(VARIANT_BOOL* pVal) {                           \
    return GiveFlag(m_pTreeView1->Properties().field, pVal);                        \
  }                                                                                 \
  HRESULT CBranchpicker::put_##Name(VARIANT_BOOL Val) {                             \
    return Forwarded(m_pTreeView1->Set##Name(Val != VARIANT_FALSE), u"" #Name);     \
  }
#define BRANCHPICKER_FORWARD_TEXT(Name, field)                                      \
  HRESULT CBranchpicker::get_##Name(BSTR* pVal) {                                   \
    return GiveText(m_pTreeView1->Properties().field, pVal);                        \
  }                                                                                 \
  HRESULT CBranchpicker::put_##Name(BSTR Val) {                                     \
    return Forwarded(m_pTreeView1->Set##Name(TextOf(Val)), u"" #Name);              \
  }

BRANCHPICKER_FORWARD_LONG(Appearance, appearance)
BRANCHPICKER_FORWARD_LONG(BorderStyle, borderStyle)
BRANCHPICKER_FORWARD_FLAG(CausesValidation, causesValidation)
BRANCHPICKER_FORWARD_FLAG(Checkboxes, checkboxes)
BRANCHPICKER_FORWARD_FLAG(Enabled, enabled)
BRANCHPICKER_FORWARD_FLAG(FullRowSelect, fullRowSelect)
BRANCHPICKER_FORWARD_FLAG(HideSelection, hideSelection)
BRANCHPICKER_FORWARD_FLAG(HotTracking, hotTracking)
BRANCHPICKER_FORWARD_LONG(LabelEdit, labelEdit)
BRANCHPICKER_FORWARD_LONG(LineStyle, lineStyle)
BRANCHPICKER_FORWARD_LONG(MousePointer, mousePointer)
BRANCHPICKER_FORWARD_TEXT(PathSeparator, pathSeparator)
BRANCHPICKER_FORWARD_FLAG(Scroll, scroll)
BRANCHPICKER_FORWARD_FLAG(SingleSel, singleSel)
BRANCHPICKER_FORWARD_FLAG(Sorted, sorted)
BRANCHPICKER_FORWARD_LONG(Style, style)
BRANCHPICKER_FORWARD_TEXT(ToolTipText, toolTipText)

#undef BRANCHPICKER_FORWARD_LONG
#undef BRANCHPICKER_FORWARD_FLAG
#undef BRANCHPICKER_FORWARD_TEXT

HRESULT CBranchpicker::get_Indentation(float* pVal) {
  if (!pVal) return E_POINTER;
  *pVal = m_pTreeView1->Properties().indentation;
  return S_OK;
}

// The saved default is a double while Val is a float; the coercion in InvokeSelf bridges the two
// on restore.
HRESULT CBranchpicker::put_Indentation(float Val) {
  return Forwarded(m_pTreeView1->SetIndentation(Val), u"Indentation");
}

HRESULT CBranchpicker::get_Font(IFontDisp** ppVal) {
  if (!ppVal) return E_POINTER;
  *ppVal = m_pTreeView1->Font();
  // The tree's pointer is borrowed, so the caller gets its own reference. With no font set the
  // result is null and still a success.
  if (*ppVal) (*ppVal)->AddRef();
  return S_OK;
}

HRESULT CBranchpicker::putref_Font(IDispatch* Val) {
  CComQIPtr<IFontDisp> font(Val);
  // Only a real object without the font interface is refused; null passes through to the tree.
  if (Val && !font) return ReportFormsError(CTL_E_TYPEMISMATCH, IID__Branchpicker, u"Branchpicker");
  return Forwarded(m_pTreeView1->SetFont(font), u"Font");
}

HRESULT CBranchpicker::get_MouseIcon(IPictureDisp** ppVal) {
  if (!ppVal) return E_POINTER;
  *ppVal = m_pTreeView1->MouseIcon();
  if (*ppVal) (*ppVal)->AddRef();
  return S_OK;
}

HRESULT CBranchpicker::putref_MouseIcon(IDispatch* Val) {
  CComQIPtr<IPictureDisp> picture(Val);
  if (Val && !picture)
    return ReportFormsError(CTL_E_TYPEMISMATCH, IID__Branchpicker, u"Branchpicker");
  // The restore of the saved properties sets the icon through here too, and so tells the site.
  const HRESULT hr = m_pTreeView1->SetMouseIcon(picture);
  if (SUCCEEDED(hr)) PropertyChanged(u"MouseIcon");
  return hr;
}

HRESULT CBranchpicker::Refresh() {
  m_pTreeView1->Refresh();
  return S_OK;
}

HRESULT CBranchpicker::StartLabelEdit() {
  m_pTreeView1->StartLabelEdit();
  return S_OK;
}

// ---- own members ---------------------------------------------------------------------------

HRESULT CBranchpicker::get_Nodes(Nodes** ppVal) {
  if (!ppVal) return E_POINTER;
  return m_oNodes.CopyTo(ppVal);
}

HRESULT CBranchpicker::put_Nodes(IDispatch* Val) {
  CComQIPtr<Nodes> nodes(Val);
  if (Val && !nodes) return ReportFormsError(CTL_E_TYPEMISMATCH, IID__Branchpicker, u"Branchpicker");
  // This replaces the reference that get_Nodes hands out. The selection code does not use it: it
  // walks the nodes through m_pTreeView1.
  m_oNodes = nodes;
  PropertyChanged(u"Nodes");
  return S_OK;
}

// Returns the stored text without looking at the ticks; it is as current as the last click,
// assignment or restore.
HRESULT CBranchpicker::get_SelectedList(BSTR* pVal) { return GiveText(m_sSelectedList, pVal); }

HRESULT CBranchpicker::put_SelectedList(BSTR Val) {
  // The text is stored first because ApplySelectedList reads it from the member. The clicks it
  // replays then rebuild that member, so entries matching no node vanish as soon as one node is
  // clicked.
  m_sSelectedList = TextOf(Val);
  PropertyChanged(u"SelectedList");
  return ApplySelectedList();
}

HRESULT CBranchpicker::ApplySelectedList() {
  // The entries, split at every ";", not trimmed, empty ones included; the empty text has none.
  // How often each appears is all the tick pass needs: a node is clicked once per entry equal
  // to its key, so a key listed twice is clicked twice.
  std::unordered_map<std::u16string, std::size_t> entries;
  // The whole text is counted before any click, because HandleClick overwrites m_sSelectedList.
  // For example ";a;" yields an empty entry twice and "a" once.
  if (!m_sSelectedList.empty()) {
    std::size_t start = 0;
    while (true) {
      const std::size_t end = m_sSelectedList.find(u';', start);
      // At the last entry end is npos, and substr cuts the oversized count at the end of the text.
      // When the text ends in ";", start equals its length, which substr accepts and returns as
      // empty.
      ++entries[m_sSelectedList.substr(start, end - start)];
      if (end == std::u16string::npos) break;
      start = end + 1;
    }
  }

  norrik::forms::TreeView& tree = *m_pTreeView1;
  // First pass: untick every node and turn ticked images into their unticked form, so the clicks
  // below start from a known state. Nodes with other images keep them.
  for (std::size_t i = 0; i < tree.NodeCount(); ++i) {
    CComPtr<Node> node(tree.NodeAt(i));
    HRESULT hr = node->put_Checked(VARIANT_FALSE);
    if (FAILED(hr)) return hr;
    CComVariant image;
    if (FAILED(hr = node->get_Image(&image))) return hr;
    if (ImageIs(image, u"CheckTrue")) hr = SetImage(node, u"CheckFalse");
    else if (ImageIs(image, u"OptionTrue")) hr = SetImage(node, u"OptionFalse");
    if (FAILED(hr)) return hr;
  }

  // Empty text means that clearing was the whole job, and no NodeClick is raised.
  if (entries.empty()) return S_OK;
  // A host's NodeClick handler may change the tree: every step looks at it anew.
  for (std::size_t i = 0; i < tree.NodeCount(); ++i) {
    // Holds a reference, so the node outlives its removal by a handler during the repeated clicks.
    CComPtr<Node> node(tree.NodeAt(i));
    const auto found = entries.find(tree.NodeAt(i)->KeyText());
    if (found == entries.end()) continue;
    // A second click undoes the first: with "a;a" a CheckFalse node goes to CheckTrue and back,
    // ending unticked.
    for (std::size_t n = 0; n < found->second; ++n) {
      const HRESULT hr = HandleClick(node);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

// The image, not the tick, decides what a click does: the check images toggle, OptionFalse selects
// within its siblings, and OptionTrue clears only itself. A node with some other image changes
// nothing but still gets the list rebuilt and the event raised. On failure neither happens.
HRESULT CBranchpicker::HandleClick(Node* N) {
  CComVariant image;
  HRESULT hr = N->get_Image(&image);
  if (FAILED(hr)) return hr;
  if (ImageIs(image, u"CheckFalse")) {
    if (SUCCEEDED(hr = N->put_Checked(VARIANT_TRUE))) hr = SetImage(N, u"CheckTrue");
  } else if (ImageIs(image, u"CheckTrue")) {
    if (SUCCEEDED(hr = N->put_Checked(VARIANT_FALSE))) hr = SetImage(N, u"CheckFalse");
  } else if (ImageIs(image, u"OptionFalse")) {
    hr = SelectOption(N);
  } else if (ImageIs(image, u"OptionTrue")) {
    if (SUCCEEDED(hr = N->put_Checked(VARIANT_FALSE))) hr = SetImage(N, u"OptionFalse");
  }
  if (FAILED(hr)) return hr;
  UpdateSelectedList();
  // Raised last, so a handler that reads SelectedList already sees the result of this click.
  Fire([&](__Branchpicker& sink) { return sink.NodeClick(N); });
  return S_OK;
}

// Gives radio-button behaviour: the siblings from first to last, N included, are cleared, and then
// N alone is set. Each sibling gets the OptionFalse image whatever it showed before. A failure
// midway leaves the group partly cleared.
HRESULT CBranchpicker::SelectOption(Node* N) {
  CComPtr<Node> sibling, last;
  HRESULT hr = N->get_FirstSibling(&sibling);
  if (SUCCEEDED(hr)) hr = N->get_LastSibling(&last);
  while (SUCCEEDED(hr) && sibling) {
    if (SUCCEEDED(hr = sibling->put_Checked(VARIANT_FALSE))) hr = SetImage(sibling, u"OptionFalse");
    // Stops after the last sibling has been handled; a null next node ends the loop as well.
    if (FAILED(hr) || sibling == last) break;
    CComPtr<Node> next;
    hr = sibling->get_Next(&next);
    sibling = next;
  }
  if (FAILED(hr)) return hr;
  if (FAILED(hr = N->put_Checked(VARIANT_TRUE))) return hr;
  return SetImage(N, u"OptionTrue");
}

// Rebuilds the list from the ticks in the tree's index order, not in the order of clicking or of
// the assigned text.
void CBranchpicker::UpdateSelectedList() {
  std::u16string list;
  bool first = true;
  const norrik::forms::TreeView& tree = *m_pTreeView1;
  for (std::size_t i = 0; i < tree.NodeCount(); ++i) {
    const norrik::forms::CNode* node = tree.NodeAt(i);
    if (!node->IsChecked()) continue;
    // A flag is used rather than a test for empty text because a key may be empty: ticked keys ""
    // and "a" must give ";a", not "a".
    if (!first) list += u';';
    list += node->KeyText();
    first = false;
  }
  m_sSelectedList = std::move(list);
}

// ---- events --------------------------------------------------------------------------------

template <class Raise>
void CBranchpicker::Fire(Raise raise) {
  if (!m_pSink) return;
  CComPtr<__Branchpicker> sink = m_pSink;  // the handler may replace the sink
  // The HRESULT the sink returns is dropped, so a failing handler does not turn the click or event
  // into a failure.
  norrik::forms::RunGuarded([&] { raise(*sink); });
}

HRESULT CBranchpicker::TreeView_Click() {
  Fire([](__Branchpicker& sink) { return sink.Click(); });
  return S_OK;
}

HRESULT CBranchpicker::TreeView_DblClick() {
  Fire([](__Branchpicker& sink) { return sink.DblClick(); });
  return S_OK;
}

HRESULT CBranchpicker::TreeView_Expand(Node* node) {
  Fire([&](__Branchpicker& sink) { return sink.Expand(node); });
  return S_OK;
}

HRESULT CBranchpicker::TreeView_Collapse(Node* node) {
  Fire([&](__Branchpicker& sink) { return sink.Collapse(node); });
  return S_OK;
}

HRESULT CBranchpicker::TreeView_NodeCheck(Node* node) {
  Fire([&](__Branchpicker& sink) { return sink.NodeCheck(node); });
  return S_OK;
}

// Unlike the other events this one is not just relayed: HandleClick updates tick, image and list
// before it raises NodeClick.
HRESULT CBranchpicker::TreeView_NodeClick(Node* node) { return HandleClick(node); }

// ---- the host's side -----------------------------------------------------------------------

void CBranchpicker::Resize() {
  // Keeps the tree filling the whole control, from its top left corner.
  m_pTreeView1->Move(0, 0, ScaleWidth(), ScaleHeight());
}

// Only the list is reset; the tree keeps the property values it was created with.
HRESULT CBranchpicker::InitProperties() {
  m_sSelectedList.clear();
  return S_OK;
}

// Restores each property by a late-bound put on the control itself. One bad property does not stop
// the rest: the loop goes on, and the first error that even the default could not cure is returned
// at the end.
HRESULT CBranchpicker::ReadProperties(const PropertyBag& bag) {
  // Keeps Forwarded from reporting each restored value to the site as a change.
  m_bReadingProperties = true;
  HRESULT result = S_OK;
  for (const SavedProperty& p : kSavedProperties) {
    // Taken once and kept, as it serves both as the bag's default and as the fallback if the put
    // fails.
    const CComVariant defaultValue = p.defaultValue(*this);
    CComVariant value;
    HRESULT hr = bag.ReadProperty(p.name, defaultValue, &value);
    if (SUCCEEDED(hr)) hr = InvokeSelf(this, p.dispid, p.putKind, &value);
    if (FAILED(hr)) {
      // A value of the wrong type, or one the tree refuses, counts as no value.
      CComVariant fallback(defaultValue);
      hr = InvokeSelf(this, p.dispid, p.putKind, &fallback);
    }
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  CComVariant list;
  // The list is stored directly, not through put_SelectedList, so nothing is ticked and no event
  // is raised. A value that cannot be read or converted to text becomes an empty list and does not
  // affect the result.
  if (SUCCEEDED(bag.ReadProperty(u"SelectedList", CComVariant(u""), &list)) &&
      SUCCEEDED(list.ChangeType(VT_BSTR)))
    m_sSelectedList = TextOf(list.bstrVal);
  else
    m_sSelectedList.clear();
  m_bReadingProperties = false;
  return result;
}

// Writes in the same table order as the restore and gives the bag each default beside the value.
// Unlike the restore, it stops at the first failure.
HRESULT CBranchpicker::WriteProperties(PropertyBag& bag) {
  for (const SavedProperty& p : kSavedProperties) {
    CComVariant value;
    HRESULT hr = InvokeSelf(this, p.dispid, DISPATCH_PROPERTYGET, &value);
    if (SUCCEEDED(hr)) hr = bag.WriteProperty(p.name, value, p.defaultValue(*this));
    if (FAILED(hr)) return hr;
  }
  CComVariant list;
  list.vt = VT_BSTR;
  // Built by length so that embedded null characters survive; the variant frees the string when it
  // goes out of scope.
  list.bstrVal = SysAllocStringLen(m_sSelectedList.data(), static_cast<UINT>(m_sSelectedList.size()));
  if (!list.bstrVal) return E_OUTOFMEMORY;
  return bag.WriteProperty(u"SelectedList", list, CComVariant(u""));
}
