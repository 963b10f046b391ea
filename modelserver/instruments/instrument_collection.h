// CInstrumentCollection: the instruments of one product, of every product (the root's merged
// collection), or those of a product that one module can serve (the root's per-module query).
// Items answer IERInstrument; the list holds the very instrument objects, never copies.
//
// Made with CreateModelObject, filled once on one thread by one Initialize overload or by
// AppendCollection before any client sees it, read-only afterwards. Each Initialize takes one
// use of the event log in its first step (a failing call too), which destroying the collection
// gives back. Errors name the class InstrumentCollection and IERInstrumentCollection.
#pragma once

#include <string>
#include <unordered_set>

#include "modelserver/roots/model_collection.h"
#include "platform/knobstore/knobstore.h"

class CInstrumentCollection
    : public CModelCollectionObject<CInstrumentCollection, IERInstrumentCollection, IERInstrument> {
 public:
  // A product's instruments: reads the module description file that the pair "ModuleData" of
  // `pNode` names with a reader of its own, and makes one CInstrument per Instrument child of
  // the file's first Modules element, in document order (an instrument whose Initialize fails
  // is logged and left out; equal names are all kept).
  // Results: E_INVALIDARG for a null product or node; E_FAIL when the node gives no pairs;
  // E_UNEXPECTED when the store fails; S_FALSE, empty, after the entry "CInstrumentCollection::
  // Initialize(), CDR: Error loading module XML file !" when the file does not load; E_POINTER
  // without Modules; a failed search its code (instruments read before stay); else S_OK.
  HRESULT Initialize(IERInstalledProduct* pProduct, IConfigNode* pNode);
  // The instruments of `pInstColl`, in its order, that a module with the components
  // `pModuleCompColl` can serve (norrik::model::IsAdmittedByComponents); none when the module
  // has no components. `pProduct` is the module's product; it is not kept. E_INVALIDARG for a
  // null argument; a failing read gives its code and a null item E_POINTER, keeping what was
  // admitted before. S_OK otherwise.
  HRESULT Initialize(IERInstalledProduct* pProduct, IERInstrumentCollection* pInstColl,
                     IERComponentCollection* pModuleCompColl);
  // Appends every instrument of `pInstrumentColl` whose Name no held instrument has (exact
  // comparison: names differing in case are both kept; two empty names are one name), so that
  // merging products in order keeps the first product's instrument of each name. The held
  // names are kept in an index, so a merge costs one Name read per instrument. E_INVALIDARG
  // for a null argument; a failing Count, Item or Name gives its code; a null item E_POINTER.
  // Instruments appended before a failure stay. Under the method frame.
  HRESULT AppendCollection(IERInstrumentCollection* pInstrumentColl);

 private:
  // Whether an instrument of `bstrName` is held (a null name counts as held); brings the index
  // up to date with the items held first.
  bool IsAlreadyInCollection(BSTR bstrName);

  std::unordered_set<std::u16string> m_heldNames;
  bool m_bHoldsNullName = false;
  std::size_t m_nIndexedItems = 0;
};
