// Branchpicker: the tree selector control of BranchpickerCtl.
//
// A tree in which some nodes behave as check boxes and some as option buttons, each node's role
// carried only by the key of its picture in the control's image list (imlTree): "CheckFalse",
// "CheckTrue", "OptionFalse", "OptionTrue"; "Theme1" to "Theme4" and "Node" are group nodes.
// A click swaps a node's picture between its False and True forms and sets its Checked flag to
// match; the keys of the checked nodes, in the node collection's index order and joined by
// ";", are SelectedList. Everything else is the TreeView's own behaviour (TreeView1), reached
// through twenty forwarded properties that the host's form saves and restores.
//
// What hosts must know:
// - SelectedList is never recomputed on reading: it reflects the last of InitProperties,
//   ReadProperties, a put, and a click handled by the click rule. Setting a node's Checked or
//   Image directly, the TreeView's own check boxes and adding or removing nodes do not change
//   it until the next click.
// - A SelectedList put unticks every node, then clicks each node its entries name, in the
//   collection's index order, raising one NodeClick per click. A key listed twice is clicked
//   twice (so a check node listed twice ends unticked): hosts remove duplicates themselves.
// - A Nodes put only replaces what the Nodes get returns; the clicks, ApplySelectedList and
//   the rebuilt list always work on TreeView1's own nodes.
// - Indentation is saved as a single against a double default, so it is always stored.
// - The control traps no errors: a failing property or method returns its error to the
//   caller; a failure while handling a TreeView1 event (a user's click) goes to the process's
//   untrapped-error hook, as does an exception thrown by a host's event handler.
// - Events reach C++ hosts through a sink (__Branchpicker, see Advise). The control has no
//   connection points: late-bound clients get no events.
//
// Apartment threading: one instance lives on its host's user-interface thread, takes no lock
// and starts no thread; events are raised synchronously, inside the call or user action that
// caused them.
#pragma once

#include <memory>
#include <string>

#include "platform/com/atlcom.h"
#include "platform/com/typeinfo.h"
#include "platform/forms/image_list.h"
#include "platform/forms/std_objects.h"
#include "platform/forms/treeview.h"
#include "platform/forms/user_control.h"

inline constexpr CLSID CLSID_Branchpicker = MakeGuid("{3CD4310F-76D6-45A5-91F5-BE35735972EA}");
// Defined once (branchpicker_typelib.cpp): its address is a template argument of the class's
// IDispatch, which must be a constant under the sanitizers too.
extern const GUID LIBID_BranchpickerCtl;
inline constexpr WORD kBranchpickerLibMajor = 4;
inline constexpr WORD kBranchpickerLibMinor = 0;

// The DISPIDs of the default interface: one list for the type library, the saved properties
// and the callers that invoke by number, so they cannot drift apart.
enum BranchpickerDispid : DISPID {
  kDispidFont = -512,  // the standard Font DISPID, which hosts recognise
  kDispidAppearance = 1745027092,
  kDispidBorderStyle = 1745027091,
  kDispidCausesValidation = 1745027090,
  kDispidCheckboxes = 1745027089,
  kDispidEnabled = 1745027088,
  kDispidFullRowSelect = 1745027087,
  kDispidHideSelection = 1745027086,
  kDispidHotTracking = 1745027085,
  kDispidIndentation = 1745027084,
  kDispidLabelEdit = 1745027083,
  kDispidLineStyle = 1745027082,
  kDispidMouseIcon = 1745027081,
  kDispidMousePointer = 1745027080,
  kDispidPathSeparator = 1745027079,
  kDispidScroll = 1745027078,
  kDispidSingleSel = 1745027077,
  kDispidSorted = 1745027076,
  kDispidStyle = 1745027075,
  kDispidToolTipText = 1745027074,
  kDispidNodes = 1745027073,
  kDispidSelectedList = 1745027072,
  kDispidRefresh = 1610809373,
  kDispidStartLabelEdit = 1610809374,
  kDispidApplySelectedList = 1610809381,
};

// The default interface. Every forwarded property reads or writes TreeView1's property of the
// same name and, on a successful put, tells the host's site that the property changed. A value
// TreeView1 refuses fails with its error (CTL_E_INVALIDPROPERTYVALUE) and changes nothing.
struct _Branchpicker : IDispatch {
  virtual HRESULT get_Appearance(LONG* pVal) = 0;
  virtual HRESULT put_Appearance(LONG Val) = 0;
  virtual HRESULT get_BorderStyle(LONG* pVal) = 0;
  virtual HRESULT put_BorderStyle(LONG Val) = 0;
  virtual HRESULT get_CausesValidation(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_CausesValidation(VARIANT_BOOL Val) = 0;
  virtual HRESULT get_Checkboxes(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_Checkboxes(VARIANT_BOOL Val) = 0;
  virtual HRESULT get_Enabled(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_Enabled(VARIANT_BOOL Val) = 0;
  virtual HRESULT get_Font(IFontDisp** ppVal) = 0;
  // The font object itself is shared, not copied. CTL_E_TYPEMISMATCH for an object that is no
  // font, CTL_E_INVALIDPROPERTYVALUE for none.
  virtual HRESULT putref_Font(IDispatch* Val) = 0;
  virtual HRESULT get_FullRowSelect(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_FullRowSelect(VARIANT_BOOL Val) = 0;
  virtual HRESULT get_HideSelection(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_HideSelection(VARIANT_BOOL Val) = 0;
  virtual HRESULT get_HotTracking(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_HotTracking(VARIANT_BOOL Val) = 0;
  virtual HRESULT get_Indentation(float* pVal) = 0;  // twips
  virtual HRESULT put_Indentation(float Val) = 0;
  virtual HRESULT get_LabelEdit(LONG* pVal) = 0;
  virtual HRESULT put_LabelEdit(LONG Val) = 0;
  virtual HRESULT get_LineStyle(LONG* pVal) = 0;
  virtual HRESULT put_LineStyle(LONG Val) = 0;
  // Null (Nothing) when no picture is set.
  virtual HRESULT get_MouseIcon(IPictureDisp** ppVal) = 0;
  // Null clears the picture; CTL_E_TYPEMISMATCH for an object that is no picture.
  virtual HRESULT putref_MouseIcon(IDispatch* Val) = 0;
  virtual HRESULT get_MousePointer(LONG* pVal) = 0;
  virtual HRESULT put_MousePointer(LONG Val) = 0;
  virtual HRESULT get_PathSeparator(BSTR* pVal) = 0;
  virtual HRESULT put_PathSeparator(BSTR Val) = 0;
  // Repaints the control's surface.
  virtual HRESULT Refresh() = 0;
  virtual HRESULT get_Scroll(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_Scroll(VARIANT_BOOL Val) = 0;
  virtual HRESULT get_SingleSel(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_SingleSel(VARIANT_BOOL Val) = 0;
  virtual HRESULT get_Sorted(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_Sorted(VARIANT_BOOL Val) = 0;
  virtual HRESULT get_Style(LONG* pVal) = 0;
  virtual HRESULT put_Style(LONG Val) = 0;
  // Asks TreeView1 to begin editing the selected node's label.
  virtual HRESULT StartLabelEdit() = 0;
  virtual HRESULT get_ToolTipText(BSTR* pVal) = 0;
  virtual HRESULT put_ToolTipText(BSTR Val) = 0;
  // m_oNodes: TreeView1's own collection unless a put replaced it (null after a put of none).
  virtual HRESULT get_Nodes(Nodes** ppVal) = 0;
  // Replaces m_oNodes; TreeView1's collection does not change. CTL_E_TYPEMISMATCH for an
  // object that is no node collection.
  virtual HRESULT put_Nodes(IDispatch* Val) = 0;
  // The checked items, separated by ";".
  virtual HRESULT get_SelectedList(BSTR* pVal) = 0;
  // Stores the text (any text: empty entries, blanks and NULs are kept as they are), tells the
  // site, then runs ApplySelectedList and returns its result.
  virtual HRESULT put_SelectedList(BSTR Val) = 0;
  // Unticks every node, then clicks each node whose key an entry of SelectedList equals
  // exactly. A failing click ends it with that error; nodes already handled keep their state.
  virtual HRESULT ApplySelectedList() = 0;

 protected:
  ~_Branchpicker() = default;
};
DECLARE_INTERFACE_IID(_Branchpicker, "{78C9B57C-56E7-4374-9445-8314F58373F3}");

// The events, as a C++ host's sink receives them (DISPIDs 1 to 6 of the event interface, in
// this order). Each node argument is the node TreeView1 reported. What a handler returns is
// not looked at; an exception it throws goes to the untrapped-error hook.
struct __Branchpicker : IUnknown {
  virtual HRESULT Click() = 0;                // 1: TreeView1 raised Click
  virtual HRESULT DblClick() = 0;             // 2: TreeView1 raised DblClick
  virtual HRESULT Expand(Node* node) = 0;     // 3: a node was expanded
  virtual HRESULT NodeCheck(Node* node) = 0;  // 4: TreeView1's own check box toggled; nothing else happens
  virtual HRESULT NodeClick(Node* node) = 0;  // 5: after the click rule handled the node
  virtual HRESULT Collapse(Node* node) = 0;   // 6: a node was collapsed

 protected:
  ~__Branchpicker() = default;
};
DECLARE_INTERFACE_IID(__Branchpicker, "{809259F1-A939-42F4-A797-0218D7077171}");
inline constexpr IID DIID___Branchpicker = IID___Branchpicker;

extern const norrik::InterfaceDesc k_BranchpickerDesc;
extern const norrik::TypeLibDesc kBranchpickerLib;

// The nine pictures of imlTree, in list order.
inline constexpr const char16_t* kTreeImageKeys[] = {
    u"Theme1", u"Theme2", u"Theme3", u"Theme4", u"Node",
    u"CheckFalse", u"CheckTrue", u"OptionFalse", u"OptionTrue"};

class CBranchpicker : public CComObjectRootEx<CComSingleThreadModel>,
                      public CComCoClass<CBranchpicker, &CLSID_Branchpicker>,
                      public IDispatchImpl<_Branchpicker, &k_BranchpickerDesc, &LIBID_BranchpickerCtl,
                                           kBranchpickerLibMajor, kBranchpickerLibMinor>,
                      public ISupportErrorInfoImpl<&IID__Branchpicker>,
                      public norrik::forms::UserControl,
                      private norrik::forms::TreeViewEvents {
 public:
  BEGIN_COM_MAP(CBranchpicker)
  COM_INTERFACE_ENTRY(_Branchpicker)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

 public:
  CBranchpicker();
  ~CBranchpicker();
  HRESULT FinalConstruct() { return Initialize(); }
  void FinalRelease() { Terminate(); }
  // The instance's initialisation: fills imlTree, gives it to TreeView1 and takes TreeView1's
  // node collection into m_oNodes. TreeView1 starts with the saved defaults of every property.
  HRESULT Initialize() override;
  // The instance's end: drops the sink and m_oNodes.
  void Terminate() override;

  // ---- the host's side ----
  // A newly placed instance: SelectedList becomes the empty text.
  HRESULT InitProperties() override;
  // Restores the forwarded properties and SelectedList from the bag, each with its default when
  // the bag has none, a value of a type that does not convert, or one TreeView1 refuses. The
  // saved SelectedList is only stored: no node is ticked.
  HRESULT ReadProperties(const norrik::forms::PropertyBag& bag) override;
  // Saves the same properties, each against its default (equal values are left out).
  HRESULT WriteProperties(norrik::forms::PropertyBag& bag) override;
  // Sets the sink that receives the events (null: none). The control holds a reference.
  void Advise(__Branchpicker* sink) { m_pSink = sink; }
  norrik::forms::TreeView& TreeView1() { return *m_pTreeView1; }
  const norrik::forms::ImageList& ImageList() const { return m_imlTree; }

  // ---- _Branchpicker ----
  HRESULT get_Appearance(LONG* pVal) override;
  HRESULT put_Appearance(LONG Val) override;
  HRESULT get_BorderStyle(LONG* pVal) override;
  HRESULT put_BorderStyle(LONG Val) override;
  HRESULT get_CausesValidation(VARIANT_BOOL* pVal) override;
  HRESULT put_CausesValidation(VARIANT_BOOL Val) override;
  HRESULT get_Checkboxes(VARIANT_BOOL* pVal) override;
  HRESULT put_Checkboxes(VARIANT_BOOL Val) override;
  HRESULT get_Enabled(VARIANT_BOOL* pVal) override;
  HRESULT put_Enabled(VARIANT_BOOL Val) override;
  HRESULT get_Font(IFontDisp** ppVal) override;
  HRESULT putref_Font(IDispatch* Val) override;
  HRESULT get_FullRowSelect(VARIANT_BOOL* pVal) override;
  HRESULT put_FullRowSelect(VARIANT_BOOL Val) override;
  HRESULT get_HideSelection(VARIANT_BOOL* pVal) override;
  HRESULT put_HideSelection(VARIANT_BOOL Val) override;
  HRESULT get_HotTracking(VARIANT_BOOL* pVal) override;
  HRESULT put_HotTracking(VARIANT_BOOL Val) override;
  HRESULT get_Indentation(float* pVal) override;
  HRESULT put_Indentation(float Val) override;
  HRESULT get_LabelEdit(LONG* pVal) override;
  HRESULT put_LabelEdit(LONG Val) override;
  HRESULT get_LineStyle(LONG* pVal) override;
  HRESULT put_LineStyle(LONG Val) override;
  HRESULT get_MouseIcon(IPictureDisp** ppVal) override;
  HRESULT putref_MouseIcon(IDispatch* Val) override;
  HRESULT get_MousePointer(LONG* pVal) override;
  HRESULT put_MousePointer(LONG Val) override;
  HRESULT get_PathSeparator(BSTR* pVal) override;
  HRESULT put_PathSeparator(BSTR Val) override;
  HRESULT Refresh() override;
  HRESULT get_Scroll(VARIANT_BOOL* pVal) override;
  HRESULT put_Scroll(VARIANT_BOOL Val) override;
  HRESULT get_SingleSel(VARIANT_BOOL* pVal) override;
  HRESULT put_SingleSel(VARIANT_BOOL Val) override;
  HRESULT get_Sorted(VARIANT_BOOL* pVal) override;
  HRESULT put_Sorted(VARIANT_BOOL Val) override;
  HRESULT get_Style(LONG* pVal) override;
  HRESULT put_Style(LONG Val) override;
  HRESULT StartLabelEdit() override;
  HRESULT get_ToolTipText(BSTR* pVal) override;
  HRESULT put_ToolTipText(BSTR Val) override;
  HRESULT get_Nodes(Nodes** ppVal) override;
  HRESULT put_Nodes(IDispatch* Val) override;
  HRESULT get_SelectedList(BSTR* pVal) override;
  HRESULT put_SelectedList(BSTR Val) override;
  HRESULT ApplySelectedList() override;

 private:
  void Resize() override;

  HRESULT TreeView_Click() override;
  HRESULT TreeView_DblClick() override;
  HRESULT TreeView_Expand(Node* node) override;
  HRESULT TreeView_Collapse(Node* node) override;
  HRESULT TreeView_NodeCheck(Node* node) override;
  HRESULT TreeView_NodeClick(Node* node) override;

  // The click rule for node N, then the rebuild of SelectedList, then NodeClick.
  HRESULT HandleClick(Node* N);
  HRESULT SelectOption(Node* N);
  void UpdateSelectedList();
  // A forwarded put's end: tells the site on success, returns hr.
  HRESULT Forwarded(HRESULT hr, const char16_t* name);
  template <class Raise>
  void Fire(Raise raise);

  std::u16string m_sSelectedList;
  CComPtr<Nodes> m_oNodes;
  norrik::forms::ImageList m_imlTree{24, 24};
  std::unique_ptr<norrik::forms::TreeView> m_pTreeView1;  // uses m_imlTree: declared after it
  CComPtr<__Branchpicker> m_pSink;
  bool m_bReadingProperties = false;
};
