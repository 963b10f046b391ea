// The four kinds of application read from a product description file, each from one element
// below the product's container of its kind: COnlineApp ("OnlineApp" below "OnlineApps"),
// COfflineApp ("OfflineApp"), CUtilityApp ("UtilityApp") and CIntegratedApp ("IntegratedApp").
// What they share (the IERBasicApp properties, their reading, lifetime and threading) is
// CBasicApp's; each class here says only what it adds.
//
// Initialize(pProduct, theXml, pAppNode): called once by the collection that made the object,
// right after construction, with the product, the product's loaded description document and the
// application's element. S_OK; E_INVALIDARG for a null element, then for a null product; a failed
// search or read of the document gives its code (what was read before stays). No child is
// mandatory: a missing one reads as the empty text, false or 0.
#pragma once

#include "modelserver/apps/basic_app.h"
#include "modelserver/instruments/configuration_collection.h"
#include "modelserver/modules/component_collection.h"

// An application that runs against an installed module: adds the components a module must offer
// for it and the identifier of its default instrument. Errors name OnlineApp and IEROnlineApp.
class COnlineApp : public CBasicApp<COnlineApp, IEROnlineApp2, IEROnlineApp> {
 public:
  BEGIN_COM_MAP(COnlineApp)
  COM_INTERFACE_ENTRY(IEROnlineApp2)
  COM_INTERFACE_ENTRY(IEROnlineApp)
  COM_INTERFACE_ENTRY(IERBasicApp)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

 public:
  static constexpr const char* kClassName = "COnlineApp";
  static constexpr const CLSID& kClsid = CLSID_OnlineApp;

  // Also reads DefaultInstrumentIdentifier (decimal) after Single, then the Components child into
  // a component collection of its own (E_OUTOFMEMORY when it cannot be made), whose failure does
  // not fail the application.
  HRESULT Initialize(IERInstalledProduct* pProduct, CXmlAccess& theXml, IXMLDOMNode* pAppNode);

  // The application's own collection, the same object on every call; E_POINTER without one.
  HRESULT get_ComponentCollection(IERComponentCollection** pVal) override;
  HRESULT get_DefaultInstrumentIdentifier(LONG* pVal) override;

 private:
  CComPtr<CModelObject<CComponentCollection>> m_pComponentColl;
  LONG m_lDefaultInstrumentIdentifier = 0;
};

// An application that needs no module. Errors name OfflineApp and IEROfflineApp.
class COfflineApp : public CBasicApp<COfflineApp, IEROfflineApp, IEROfflineApp> {
 public:
  BEGIN_COM_MAP(COfflineApp)
  COM_INTERFACE_ENTRY(IEROfflineApp)
  COM_INTERFACE_ENTRY(IERBasicApp)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

 public:
  static constexpr const char* kClassName = "COfflineApp";
  static constexpr const CLSID& kClsid = CLSID_OfflineApp;

  HRESULT Initialize(IERInstalledProduct* pProduct, CXmlAccess& theXml, IXMLDOMNode* pAppNode);
};

// A tool: adds whether it is one of Lumetra's own and the protection level a user needs to start
// it. Errors name UtilityApp and IERUtilityApp.
class CUtilityApp : public CBasicApp<CUtilityApp, IERUtilityApp, IERUtilityApp> {
 public:
  BEGIN_COM_MAP(CUtilityApp)
  COM_INTERFACE_ENTRY(IERUtilityApp)
  COM_INTERFACE_ENTRY(IERBasicApp)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

 public:
  static constexpr const char* kClassName = "CUtilityApp";
  static constexpr const CLSID& kClsid = CLSID_UtilityApp;

  // Also reads LumetraOwner and ProtectionLevel (decimal) after Version. A level outside
  // PROTLEVEL_GUEST (0) to PROTLEVEL_ADMIN (2), a garbled or missing one included, is stored as
  // PROTLEVEL_GUEST here, once: the getter only reads.
  HRESULT Initialize(IERInstalledProduct* pProduct, CXmlAccess& theXml, IXMLDOMNode* pAppNode);

  HRESULT get_LumetraOwner(VARIANT_BOOL* pVal) override;
  HRESULT get_ProtectionLevel(LONG* pVal) override;

 private:
  LONG m_lProtectionLevel = 0;
  bool m_bLumetraOwner = false;
};

// An application that combines modules: adds the module requirements it needs (its
// ModuleSpecs child), its configurations (Configurations) and its default instrument. Errors name
// IntegratedApp and IERIntegratedApp.
class CIntegratedApp : public CBasicApp<CIntegratedApp, IERIntegratedApp2, IERIntegratedApp> {
 public:
  BEGIN_COM_MAP(CIntegratedApp)
  COM_INTERFACE_ENTRY(IERIntegratedApp2)
  COM_INTERFACE_ENTRY(IERIntegratedApp)
  COM_INTERFACE_ENTRY(IERBasicApp)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

 public:
  static constexpr const char* kClassName = "CIntegratedApp";
  static constexpr const CLSID& kClsid = CLSID_IntegratedApp;

  // Also reads DefaultInstrumentIdentifier (decimal) after Single, then makes the module
  // requirements and the configurations (E_OUTOFMEMORY when one cannot be made); a collection
  // whose own reading fails is kept with what it read.
  HRESULT Initialize(IERInstalledProduct* pProduct, CXmlAccess& theXml, IXMLDOMNode* pAppNode);

  // The application's own collections, the same objects on every call; E_POINTER on an object
  // whose Initialize did not make them.
  HRESULT get_ModuleSpecsCollection(IERModuleSpecsCollection** pVal) override;
  HRESULT get_ConfigurationCollection(IERConfigurationCollection** pVal) override;
  HRESULT get_DefaultInstrumentIdentifier(LONG* pVal) override;

 private:
  CComPtr<CModelObject<CModuleSpecsCollection>> m_pModuleSpecsColl;
  CComPtr<CModelObject<CConfigurationCollection>> m_pConfigurationColl;
  LONG m_nDefaultInstrumentIdentifier = 0;
};
