// CInstrumentCollection: the instruments of one product, of every product (the root's merged
// collection), or those of a product that one module can serve (the root's per-module query).
// Items answer IERInstrument.
//
// Made with CreateModelObject, filled once on one thread by one Initialize overload or by
// AppendCollection, read-only afterwards. Destroying it gives back the event-log use it took.
#pragma once

#include "modelserver/roots/model_collection.h"
#include "platform/knobstore/knobstore.h"

class CInstrumentCollection
    : public CModelCollectionObject<CInstrumentCollection, IERInstrumentCollection, IERInstrument> {
 public:
  // A product's instruments. Takes the use of the event log; E_INVALIDARG for a null product
  // or node. The Instrument elements are read by the instrument reader, which is not part of
  // the server yet: the collection stays empty and S_OK is returned.
  HRESULT Initialize(IERInstalledProduct* pProduct, IConfigNode* pNode);
  // The instruments of `pInstColl` that a module with the components `pModuleCompColl` can
  // serve. Takes the use of the event log first; E_INVALIDARG for a null argument. Instruments
  // carry no components until the instrument reader exists, so the selection is not made yet
  // and the collection stays empty (S_OK).
  HRESULT Initialize(IERInstalledProduct* pProduct, IERInstrumentCollection* pInstColl,
                     IERComponentCollection* pModuleCompColl);
  // Appends every instrument of `pInstrumentColl` whose Name no held instrument has. As
  // CInstalledModuleCollection::AppendCollection.
  HRESULT AppendCollection(IERInstrumentCollection* pInstrumentColl);
};
