// Calls of the configuration store as the model reads it: a failure code becomes the
// COM-support exception (_com_error) carrying the code, which the caller's method frame turns
// into E_UNEXPECTED, or which the product's Initialize catches and returns.
#pragma once

#include <unordered_map>

#include "modelserver/frame/checks.h"
#include "platform/com/atlbase.h"
#include "platform/com/comdef.h"
#include "platform/knobstore/knobstore.h"

// The node `pszID` of the store, opened with arRead.
CComPtr<IConfigNode> OpenStoreNode(INodeFactory* pFactory, const OLECHAR* pszID);
// The children enumerator of `pNode`, as the store hands it out.
CComPtr<IUnknown> StoreChildren(IConfigNode* pNode);
// The pairs of `pNode` (null when the store gives none with a success code). Inside a
// StoreReadScope the pairs a node gave are kept and given again for that node.
CComPtr<IConfigPairs> StorePairs(IConfigNode* pNode);

// A load reads each product's store entry for the product and again for its module and
// instrument collections: within a scope the entry is read once (the pairs are a copy of the
// entry, taken when read), and a failed read is tried again. The scope holds each node it
// keeps pairs for, so that no other node takes its address while it is open. A scope belongs to
// the thread that opened it; one opened inside another joins it.
class StoreReadScope {
 public:
  StoreReadScope();
  ~StoreReadScope();
  StoreReadScope(const StoreReadScope&) = delete;
  StoreReadScope& operator=(const StoreReadScope&) = delete;

 private:
  friend CComPtr<IConfigPairs> StorePairs(IConfigNode* pNode);
  struct Kept {
    CComPtr<IConfigNode> pNode;
    CComPtr<IConfigPairs> pPairs;
  };
  std::unordered_map<IConfigNode*, Kept> m_kept;
  bool m_bJoined = false;
};
// The value of pair `pszName`; its BSTR is used as it is (a VARIANT of another type gives a
// null text, never a fault).
CComBSTR StorePairText(IConfigPairs* pPairs, const OLECHAR* pszName);

// Walks `pEnum` (the children of a store node, Reset first) and calls `onNode` with each child
// as IConfigNode, until the enumerator answers anything but S_OK; returns that answer (S_FALSE
// at the end, or the enumerator's failure). A child that is no node fails the check
// "pCurrentNode != NULL" with E_POINTER.
template <class OnNode>
HRESULT WalkChildNodes(IEnumVARIANT* pEnum, OnNode onNode) {
  pEnum->Reset();
  for (;;) {
    CComVariant vElement;
    const HRESULT hrNext = pEnum->Next(1, &vElement, NULL);
    if (hrNext != S_OK) return hrNext;
    CComPtr<IConfigNode> pCurrentNode;
    if ((vElement.vt == VT_UNKNOWN || vElement.vt == VT_DISPATCH) && vElement.punkVal)
      vElement.punkVal->QueryInterface(IID_IConfigNode, reinterpret_cast<void**>(&pCurrentNode));
    vElement.Clear();
    CHECK_CONDITION(pCurrentNode != NULL, E_POINTER);
    onNode(pCurrentNode.p);
  }
}
