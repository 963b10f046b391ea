/*
 * Fills the application collections of an installed product and merges one collection into
 * another. Four of the five read their items from the product's XML node through the shared
 * LoadApplications, which creates each object, lets it initialize itself and admits it by name and
 * by program file. The online collection can also be built as a component-filtered selection of
 * another one, and the multimodule collection is derived from the product's online applications
 * and instruments instead of XML. Merging goes through MergeApplications, which reuses the name
 * rule and makes the program test optional. The Initialize and AppendCollection methods run their
 * bodies inside a LumetraError frame that carries the class and interface identity.
 */
#include "modelserver/apps/app_collections.h"

#include <unordered_map>

#include "modelserver/apps/multimodule_app.h"
#include "modelserver/apps/program_check.h"
#include "modelserver/instruments/component_rule.h"

namespace {

using LumetraError::MethodIdentity;

// Expression texts handed to AppendItemsOf for the checks it makes while walking the source
// collection. They name no item type, so one set serves every merge.
constexpr norrik::model::AppendTexts kAppendTexts{
    "pAppColl != NULL", "pAppColl->get_Count( &nbCollApp )",
    "pAppColl->get_Item( (nIndex + 1), &pApp )", "pApp != NULL", "pApp->get_Name( &bstrName )"};

// The checks of the per-module filter's component rule.
constexpr norrik::model::ComponentRuleTexts kFilterTexts{
    "pAppCompColl->get_Count( &nbAppComp )", "pAppCompColl->get_Item( (nCompIndex + 1), &pAppComp )",
    "pAppComp != NULL", "pAppComp->get_Name( &bstrTemp )",
    "pModuleCompColl->get_Item( (nModIndex + 1), &pModComp )", "pModComp != NULL",
    "pModComp->get_Name( &bstrModTemp )"};

// Read of a held application's name by the admission test.
constexpr const char* kHeldNameText = "pCollApp->get_Name( &bstrCollName )";

}  // namespace

// ---- The shared loader and admission tests ---------------------------------------------------

template <class Derived, class CollItf, class ItemItf>
void CAppCollection<Derived, CollItf, ItemItf>::CheckLoadArguments(IERInstalledProduct* pProduct,
                                                                    IXMLDOMNode* pProductNode) {
  // The node is tested before the product, so when both are null it is the node's check that
  // fails.
  CHECK_CONDITION(pProductNode != NULL, E_INVALIDARG);
  CHECK_CONDITION(pProduct != NULL, E_INVALIDARG);
}

// Tells whether an application has to be refused on account of its name. A null application counts
// as already present, so it is never appended. The name read here is left in pbstrName, which must
// not be null, so that the caller can append under it without a second read.
template <class Derived, class CollItf, class ItemItf>
bool CAppCollection<Derived, CollItf, ItemItf>::IsAlreadyInCollection(ItemItf* pApp, BSTR* pbstrName) {
  if (!pApp) return true;
  // A name that cannot be read stays null and compares as such.
  pApp->get_Name(pbstrName);
  return CMergedCollectionObject<Derived, CollItf, ItemItf>::IsAlreadyInCollection(*pbstrName, ByName{}, kHeldNameText);
}

// Admits an application by looking for its program. A null application passes, because refusing it
// is the name test's task. The result of get_ExecutableFile is not checked: ProgramExists decides
// on whatever the string then holds, which starts out null.
template <class Derived, class CollItf, class ItemItf>
bool CAppCollection<Derived, CollItf, ItemItf>::ExecutableFileExists(ItemItf* pApp) {
  if (!pApp) return true;
  CComBSTR bstrExecutableFile;
  pApp->get_ExecutableFile(&bstrExecutableFile);
  return norrik::model::ProgramCheckScope::ProgramExists(norrik::model::TextOf(bstrExecutableFile));
}

// Walks the item nodes under the container node in document order and appends those that pass both
// admission tests. App is the concrete class to create, ItemItf the interface the collection
// holds. The names give the two element names, the interface name used in check texts, and an
// optional event log line for items that fail to initialize.
template <class Derived, class CollItf, class ItemItf>
template <class App>
void CAppCollection<Derived, CollItf, ItemItf>::LoadApplications(IERInstalledProduct* pProduct, CXmlAccess& theXml,
                                                                 IXMLDOMNode* pProductNode, const LoadNames& names) {
  // The check texts depend on the kind of application, so they are built once before the loop and
  // must outlive it, since the checks receive their c_str(). For online applications the first
  // reads theXml.FindFirstChild( pProductNode, _T("OnlineApps"), &pAllAppNode ).
  const std::string strItem = names.pszItem;
  const std::string strFindAll =
      std::string("theXml.FindFirstChild( pProductNode, _T(\"") + names.pszContainer + "\"), &pAllAppNode )";
  const std::string strFindFirst = "theXml.FindFirstChild( pAllAppNode, _T(\"" + strItem + "\"), &pAppNode )";
  const std::string strFindNext = "theXml.FindNextSibling( pAppNode, _T(\"" + strItem + "\"), &pNextAppNode )";
  const std::string strQuery = std::string("pApp->QueryInterface( IID_") + names.pszItemItf + ", (void**)(&p" +
                               names.pszItemItf + ") )";

  CComPtr<IXMLDOMNode> pAllAppNode;
  LumetraError::CheckResult(theXml.FindFirstChild(pProductNode, names.pszContainer, &pAllAppNode),
                            strFindAll.c_str(), __FILE__, __LINE__);
  CComPtr<IXMLDOMNode> pAppNode;
  LumetraError::CheckResult(theXml.FindFirstChild(pAllAppNode, names.pszItem, &pAppNode), strFindFirst.c_str(),
                            __FILE__, __LINE__);
  // When the search leaves pAppNode null, the body does not run and nothing is added.
  while (pAppNode) {
    CComPtr<CModelObject<App>> pApp = CreateModelObject<App>();
    CHECK_CONDITION(pApp != NULL, E_OUTOFMEMORY);
    // A failed initialization drops this item alone; the walk goes on with its next sibling.
    if (SUCCEEDED(pApp->Initialize(pProduct, theXml, pAppNode))) {
      CComPtr<ItemItf> pItem;
      LumetraError::CheckResult(pApp->QueryInterface(IidOf<ItemItf>(), reinterpret_cast<void**>(&pItem)),
                                strQuery.c_str(), __FILE__, __LINE__);
      CComBSTR bstrName;
      // The name test must come first: it fills bstrName for the append and spares duplicates the
      // program lookup. An item refused for its missing program does not reserve its name, so a
      // later item of the same name can still enter.
      if (!IsAlreadyInCollection(pItem, &bstrName) && ExecutableFileExists(pItem))
        this->AppendNamed(pItem, bstrName);
    } else if (names.pszFailedItem) {
      LogToEventLog(names.pszFailedItem);
    }
    // The next node goes into an empty pointer of its own, because pAppNode is still the starting
    // point of the search and writing through its address would lose the reference it holds.
    CComPtr<IXMLDOMNode> pNextAppNode;
    LumetraError::CheckResult(theXml.FindNextSibling(pAppNode, names.pszItem, &pNextAppNode), strFindNext.c_str(),
                              __FILE__, __LINE__);
    pAppNode = pNextAppNode;
  }
}

template <class Derived, class CollItf, class ItemItf>
HRESULT CAppCollection<Derived, CollItf, ItemItf>::MergeApplications(CollItf* pAppColl, bool bTestExecutable) {
  // With bTestExecutable false the predicate accepts every item without looking for its program,
  // leaving the decision to the name rule.
  return this->AppendItemsOf(pAppColl, kAppendTexts, ByName{},
                             [&](ItemItf* pApp) { return !bTestExecutable || ExecutableFileExists(pApp); });
}

// ---- The five collections --------------------------------------------------------------------

HRESULT COnlineAppCollection::Initialize(IERInstalledProduct* pProduct, CXmlAccess* pXml, IXMLDOMNode* pProdNode) {
  static const MethodIdentity kWho{"COnlineAppCollection", "Initialize", &CLSID_OnlineAppCollection,
                                   &IID_IEROnlineAppCollection};
  return LumetraError::RunInitializeFrame(kWho, CollectionEventLogUse(), __FILE__, __LINE__, [&]() -> HRESULT {
    CheckLoadArguments(pProduct, pProdNode);
    LoadApplications<COnlineApp>(pProduct, *pXml, pProdNode, {"OnlineApps", "OnlineApp", "IEROnlineApp", nullptr});
    return S_OK;
  });
}

// Selects from pAppColl the applications whose components are admitted by the module's components.
// Neither the name test nor the program test of the XML loader is made here.
HRESULT COnlineAppCollection::Initialize(IERInstalledProduct* pProduct, IEROnlineAppCollection* pAppColl,
                                         IERComponentCollection* pModuleCompColl) {
  static const MethodIdentity kWho{"COnlineAppCollection", "Initialize", &CLSID_OnlineAppCollection,
                                   &IID_IEROnlineAppCollection};
  return LumetraError::RunInitializeFrame(kWho, CollectionEventLogUse(), __FILE__, __LINE__, [&]() -> HRESULT {
    CHECK_CONDITION(pProduct != NULL, E_INVALIDARG);
    CHECK_CONDITION(pAppColl != NULL, E_INVALIDARG);
    CHECK_CONDITION(pModuleCompColl != NULL, E_INVALIDARG);
    LONG nbModuleComp = 0;
    CHECK_HRESULT(pModuleCompColl->get_Count( &nbModuleComp ));
    // A module without components admits no application, so the source collection is not even
    // counted.
    if (nbModuleComp <= 0) return S_OK;
    LONG nbApp = 0;
    CHECK_HRESULT(pAppColl->get_Count( &nbApp ));
    for (LONG nIndex = 0; nIndex < nbApp; ++nIndex) {
      CComPtr<IEROnlineApp> pApp;
      // Collection items are numbered from 1: with nbApp 3, nIndex runs 0 to 2 and items 1 to 3
      // are read.
      CHECK_HRESULT(pAppColl->get_Item( (nIndex + 1), &pApp ));
      CHECK_CONDITION(pApp != NULL, E_POINTER);
      CComPtr<IERComponentCollection> pAppCompColl;
      CHECK_HRESULT(pApp->get_ComponentCollection( &pAppCompColl ));
      CHECK_CONDITION(pAppCompColl != NULL, E_POINTER);
      if (norrik::model::IsAdmittedByComponents(pAppCompColl, pModuleCompColl, nbModuleComp, kFilterTexts,
                                                __FILE__, __LINE__))
        Append(pApp);
    }
    return S_OK;
  });
}

HRESULT COfflineAppCollection::Initialize(IERInstalledProduct* pProduct, CXmlAccess* pXml, IXMLDOMNode* pProdNode) {
  static const MethodIdentity kWho{"COfflineAppCollection", "Initialize", &CLSID_OfflineAppCollection,
                                   &IID_IEROfflineAppCollection};
  return LumetraError::RunInitializeFrame(kWho, CollectionEventLogUse(), __FILE__, __LINE__, [&]() -> HRESULT {
    CheckLoadArguments(pProduct, pProdNode);
    LoadApplications<COfflineApp>(pProduct, *pXml, pProdNode,
                                  {"OfflineApps", "OfflineApp", "IEROfflineApp", nullptr});
    return S_OK;
  });
}

HRESULT CUtilityAppCollection::Initialize(IERInstalledProduct* pProduct, CXmlAccess* pXml, IXMLDOMNode* pProdNode) {
  static const MethodIdentity kWho{"CUtilityAppCollection", "Initialize", &CLSID_UtilityAppCollection,
                                   &IID_IERUtilityAppCollection};
  return LumetraError::RunInitializeFrame(kWho, CollectionEventLogUse(), __FILE__, __LINE__, [&]() -> HRESULT {
    CheckLoadArguments(pProduct, pProdNode);
    LoadApplications<CUtilityApp>(pProduct, *pXml, pProdNode,
                                  {"UtilityApps", "UtilityApp", "IERUtilityApp", nullptr});
    return S_OK;
  });
}

HRESULT CUtilityAppCollection::AppendCollection(IERUtilityAppCollection* pAppColl) {
  static const MethodIdentity kWho{"CUtilityAppCollection", "AppendCollection", &CLSID_UtilityAppCollection,
                                   &IID_IERUtilityAppCollection};
  return LumetraError::RunMethodFrame(kWho, [&] { return MergeApplications(pAppColl, true); });
}

HRESULT CIntegratedAppCollection::Initialize(IERInstalledProduct* pProduct, CXmlAccess* pXml,
                                             IXMLDOMNode* pProdNode) {
  static const MethodIdentity kWho{"CIntegratedAppCollection", "Initialize", &CLSID_IntegratedAppCollection,
                                   &IID_IERIntegratedAppCollection};
  return LumetraError::RunInitializeFrame(kWho, CollectionEventLogUse(), __FILE__, __LINE__, [&]() -> HRESULT {
    CheckLoadArguments(pProduct, pProdNode);
    // The only load that supplies a failure text, so an integrated application that cannot be
    // initialized is logged by the loader.
    LoadApplications<CIntegratedApp>(
        pProduct, *pXml, pProdNode,
        {"IntegratedApps", "IntegratedApp", "IERIntegratedApp",
         "CIntegratedAppCollection::Initialize(), CDR: Integrated app initialization failed !"});
    return S_OK;
  });
}

HRESULT CIntegratedAppCollection::AppendCollection(IERIntegratedAppCollection* pAppColl) {
  static const MethodIdentity kWho{"CIntegratedAppCollection", "AppendCollection",
                                   &CLSID_IntegratedAppCollection, &IID_IERIntegratedAppCollection};
  // Merging skips the program test that loading from XML makes, so an application whose program is
  // not found can still enter this way.
  return LumetraError::RunMethodFrame(kWho, [&] { return MergeApplications(pAppColl, false); });
}

// Builds a multimodule application for each online application whose default instrument is of a
// multimodule type. The XML arguments are ignored; everything comes from the product.
HRESULT CMultimoduleAppCollection::Initialize(IERInstalledProduct* pProduct, CXmlAccess*, IXMLDOMNode*) {
  static const MethodIdentity kWho{"CMultimoduleAppCollection", "Initialize", &CLSID_MultimoduleAppCollection,
                                   &IID_IERMultimoduleAppCollection};
  return LumetraError::RunInitializeFrame(kWho, CollectionEventLogUse(), __FILE__, __LINE__, [&]() -> HRESULT {
    CHECK_CONDITION(pProduct != NULL, E_INVALIDARG);
    CComPtr<IEROnlineAppCollection> ptrOnlineApps;
    CHECK_HRESULT(pProduct->get_OnlineAppCollection(&ptrOnlineApps));
    CComPtr<IERInstalledProduct2> ptrProduct2;
    CHECK_HRESULT(pProduct->QueryInterface( IID_IERInstalledProduct2, (void**)(&ptrProduct2) ));
    CComPtr<IERInstrumentCollection> ptrInstruments;
    CHECK_HRESULT(ptrProduct2->get_InstrumentCollection(&ptrInstruments));
    LONG lInstrumentCount = 0;
    CHECK_HRESULT(ptrInstruments->get_Count(&lInstrumentCount));
    LONG lAppCount = 0;
    CHECK_HRESULT(ptrOnlineApps->get_Count(&lAppCount));
    // The first instrument of an identifier decides, whatever its type. The instruments are read
    // once, in order, and only as far as the identifiers asked for need: each one read enters the
    // index of first instruments unless an earlier one has its identifier.
    std::unordered_map<LONG, EInstrumentType> firstOfId;
    // Number of instruments read so far. firstOfId covers exactly items 1 to lRead, and lRead
    // never goes back, so no instrument is read twice.
    LONG lRead = 0;
    for (LONG i = 1; i <= lAppCount; ++i) {
      CComPtr<IEROnlineApp> ptrOnlineApp;
      CHECK_HRESULT(ptrOnlineApps->get_Item(i, &ptrOnlineApp));
      CComQIPtr<IEROnlineApp2> ptrOnlineApp2(ptrOnlineApp.p);
      // An online application without IEROnlineApp2 fails a check, unlike one whose instrument is
      // not found, which is merely passed over below.
      CHECK_CONDITION(ptrOnlineApp2 != NULL, E_NOINTERFACE);
      LONG lInstrumentId = 0;
      CHECK_HRESULT(ptrOnlineApp2->get_DefaultInstrumentIdentifier(&lInstrumentId));
      auto first = firstOfId.find(lInstrumentId);
      // With instrument identifiers 5, 7, 5, 9, a request for 7 reads items 1 and 2. A later
      // request for 5 is answered from the index, and one for 9 reads items 3 and 4, where the
      // second 5 changes nothing. A request for 8 then finds nothing left to read.
      while (first == firstOfId.end() && lRead < lInstrumentCount) {
        const LONG j = ++lRead;
        CComPtr<IERInstrument> ptrInstrument;
        CHECK_HRESULT(ptrInstruments->get_Item(j, &ptrInstrument));
        LONG lId = 0;
        CHECK_HRESULT(ptrInstrument->get_Identifier(&lId));
        EInstrumentType itType = mesureMonoModule;
        CHECK_HRESULT(ptrInstrument->get_InstrumentType(&itType));
        // try_emplace leaves an existing entry alone, which is what keeps the type of the earliest
        // instrument.
        const auto [at, added] = firstOfId.try_emplace(lId, itType);
        if (added && lId == lInstrumentId) first = at;
      }
      if (first == firstOfId.end()) continue;
      // If identifier 7 belongs first to a mesureMonoModule instrument and later to a multimodule
      // one, the application is not taken.
      if (first->second == mesureMultiModule || first->second == controlMultiModule) {
        CComPtr<CModelObject<CMultimoduleApp>> pApp = CreateModelObject<CMultimoduleApp>();
        CHECK_CONDITION(pApp != NULL, E_OUTOFMEMORY);
        if (SUCCEEDED(pApp->Initialize(ptrOnlineApp2))) {
          CComPtr<IERMultimoduleApp> pIERMultimoduleApp;
          CHECK_HRESULT(pApp->QueryInterface( IID_IERMultimoduleApp, (void**)(&pIERMultimoduleApp) ));
          Append(pIERMultimoduleApp);
        }
      }
    }
    return S_OK;
  });
}

HRESULT CMultimoduleAppCollection::AppendCollection(IERMultimoduleAppCollection* pAppColl) {
  static const MethodIdentity kWho{"CMultimoduleAppCollection", "AppendCollection",
                                   &CLSID_MultimoduleAppCollection, &IID_IERMultimoduleAppCollection};
  return LumetraError::RunMethodFrame(kWho, [&] { return MergeApplications(pAppColl, true); });
}
