// Calls of the configuration store as the model reads it: a failure code becomes the
// COM-support exception (_com_error) carrying the code, which the caller's method frame turns
// into E_UNEXPECTED, or which the product's Initialize catches and returns.
#pragma once

#include "platform/com/atlbase.h"
#include "platform/com/comdef.h"
#include "platform/knobstore/knobstore.h"

// The node `pszID` of the store, opened with arRead.
CComPtr<IConfigNode> OpenStoreNode(INodeFactory* pFactory, const OLECHAR* pszID);
// The children enumerator of `pNode`, as the store hands it out.
CComPtr<IUnknown> StoreChildren(IConfigNode* pNode);
// The pairs of `pNode` (null when the store gives none with a success code).
CComPtr<IConfigPairs> StorePairs(IConfigNode* pNode);
// The value of pair `pszName`; its BSTR is used as it is (a VARIANT of another type gives a
// null text, never a fault).
CComBSTR StorePairText(IConfigPairs* pPairs, const OLECHAR* pszName);
