// CInstalledModuleCollection: the installed modules of one product, or of every product (the
// root's merged collection). Items answer IERInstalledModule.
//
// A product makes one with CreateModelObject, keeps one reference and fills it once through
// Initialize; the root makes one that only AppendCollection fills. Filled on one thread before
// clients reach it, read-only afterwards. Errors name the class InstalledModuleCollection and
// the interface IERInstalledModuleCollection.
#pragma once

#include "modelserver/roots/model_collection.h"
#include "platform/knobstore/knobstore.h"

class CInstalledModuleCollection
    : public CMergedCollectionObject<CInstalledModuleCollection, IERInstalledModuleCollection,
                                    IERInstalledModule> {
 public:
  // Takes the collection's use of the event log and reads the module description file that the
  // pair "ModuleData" of `pNode` names: one CInstalledModule per Module child of the file's
  // first Modules element, in document order (a module whose Initialize fails is logged and
  // left out; a missing or zero ID is logged and its module refused), then every EEPromDef
  // child of Modules into the process-wide EepromRegistry.
  // Results: E_INVALIDARG for a null product or node; E_FAIL when the node gives no pairs;
  // E_UNEXPECTED when the store fails; S_FALSE, empty, when the file does not load; E_POINTER
  // without Modules, or without EEPromDef (the modules read stay); a failed search its code;
  // else S_OK when Modules has no Module, or S_FALSE when the list of modules ended normally.
  HRESULT Initialize(IERInstalledProduct* pProduct, IConfigNode* pNode);
  // Appends every module of `pModuleColl` whose LongName no held module has (exact comparison;
  // two null names are equal, a null and an empty one are not). E_INVALIDARG for a null
  // argument; a failing Count, Item or LongName gives its code; a null item E_POINTER. Modules
  // appended before a failure stay. Under the method frame.
  HRESULT AppendCollection(IERInstalledModuleCollection* pModuleColl);
};
