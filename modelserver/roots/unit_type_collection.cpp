/*
 * Fills the unit-type root from the configuration store. FinalConstruct opens the unit-types node,
 * walks its children and gives each one to a new CUnitType, appending those that initialise. A
 * failed unit type costs only itself, whereas a failure to reach the node or its enumerator fails
 * the load.
 */
#include "modelserver/roots/unit_type_collection.h"

#include "modelserver/roots/store_access.h"
#include "modelserver/roots/unit_type.h"

namespace {

// The unit-types node of the store; "4e47" in lower case, as the store has always been asked.
constexpr OLECHAR kUnitTypesID[] = u"{B9621663-F2CA-4e47-95AB-9413B3B98638}";

const LumetraError::MethodIdentity kFinalConstruct{"CUnitTypeCollection", "FinalConstruct",
                                                   &CLSID_UnitTypeCollection, &IID_IERUnitTypeCollection};

}  // namespace

HRESULT CUnitTypeCollection::FinalConstruct() {
  return LumetraError::RunInitializeFrame(kFinalConstruct, CollectionEventLogUse(), __FILE__, __LINE__,
                                          [&]() -> HRESULT {
    CComPtr<INodeFactory> pNodeFactory;
    CHECK_HRESULT(pNodeFactory.CoCreateInstance(__uuidof(KnobstoreLib::NodeFactory)));
    CComPtr<IConfigNode> pUnitTypesNode = OpenStoreNode(pNodeFactory, kUnitTypesID);
    CHECK_CONDITION(pUnitTypesNode != NULL, E_POINTER);
    // The temporary from StoreChildren releases its pointer after this statement; the query has by
    // then taken a reference of its own, or left null.
    CComQIPtr<IEnumVARIANT> pUnitTypesEnum(StoreChildren(pUnitTypesNode).p);
    CHECK_CONDITION(pUnitTypesEnum != NULL, E_OUTOFMEMORY);
    // A failing enumerator comes back as hrNext, but a child that is no node ends the load with
    // E_POINTER.
    const HRESULT hrNext = WalkChildNodes(pUnitTypesEnum, [&](IConfigNode* pCurrentNode) {
      CComPtr<CModelObject<CUnitType>> pUnitType = CreateModelObject<CUnitType>();
      CHECK_CONDITION(pUnitType != NULL, E_OUTOFMEMORY);
      if (FAILED(pUnitType->Initialize(pCurrentNode))) {
        LogToEventLog("CUnitTypeCollection::FinalConstruct(), CDR: Unit type initialization failed !");
        // Leaves only the lambda, so the walk goes on with the next child.
        return;
      }
      CComPtr<IERUnitType> pIERUnitType;
      CHECK_HRESULT(pUnitType->QueryInterface( IID_IERUnitType, (void**)(&pIERUnitType) ));
      Append(pIERUnitType);
    });
    // A store that fails part-way leaves the unit types read so far.
    if (FAILED(hrNext))
      LogToEventLog("CUnitTypeCollection::FinalConstruct(), CDR: Unit type enumeration failed !");
    return S_OK;
  });
}
