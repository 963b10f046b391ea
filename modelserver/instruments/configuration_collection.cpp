/*
 * Builds the configurations of an integrated application from its XML element and serves them
 * through COM interfaces. The collection walks the Configuration elements in document order, has
 * an object read each one, and appends those that succeed. Each configuration in turn reads its
 * texts and hands the same element to its own collection of module requirements. Initialize has to
 * run before the getters, which only give out what it stored.
 */
#include "modelserver/instruments/configuration_collection.h"

#include "modelserver/frame/text_conversions.h"
#include "modelserver/instruments/element_reader.h"
#include "modelserver/roots/model_texts.h"

namespace {

using LumetraError::MethodIdentity;

// The method name varies per call, so the identity is built anew each time; the texts and ids it
// points to are constants.
MethodIdentity Who(const char* pszMethod) {
  return {"CConfiguration", pszMethod, &CLSID_Configuration, &IID_IERConfiguration};
}
const MethodIdentity kCollectionInitialize{"CConfigurationCollection", "Initialize",
                                           &CLSID_ConfigurationCollection, &IID_IERConfigurationCollection};

}  // namespace

CConfiguration::~CConfiguration() {
  // The requirements are let go first, while this configuration still holds its use of the event
  // log.
  m_pModuleSpecsColl.Release();
  m_eventLogUse.Release();
}

HRESULT CConfiguration::Initialize(CXmlAccess& theXml, IXMLDOMNode* pConfigurationNode) {
  return LumetraError::RunInitializeFrame(Who("Initialize"), m_eventLogUse, __FILE__, __LINE__,
                                          [&]() -> HRESULT {
    CHECK_CONDITION(pConfigurationNode != NULL, E_INVALIDARG);
    const norrik::model::CElementReader reader(theXml, pConfigurationNode, "pConfigurationNode",
                                               "pSubConfigurationNode", __FILE__, __LINE__);
    m_bstrName = reader.Text("Name");
    m_bstrTitle = reader.Text("Title");
    m_bstrDescription = reader.Text("Description");
    m_bstrParameters = reader.Text("Parameters");
    m_bVisible = IsTrueText(reader.Text("Visible"));
    m_pModuleSpecsColl = CreateModelObject<CModuleSpecsCollection>();
    // Failing to create the collection fails the whole configuration, whereas a failure while
    // filling it does not.
    CHECK_CONDITION(m_pModuleSpecsColl != NULL, E_OUTOFMEMORY);
    // The configuration keeps whatever requirements were read.
    m_pModuleSpecsColl->Initialize(theXml, pConfigurationNode);
    return S_OK;
  });
}

// Shared body of the text getters: pszGetter makes a failure show under the getter the client
// called, and pVal is checked before anything is written through it.
HRESULT CConfiguration::TextGetter(const char* pszGetter, const CComBSTR& bstrText, BSTR* pVal) {
  return LumetraError::RunMethodFrame(Who(pszGetter), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    norrik::model::CopyText(bstrText, pVal);
    return S_OK;
  });
}

HRESULT CConfiguration::get_Name(BSTR* pVal) { return TextGetter("get_Name", m_bstrName, pVal); }
HRESULT CConfiguration::get_Title(BSTR* pVal) { return TextGetter("get_Title", m_bstrTitle, pVal); }
HRESULT CConfiguration::get_Description(BSTR* pVal) {
  return TextGetter("get_Description", m_bstrDescription, pVal);
}
HRESULT CConfiguration::get_Parameters(BSTR* pVal) { return TextGetter("get_Parameters", m_bstrParameters, pVal); }

HRESULT CConfiguration::get_Visibility(VARIANT_BOOL* pVal) {
  return LumetraError::RunMethodFrame(Who("get_Visibility"), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    *pVal = m_bVisible ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

HRESULT CConfiguration::get_ModuleSpecsCollection(IERModuleSpecsCollection** pVal) {
  return LumetraError::RunMethodFrame(Who("get_ModuleSpecsCollection"), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    // A configuration a client reaches always has one; the check keeps a null one from being
    // dereferenced should that ever change.
    CHECK_CONDITION(m_pModuleSpecsColl != NULL, E_POINTER);
    // QueryInterface adds a reference, which the client has to release.
    return CHECK_HRESULT(m_pModuleSpecsColl->QueryInterface( IID_IERModuleSpecsCollection, (void**)pVal ));
  });
}

HRESULT CConfigurationCollection::Initialize(CXmlAccess& theXml, IXMLDOMNode* pIntegratedAppNode) {
  return LumetraError::RunInitializeFrame(kCollectionInitialize, CollectionEventLogUse(), __FILE__, __LINE__,
                                          [&]() -> HRESULT {
    CHECK_CONDITION(pIntegratedAppNode != NULL, E_INVALIDARG);
    CComPtr<IXMLDOMNode> pAllNode;
    LumetraError::CheckResult(theXml.FindFirstChild(pIntegratedAppNode, "Configurations", &pAllNode),
                              "theXml.FindFirstChild( pIntegratedAppNode, _T(\"Configurations\"), &pAllNode )",
                              __FILE__, __LINE__);
    CComPtr<IXMLDOMNode> pConfigNode;
    // Without a Configurations element pAllNode is null. FindFirstChild takes a null parent and
    // answers S_FALSE with a null node, so the loop is skipped and the collection stays empty with
    // S_OK.
    LumetraError::CheckResult(theXml.FindFirstChild(pAllNode, "Configuration", &pConfigNode),
                              "theXml.FindFirstChild( pAllNode, _T(\"Configuration\"), &pConfigNode )", __FILE__,
                              __LINE__);
    while (pConfigNode) {
      CComPtr<CModelObject<CConfiguration>> pConfig = CreateModelObject<CConfiguration>();
      CHECK_CONDITION(pConfig != NULL, E_OUTOFMEMORY);
      // A configuration that fails to initialise is left out and the walk goes on: of three
      // elements whose second fails, two are appended. A failing QueryInterface or sibling search
      // ends the whole read instead.
      if (SUCCEEDED(pConfig->Initialize(theXml, pConfigNode))) {
        CComPtr<IERConfiguration> pIERConfiguration;
        CHECK_HRESULT(pConfig->QueryInterface( IID_IERConfiguration, (void**)(&pIERConfiguration) ));
        Append(pIERConfiguration);
      }
      pConfig.Release();
      // The search starts from pConfigNode, so its result needs a separate pointer; the assignment
      // afterwards releases the old node, and a null result ends the loop.
      CComPtr<IXMLDOMNode> pNextConfigNode;
      LumetraError::CheckResult(theXml.FindNextSibling(pConfigNode, "Configuration", &pNextConfigNode),
                                "theXml.FindNextSibling( pConfigNode, _T(\"Configuration\"), &pNextConfigNode )",
                                __FILE__, __LINE__);
      pConfigNode = pNextConfigNode;
    }
    return S_OK;
  });
}
