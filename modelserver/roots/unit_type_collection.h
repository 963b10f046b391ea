// CUnitTypeCollection: the root of the unit types, the class clients create
// (Cadastre.UnitTypeCollection).
//
// One instance per server process, embedded in its singleton class object, whose construction
// runs the load (FinalConstruct) on the main thread: one CUnitType per child node of the store's
// unit-types node, in the store's order; a unit type that fails to initialise is logged and left
// out. Read-only afterwards, by any thread, without a lock. Errors name the class
// UnitTypeCollection and the interface IERUnitTypeCollection.
#pragma once

#include "modelserver/roots/model_collection.h"

class CUnitTypeCollection
    : public CModelCollectionObject<CUnitTypeCollection, IERUnitTypeCollection, IERUnitType> {
 public:
  ~CUnitTypeCollection() { CollectionEventLogUse().Release(); }

  // The load. S_OK also when unit types were left out or the store's enumerator failed
  // part-way (those read until then stay, "... Unit type enumeration failed !" is logged); a
  // failure code (the factory cannot be created, E_POINTER for a child that is no node,
  // E_UNEXPECTED when the store raises an error) answers every later creation request.
  HRESULT FinalConstruct();
  void FinalRelease() {}
};
