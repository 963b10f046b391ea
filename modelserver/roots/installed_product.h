// CInstalledProduct: one installed product, one child node of the store's product entry
// together with the product description file that the node names.
//
// Lifetime: made by the root only (CreateModelObject: no class object, no server lock), which
// calls Initialize once on its main thread before any client can reach the object and keeps it
// when Initialize succeeds. Modules, instruments and applications hold counted references to
// their product and the product holds its collections, so a loaded product lives until the
// process ends.
//
// Threading: after Initialize the folders, name, protection and icon are fixed and read without
// a lock. Two things change later, each under a lock of the product's own: a collection built
// on its first request (one build per collection; the build of the multimodule applications
// re-enters the product on the same thread for the online applications and the instruments),
// and the kept-module cache, appended by look-ups that ask to keep a module. The look-up by
// EEPROM image holds the cache's lock from its search of the cache until it has named and kept
// its module, so concurrent look-ups give what they would give one after the other.
//
// Errors name the class InstalledProduct and the interface IERInstalledProduct, also for the
// members of versions 2 and 3.
#pragma once

#include <mutex>
#include <vector>

#include "modelserver/apps/app_collections.h"
#include "modelserver/frame/xmlaccess.h"
#include "modelserver/instruments/instrument_collection.h"
#include "modelserver/modules/eeprom_image.h"
#include "modelserver/modules/installed_module_collection.h"
#include "modelserver/roots/model_collection.h"
#include "platform/knobstore/knobstore.h"

class CInstalledProduct : public CComObjectRootEx<CComMultiThreadModel>,
                          public CadastreDispatchImpl<IERInstalledProduct3>,
                          public ISupportErrorInfoImpl<&IID_IERInstalledProduct, &IID_IERInstalledProduct2> {
 public:
  BEGIN_COM_MAP(CInstalledProduct)
  COM_INTERFACE_ENTRY(IERInstalledProduct3)
  COM_INTERFACE_ENTRY(IERInstalledProduct)
  COM_INTERFACE_ENTRY(IERInstalledProduct2)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

 public:
  CInstalledProduct() = default;
  ~CInstalledProduct();
  CInstalledProduct(const CInstalledProduct&) = delete;
  CInstalledProduct& operator=(const CInstalledProduct&) = delete;

  // Reads the product from its configuration node: the pairs "LocalPath", "ResourcePath",
  // "HelpPath" (each given a trailing separator when not empty) and "ProductData" (DataPath is
  // its folder), then the description file's Product element with Name, Protection and Icon.
  // S_OK when the product is ready; else the failing step's code: E_INVALIDARG for a null node,
  // E_FAIL when the node gives no pairs, the reader's failure for a file that does not load,
  // E_POINTER without a Product element, a store failure's own code (logged as
  // "CInstalledProduct::Initialize() : <message>"). Called once, before clients see the product.
  HRESULT Initialize(IConfigNode* pNode);

  // IERInstalledProduct
  HRESULT get_Name(BSTR* pVal) override;
  HRESULT get_Icon(BSTR* pVal) override;
  HRESULT get_Version(BSTR* pVal) override;  // always a null string
  HRESULT get_Protection(VARIANT* pVal) override;
  HRESULT get_OnlineAppCollection(IEROnlineAppCollection** pVal) override;
  HRESULT get_OfflineAppCollection(IEROfflineAppCollection** pVal) override;
  HRESULT get_UtilityAppCollection(IERUtilityAppCollection** pVal) override;
  HRESULT get_IntegratedAppCollection(IERIntegratedAppCollection** pVal) override;
  HRESULT get_LocalPath(BSTR* pVal) override;
  HRESULT get_ResourcePath(BSTR* pVal) override;
  HRESULT get_HelpPath(BSTR* pVal) override;
  // The product's module with identifier `nModuleID`: the kept modules first (oldest first),
  // then the module collection in its order. With bKeep VARIANT_TRUE (only -1) a module found
  // in the collection is kept. S_FALSE on every path that does not fail, *ppModule null when
  // nothing was found; E_POINTER for a null ppModule; E_UNEXPECTED when the collection cannot
  // be walked.
  HRESULT InstalledModuleFromID(LONG nModuleID, VARIANT_BOOL bKeep, IERInstalledModule** ppModule) override;
  HRESULT get_Identifier(LONG* pVal) override;  // always 0
  HRESULT get_InstalledModuleCollection(IERInstalledModuleCollection** pVal) override;
  // IERInstalledProduct2
  HRESULT get_InstrumentCollection(IERInstrumentCollection** pVal) override;
  HRESULT get_MultimoduleAppCollection(IERMultimoduleAppCollection** pVal) override;
  HRESULT get_DataPath(BSTR* pVal) override;
  // IERInstalledProduct3. Identifiers below 0x4000 go to InstalledModuleFromID unchanged (ppsa
  // is not looked at). From 0x4000 on, the module whose components the EEPROM image `*ppsa`
  // (element k = EEPROM address k + 14) shows: the image's fields are decoded with the newest
  // EEPROM definition of the identifier and the image's layout version, and the first module of
  // the identifier, kept modules first, all of whose component names are among the decoded texts
  // (letters A-Z without case) is handed out. A module found in the collection takes its dynamic
  // names from the image ("DYNAMICNAME:" in a name) and is kept when bKeep is VARIANT_TRUE; a
  // kept module is returned as it is. Each module of the identifier that does not match is
  // logged. S_FALSE on every path that does not fail, *ppModule null when nothing matched or no
  // definition is known; E_POINTER for a null ppModule or ppsa; E_INVALIDARG for an image that
  // is not a one-dimensional array of bytes (a null array included).
  HRESULT InstalledModuleFromID2(LONG nModuleID, SAFEARRAY** ppsa, VARIANT_BOOL bKeep,
                                 IERInstalledModule** ppModule) override;

  // Lets go of the product's collections and kept modules, which refer back to the product, so
  // that the model can be freed. For the root's teardown, once no client call runs; the product
  // answers no collection afterwards. Never throws.
  void ReleaseCollections() noexcept;

  // The number of modules kept now (for tests).
  std::size_t KeptModuleCount();

 private:
  template <class Coll, class Itf, class Init>
  HRESULT GetCollection(const char* pszGetter, CComPtr<CModelObject<Coll>>& member,
                        const char* pszMemberCheck, bool bNeedsNode, const char* pszFailureText,
                        Itf** pVal, Init init);
  // The kept module with identifier `nModuleID` when the cache has one (the earliest), else
  // appends `pModule`; returns the module to hand out.
  CComPtr<IERInstalledModule> KeepModule(LONG nModuleID, IERInstalledModule* pModule);
  std::vector<CComPtr<IERInstalledModule>> KeptModules();
  // Walks the module collection in its order and calls `onModule` with each module until it
  // returns true. A collection that cannot be walked raises the COM-support exception.
  template <class OnModule>
  void WalkModuleCollection(OnModule onModule);
  // The newest definition of `nModuleID` whose version has `byType` in its low byte, or null.
  static const EEPROMDefinition* FindEepromDefinition(LONG nModuleID, unsigned char byType);
  // Whether every component name of `pCached` equals one of `texts` (A-Z without case).
  static bool ComponentsMatchEeprom(IERInstalledModule* pCached, const std::vector<std::string>& texts);
  // Replaces a long or short name holding "DYNAMICNAME:" with the text the image holds.
  // Runs under m_cacheLock, so that the first image that selects a module names it.
  static void ApplyDynamicNames(IERInstalledModule* pModule, const EepromImage& image);

  CComPtr<CModelObject<COnlineAppCollection>> m_pOnlineAppColl;
  CComPtr<CModelObject<COfflineAppCollection>> m_pOfflineAppColl;
  CComPtr<CModelObject<CUtilityAppCollection>> m_pUtilityAppColl;
  CComPtr<CModelObject<CIntegratedAppCollection>> m_pIntegratedAppColl;
  CComPtr<CModelObject<CInstalledModuleCollection>> m_pInstalledModuleColl;
  CComPtr<CModelObject<CInstrumentCollection>> m_pInstrumentColl;
  CComPtr<CModelObject<CMultimoduleAppCollection>> m_pMultimoduleAppColl;
  std::vector<CComPtr<IERInstalledModule>> m_vecCachedModules;
  CComPtr<IConfigNode> m_pProductNode;
  CXmlAccess m_theXml;
  CComPtr<IXMLDOMNode> m_pProdNode;
  CComBSTR m_bstrVersion;
  CComBSTR m_bstrIcon;
  CComBSTR m_bstrName;
  CComBSTR m_bstrLocalPath;
  CComBSTR m_bstrResourcePath;
  CComBSTR m_bstrHelpPath;
  bool m_bProtection = false;
  LONG m_lIdentifier = 0;
  CComBSTR m_bstrDataPath;

  EventLogUse m_eventLogUse;
  std::recursive_mutex m_collectionLock;  // one build per collection
  std::mutex m_cacheLock;                 // the kept-module cache and the dynamic names
};
