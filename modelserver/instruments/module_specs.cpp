/*
 * Reads the module requirements below an XML element and hands them out through COM getters.
 * CModuleSpecsCollection::Initialize walks the ModuleSpec elements, makes one CModuleSpecs for
 * each and appends it once its own Initialize has succeeded. That Initialize reads the name and
 * three numbers through a CElementReader before it makes and fills the component collection. The
 * numbers are not compared with each other, so a client has to be ready for a least number above
 * the greatest.
 */
#include "modelserver/instruments/module_specs.h"

#include "modelserver/frame/text_conversions.h"
#include "modelserver/instruments/element_reader.h"
#include "modelserver/roots/model_texts.h"

namespace {

using LumetraError::MethodIdentity;

MethodIdentity Who(const char* pszMethod) {
  return {"CModuleSpecs", pszMethod, &CLSID_ModuleSpecs, &IID_IERModuleSpecs};
}
const MethodIdentity kCollectionInitialize{"CModuleSpecsCollection", "Initialize", &CLSID_ModuleSpecsCollection,
                                           &IID_IERModuleSpecsCollection};

// The number comes in as a copy, so this free function needs no access to the object's private
// members.
HRESULT NumberGetter(const char* pszGetter, LONG nValue, LONG* pVal) {
  return LumetraError::RunMethodFrame(Who(pszGetter), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    *pVal = nValue;
    return S_OK;
  });
}

}  // namespace

// m_eventLogUse is declared last and would be destroyed first. The explicit order lets the
// components go while the use of the log is still held.
CModuleSpecs::~CModuleSpecs() {
  m_pComponentColl.Release();
  m_eventLogUse.Release();
}

HRESULT CModuleSpecs::Initialize(CXmlAccess& theXml, IXMLDOMNode* pAppNode) {
  return LumetraError::RunInitializeFrame(Who("Initialize"), m_eventLogUse, __FILE__, __LINE__,
                                          [&]() -> HRESULT {
    CHECK_CONDITION(pAppNode != NULL, E_INVALIDARG);
    // Failed reads of the four children below all report this line, and the check text names the
    // child.
    const norrik::model::CElementReader reader(theXml, pAppNode, "pAppNode", "pSubNode", __FILE__, __LINE__);
    m_bstrName = reader.Text("Name");
    m_nNumberOfModuleMin = norrik::model::LongOfText(reader.Text("NbrOfModuleMin"));
    m_nNumberOfModuleMax = norrik::model::LongOfText(reader.Text("NbrOfModuleMax"));
    m_nNumberOfModuleStep = norrik::model::LongOfText(reader.Text("ModuleStep"));
    // Made only after the texts and numbers were read, so a failed read leaves the pointer null
    // and get_ComponentCollection then answers E_POINTER.
    m_pComponentColl = CreateModelObject<CComponentCollection>();
    CHECK_CONDITION(m_pComponentColl != NULL, E_OUTOFMEMORY);
    // The ModuleSpec element itself is passed, because the component collection looks up the
    // Components child on its own. A failure is only logged, so that the requirement still reaches
    // the list.
    if (FAILED(m_pComponentColl->Initialize(theXml, pAppNode)))
      LogToEventLog("CModuleSpecs::Initialize(), CDR: Component collection initialization failed !");
    return S_OK;
  });
}

HRESULT CModuleSpecs::get_Name(BSTR* pVal) {
  return LumetraError::RunMethodFrame(Who("get_Name"), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    norrik::model::CopyText(m_bstrName, pVal);
    return S_OK;
  });
}
HRESULT CModuleSpecs::get_NumberOfModuleMin(LONG* pVal) {
  return NumberGetter("get_NumberOfModuleMin", m_nNumberOfModuleMin, pVal);
}
HRESULT CModuleSpecs::get_NumberOfModuleMax(LONG* pVal) {
  return NumberGetter("get_NumberOfModuleMax", m_nNumberOfModuleMax, pVal);
}
HRESULT CModuleSpecs::get_NumberOfModuleStep(LONG* pVal) {
  return NumberGetter("get_NumberOfModuleStep", m_nNumberOfModuleStep, pVal);
}

HRESULT CModuleSpecs::get_ComponentCollection(IERComponentCollection** pVal) {
  return LumetraError::RunMethodFrame(Who("get_ComponentCollection"), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    CHECK_CONDITION(m_pComponentColl != NULL, E_POINTER);
    // QueryInterface adds the reference that the caller has to release; the collection itself is
    // shared and not copied.
    return CHECK_HRESULT(m_pComponentColl->QueryInterface( IID_IERComponentCollection, (void**)pVal ));
  });
}

HRESULT CModuleSpecsCollection::Initialize(CXmlAccess& theXml, IXMLDOMNode* pAppNode) {
  return LumetraError::RunInitializeFrame(kCollectionInitialize, CollectionEventLogUse(), __FILE__, __LINE__,
                                          [&]() -> HRESULT {
    CHECK_CONDITION(pAppNode != NULL, E_INVALIDARG);
    CComPtr<IXMLDOMNode> pAllNode;
    // An absent ModuleSpecs is not an error, so pAllNode goes on unchecked. The S_OK for that case
    // depends on the next search accepting a null parent and finding nothing.
    LumetraError::CheckResult(theXml.FindFirstChild(pAppNode, "ModuleSpecs", &pAllNode),
                              "theXml.FindFirstChild( pAppNode, _T(\"ModuleSpecs\"), &pAllNode )", __FILE__, __LINE__);
    CComPtr<IXMLDOMNode> pSpecNode;
    LumetraError::CheckResult(theXml.FindFirstChild(pAllNode, "ModuleSpec", &pSpecNode),
                              "theXml.FindFirstChild( pAllNode, _T(\"ModuleSpec\"), &pSpecNode )", __FILE__, __LINE__);
    while (pSpecNode) {
      CComPtr<CModelObject<CModuleSpecs>> pSpecs = CreateModelObject<CModuleSpecs>();
      CHECK_CONDITION(pSpecs != NULL, E_OUTOFMEMORY);
      // A failed requirement leaves no gap: if the second of three fails, the first and third
      // become items 1 and 2.
      if (SUCCEEDED(pSpecs->Initialize(theXml, pSpecNode))) {
        CComPtr<IERModuleSpecs> pIERModuleSpecs;
        // Unlike a failed Initialize, a failed query is raised and ends the whole walk, so the
        // elements after this one are not read.
        CHECK_HRESULT(pSpecs->QueryInterface( IID_IERModuleSpecs, (void**)(&pIERModuleSpecs) ));
        Append(pIERModuleSpecs);
      }
      // The list holds its own reference by now, so this destroys just a requirement that was not
      // appended, before the next search can raise.
      pSpecs.Release();
      CComPtr<IXMLDOMNode> pNextSpecNode;
      LumetraError::CheckResult(theXml.FindNextSibling(pSpecNode, "ModuleSpec", &pNextSpecNode),
                                "theXml.FindNextSibling( pSpecNode, _T(\"ModuleSpec\"), &pNextSpecNode )", __FILE__,
                                __LINE__);
      // The old node is let go only here, after it has served as the start of the search; a null
      // next node ends the loop.
      pSpecNode = pNextSpecNode;
    }
    return S_OK;
  });
}
