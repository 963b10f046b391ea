// What the document and the node objects share: the node operations over a tree, and the
// makers of node, child-list and parse-error objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/xmldom/msxml.h"
#include "platform/xmldom/xml_tree.h"

namespace norrik::xmldom {

using TreePtr = std::shared_ptr<const XmlTree>;

// A node object for `index` of `tree`, with one reference for the caller. kNoNode gives null
// and S_FALSE. E_INVALIDARG for a null out parameter, E_OUTOFMEMORY.
HRESULT MakeNode(TreePtr tree, std::uint32_t index, IXMLDOMNode** ppNode);
// The list of the children of `index`.
HRESULT MakeChildList(TreePtr tree, std::uint32_t index, IXMLDOMNodeList** ppList);
// A parse-error object holding a copy of `error` and the location that was loaded.
HRESULT MakeParseError(const LoadError& error, const std::u16string& url, IXMLDOMParseError** ppError);

// The dispatch methods of objects that are reached through their own interfaces only.
template <class Base>
class DispatchNotImplemented : public Base {
 public:
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (pctinfo) *pctinfo = 0;
    return E_NOTIMPL;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

// The IXMLDOMNode methods of a class whose `Where()` names its tree and node.
template <class Derived, class Itf>
class XmlNodeImpl : public DispatchNotImplemented<Itf> {
 public:
  HRESULT get_nodeName(BSTR* name) override {
    auto [tree, index] = Self().Where();
    return ReturnText(tree->Node(index).name, name);
  }
  HRESULT get_nodeValue(VARIANT* value) override {
    if (!value) return E_INVALIDARG;
    VariantInit(value);
    auto [tree, index] = Self().Where();
    const TreeNode& n = tree->Node(index);
    const std::u16string_view nodeValue = tree->Value(index);
    switch (n.kind) {
      case NODE_TEXT:
      case NODE_CDATA_SECTION:
      case NODE_COMMENT:
      case NODE_PROCESSING_INSTRUCTION: {
        BSTR text = SysAllocStringLen(nodeValue.data(), static_cast<UINT>(nodeValue.size()));
        if (!text) return E_OUTOFMEMORY;
        value->vt = VT_BSTR;
        value->bstrVal = text;
        return S_OK;
      }
      default:
        value->vt = VT_NULL;
        return S_FALSE;
    }
  }
  HRESULT get_nodeType(DOMNodeType* type) override {
    if (!type) return E_INVALIDARG;
    auto [tree, index] = Self().Where();
    *type = tree->Node(index).kind;
    return S_OK;
  }
  HRESULT get_childNodes(IXMLDOMNodeList** childList) override {
    auto [tree, index] = Self().Where();
    return MakeChildList(std::move(tree), index, childList);
  }
  HRESULT get_firstChild(IXMLDOMNode** firstChild) override {
    auto [tree, index] = Self().Where();
    std::uint32_t child = tree->Child(index, 0);
    return MakeNode(std::move(tree), child, firstChild);
  }
  HRESULT get_nextSibling(IXMLDOMNode** nextSibling) override {
    auto [tree, index] = Self().Where();
    std::uint32_t sibling = tree->NextSibling(index);
    return MakeNode(std::move(tree), sibling, nextSibling);
  }
  HRESULT get_text(BSTR* text) override {
    if (!text) return E_INVALIDARG;
    auto [tree, index] = Self().Where();
    HRESULT hr = ReturnText(tree->Text(index), text);
    return hr == S_OK && SysStringLen(*text) == 0 ? S_FALSE : hr;
  }

 protected:
  // A copy of `s` in *out (an empty BSTR for an empty text).
  static HRESULT ReturnText(std::u16string_view s, BSTR* out) {
    if (!out) return E_INVALIDARG;
    *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
};

}  // namespace norrik::xmldom
