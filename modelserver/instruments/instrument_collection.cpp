/*
 * Builds lists of instruments in three ways: from a product's XML file, by filtering another
 * collection against a module's components, and by merging collections so that each new name
 * enters once. The first way makes the CInstrument objects; the other two append pointers to
 * existing ones. Merging relies on an index of held names, which IsAlreadyInCollection extends
 * from the last indexed item and AppendCollection keeps in step with its own appends. A raised
 * failure ends the call but does not take back what was appended.
 */
#include "modelserver/instruments/instrument_collection.h"

#include "modelserver/frame/xmlaccess.h"
#include "modelserver/instruments/component_rule.h"
#include "modelserver/instruments/instrument.h"
#include "modelserver/roots/model_texts.h"
#include "modelserver/roots/store_access.h"

namespace {

constexpr LumetraError::MethodIdentity Who(const char* pszMethod) {
  return {"CInstrumentCollection", pszMethod, &CLSID_InstrumentCollection, &IID_IERInstrumentCollection};
}
// Both Initialize overloads report under this one identity, so only the check text and line tell
// their errors apart.
const LumetraError::MethodIdentity kInitialize = Who("Initialize");
const LumetraError::MethodIdentity kAppend = Who("AppendCollection");

// These texts bind by position to the fields of ComponentRuleTexts, so their order matters. They
// are handed to the component rule for its checks.
constexpr norrik::model::ComponentRuleTexts kRuleTexts{
    "pInstCompColl->get_Count( &nbInstComp )",
    "pInstCompColl->get_Item( (nCompIndex + 1), &pInstComp )",
    "pInstComp != NULL",
    "pInstComp->get_Name( &bstrTemp )",
    "pModuleCompColl->get_Item( (nModIndex + 1), &pModComp )",
    "pModComp != NULL",
    "pModComp->get_Name( &bstrModTemp )"};

}  // namespace

HRESULT CInstrumentCollection::Initialize(IERInstalledProduct* pProduct, IConfigNode* pProductNode) {
  return LumetraError::RunInitializeFrame(kInitialize, CollectionEventLogUse(), __FILE__, __LINE__,
                                          [&]() -> HRESULT {
    CHECK_CONDITION(pProduct != NULL, E_INVALIDARG);
    CHECK_CONDITION(pProductNode != NULL, E_INVALIDARG);
    CComPtr<IConfigPairs> pPairs = StorePairs(pProductNode);
    CHECK_CONDITION(pPairs != NULL, E_FAIL);
    CComBSTR bstrFileName = StorePairText(pPairs, u"ModuleData");

    CXmlAccess theXml;
    // S_FALSE is a success code: a caller that tests with FAILED goes on with an empty collection.
    if (FAILED(theXml.LoadDocument(bstrFileName))) {
      LogToEventLog("CInstrumentCollection::Initialize(), CDR: Error loading module XML file !");
      return S_FALSE;
    }
    CComPtr<IXMLDOMNode> pAllNode;
    // The search is recursive, so Modules may lie deeper in the document, while the Instrument
    // search after it looks at direct children only.
    LumetraError::CheckResult(theXml.FindRecursiveChild(NULL, "Modules", &pAllNode),
                              "theXml.FindRecursiveChild( NULL, _T(\"Modules\"), &pAllNode )", __FILE__, __LINE__);
    // A search that finds nothing succeeds and leaves the pointer null, so absence needs this
    // check of its own. An absent Instrument needs none, as the loop then does not run.
    CHECK_CONDITION(pAllNode != NULL, E_POINTER);

    CComPtr<IXMLDOMNode> pInstrumentNode;
    LumetraError::CheckResult(theXml.FindFirstChild(pAllNode, "Instrument", &pInstrumentNode),
                              "theXml.FindFirstChild( pAllNode, _T(\"Instrument\"), &pInstrumentNode )", __FILE__,
                              __LINE__);
    while (pInstrumentNode) {
      CComPtr<CModelObject<CInstrument>> pNewInstrument = CreateModelObject<CInstrument>();
      CHECK_CONDITION(pNewInstrument != NULL, E_OUTOFMEMORY);
      if (SUCCEEDED(pNewInstrument->Initialize(pProduct, theXml, pInstrumentNode))) {
        CComPtr<IERInstrument> pInstrument;
        if (SUCCEEDED(pNewInstrument->QueryInterface(IID_IERInstrument, reinterpret_cast<void**>(&pInstrument))))
          Append(pInstrument);
        else
          LogToEventLog("CInstrumentCollection::Initialize(), CDR: IERInstrument QI failed !");
      } else {
        LogToEventLog("CInstrumentCollection::Initialize(), CDR: Instrument initialization failed !");
      }
      // Gives back the making reference: an instrument that was not appended is destroyed here,
      // and an appended one lives on through the list.
      pNewInstrument.Release();
      // The current node has to stay alive as the start of the search, and the & of CComPtr
      // expects an empty pointer, so the next node gets a fresh one.
      CComPtr<IXMLDOMNode> pNextInstrumentNode;
      LumetraError::CheckResult(
          theXml.FindNextSibling(pInstrumentNode, "Instrument", &pNextInstrumentNode),
          "theXml.FindNextSibling( pInstrumentNode, _T(\"Instrument\"), &pNextInstrumentNode )", __FILE__, __LINE__);
      pInstrumentNode = pNextInstrumentNode;
    }
    return S_OK;
  });
}

HRESULT CInstrumentCollection::Initialize(IERInstalledProduct* pProduct, IERInstrumentCollection* pInstColl,
                                          IERComponentCollection* pModuleCompColl) {
  return LumetraError::RunInitializeFrame(kInitialize, CollectionEventLogUse(), __FILE__, __LINE__,
                                          [&]() -> HRESULT {
    CHECK_CONDITION(pProduct != NULL, E_INVALIDARG);
    CHECK_CONDITION(pInstColl != NULL, E_INVALIDARG);
    CHECK_CONDITION(pModuleCompColl != NULL, E_INVALIDARG);
    LONG nbModuleComp = 0;
    CHECK_HRESULT(pModuleCompColl->get_Count( &nbModuleComp ));
    // Returning before the component rule is asked means that a module without components gets no
    // instrument, not even one that lists no components itself.
    if (nbModuleComp <= 0) return S_OK;
    LONG nbInst = 0;
    CHECK_HRESULT(pInstColl->get_Count( &nbInst ));
    for (LONG nIndex = 0; nIndex < nbInst; ++nIndex) {
      CComPtr<IERInstrument> pInst;
      // Item numbers start at 1: with three instruments nIndex runs 0, 1, 2 and asks for items 1,
      // 2, 3.
      CHECK_HRESULT(pInstColl->get_Item( (nIndex + 1), &pInst ));
      CHECK_CONDITION(pInst != NULL, E_POINTER);
      CComPtr<IERComponentCollection> pInstCompColl;
      CHECK_HRESULT(pInst->get_ComponentCollection( &pInstCompColl ));
      CHECK_CONDITION(pInstCompColl != NULL, E_POINTER);
      if (norrik::model::IsAdmittedByComponents(pInstCompColl, pModuleCompColl, nbModuleComp, kRuleTexts,
                                                __FILE__, __LINE__))
        Append(pInst);
    }
    return S_OK;
  });
}

// m_nIndexedItems counts the leading items whose names are already in the index. With three items
// held and a count of 0, the first call reads three names; the next reads none unless items were
// appended without being indexed.
bool CInstrumentCollection::IsAlreadyInCollection(BSTR bstrName) {
  for (; m_nIndexedItems < Items().size(); ++m_nIndexedItems) {
    IERInstrument* pCollInstrument = Items()[m_nIndexedItems].p;
    CHECK_CONDITION(pCollInstrument != NULL, E_POINTER);
    CComBSTR bstrHeld;
    CHECK_HRESULT(pCollInstrument->get_Name( &bstrHeld ));
    // A null name is noted in the flag and a zero-length one in the set, so each matches only its
    // own kind.
    if (bstrHeld)
      m_heldNames.emplace(norrik::model::TextOf(bstrHeld));
    else
      m_bHoldsNullName = true;
  }
  if (!bstrName) return m_bHoldsNullName;
  return m_heldNames.contains(std::u16string(norrik::model::TextOf(bstrName)));
}

// Each appended name counts at once, so repeats inside the incoming collection are dropped too:
// holding A and B, a merge of B, C, C leaves A, B, C.
HRESULT CInstrumentCollection::AppendCollection(IERInstrumentCollection* pInstrumentColl) {
  return LumetraError::RunMethodFrame(kAppend, [&]() -> HRESULT {
    CHECK_CONDITION(pInstrumentColl != NULL, E_INVALIDARG);
    LONG nbCollInstrument = 0;
    CHECK_HRESULT(pInstrumentColl->get_Count( &nbCollInstrument ));
    for (LONG nIndex = 0; nIndex < nbCollInstrument; ++nIndex) {
      CComPtr<IERInstrument> pInstrument;
      CHECK_HRESULT(pInstrumentColl->get_Item( (nIndex + 1), &pInstrument ));
      CHECK_CONDITION(pInstrument != NULL, E_POINTER);
      CComBSTR bstrName;
      CHECK_HRESULT(pInstrument->get_Name( &bstrName ));
      if (IsAlreadyInCollection(bstrName)) continue;
      Append(pInstrument);
      // The index is up to date before the append: note the new name without reading it again.
      if (bstrName)
        m_heldNames.emplace(norrik::model::TextOf(bstrName));
      else
        m_bHoldsNullName = true;
      // Moved last and once per append. If noting the name throws, the count stays behind and the
      // next lookup reads this item again; a count ahead of the list would leave a later item out
      // of the index.
      ++m_nIndexedItems;
    }
    return S_OK;
  });
}
