#include "modelserver/roots/installed_product_collection.h"

#include "modelserver/apps/program_check.h"
#include "modelserver/roots/installed_product.h"
#include "modelserver/roots/store_access.h"

namespace {

// The product entry of the store; "11d4" in lower case, as the store has always been asked.
constexpr OLECHAR kProductEntryID[] = u"{C6FC81E0-AF18-11d4-8560-00D0B7834D49}";

const LumetraError::MethodIdentity kFinalConstruct{"CInstalledProductCollection", "FinalConstruct",
                                                   &CLSID_InstalledProductCollection,
                                                   &IID_IERInstalledProductCollection};

}  // namespace

CInstalledProductCollection::~CInstalledProductCollection() {
  // Modules refer to their products and products hold their modules: the products let go of
  // their collections so that the model is freed with the root.
  for (const CComPtr<IERInstalledProduct>& pProduct : Items())
    static_cast<CInstalledProduct*>(pProduct.p)->ReleaseCollections();
  m_pMultimoduleAppColl.Release();
  m_pUtilityAppColl.Release();
  m_pIntegratedAppColl.Release();
  m_pInstalledModuleColl.Release();
  m_pInstrumentCollection.Release();
  CollectionEventLogUse().Release();
}

HRESULT CInstalledProductCollection::FinalConstruct() {
  return LumetraError::RunInitializeFrame(kFinalConstruct, CollectionEventLogUse(), __FILE__, __LINE__,
                                          [&] { return Load(); });
}

HRESULT CInstalledProductCollection::Load() {
  // Each application's program is opened once in the load, however many collections take the
  // application; the answers go with the load.
  norrik::model::ProgramCheckScope programChecks;
  // Each product's store entry is read once, for the product and its collections alike.
  StoreReadScope storeReads;
  CHECK_HRESULT(m_pNodeFactory.CoCreateInstance(__uuidof(KnobstoreLib::NodeFactory)));
  m_pProductNode = OpenStoreNode(m_pNodeFactory, kProductEntryID);
  CHECK_CONDITION(m_pProductNode != NULL, E_POINTER);

  m_pUtilityAppColl = CreateModelObject<CUtilityAppCollection>();
  CHECK_CONDITION(m_pUtilityAppColl != NULL, E_OUTOFMEMORY);
  m_pUtilityAppColl->TakeEventLogUse(__FILE__, __LINE__);
  m_pIntegratedAppColl = CreateModelObject<CIntegratedAppCollection>();
  CHECK_CONDITION(m_pIntegratedAppColl != NULL, E_OUTOFMEMORY);
  m_pIntegratedAppColl->TakeEventLogUse(__FILE__, __LINE__);
  m_pMultimoduleAppColl = CreateModelObject<CMultimoduleAppCollection>();
  CHECK_CONDITION(m_pMultimoduleAppColl != NULL, E_OUTOFMEMORY);
  m_pMultimoduleAppColl->TakeEventLogUse(__FILE__, __LINE__);
  m_pInstalledModuleColl = CreateModelObject<CInstalledModuleCollection>();
  CHECK_CONDITION(m_pInstalledModuleColl != NULL, E_OUTOFMEMORY);
  m_pInstalledModuleColl->TakeEventLogUse(__FILE__, __LINE__);
  m_pInstrumentCollection = CreateModelObject<CInstrumentCollection>();
  CHECK_CONDITION(m_pInstrumentCollection != NULL, E_OUTOFMEMORY);
  m_pInstrumentCollection->TakeEventLogUse(__FILE__, __LINE__);

  CComQIPtr<IEnumVARIANT> pProductEnum(StoreChildren(m_pProductNode).p);
  CHECK_CONDITION(pProductEnum != NULL, E_OUTOFMEMORY);
  const HRESULT hrNext = WalkChildNodes(pProductEnum, [&](IConfigNode* pCurrentNode) {
    CComPtr<CModelObject<CInstalledProduct>> pProduct = CreateModelObject<CInstalledProduct>();
    CHECK_CONDITION(pProduct != NULL, E_OUTOFMEMORY);
    if (FAILED(pProduct->Initialize(pCurrentNode))) {
      LogToEventLog("CInstalledProductCollection::FinalConstruct(), CDR: Product initialization failed !");
      return;  // releasing the product destroys it: nothing of it stays in the model
    }
    CComPtr<IERInstalledProduct> pIERInstalledProduct;
    CHECK_HRESULT(pProduct->QueryInterface( IID_IERInstalledProduct, (void**)(&pIERInstalledProduct) ));
    Append(pIERInstalledProduct);

    // A failed merge leaves the items it did not append out; it does not end the load.
    CComPtr<IERUtilityAppCollection> pUtilAppColl;
    CHECK_HRESULT(pProduct->get_UtilityAppCollection( &pUtilAppColl ));
    CHECK_CONDITION(pUtilAppColl != NULL, E_POINTER);
    m_pUtilityAppColl->AppendCollection(pUtilAppColl);
    CComPtr<IERIntegratedAppCollection> pIntegAppColl;
    CHECK_HRESULT(pProduct->get_IntegratedAppCollection( &pIntegAppColl ));
    CHECK_CONDITION(pIntegAppColl != NULL, E_POINTER);
    m_pIntegratedAppColl->AppendCollection(pIntegAppColl);
    CComPtr<IERMultimoduleAppCollection> pMultiAppColl;
    CHECK_HRESULT(pProduct->get_MultimoduleAppCollection( &pMultiAppColl ));
    CHECK_CONDITION(pMultiAppColl != NULL, E_POINTER);
    m_pMultimoduleAppColl->AppendCollection(pMultiAppColl);
    CComPtr<IERInstrumentCollection> pInstrumentColl;
    CHECK_HRESULT(pProduct->get_InstrumentCollection( &pInstrumentColl ));
    CHECK_CONDITION(pInstrumentColl != NULL, E_POINTER);
    m_pInstrumentCollection->AppendCollection(pInstrumentColl);
    CComPtr<IERInstalledModuleCollection> pInstalledModColl;
    CHECK_HRESULT(pProduct->get_InstalledModuleCollection( &pInstalledModColl ));
    CHECK_CONDITION(pInstalledModColl != NULL, E_POINTER);
    m_pInstalledModuleColl->AppendCollection(pInstalledModColl);
  });
  // A store that fails part-way leaves the products read so far: the server still serves them,
  // and the log says that the list may be short.
  if (FAILED(hrNext))
    LogToEventLog("CInstalledProductCollection::FinalConstruct(), CDR: Product enumeration failed !");
  return S_OK;
}
