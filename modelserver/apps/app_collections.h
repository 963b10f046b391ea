// The collections of the five kinds of application: online, offline, utility, integrated and
// multimodule. Items answer IEROnlineApp, IEROfflineApp, IERUtilityApp, IERIntegratedApp and
// IERMultimoduleApp.
//
// A product makes one of each with CreateModelObject, keeps one reference and fills it once
// through Initialize (product, the product's description reader, its Product element); the root
// makes merged utility, integrated and multimodule collections that only AppendCollection fills,
// and per-module online collections through the filtering Initialize. Filled on one thread,
// read-only afterwards; destroying one gives back the event-log use it took.
//
// The application elements are read by the application reader, which is not part of the server
// yet: until then the Initialize overloads check their arguments, take their use of the event
// log and leave the collection empty.
#pragma once

#include "modelserver/frame/xmlaccess.h"
#include "modelserver/roots/model_collection.h"

class COnlineAppCollection
    : public CModelCollectionObject<COnlineAppCollection, IEROnlineAppCollection, IEROnlineApp> {
 public:
  // E_INVALIDARG for a null product or element; S_OK.
  HRESULT Initialize(IERInstalledProduct* pProduct, CXmlAccess* pXml, IXMLDOMNode* pProdNode);
  // The applications of `pAppColl` that a module with the components `pModuleCompColl` can run.
  // Takes the use of the event log first; E_INVALIDARG for a null argument; S_OK.
  HRESULT Initialize(IERInstalledProduct* pProduct, IEROnlineAppCollection* pAppColl,
                     IERComponentCollection* pModuleCompColl);
};

class COfflineAppCollection
    : public CModelCollectionObject<COfflineAppCollection, IEROfflineAppCollection, IEROfflineApp> {
 public:
  // As COnlineAppCollection::Initialize.
  HRESULT Initialize(IERInstalledProduct* pProduct, CXmlAccess* pXml, IXMLDOMNode* pProdNode);
};

class CUtilityAppCollection
    : public CModelCollectionObject<CUtilityAppCollection, IERUtilityAppCollection, IERUtilityApp> {
 public:
  // As COnlineAppCollection::Initialize.
  HRESULT Initialize(IERInstalledProduct* pProduct, CXmlAccess* pXml, IXMLDOMNode* pProdNode);
  // Appends every application of `pAppColl` whose Name no held application has and whose
  // ExecutableFile can be opened for reading. E_INVALIDARG for a null argument; a failing
  // Count, Item, Name or ExecutableFile gives its code; a null item E_POINTER.
  HRESULT AppendCollection(IERUtilityAppCollection* pAppColl);
};

class CIntegratedAppCollection
    : public CModelCollectionObject<CIntegratedAppCollection, IERIntegratedAppCollection,
                                    IERIntegratedApp> {
 public:
  // As COnlineAppCollection::Initialize.
  HRESULT Initialize(IERInstalledProduct* pProduct, CXmlAccess* pXml, IXMLDOMNode* pProdNode);
  // As CUtilityAppCollection::AppendCollection without the executable-file test.
  HRESULT AppendCollection(IERIntegratedAppCollection* pAppColl);
};

class CMultimoduleAppCollection
    : public CModelCollectionObject<CMultimoduleAppCollection, IERMultimoduleAppCollection,
                                    IERMultimoduleApp> {
 public:
  // Uses only the product: E_INVALIDARG when it is null. Asks it for its OnlineAppCollection
  // and, through IERInstalledProduct2, its InstrumentCollection (building them when they do
  // not exist yet, on this thread); a failing call gives its code.
  HRESULT Initialize(IERInstalledProduct* pProduct, CXmlAccess* pXml, IXMLDOMNode* pProdNode);
  // As CUtilityAppCollection::AppendCollection.
  HRESULT AppendCollection(IERMultimoduleAppCollection* pAppColl);
};
