// The configuration store KnobstoreLib: nodes with name/value pairs, opened by identifier.
//
// The class NodeFactory is an in-process server (libnorrik-knobstore.so, registered with
// norrik-regsvr). The store on disk lives under $NORRIK_ROOT/knobstore/:
//
//   knobstore/<identifier>/          a node opened by identifier (folder name compared ignoring
//                                    case); a missing folder is a node without children
//   knobstore/<identifier>/*.conf    its children, in byte order of the file names, so that an
//                                    installer adds a child by dropping one file
//
// A child's pairs are the "Name=Value" lines of its file (UTF-8, invalid sequences read as
// U+FFFD): the name is the text before the first "=", compared ignoring case (the first line of
// a name wins); the value is the rest of the line as written, without the line ending. Blank
// lines, lines starting with "#" and lines without "=" are skipped. A file over 1 MiB, or one
// that cannot be read, makes `Pairs` fail. Only regular files and folders are followed, never
// symbolic links, so nothing outside knobstore/ is opened.
//
// The interfaces are early bound: the model server calls them in its own process.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/interfaces.h"

// Access modes of NodeFromID; the store is read-only and offers arRead alone.
enum EAccessRights : LONG { arRead = 1, arWrite = 2, arReadWrite = 3 };

struct IConfigPairs : IUnknown {
  // The value of the pair named by `vName` (VT_BSTR, compared ignoring case) as a new VT_BSTR in
  // *pvValue, which the caller clears; a missing pair reads as the empty text. *pvValue is
  // overwritten without being cleared. E_POINTER for a null out-pointer; DISP_E_TYPEMISMATCH
  // when `vName` is not a text.
  virtual HRESULT PairValue(VARIANT vName, VARIANT* pvValue) = 0;

 protected:
  ~IConfigPairs() = default;
};

struct IConfigNode : IUnknown {
  // An object answering IEnumVARIANT over the child nodes, each a VT_UNKNOWN answering
  // IConfigNode, in the store's order. The walk sees the children as they were at this call.
  virtual HRESULT Children(IUnknown** ppEnum) = 0;
  // The node's pairs, read at this call. E_POINTER for a null out-pointer; the failure of
  // reading the node's file.
  virtual HRESULT Pairs(IConfigPairs** ppPairs) = 0;

 protected:
  ~IConfigNode() = default;
};

struct INodeFactory : IUnknown {
  // The node named `bstrID`. E_INVALIDARG for a null identifier or one that is not a single
  // plain path component ("", ".", "..", or holding "/", "\" or a control character);
  // E_ACCESSDENIED for any access mode but arRead; E_POINTER for a null out-pointer.
  virtual HRESULT NodeFromID(BSTR bstrID, LONG lAccess, IConfigNode** ppNode) = 0;

 protected:
  ~INodeFactory() = default;
};

DECLARE_INTERFACE_IID(IConfigNode, "{E30CE5EE-DA73-11D3-96D5-00902787286C}");
DECLARE_INTERFACE_IID(INodeFactory, "{E30CE5F4-DA73-11D3-96D5-00902787286C}");
DECLARE_INTERFACE_IID(IConfigPairs, "{E0A3D110-DA75-11D3-96D5-00902787286C}");

namespace KnobstoreLib {
inline constexpr CLSID CLSID_NodeFactory = MakeGuid("{E30CE5F5-DA73-11D3-96D5-00902787286C}");
// The class itself, so that __uuidof(KnobstoreLib::NodeFactory) names its CLSID.
struct NodeFactory;
}  // namespace KnobstoreLib

template <>
struct InterfaceTraits<KnobstoreLib::NodeFactory> {
  static constexpr IID iid = KnobstoreLib::CLSID_NodeFactory;
};

namespace norrik::knobstore {

// The largest node file `Pairs` reads.
inline constexpr std::size_t kMaxNodeFileSize = 1u << 20;

// Whether `id` may name a node: one plain path component.
NORRIK_API bool IsPlainIdentifier(std::u16string_view id);

using Pair = std::pair<std::u16string, std::u16string>;
// PairValue over `pairs` (the first whose name equals vName's text ignoring case, else the
// empty text), with the results IConfigPairs::PairValue gives.
NORRIK_API HRESULT AnswerPairValue(std::span<const Pair> pairs, const VARIANT& vName, VARIANT* pvValue);

}  // namespace norrik::knobstore
