#include "modelserver/apps/app_collections.h"

#include "platform/win32/paths.h"

namespace {

using LumetraError::MethodIdentity;

constexpr norrik::model::AppendTexts kAppendTexts{
    "pAppColl != NULL", "pAppColl->get_Count( &nbCollApp )",
    "pAppColl->get_Item( (nIndex + 1), &pApp )", "pApp != NULL", "pApp->get_Name( &bstrName )"};

// The argument checks of the document-reading Initialize, shared by four kinds.
HRESULT InitializeFromDocument(const MethodIdentity& who, EventLogUse& use,
                               IERInstalledProduct* pProduct, IXMLDOMNode* pProdNode) {
  return LumetraError::RunInitializeFrame(who, use, __FILE__, __LINE__, [&]() -> HRESULT {
    CHECK_CONDITION(pProdNode != NULL, E_INVALIDARG);
    CHECK_CONDITION(pProduct != NULL, E_INVALIDARG);
    return S_OK;
  });
}

// Whether the application's executable file can be opened for reading; a failed read of the
// name fails the merge.
template <class App>
bool ExecutableFileExists(App* pApp) {
  CComBSTR bstrExecutableFile;
  CHECK_HRESULT(pApp->get_ExecutableFile( &bstrExecutableFile ));
  return norrik::FileCanBeOpenedForReading(norrik::model::TextOf(bstrExecutableFile));
}

}  // namespace

HRESULT COnlineAppCollection::Initialize(IERInstalledProduct* pProduct, CXmlAccess*,
                                         IXMLDOMNode* pProdNode) {
  static const MethodIdentity kWho{"COnlineAppCollection", "Initialize", &CLSID_OnlineAppCollection,
                                   &IID_IEROnlineAppCollection};
  return InitializeFromDocument(kWho, CollectionEventLogUse(), pProduct, pProdNode);
}

HRESULT COnlineAppCollection::Initialize(IERInstalledProduct* pProduct, IEROnlineAppCollection* pAppColl,
                                         IERComponentCollection* pModuleCompColl) {
  static const MethodIdentity kWho{"COnlineAppCollection", "Initialize", &CLSID_OnlineAppCollection,
                                   &IID_IEROnlineAppCollection};
  return LumetraError::RunInitializeFrame(kWho, CollectionEventLogUse(), __FILE__, __LINE__,
                                          [&]() -> HRESULT {
                                            CHECK_CONDITION(pProduct != NULL, E_INVALIDARG);
                                            CHECK_CONDITION(pAppColl != NULL, E_INVALIDARG);
                                            CHECK_CONDITION(pModuleCompColl != NULL, E_INVALIDARG);
                                            return S_OK;
                                          });
}

HRESULT COfflineAppCollection::Initialize(IERInstalledProduct* pProduct, CXmlAccess*,
                                          IXMLDOMNode* pProdNode) {
  static const MethodIdentity kWho{"COfflineAppCollection", "Initialize",
                                   &CLSID_OfflineAppCollection, &IID_IEROfflineAppCollection};
  return InitializeFromDocument(kWho, CollectionEventLogUse(), pProduct, pProdNode);
}

HRESULT CUtilityAppCollection::Initialize(IERInstalledProduct* pProduct, CXmlAccess*,
                                          IXMLDOMNode* pProdNode) {
  static const MethodIdentity kWho{"CUtilityAppCollection", "Initialize",
                                   &CLSID_UtilityAppCollection, &IID_IERUtilityAppCollection};
  return InitializeFromDocument(kWho, CollectionEventLogUse(), pProduct, pProdNode);
}

HRESULT CUtilityAppCollection::AppendCollection(IERUtilityAppCollection* pAppColl) {
  static const MethodIdentity kWho{"CUtilityAppCollection", "AppendCollection",
                                   &CLSID_UtilityAppCollection, &IID_IERUtilityAppCollection};
  return LumetraError::RunMethodFrame(kWho, [&] {
    return AppendItemsOf(pAppColl, kAppendTexts, ByName{}, ExecutableFileExists<IERUtilityApp>);
  });
}

HRESULT CIntegratedAppCollection::Initialize(IERInstalledProduct* pProduct, CXmlAccess*,
                                             IXMLDOMNode* pProdNode) {
  static const MethodIdentity kWho{"CIntegratedAppCollection", "Initialize",
                                   &CLSID_IntegratedAppCollection, &IID_IERIntegratedAppCollection};
  return InitializeFromDocument(kWho, CollectionEventLogUse(), pProduct, pProdNode);
}

HRESULT CIntegratedAppCollection::AppendCollection(IERIntegratedAppCollection* pAppColl) {
  static const MethodIdentity kWho{"CIntegratedAppCollection", "AppendCollection",
                                   &CLSID_IntegratedAppCollection, &IID_IERIntegratedAppCollection};
  return LumetraError::RunMethodFrame(kWho, [&] {
    return AppendItemsOf(pAppColl, kAppendTexts, ByName{}, [](IERIntegratedApp*) { return true; });
  });
}

HRESULT CMultimoduleAppCollection::Initialize(IERInstalledProduct* pProduct, CXmlAccess*, IXMLDOMNode*) {
  static const MethodIdentity kWho{"CMultimoduleAppCollection", "Initialize",
                                   &CLSID_MultimoduleAppCollection, &IID_IERMultimoduleAppCollection};
  return LumetraError::RunInitializeFrame(kWho, CollectionEventLogUse(), __FILE__, __LINE__,
                                          [&]() -> HRESULT {
    CHECK_CONDITION(pProduct != NULL, E_INVALIDARG);
    CComPtr<IEROnlineAppCollection> pOnlineAppColl;
    CHECK_HRESULT(pProduct->get_OnlineAppCollection( &pOnlineAppColl ));
    CComPtr<IERInstalledProduct2> pProduct2;
    CHECK_HRESULT(pProduct->QueryInterface( IID_IERInstalledProduct2, (void**)(&pProduct2) ));
    CComPtr<IERInstrumentCollection> pInstrumentColl;
    CHECK_HRESULT(pProduct2->get_InstrumentCollection( &pInstrumentColl ));
    // A multimodule application stands for an online application whose default instrument is
    // one of the product's multi-module instruments; both readers come with the catalogue, so
    // there is nothing to pair yet.
    return S_OK;
  });
}

HRESULT CMultimoduleAppCollection::AppendCollection(IERMultimoduleAppCollection* pAppColl) {
  static const MethodIdentity kWho{"CMultimoduleAppCollection", "AppendCollection",
                                   &CLSID_MultimoduleAppCollection, &IID_IERMultimoduleAppCollection};
  return LumetraError::RunMethodFrame(kWho, [&] {
    return AppendItemsOf(pAppColl, kAppendTexts, ByName{}, ExecutableFileExists<IERMultimoduleApp>);
  });
}
