// The collections of the five kinds of application: online, offline, utility, integrated and
// multimodule. Items answer IEROnlineApp, IEROfflineApp, IERUtilityApp, IERIntegratedApp and
// IERMultimoduleApp.
//
// A product makes one of each with CreateModelObject, keeps one reference and fills it once
// through Initialize (product, the product's description reader, its Product element); the root
// makes merged utility, integrated and multimodule collections that only AppendCollection fills,
// and per-module online collections through the filtering Initialize. Filled on one thread before
// any client reaches them, read-only afterwards; destroying one gives back the event-log use it
// took. Errors name the collection's class (OnlineAppCollection, ...) and its interface.
//
// Admission: an application enters a collection read from a file only when its own Initialize
// succeeds, no held application has its Name (same length and UTF-16 code units: case counts,
// nothing is trimmed) and its ExecutableFile opens as a regular file for reading (the path is
// mapped to the platform root as a UTF-8 name: a folder or a missing file never enters). Left-out
// applications are not logged, except an integrated application whose Initialize failed. Within
// a ProgramCheckScope (program_check.h) each program is opened once, however many collections
// test it. Names are tested through an index of the held names, so a load or merge of n
// applications costs n name reads, not n².
#pragma once

#include <string>

#include "modelserver/apps/applications.h"
#include "modelserver/frame/xmlaccess.h"
#include "modelserver/roots/model_collection.h"

// The loader that the collections read from a product description file share.
template <class Derived, class CollItf, class ItemItf>
class CAppCollection : public CMergedCollectionObject<Derived, CollItf, ItemItf> {
 protected:
  // The names the loader looks for and reports: the container and item elements, the
  // interface the items are held by.
  struct LoadNames {
    const char* pszContainer;  // "OnlineApps"
    const char* pszItem;       // "OnlineApp"
    const char* pszItemItf;    // "IEROnlineApp"
    const char* pszFailedItem; // the event-log text for an item whose Initialize failed, or null
  };

  // Reads every `pszItem` child of the first `pszContainer` child of `pProdNode` into an object
  // of class App (initialised with `pProduct`, `theXml` and the element) and appends those that
  // are admitted. Raises the ECOMError of a failed check; what was appended stays.
  template <class App>
  void LoadApplications(IERInstalledProduct* pProduct, CXmlAccess& theXml, IXMLDOMNode* pProdNode,
                        const LoadNames& names);

  // The admission tests, for one candidate (a null one counts as held and as existing).
  bool IsAlreadyInCollection(ItemItf* pApp, BSTR* pbstrName);
  static bool ExecutableFileExists(ItemItf* pApp);
  // The argument checks of the document-reading Initialize.
  static void CheckLoadArguments(IERInstalledProduct* pProduct, IXMLDOMNode* pProdNode);
  // The merge of AppendCollection, with or without the executable test.
  HRESULT MergeApplications(CollItf* pAppColl, bool bTestExecutable);
};

class COnlineAppCollection
    : public CAppCollection<COnlineAppCollection, IEROnlineAppCollection, IEROnlineApp> {
 public:
  // The product's online applications ("OnlineApps"/"OnlineApp"). E_INVALIDARG for a null
  // element, then a null product; a failed search gives its code. S_OK.
  HRESULT Initialize(IERInstalledProduct* pProduct, CXmlAccess* pXml, IXMLDOMNode* pProdNode);
  // The applications of `pAppColl`, in its order, that a module with the components
  // `pModuleCompColl` can run: those with no more components than the module, each of whose
  // component names the module has. A module without components gets none. Takes the use of
  // the event log first; E_INVALIDARG for a null argument; a failed read gives its code.
  HRESULT Initialize(IERInstalledProduct* pProduct, IEROnlineAppCollection* pAppColl,
                     IERComponentCollection* pModuleCompColl);
};

class COfflineAppCollection
    : public CAppCollection<COfflineAppCollection, IEROfflineAppCollection, IEROfflineApp> {
 public:
  // As COnlineAppCollection::Initialize, over "OfflineApps"/"OfflineApp". Run on the first
  // client request for the product's offline applications.
  HRESULT Initialize(IERInstalledProduct* pProduct, CXmlAccess* pXml, IXMLDOMNode* pProdNode);
};

class CUtilityAppCollection
    : public CAppCollection<CUtilityAppCollection, IERUtilityAppCollection, IERUtilityApp> {
 public:
  // As COnlineAppCollection::Initialize, over "UtilityApps"/"UtilityApp".
  HRESULT Initialize(IERInstalledProduct* pProduct, CXmlAccess* pXml, IXMLDOMNode* pProdNode);
  // Appends every application of `pAppColl` whose Name no held application has and whose
  // ExecutableFile can be opened for reading (tested again, unless the open ProgramCheckScope, the
  // root's load, has the answer). E_INVALIDARG for a null argument;
  // a failing Count, Item, Name or ExecutableFile gives its code; a null item E_POINTER.
  HRESULT AppendCollection(IERUtilityAppCollection* pAppColl);
};

class CIntegratedAppCollection
    : public CAppCollection<CIntegratedAppCollection, IERIntegratedAppCollection, IERIntegratedApp> {
 public:
  // As COnlineAppCollection::Initialize, over "IntegratedApps"/"IntegratedApp"; an application
  // whose Initialize fails is logged ("CIntegratedAppCollection::Initialize(), CDR: Integrated
  // app initialization failed !").
  HRESULT Initialize(IERInstalledProduct* pProduct, CXmlAccess* pXml, IXMLDOMNode* pProdNode);
  // As CUtilityAppCollection::AppendCollection without the executable-file test.
  HRESULT AppendCollection(IERIntegratedAppCollection* pAppColl);
};

class CMultimoduleAppCollection
    : public CAppCollection<CMultimoduleAppCollection, IERMultimoduleAppCollection, IERMultimoduleApp> {
 public:
  // Uses only the product: E_INVALIDARG when it is null. Asks it for its OnlineAppCollection
  // and, through IERInstalledProduct2, its InstrumentCollection (building them when they do
  // not exist yet, on this thread), and wraps, in the online applications' order, each online
  // application whose default instrument (the first instrument of the product whose Identifier
  // equals its DefaultInstrumentIdentifier) is of a multi-module type (mesureMultiModule or
  // controlMultiModule). A failing call gives its code, keeping what was appended.
  HRESULT Initialize(IERInstalledProduct* pProduct, CXmlAccess* pXml, IXMLDOMNode* pProdNode);
  // As CUtilityAppCollection::AppendCollection.
  HRESULT AppendCollection(IERMultimoduleAppCollection* pAppColl);
};
