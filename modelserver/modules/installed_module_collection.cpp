#include "modelserver/modules/installed_module_collection.h"

namespace {
const LumetraError::MethodIdentity kInitialize{"CInstalledModuleCollection", "Initialize",
                                               &CLSID_InstalledModuleCollection,
                                               &IID_IERInstalledModuleCollection};
const LumetraError::MethodIdentity kAppend{"CInstalledModuleCollection", "AppendCollection",
                                           &CLSID_InstalledModuleCollection,
                                           &IID_IERInstalledModuleCollection};
constexpr norrik::model::AppendTexts kAppendTexts{
    "pModuleColl != NULL", "pModuleColl->get_Count( &nbCollMod )",
    "pModuleColl->get_Item( (nIndex + 1), &pModule )", "pModule != NULL",
    "pModule->get_LongName( &bstrName )"};
}  // namespace

HRESULT CInstalledModuleCollection::Initialize(IERInstalledProduct* pProduct, IConfigNode* pNode) {
  return LumetraError::RunInitializeFrame(kInitialize, CollectionEventLogUse(), __FILE__, __LINE__,
                                          [&]() -> HRESULT {
                                            CHECK_CONDITION(pProduct != NULL, E_INVALIDARG);
                                            CHECK_CONDITION(pNode != NULL, E_INVALIDARG);
                                            return S_OK;
                                          });
}

HRESULT CInstalledModuleCollection::AppendCollection(IERInstalledModuleCollection* pModuleColl) {
  return LumetraError::RunMethodFrame(kAppend, [&] {
    return AppendItemsOf(pModuleColl, kAppendTexts, ByLongName{}, [](IERInstalledModule*) { return true; });
  });
}
