// The type library "BranchpickerCtl" 4.0: the default interface _Branchpicker with its fixed
// DISPIDs, the event interface and the coclass, as clients see them through IDispatch and in
// the registry.
#include <iterator>

#include "platform/forms/property_params.h"
#include "selector/branchpicker.h"

// Defined here, where the class's IDispatch is described, so that its address is a constant.
constexpr GUID LIBID_BranchpickerCtl = MakeGuid("{F919DEA6-0783-4490-B087-FD1973333616}");

namespace {

using norrik::InvokeKind;
using norrik::ParamDesc;
using K = InvokeKind;
using namespace norrik::forms::params;

// Writes the two parameter tables of a property whose value is an enumeration: one for the get,
// one for the put. Both say VT_I4 because the interface passes these values as LONG; the
// enumeration survives only as the type name in the last field. The get names the type of the
// value, not of the pointer: get_Appearance takes a LONG*, and kRetval marks that parameter as the
// result. The empty u"" in front of #Type joins with the narrow text to make it a char16_t
// literal.
#define ENUM_PARAMS(Type)                                                              \
  inline constexpr ParamDesc kGet##Type[] = {{u"pVal", VT_I4, kRetval, u"" #Type}};     \
  inline constexpr ParamDesc kPut##Type[] = {{u"Val", VT_I4, kIn, u"" #Type}};
// This call defines kGetAppearanceConstants and kPutAppearanceConstants, the names the Appearance
// row of the member table uses. One call per enumeration is enough for any number of properties,
// and a second call for the same one would define both arrays twice.
ENUM_PARAMS(AppearanceConstants)
ENUM_PARAMS(BorderStyleConstants)
ENUM_PARAMS(LabelEditConstants)
ENUM_PARAMS(TreeLineStyleConstants)
ENUM_PARAMS(MousePointerConstants)
ENUM_PARAMS(TreeStyleConstants)
#undef ENUM_PARAMS

inline constexpr ParamDesc kGetFont[] = {{u"pVal", VT_DISPATCH, kRetval, u"IFontDisp"}};
// VT_DISPATCH matches putref_Font, which takes a plain IDispatch*. IFontDisp is descriptive text
// here, so an object of another kind has to be turned down by the method itself. The same goes for
// the picture and node parameters below.
inline constexpr ParamDesc kPutFont[] = {{u"Val", VT_DISPATCH, kIn, u"IFontDisp"}};
inline constexpr ParamDesc kGetPicture[] = {{u"pVal", VT_DISPATCH, kRetval, u"IPictureDisp"}};
inline constexpr ParamDesc kPutPicture[] = {{u"Val", VT_DISPATCH, kIn, u"IPictureDisp"}};
inline constexpr ParamDesc kGetNodes[] = {{u"pVal", VT_DISPATCH, kRetval, u"Nodes"}};
// Used with PUT, not PUTREF, although the value is an object: the interface declares put_Nodes,
// while Font and MouseIcon have putref_ methods. The invoke kind in the member table has to follow
// the method's prefix.
inline constexpr ParamDesc kPutNodes[] = {{u"Val", VT_DISPATCH, kIn, u"Nodes"}};

// One Name gives both the method and the text clients look up, so the two cannot differ: GET(Font,
// ...) describes get_Font under the name u"Font".
#define GET(Name, Dispid, Params, Help) \
  NORRIK_DISP_MEMBER(_Branchpicker, get_##Name, Params, u"" #Name, Dispid, K::PropGet, Help)
#define PUT(Name, Dispid, Params, Help) \
  NORRIK_DISP_MEMBER(_Branchpicker, put_##Name, Params, u"" #Name, Dispid, K::PropPut, Help)
// Differs from PUT in the method's prefix and in the invoke kind, which is how IDispatch tells
// assigning an object reference from assigning a value under the same DISPID.
#define PUTREF(Name, Dispid, Params, Help) \
  NORRIK_DISP_MEMBER(_Branchpicker, putref_##Name, Params, u"" #Name, Dispid, K::PropPutRef, Help)
// Expands to two table entries with a comma between them, so it works only inside an initialiser
// list. Both carry the same DISPID and help text; the invoke kind tells them apart.
#define PROPERTY(Name, Dispid, Get, Put, Help) GET(Name, Dispid, Get, Help), PUT(Name, Dispid, Put, Help)

// The entries stand in the order of the virtual methods of _Branchpicker, get before put, with
// Refresh and StartLabelEdit among the properties just as they are there. Font and MouseIcon are
// written as a GET and a PUTREF because PROPERTY would name put_Font and put_MouseIcon, which the
// interface does not have. The 22 properties give 44 entries and the three methods bring the table
// to 47.
constexpr norrik::MemberDesc kBranchpickerMembers[] = {
    PROPERTY(Appearance, kDispidAppearance, kGetAppearanceConstants, kPutAppearanceConstants,
             u"Returns/sets whether the tree is painted flat or with 3D effects"),
    PROPERTY(BorderStyle, kDispidBorderStyle, kGetBorderStyleConstants, kPutBorderStyleConstants,
             u"Returns/sets the border style of the tree"),
    PROPERTY(CausesValidation, kDispidCausesValidation, kGetBool, kPutBool,
             u"Returns/sets whether focus moving to the tree validates the control it leaves"),
    PROPERTY(Checkboxes, kDispidCheckboxes, kGetBool, kPutBool,
             u"Returns/sets whether the tree shows its own check boxes"),
    PROPERTY(Enabled, kDispidEnabled, kGetBool, kPutBool,
             u"Returns/sets whether the tree responds to the user"),
    GET(Font, kDispidFont, kGetFont, u"Returns a Font object"),
    PUTREF(Font, kDispidFont, kPutFont, u"Returns a Font object"),
    PROPERTY(FullRowSelect, kDispidFullRowSelect, kGetBool, kPutBool,
             u"Returns/sets whether a selection highlights the whole row"),
    PROPERTY(HideSelection, kDispidHideSelection, kGetBool, kPutBool,
             u"Returns/sets whether the selection hides when the tree loses the focus"),
    PROPERTY(HotTracking, kDispidHotTracking, kGetBool, kPutBool,
             u"Returns/sets whether nodes highlight under the mouse"),
    PROPERTY(Indentation, kDispidIndentation, kGetSingle, kPutSingle,
             u"Returns/sets the indentation of child nodes"),
    PROPERTY(LabelEdit, kDispidLabelEdit, kGetLabelEditConstants, kPutLabelEditConstants,
             u"Returns/sets whether labels can be edited"),
    PROPERTY(LineStyle, kDispidLineStyle, kGetTreeLineStyleConstants, kPutTreeLineStyleConstants,
             u"Returns/sets the style of the lines between nodes"),
    GET(MouseIcon, kDispidMouseIcon, kGetPicture, u"Sets a custom mouse icon"),
    PUTREF(MouseIcon, kDispidMouseIcon, kPutPicture, u"Sets a custom mouse icon"),
    PROPERTY(MousePointer, kDispidMousePointer, kGetMousePointerConstants,
             kPutMousePointerConstants, u"Returns/sets the type of mouse pointer over the tree"),
    PROPERTY(PathSeparator, kDispidPathSeparator, kGetText, kPutText,
             u"Returns/sets the delimiter of a node's full path"),
    NORRIK_DISP_MEMBER0(_Branchpicker, Refresh, u"Refresh", kDispidRefresh, K::Func,
                        u"Forces a complete repaint of the control"),
    PROPERTY(Scroll, kDispidScroll, kGetBool, kPutBool,
             u"Returns/sets whether the tree shows scroll bars"),
    PROPERTY(SingleSel, kDispidSingleSel, kGetBool, kPutBool,
             u"Returns/sets whether selecting a node expands it and collapses the others"),
    PROPERTY(Sorted, kDispidSorted, kGetBool, kPutBool,
             u"Returns/sets whether the nodes show sorted by text"),
    PROPERTY(Style, kDispidStyle, kGetTreeStyleConstants, kPutTreeStyleConstants,
             u"Returns/sets which of text, pictures, plus/minus signs and lines show"),
    NORRIK_DISP_MEMBER0(_Branchpicker, StartLabelEdit, u"StartLabelEdit", kDispidStartLabelEdit,
                        K::Func, u"Begins editing the label of the selected node"),
    PROPERTY(ToolTipText, kDispidToolTipText, kGetText, kPutText,
             u"Returns/sets the text shown when the mouse rests over the tree"),
    PROPERTY(Nodes, kDispidNodes, kGetNodes, kPutNodes,
             u"Returns a reference to the collection of the tree's nodes"),
    PROPERTY(SelectedList, kDispidSelectedList, kGetText, kPutText,
             u"The checked items, separated by \";\""),
    NORRIK_DISP_MEMBER0(_Branchpicker, ApplySelectedList, u"ApplySelectedList",
                        kDispidApplySelectedList, K::Func,
                        u"Ticks the nodes named in SelectedList"),
};

#undef GET
#undef PUT
#undef PUTREF
#undef PROPERTY

}  // namespace

// Stands outside the unnamed namespace because the header declares it extern and CBranchpicker
// passes its address to IDispatchImpl as a template argument. The member count is taken from the
// array, so a new row needs no other change here. The flags mark the interface as dual, limited to
// Automation types, without members beyond those described, and hidden from object browsers.
const norrik::InterfaceDesc k_BranchpickerDesc = {
    u"_Branchpicker",
    IID__Branchpicker,
    nullptr,
    kBranchpickerMembers,
    static_cast<UINT>(std::size(kBranchpickerMembers)),
    u"Branchpicker Control Interface",
    norrik::kIfDual | norrik::kIfOleAutomation | norrik::kIfNonExtensible | norrik::kIfHidden,
};

namespace {

// Holds a pointer, not a copy: the coclass, the library and the class's own IDispatch all refer to
// the one description above, so a change to the member table reaches all three.
const norrik::InterfaceDesc* const kCoClassInterfaces[] = {&k_BranchpickerDesc};
// The CLSID is the constant that DllGetClassObject compares with. The registry script in
// branchpicker_server.cpp spells the same GUID out as text, so a change has to be made in both
// places.
const norrik::CoClassDesc kBranchpickerCoClass = {
    u"Branchpicker", CLSID_Branchpicker, u"Lumetra Branchpicker", kCoClassInterfaces,
    static_cast<UINT>(std::size(kCoClassInterfaces)), false};
const norrik::InterfaceDesc* const kLibInterfaces[] = {&k_BranchpickerDesc};
const norrik::CoClassDesc* const kLibCoClasses[] = {&kBranchpickerCoClass};

}  // namespace

// Registration and unregistration both receive this description. Its GUID and version constants
// are also the ones given to IDispatchImpl, which keeps the class and the library in step. The
// registry script repeats the GUID and "4.0" as text and does not follow a change made here.
const norrik::TypeLibDesc kBranchpickerLib = {
    u"BranchpickerCtl",
    LIBID_BranchpickerCtl,
    kBranchpickerLibMajor,
    kBranchpickerLibMinor,
    0,
    u"Lumetra Branchpicker 1.0",
    kLibInterfaces,
    static_cast<UINT>(std::size(kLibInterfaces)),
    nullptr,
    0,
    kLibCoClasses,
    static_cast<UINT>(std::size(kLibCoClasses)),
};
