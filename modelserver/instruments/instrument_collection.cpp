#include "modelserver/instruments/instrument_collection.h"

namespace {
constexpr LumetraError::MethodIdentity Who(const char* pszMethod) {
  return {"CInstrumentCollection", pszMethod, &CLSID_InstrumentCollection, &IID_IERInstrumentCollection};
}
const LumetraError::MethodIdentity kInitialize = Who("Initialize");
const LumetraError::MethodIdentity kAppend = Who("AppendCollection");
constexpr norrik::model::AppendTexts kAppendTexts{
    "pInstrumentColl != NULL", "pInstrumentColl->get_Count( &nbCollInstrument )",
    "pInstrumentColl->get_Item( (nIndex + 1), &pInstrument )", "pInstrument != NULL",
    "pInstrument->get_Name( &bstrName )"};
}  // namespace

HRESULT CInstrumentCollection::Initialize(IERInstalledProduct* pProduct, IConfigNode* pNode) {
  return LumetraError::RunInitializeFrame(kInitialize, CollectionEventLogUse(), __FILE__, __LINE__,
                                          [&]() -> HRESULT {
                                            CHECK_CONDITION(pProduct != NULL, E_INVALIDARG);
                                            CHECK_CONDITION(pNode != NULL, E_INVALIDARG);
                                            return S_OK;
                                          });
}

HRESULT CInstrumentCollection::Initialize(IERInstalledProduct* pProduct,
                                          IERInstrumentCollection* pInstColl,
                                          IERComponentCollection* pModuleCompColl) {
  return LumetraError::RunInitializeFrame(kInitialize, CollectionEventLogUse(), __FILE__, __LINE__,
                                          [&]() -> HRESULT {
                                            CHECK_CONDITION(pProduct != NULL, E_INVALIDARG);
                                            CHECK_CONDITION(pInstColl != NULL, E_INVALIDARG);
                                            CHECK_CONDITION(pModuleCompColl != NULL, E_INVALIDARG);
                                            return S_OK;
                                          });
}

HRESULT CInstrumentCollection::AppendCollection(IERInstrumentCollection* pInstrumentColl) {
  return LumetraError::RunMethodFrame(kAppend, [&] {
    return AppendItemsOf(pInstrumentColl, kAppendTexts, ByName{}, [](IERInstrument*) { return true; });
  });
}
