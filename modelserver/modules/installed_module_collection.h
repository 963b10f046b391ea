// CInstalledModuleCollection: the installed modules of one product, or of every product (the
// root's merged collection). Items answer IERInstalledModule.
//
// A product makes one with CreateModelObject, keeps one reference and fills it once through
// Initialize; the root makes one that only AppendCollection fills. Filled on one thread before
// clients reach it, read-only afterwards.
#pragma once

#include "modelserver/roots/model_collection.h"
#include "platform/knobstore/knobstore.h"

class CInstalledModuleCollection
    : public CModelCollectionObject<CInstalledModuleCollection, IERInstalledModuleCollection,
                                    IERInstalledModule> {
 public:
  // Takes the collection's use of the event log and checks its arguments: E_INVALIDARG for a
  // null product or node. The modules of the product's module description file come with the
  // installed-module reader; until then the collection stays empty and S_OK is returned.
  HRESULT Initialize(IERInstalledProduct* pProduct, IConfigNode* pNode);
  // Appends every module of `pModuleColl` whose LongName no held module has (exact comparison).
  // E_INVALIDARG for a null argument; a failing Count, Item or LongName gives its code; a null
  // item E_POINTER. Modules appended before a failure stay. Under the method frame.
  HRESULT AppendCollection(IERInstalledModuleCollection* pModuleColl);
};
