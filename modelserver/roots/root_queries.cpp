// The queries of the product root: products by name and number, modules by identifier and by
// EEPROM image, the merged collections, and the collections built for one module.
#include <new>

#include "modelserver/roots/installed_product_collection.h"

namespace {

using LumetraError::MethodIdentity;

// Names the method that the frame reports errors under. Each caller passes a string literal for
// `pszMethod`, so the pointer stays valid however long the identity is kept.
MethodIdentity Who(const char* pszMethod) {
  return {"CInstalledProductCollection", pszMethod, &CLSID_InstalledProductCollection,
          &IID_IERInstalledProductCollection};
}

// Hands out the merged collection `member` as `Itf`; E_INVALIDARG for a null out-pointer,
// E_POINTER (with `pszMemberCheck`) for a missing member.
template <class Coll, class Itf>
HRESULT MergedCollection(const char* pszGetter, const CComPtr<CModelObject<Coll>>& member,
                         const char* pszMemberCheck, Itf** pVal) {
  // The argument test runs inside the frame because a failed check raises an ECOMError, and the
  // frame is what turns it into the code the client receives.
  return LumetraError::RunMethodFrame(Who(pszGetter), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    // The check text comes in from the getter because the parameter is called `member` here in
    // each instantiation, which would not tell the reader of an error which collection is absent.
    if (!member) LumetraError::RaiseComError(E_POINTER, pszMemberCheck, __FILE__, __LINE__);
    // The client gets the root's own collection with a reference added by QueryInterface, not a
    // copy. Clients therefore share one object, which works without a lock only because nothing is
    // appended after the load.
    return CHECK_HRESULT(member->QueryInterface( IidOf<Itf>(), (void**)pVal ));
  });
}

// A new collection of kind `Coll`, empty, with its own use of the event log, handed out as
// `Itf`: the answer for a module that no product knows.
template <class Coll, class Itf>
void HandOutEmptyCollection(const char* pszCreationCheck, Itf** ppColl) {
  // `pColl` holds the creation reference and drops it on return, so the reference taken by
  // QueryInterface below is the one that keeps the collection alive for the client. If a check
  // raises first, the new object is destroyed here.
  CComPtr<CModelObject<Coll>> pColl = CreateModelObject<Coll>();
  if (!pColl) LumetraError::RaiseComError(E_OUTOFMEMORY, pszCreationCheck, __FILE__, __LINE__);
  pColl->TakeEventLogUse(__FILE__, __LINE__);
  CHECK_HRESULT(pColl->QueryInterface( IidOf<Itf>(), (void**)ppColl ));
}

}  // namespace

// Scans the products in list order and compares code units, with no case folding: "Alpha" does not
// find "alpha". An unknown name is no error. A product whose name cannot be read ends the search
// with its code, even if a later product would match.
HRESULT CInstalledProductCollection::InstalledProductFromName(BSTR bstrProductName,
                                                              IERInstalledProduct** ppProduct) {
  return LumetraError::RunMethodFrame(Who("InstalledProductFromName"), [&]() -> HRESULT {
    CHECK_CONDITION(ppProduct != NULL, E_INVALIDARG);
    CHECK_CONDITION(bstrProductName != NULL, E_INVALIDARG);
    *ppProduct = NULL;
    const std::u16string wanted(norrik::model::TextOf(bstrProductName));
    for (const CComPtr<IERInstalledProduct>& pCollProd : Items()) {
      CHECK_CONDITION(pCollProd != NULL, E_POINTER);
      // A fresh text for each product: a failed read never compares an earlier product's name.
      CComBSTR bstrName;
      CHECK_HRESULT(pCollProd->get_Name( &bstrName ));
      // A product with a null name is passed over explicitly: TextOf turns null into an empty
      // view, so a search for the empty name would otherwise match it. On a match, the temporary
      // pointer adds a reference and Detach leaves that reference to the client.
      if (!bstrName || norrik::model::TextOf(bstrName) != wanted) continue;
      *ppProduct = CComPtr<IERInstalledProduct>(pCollProd).Detach();
      break;
    }
    return S_OK;
  });
}

HRESULT CInstalledProductCollection::InstalledModuleFromID(LONG nModuleID, VARIANT_BOOL bKeep,
                                                           IERInstalledModule** ppModule) {
  return LumetraError::RunMethodFrame(Who("InstalledModuleFromID"), [&]() -> HRESULT {
    CHECK_CONDITION(ppModule != NULL, E_INVALIDARG);
    *ppModule = NULL;
    for (const CComPtr<IERInstalledProduct>& pCollProd : Items()) {
      CHECK_CONDITION(pCollProd != NULL, E_POINTER);
      CHECK_HRESULT(pCollProd->InstalledModuleFromID( nModuleID, bKeep, ppModule ));
      // The pointer decides, not the code: a product that does not know the identifier succeeds
      // and leaves null, and the next product is asked.
      if (*ppModule) return S_OK;
    }
    // S_FALSE is a success code, so it passes the CHECK_HRESULT of the collection queries below,
    // which then go on with a null module.
    return S_FALSE;
  });
}

// Chooses between two look-ups. With an array reference, 16384 goes to the plain one and 16385 to
// the look-up by image; 16385 without a reference goes to the plain one too. Only `pBuffer` itself
// is tested, so a reference to a null array still takes the image path and the products decide
// what it means.
HRESULT CInstalledProductCollection::InstalledModuleFromID2(LONG nModuleID, SAFEARRAY** pBuffer,
                                                            VARIANT_BOOL bKeep,
                                                            IERInstalledModule** ppModule) {
  return LumetraError::RunMethodFrame(Who("InstalledModuleFromID2"), [&]() -> HRESULT {
    CHECK_CONDITION(ppModule != NULL, E_POINTER);
    *ppModule = NULL;
    // 16384 itself takes the plain path here, although a product decodes it: both answers have
    // always been given, and clients rely on each.
    if (nModuleID <= 16384 || pBuffer == NULL) return InstalledModuleFromID(nModuleID, bKeep, ppModule);
    for (const CComPtr<IERInstalledProduct>& pCollProd : Items()) {
      CHECK_CONDITION(pCollProd != NULL, E_POINTER);
      CComPtr<IERInstalledProduct3> pColl3;
      // The look-up by image is reached through IERInstalledProduct3. A product that does not
      // offer this interface ends the whole search with the QueryInterface code; it is not
      // skipped.
      CHECK_HRESULT(pCollProd->QueryInterface( IID_IERInstalledProduct3, (void**)(&pColl3) ));
      CHECK_HRESULT(pColl3->InstalledModuleFromID2( nModuleID, pBuffer, bKeep, ppModule ));
      if (*ppModule) return S_OK;
    }
    return S_FALSE;
  });
}

// Number 7 gives S_OK with null, where the module look-ups answer S_FALSE for nothing found.
// Number 0 fails before the out-pointer is written, so the client's variable keeps its old value.
HRESULT CInstalledProductCollection::InstalledProductFromID(LONG nProductID, IERInstalledProduct** ppProduct) {
  return LumetraError::RunMethodFrame(Who("InstalledProductFromID"), [&]() -> HRESULT {
    CHECK_CONDITION(nProductID != 0, E_INVALIDARG);
    CHECK_CONDITION(ppProduct != NULL, E_INVALIDARG);
    *ppProduct = NULL;  // products carry no number to compare
    return S_OK;
  });
}

// The five getters differ only in the member and the texts they pass. The interface asked for
// follows from the type of `pVal`, so the member must be of a class that offers that interface.
HRESULT CInstalledProductCollection::get_UtilityAppCollection(IERUtilityAppCollection** pVal) {
  return MergedCollection("get_UtilityAppCollection", m_pUtilityAppColl, "m_pUtilityAppColl != NULL", pVal);
}
HRESULT CInstalledProductCollection::get_IntegratedAppCollection(IERIntegratedAppCollection** pVal) {
  return MergedCollection("get_IntegratedAppCollection", m_pIntegratedAppColl, "m_pIntegratedAppColl != NULL",
                          pVal);
}
HRESULT CInstalledProductCollection::get_InstalledModuleCollection(IERInstalledModuleCollection** pVal) {
  return MergedCollection("get_InstalledModuleCollection", m_pInstalledModuleColl,
                          "m_pInstalledModuleColl != NULL", pVal);
}
HRESULT CInstalledProductCollection::get_InstrumentCollection(IERInstrumentCollection** pVal) {
  return MergedCollection("get_InstrumentCollection", m_pInstrumentCollection,
                          "m_pInstrumentCollection != NULL", pVal);
}
HRESULT CInstalledProductCollection::get_MultimoduleAppCollection(IERMultimoduleAppCollection** pVal) {
  return MergedCollection("get_MultimoduleAppCollection", m_pMultimoduleAppColl,
                          "m_pMultimoduleAppColl != NULL", pVal);
}

// ---- Collections for one module -------------------------------------------------------------

HRESULT CInstalledProductCollection::OnlineAppCollectionFromModuleID(LONG nModuleID,
                                                                     IEROnlineAppCollection** ppColl) {
  return LumetraError::RunMethodFrame(Who("OnlineAppCollectionFromModuleID"), [&]() -> HRESULT {
    CHECK_CONDITION(ppColl != NULL, E_INVALIDARG);
    *ppColl = NULL;
    CComPtr<IERInstalledModule> pModule;
    // An identifier that no product knows leaves `pModule` null without failing this check, and
    // the helper then makes an empty collection. The client thus sees S_OK, not the S_FALSE of the
    // look-up.
    CHECK_HRESULT(InstalledModuleFromID( nModuleID, VARIANT_TRUE, &pModule ));
    OnlineAppCollectionFromModule(pModule, ppColl);
    return S_OK;
  });
}

// Differs from OnlineAppCollectionFromModuleID only in the look-up, so small identifiers give the
// same answer through both. A null `ppColl` is E_INVALIDARG here, although InstalledModuleFromID2
// answers E_POINTER for its own out-pointer.
HRESULT CInstalledProductCollection::OnlineAppCollectionFromModuleID2(LONG nModuleID, SAFEARRAY** pBuffer,
                                                                      IEROnlineAppCollection** ppColl) {
  return LumetraError::RunMethodFrame(Who("OnlineAppCollectionFromModuleID2"), [&]() -> HRESULT {
    CHECK_CONDITION(ppColl != NULL, E_INVALIDARG);
    *ppColl = NULL;
    CComPtr<IERInstalledModule> pModule;
    CHECK_HRESULT(InstalledModuleFromID2( nModuleID, pBuffer, VARIANT_TRUE, &pModule ));
    OnlineAppCollectionFromModule(pModule, ppColl);
    return S_OK;
  });
}

HRESULT CInstalledProductCollection::InstrumentCollectionFromModuleID(LONG nModuleId,
                                                                      IERInstrumentCollection** ppColl) {
  return LumetraError::RunMethodFrame(Who("InstrumentCollectionFromModuleID"), [&]() -> HRESULT {
    CHECK_CONDITION(ppColl != NULL, E_INVALIDARG);
    *ppColl = NULL;
    CComPtr<IERInstalledModule> pModule;
    CHECK_HRESULT(InstalledModuleFromID( nModuleId, VARIANT_TRUE, &pModule ));
    // The helper runs under its own frame and returns a code instead of raising, so its result is
    // passed on as it is.
    return InstrumentCollectionFromModule(pModule, ppColl);
  });
}

// The out-pointer `ppModule` receives the instrument collection; the module found is held only in
// the local `pModule`.
HRESULT CInstalledProductCollection::InstrumentCollFromModuleID(LONG nModuleID, SAFEARRAY** pBuffer,
                                                                IERInstrumentCollection** ppModule) {
  return LumetraError::RunMethodFrame(Who("InstrumentCollFromModuleID"), [&]() -> HRESULT {
    CHECK_CONDITION(ppModule != NULL, E_INVALIDARG);
    *ppModule = NULL;
    CComPtr<IERInstalledModule> pModule;
    CHECK_HRESULT(InstalledModuleFromID2( nModuleID, pBuffer, VARIANT_TRUE, &pModule ));
    return InstrumentCollectionFromModule(pModule, ppModule);
  });
}

// Has no frame of its own and raises on failure, so it must be called inside one. Callers have
// already tested `ppColl` and set it to null, and it is written only by the last step, so a
// failure on the way leaves the client with null.
void CInstalledProductCollection::OnlineAppCollectionFromModule(IERInstalledModule* pModule,
                                                                IEROnlineAppCollection** ppColl) {
  if (!pModule) {
    HandOutEmptyCollection<COnlineAppCollection>("pOnlineAppColl != NULL", ppColl);
    return;
  }
  CComPtr<IERInstalledProduct> pProduct;
  CHECK_HRESULT(pModule->get_Product( &pProduct ));
  CHECK_CONDITION(pProduct != NULL, E_POINTER);
  CComPtr<IEROnlineAppCollection> pAppColl;
  // The candidates are all online applications of the module's own product; Initialize below
  // selects from them using the module's components.
  CHECK_HRESULT(pProduct->get_OnlineAppCollection( &pAppColl ));
  CHECK_CONDITION(pAppColl != NULL, E_POINTER);
  CComPtr<IERComponentCollection> pCompColl;
  CHECK_HRESULT(pModule->get_ComponentCollection( &pCompColl ));
  CHECK_CONDITION(pCompColl != NULL, E_POINTER);
  CComPtr<CModelObject<COnlineAppCollection>> pOnlineAppColl = CreateModelObject<COnlineAppCollection>();
  CHECK_CONDITION(pOnlineAppColl != NULL, E_OUTOFMEMORY);
  // A failed selection is the client's failure too: no collection, and its code.
  const HRESULT hr = pOnlineAppColl->Initialize(pProduct, pAppColl, pCompColl);
  if (FAILED(hr)) {
    LogToEventLog("CInstalledProductCollection::OnlineAppCollectionFromModuleID(), CDR: Online app initialization failed !");
    LumetraError::RaiseComError(hr, "pOnlineAppColl->Initialize( pProduct, pAppColl, pCompColl )", __FILE__, __LINE__);
  }
  CHECK_HRESULT(pOnlineAppColl->QueryInterface( IID_IEROnlineAppCollection, (void**)ppColl ));
}

// Unlike the online counterpart it can be called outside a frame, but it does not test `ppColl`,
// which must not be null. Its errors carry the name InstrumentCollectionFromModuleID, whichever
// query led here.
HRESULT CInstalledProductCollection::InstrumentCollectionFromModule(IERInstalledModule* pModule,
                                                                    IERInstrumentCollection** ppColl) {
  return LumetraError::RunMethodFrame(Who("InstrumentCollectionFromModuleID"), [&]() -> HRESULT {
    if (!pModule) {
      HandOutEmptyCollection<CInstrumentCollection>("pInstrumentColl != NULL", ppColl);
      return S_OK;
    }
    CComPtr<IERInstalledProduct> pProduct;
    CHECK_HRESULT(pModule->get_Product( &pProduct ));
    CHECK_CONDITION(pProduct != NULL, E_POINTER);
    CComPtr<IERInstalledProduct2> pProduct2;
    CHECK_HRESULT(pProduct->QueryInterface( IID_IERInstalledProduct2, (void**)(&pProduct2) ));
    CComPtr<IERInstrumentCollection> pInstColl;
    // Reads the product's own instruments, not the merged `m_pInstrumentCollection`. The merge
    // keeps only the first of equal names, so an instrument of this product may be absent there
    // and must still be considered for its module.
    CHECK_HRESULT(pProduct2->get_InstrumentCollection( &pInstColl ));
    CHECK_CONDITION(pInstColl != NULL, E_POINTER);
    CComPtr<IERComponentCollection> pCompColl;
    CHECK_HRESULT(pModule->get_ComponentCollection( &pCompColl ));
    CHECK_CONDITION(pCompColl != NULL, E_POINTER);
    CComPtr<CModelObject<CInstrumentCollection>> pInstrumentColl = CreateModelObject<CInstrumentCollection>();
    CHECK_CONDITION(pInstrumentColl != NULL, E_OUTOFMEMORY);
    const HRESULT hr = pInstrumentColl->Initialize(pProduct, pInstColl, pCompColl);
    // Nothing has been handed out yet at this point: raising releases the partly filled
    // collection, and the client gets the code of Initialize.
    if (FAILED(hr)) {
      LogToEventLog("CInstalledProductCollection::InstrumentCollectionFromModuleID(), CDR: Instrument initialization failed !");
      LumetraError::RaiseComError(hr, "pInstrumentColl->Initialize( pProduct, pInstColl, pCompColl )", __FILE__, __LINE__);
    }
    return CHECK_HRESULT(pInstrumentColl->QueryInterface( IID_IERInstrumentCollection, (void**)ppColl ));
  });
}
