// CConfiguration and CConfigurationCollection: the named set-ups of an integrated application
// (a name, a title, a description, a parameters text, a visibility flag and the module
// requirements the set-up needs), read from the Configuration elements below its IntegratedApp
// element. The texts are kept as the file gives them: no folder goes in front of Parameters.
//
// Lifetime: the integrated application makes the collection with CreateModelObject, keeps one
// reference and calls Initialize once on the loading thread, with the product's kept reader;
// the collection makes one CConfiguration per element. Both are read-only afterwards, so any
// thread reads them without a lock. Each holds one use of the event log from the start of its
// Initialize until it is destroyed, and none of the server's lock.
//
// Errors name the class Configuration with IERConfiguration, and ConfigurationCollection with
// IERConfigurationCollection.
#pragma once

#include "modelserver/frame/event_log_connection.h"
#include "modelserver/frame/xmlaccess.h"
#include "modelserver/instruments/module_specs.h"
#include "modelserver/roots/model_collection.h"

class CConfiguration : public CComObjectRootEx<CComMultiThreadModel>,
                       public CadastreDispatchImpl<IERConfiguration>,
                       public ISupportErrorInfoImpl<&IID_IERConfiguration> {
 public:
  BEGIN_COM_MAP(CConfiguration)
  COM_INTERFACE_ENTRY(IERConfiguration)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

 public:
  CConfiguration() = default;
  ~CConfiguration();
  CConfiguration(const CConfiguration&) = delete;
  CConfiguration& operator=(const CConfiguration&) = delete;

  // Takes the use of the event log, then reads the Configuration element `pConfigurationNode`
  // of `theXml`: the first direct children Name, Title, Description, Parameters (texts, empty
  // when absent or not text) and Visible (true only for "TRUE" or "true"), then its module
  // requirements (CModuleSpecsCollection::Initialize, whose failure is not the
  // configuration's: it keeps what was read). E_INVALIDARG for a null element; a failing search
  // or read gives its code; E_OUTOFMEMORY when the requirements cannot be made.
  HRESULT Initialize(CXmlAccess& theXml, IXMLDOMNode* pConfigurationNode);

  // IERConfiguration: E_INVALIDARG for a null pVal; new copies of the texts; the flag as
  // VARIANT_TRUE or VARIANT_FALSE; the one ModuleSpecsCollection, the same object on every
  // call (E_POINTER without one).
  HRESULT get_Name(BSTR* pVal) override;
  HRESULT get_Title(BSTR* pVal) override;
  HRESULT get_Description(BSTR* pVal) override;
  HRESULT get_Parameters(BSTR* pVal) override;
  HRESULT get_Visibility(VARIANT_BOOL* pVal) override;
  HRESULT get_ModuleSpecsCollection(IERModuleSpecsCollection** pVal) override;

 private:
  HRESULT TextGetter(const char* pszGetter, const CComBSTR& bstrText, BSTR* pVal);

  bool m_bVisible = false;
  CComBSTR m_bstrName;
  CComBSTR m_bstrTitle;
  CComBSTR m_bstrDescription;
  CComBSTR m_bstrParameters;
  CComPtr<CModelObject<CModuleSpecsCollection>> m_pModuleSpecsColl;
  EventLogUse m_eventLogUse;
};

class CConfigurationCollection
    : public CModelCollectionObject<CConfigurationCollection, IERConfigurationCollection, IERConfiguration> {
 public:
  // Takes the use of the event log, then reads every Configuration child of the first
  // Configurations child of `pIntegratedAppNode`, in document order; equal names are all kept.
  // A configuration whose Initialize fails is left out without an entry of its own. S_OK, also
  // without Configurations; E_INVALIDARG for a null element; a failing search or query gives
  // its code and E_OUTOFMEMORY a configuration that cannot be made, keeping what was appended.
  HRESULT Initialize(CXmlAccess& theXml, IXMLDOMNode* pIntegratedAppNode);
};
