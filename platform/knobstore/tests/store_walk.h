// Reading a configuration store node the way the model server does, for the store's tests.
#pragma once

#include <string>
#include <vector>

#include "platform/com/atlbase.h"
#include "platform/com/oleauto.h"
#include "platform/knobstore/knobstore.h"

namespace norrik::testing {

// The child nodes of `node` in the enumerator's order; stops at the first answer but S_OK and
// puts that answer in *pLast.
inline std::vector<CComPtr<IConfigNode>> ChildNodes(IConfigNode* node, HRESULT* pLast = nullptr) {
  std::vector<CComPtr<IConfigNode>> nodes;
  CComPtr<IUnknown> unk;
  if (FAILED(node->Children(&unk))) return nodes;
  CComQIPtr<IEnumVARIANT> children(unk.p);
  HRESULT hr = S_OK;
  for (;;) {
    VARIANT v;
    VariantInit(&v);
    hr = children->Next(1, &v, nullptr);
    if (hr != S_OK) break;
    CComPtr<IConfigNode> child;
    if (v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH)
      v.punkVal->QueryInterface(IID_IConfigNode, reinterpret_cast<void**>(&child));
    VariantClear(&v);
    nodes.push_back(child);
  }
  if (pLast) *pLast = hr;
  return nodes;
}

// The value of pair `name` of `node` (the text as UTF-16), or "<failed>" when a call fails.
inline std::u16string PairText(IConfigNode* node, const char16_t* name) {
  CComPtr<IConfigPairs> pairs;
  if (FAILED(node->Pairs(&pairs)) || !pairs) return u"<failed>";
  VARIANT vName;
  VariantInit(&vName);
  vName.vt = VT_BSTR;
  vName.bstrVal = SysAllocString(name);
  VARIANT vValue;
  VariantInit(&vValue);
  const HRESULT hr = pairs->PairValue(vName, &vValue);
  VariantClear(&vName);
  if (FAILED(hr) || vValue.vt != VT_BSTR) return u"<failed>";
  std::u16string text(vValue.bstrVal, SysStringLen(vValue.bstrVal));
  VariantClear(&vValue);
  return text;
}

}  // namespace norrik::testing
