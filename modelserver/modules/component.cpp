/*
 * Turns the Component children of an element into a list of named objects. The collection's
 * Initialize walks the siblings, makes an object for each and lets it read its own text before
 * appending it; afterwards names are only copied out. Every method body runs as a lambda inside an
 * error frame that is given the class, method and interface to report, and a failed check inside
 * the body ends it with the check's code.
 */
#include "modelserver/modules/component.h"

#include <new>
#include <utility>

#include "modelserver/modules/component_collection.h"
#include "modelserver/roots/model_texts.h"

namespace {

LumetraError::MethodIdentity ComponentMethod(const char* pszMethod) {
  return {"CComponent", pszMethod, &CLSID_Component, &IID_IERComponent};
}

const LumetraError::MethodIdentity kCollectionInitialize{
    "CComponentCollection", "Initialize", &CLSID_ComponentCollection, &IID_IERComponentCollection};

}  // namespace

HRESULT CComponent::Initialize(CXmlAccess& theXml, IXMLDOMNode* pNode) {
  return LumetraError::RunInitializeFrame(ComponentMethod("Initialize"), m_eventLogUse, __FILE__, __LINE__,
                                          [&]() -> HRESULT {
    CHECK_CONDITION(pNode != NULL, E_INVALIDARG);
    CComVariant vValue;
    // The last argument is the text used when the node's first child is no text, so such a
    // component gets an empty name and does not fail.
    LumetraError::CheckResult(theXml.GetChildTextValue(pNode, &vValue, ""),
                              "theXml.GetChildTextValue( pNode, &vValue )", __FILE__, __LINE__);
    m_bstrName = norrik::model::TextOfValue(std::move(vValue));
    return S_OK;
  });
}

HRESULT CComponent::get_Name(BSTR* pVal) {
  return LumetraError::RunMethodFrame(ComponentMethod("get_Name"), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    norrik::model::CopyText(m_bstrName, pVal);
    return S_OK;
  });
}

HRESULT CComponentCollection::Initialize(CXmlAccess& theXml, IXMLDOMNode* pParentNode) {
  return LumetraError::RunInitializeFrame(kCollectionInitialize, CollectionEventLogUse(), __FILE__, __LINE__,
                                          [&]() -> HRESULT {
    CHECK_CONDITION(pParentNode != NULL, E_INVALIDARG);
    CComPtr<IXMLDOMNode> pAllNode;
    LumetraError::CheckResult(theXml.FindFirstChild(pParentNode, "Components", &pAllNode),
                              "theXml.FindFirstChild( pParentNode, _T(\"Components\"), &pAllNode )",
                              __FILE__, __LINE__);
    CComPtr<IXMLDOMNode> pCompNode;
    // pAllNode is null when there is no Components element, and it is passed on untested. The S_OK
    // promised for that case rests on the reader finding nothing below a null parent.
    LumetraError::CheckResult(theXml.FindFirstChild(pAllNode, "Component", &pCompNode),
                              "theXml.FindFirstChild( pAllNode, _T(\"Component\"), &pCompNode )",
                              __FILE__, __LINE__);
    while (pCompNode) {
      CComPtr<CModelObject<CComponent>> pComp = CreateModelObject<CComponent>();
      CHECK_CONDITION(pComp != NULL, E_OUTOFMEMORY);
      // A component that fails costs only itself: if the second of three fails, the list holds the
      // first and third. The rejected object is released at the end of the pass.
      if (SUCCEEDED(pComp->Initialize(theXml, pCompNode))) {
        CComPtr<IERComponent> pIERComponent;
        // Unlike a failed component, a failed query ends the whole method, and what was appended
        // before stays.
        CHECK_HRESULT(pComp->QueryInterface( IID_IERComponent, (void**)(&pIERComponent) ));
        Append(pIERComponent);
      } else {
        LogToEventLog("CDR: Component initialization failed !");
      }
      // The result needs its own pointer, because pCompNode is the starting point of the search
      // and must stay held until the search returns.
      CComPtr<IXMLDOMNode> pNextCompNode;
      LumetraError::CheckResult(theXml.FindNextSibling(pCompNode, "Component", &pNextCompNode),
                                "theXml.FindNextSibling( pCompNode, _T(\"Component\"), &pNextCompNode )",
                                __FILE__, __LINE__);
      pCompNode = pNextCompNode;
    }
    return S_OK;
  });
}
