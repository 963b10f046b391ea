// The descriptions of the dual interfaces Node and Nodes, as late-bound hosts see them.
#include <iterator>

#include "platform/forms/property_params.h"
#include "platform/forms/treeview.h"

namespace norrik::forms {

namespace {

using namespace params;
// Marks an input the caller may leave out. Nodes::Add gives omitted arguments a meaning of their
// own, such as tvwNext for Relationship, so its five inputs carry this flag while Item's and
// Remove's Index do not.
constexpr WORD kOpt = PARAMFLAG_FIN | PARAMFLAG_FOPT;
using K = InvokeKind;

// Shared by Parent, FirstSibling, LastSibling and Next, which have the same signature: one
// returned Node, null where there is none.
inline constexpr ParamDesc kGetNode[] = {{u"pVal", VT_DISPATCH, kRetval, u"Node"}};
inline constexpr ParamDesc kItemParams[] = {{u"Index", VT_VARIANT, kIn},
                                             {u"pVal", VT_DISPATCH, kRetval, u"Node"}};
// Keep this order the same as Nodes::Add's parameter list, with the returned node last, because
// arguments are matched to parameters by position.
inline constexpr ParamDesc kAddParams[] = {
    {u"Relative", VT_VARIANT, kOpt},     {u"Relationship", VT_VARIANT, kOpt},
    {u"Key", VT_VARIANT, kOpt},          {u"Text", VT_VARIANT, kOpt},
    {u"Image", VT_VARIANT, kOpt},        {u"pVal", VT_DISPATCH, kRetval, u"Node"},
};
inline constexpr ParamDesc kRemoveParams[] = {{u"Index", VT_VARIANT, kIn}};
inline constexpr ParamDesc kNewEnumParams[] = {{u"pVal", VT_UNKNOWN, kRetval}};

// Builds the method and the visible name from one token, so they cannot drift apart: Key gives
// get_Key and u"Key". The empty u"" prefix makes the joined literal UTF-16.
#define NODE_GET(Name, Dispid, Params, Help) \
  NORRIK_DISP_MEMBER(Node, get_##Name, Params, u"" #Name, Dispid, K::PropGet, Help)
#define NODE_PUT(Name, Dispid, Params, Help) \
  NORRIK_DISP_MEMBER(Node, put_##Name, Params, u"" #Name, Dispid, K::PropPut, Help)

// A readable and writable property has two rows with the same dispid, told apart by invoke kind.
// Text has dispid 0, the default member, so a host that uses a node as a plain value gets its
// label. Parent through Index have no put row and are read-only to late-bound hosts.
constexpr MemberDesc kNodeMembers[] = {
    NODE_GET(Key, 1, kGetText, u"The text that names the node in its collection"),
    NODE_PUT(Key, 1, kPutText, u"The text that names the node in its collection"),
    NODE_GET(Text, 0, kGetText, u"The node's label"),
    NODE_PUT(Text, 0, kPutText, u"The node's label"),
    NODE_GET(Image, 2, kGetVariant, u"The key or index of the node's picture"),
    NODE_PUT(Image, 2, kPutVariant, u"The key or index of the node's picture"),
    NODE_GET(Checked, 3, kGetBool, u"Whether the node is checked"),
    NODE_PUT(Checked, 3, kPutBool, u"Whether the node is checked"),
    NODE_GET(Expanded, 4, kGetBool, u"Whether the node's children show"),
    NODE_PUT(Expanded, 4, kPutBool, u"Whether the node's children show"),
    NODE_GET(Parent, 5, kGetNode, u"The node's parent"),
    NODE_GET(Children, 6, kGetLong, u"The number of the node's children"),
    NODE_GET(FirstSibling, 7, kGetNode, u"The first node at this level"),
    NODE_GET(LastSibling, 8, kGetNode, u"The last node at this level"),
    NODE_GET(Next, 9, kGetNode, u"The next node at this level"),
    NODE_GET(Index, 10, kGetLong, u"The node's position in the collection"),
};
#undef NODE_GET
#undef NODE_PUT

// Item is the default member (dispid 0), so Nodes("k") means Nodes.Item("k"). DISPID_NEWENUM is
// the id that For Each looks up.
constexpr MemberDesc kNodesMembers[] = {
    NORRIK_DISP_MEMBER(Nodes, get_Count, kGetLong, u"Count", 1, K::PropGet,
                       u"The number of nodes"),
    NORRIK_DISP_MEMBER(Nodes, get_Item, kItemParams, u"Item", 0, K::PropGet,
                       u"A node by index or key"),
    NORRIK_DISP_MEMBER(Nodes, Add, kAddParams, u"Add", 2, K::Func, u"Adds a node"),
    NORRIK_DISP_MEMBER0(Nodes, Clear, u"Clear", 3, K::Func, u"Removes every node"),
    NORRIK_DISP_MEMBER(Nodes, Remove, kRemoveParams, u"Remove", 4, K::Func,
                       u"Removes a node and the nodes below it"),
    NORRIK_DISP_MEMBER(Nodes, get__NewEnum, kNewEnumParams, u"_NewEnum", DISPID_NEWENUM,
                       K::PropGet, nullptr),
};

}  // namespace

// The header's extern declaration gives this const object external linkage, which CNode needs to
// take its address as a template argument.
const InterfaceDesc kNodeDesc = {u"Node",
                                 IID_Node,
                                 nullptr,
                                 kNodeMembers,
                                 static_cast<UINT>(std::size(kNodeMembers)),
                                 u"A node of a TreeView",
                                 kIfDual | kIfOleAutomation};
const InterfaceDesc kNodesDesc = {u"Nodes",
                                  IID_Nodes,
                                  nullptr,
                                  kNodesMembers,
                                  static_cast<UINT>(std::size(kNodesMembers)),
                                  u"The nodes of a TreeView",
                                  kIfDual | kIfOleAutomation};

}  // namespace norrik::forms
