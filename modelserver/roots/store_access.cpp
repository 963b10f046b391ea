/*
 * Turns failed store calls into thrown _com_error exceptions and, while a StoreReadScope is open
 * on the thread, answers repeated pair reads from the outermost scope's map. A thread-local
 * pointer names that scope, so StorePairs finds it without a parameter.
 */
#include "modelserver/roots/store_access.h"

#include "platform/com/oleauto.h"

namespace {
thread_local StoreReadScope* t_storeReads = nullptr;

void Check(HRESULT hr, IUnknown* pUnk, REFIID riid) {
  if (FAILED(hr)) _com_issue_errorex(hr, pUnk, riid);
}
}  // namespace

CComPtr<IConfigNode> OpenStoreNode(INodeFactory* pFactory, const OLECHAR* pszID) {
  CComBSTR bstrID(pszID);
  if (!bstrID) _com_issue_error(E_OUTOFMEMORY);
  CComPtr<IConfigNode> pNode;
  Check(pFactory->NodeFromID(bstrID, arRead, &pNode), pFactory, IID_INodeFactory);
  return pNode;
}

CComPtr<IUnknown> StoreChildren(IConfigNode* pNode) {
  CComPtr<IUnknown> pChildren;
  Check(pNode->Children(&pChildren), pNode, IID_IConfigNode);
  return pChildren;
}

StoreReadScope::StoreReadScope() {
  // Only the outermost scope registers itself; a nested one keeps nothing, and its destructor
  // leaves the pointer alone.
  if (t_storeReads) {
    m_bJoined = true;
    return;
  }
  t_storeReads = this;
}

StoreReadScope::~StoreReadScope() {
  if (!m_bJoined) t_storeReads = nullptr;
}

CComPtr<IConfigPairs> StorePairs(IConfigNode* pNode) {
  StoreReadScope* pScope = t_storeReads;
  if (pScope) {
    const auto found = pScope->m_kept.find(pNode);
    if (found != pScope->m_kept.end()) return found->second.pPairs;
  }
  CComPtr<IConfigPairs> pPairs;
  Check(pNode->Pairs(&pPairs), pNode, IID_IConfigNode);
  // Reached only after Check has passed, so a failed read is not kept; null pairs are not either,
  // and the next call asks the node again.
  if (pScope && pPairs) pScope->m_kept.emplace(pNode, StoreReadScope::Kept{CComPtr<IConfigNode>(pNode), pPairs});
  return pPairs;
}

CComBSTR StorePairText(IConfigPairs* pPairs, const OLECHAR* pszName) {
  CComVariant vName(pszName);
  if (vName.vt != VT_BSTR || !vName.bstrVal) _com_issue_error(E_OUTOFMEMORY);
  CComVariant vValue;
  Check(pPairs->PairValue(vName, &vValue), pPairs, IID_IConfigPairs);
  CComBSTR bstrValue;
  if (vValue.vt == VT_BSTR && vValue.bstrVal) {
    // Copied by length, so embedded null characters survive.
    bstrValue = CComBSTR(SysStringLen(vValue.bstrVal), vValue.bstrVal);
    if (!bstrValue) _com_issue_error(E_OUTOFMEMORY);
  }
  return bstrValue;
}
