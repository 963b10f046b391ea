/*
 * Loads one installed product from its configuration node and description file, then serves its
 * texts, collections and modules to clients. Initialize fills the folders, name, protection and
 * icon once, and the getters afterwards only copy them out. The collections are built on first
 * request from the node or from the parsed XML that Initialize left behind. Module look-ups search
 * the kept modules first and then the module collection, and may add what they find to the kept
 * ones. Client methods run inside a frame that receives the exceptions raised by the checks, so
 * helpers raise instead of returning codes.
 */
#include "modelserver/roots/installed_product.h"

#include <new>
#include <tuple>
#include <utility>

#include "modelserver/frame/text_conversions.h"
#include "platform/win32/text.h"
#include "modelserver/roots/folder_rules.h"
#include "modelserver/roots/model_texts.h"
#include "modelserver/roots/store_access.h"
#include "platform/com/comdef.h"

namespace {

using LumetraError::MethodIdentity;

// Gives the identity under which a method's frame reports errors; only the method name varies
// between callers.
MethodIdentity Who(const char* pszMethod) {
  return {"CInstalledProduct", pszMethod, &CLSID_InstalledProduct, &IID_IERInstalledProduct};
}

// Common body of the text getters. It takes no lock, which holds only as long as nothing changes
// these texts after Initialize.
HRESULT TextGetter(const char* pszGetter, const CComBSTR& bstr, BSTR* pVal) {
  return LumetraError::RunMethodFrame(Who(pszGetter), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    norrik::model::CopyText(bstr, pVal);
    return S_OK;
  });
}

CComBSTR ToBSTR(const std::u16string& text) {
  CComBSTR bstr(static_cast<UINT>(text.size()), text.data());
  // Raised as _com_error, the type that Initialize catches, logs and turns into its return code.
  if (!bstr) _com_issue_error(E_OUTOFMEMORY);
  return bstr;
}

// A step of Initialize: a failure code raises its ECOMError with `pszText`, the call as the
// product's code has always reported it.
HRESULT CheckStep(HRESULT hr, const char* pszText) { return LumetraError::CheckResult(hr, pszText, __FILE__, __LINE__); }

// The text of the first child `pszChild` of the Product element, the empty text when there is
// none or it holds none.
CComBSTR ProductChildText(CXmlAccess& theXml, IXMLDOMNode* pProdNode, const char* pszChild, const char* pszFindText) {
  CComVariant vValue;
  HRESULT hrFind = S_OK;
  const HRESULT hr = theXml.GetNamedChildText(pProdNode, pszChild, &vValue, "", &hrFind);
  // The search result is checked before the overall result, so a failed search is reported with
  // the caller's own text and not with that of the reading step.
  CheckStep(hrFind, pszFindText);
  CheckStep(hr, "m_theXml.GetChildTextValue( pSubProdNode, &vValue )");
  return norrik::model::TextOfValue(std::move(vValue));
}

// The product's data folder: the folder of its description file's path, always ending in a
// separator. The folder is worked out in a copy of the path; a copy that cannot be made fails
// the check "pszPath != NULL" and reaches Initialize's handler of the store's failures as
// E_OUTOFMEMORY, as every other failed text allocation of the load does.
CComBSTR DataFolderOf(BSTR bstrPath) {
  std::u16string folder;
  // Serves only as the success mark: it stays null when building the folder ran out of memory, and
  // the check below turns that into an error.
  const char16_t* pszPath = nullptr;
  try {
    // For example "C:\p\product.xml" gives "C:\p\", and a bare "product.xml" gives ".\".
    folder = FolderOfPath(norrik::model::TextOf(bstrPath));
    pszPath = folder.c_str();
  } catch (const std::bad_alloc&) {
  } catch (const LumetraError::CNewAllocException&) {
  }
  try {
    CHECK_CONDITION(pszPath != NULL, E_OUTOFMEMORY);
  } catch (const LumetraError::ECOMError& e) {
    // Changes the exception type. Initialize's handler takes _com_error only, so an ECOMError
    // would pass it by and miss its log entry.
    _com_issue_error(e.GetHResult());
  }
  return ToBSTR(WithFolderSeparator(folder));
}

}  // namespace

CInstalledProduct::~CInstalledProduct() {
  // Must come before the XML node is let go: the application collections were handed this node and
  // a pointer to m_theXml when they were built.
  ReleaseCollections();
  m_pProdNode.Release();
  m_eventLogUse.Release();
}

void CInstalledProduct::ReleaseCollections() noexcept {
  // Taken out under the locks and released after them: the last module may hold the last
  // reference to this product.
  std::vector<CComPtr<IERInstalledModule>> vecCachedModules;
  {
    // The inner block ends before m_collectionLock is taken, so the two locks are not held
    // together here. The vector is declared outside the block and therefore outlives the guard.
    std::lock_guard<std::mutex> guard(m_cacheLock);
    vecCachedModules.swap(m_vecCachedModules);
  }
  std::unique_lock<std::recursive_mutex> guard(m_collectionLock);
  // Moving empties the members under the lock while the tuple keeps the references alive. A new
  // collection member has to be added here too, or its reference back to the product keeps both
  // alive.
  auto collections = std::make_tuple(std::move(m_pOnlineAppColl), std::move(m_pOfflineAppColl),
                                     std::move(m_pUtilityAppColl), std::move(m_pIntegratedAppColl),
                                     std::move(m_pInstalledModuleColl), std::move(m_pInstrumentColl),
                                     std::move(m_pMultimoduleAppColl));
  // Locals are destroyed in reverse order, the tuple before the guard. Without this explicit
  // unlock the collections would be released while the lock is still held.
  guard.unlock();
}

// The steps depend on their order: the folders come from the node's pairs, the document from the
// ProductData pair, the remaining fields from the document, and the icon also from the local path.
// A failure part way leaves the members set so far as they are.
HRESULT CInstalledProduct::Initialize(IConfigNode* pNode) {
  return LumetraError::RunInitializeFrame(Who("Initialize"), m_eventLogUse, __FILE__, __LINE__,
                                          [&]() -> HRESULT {
    try {
      CHECK_CONDITION(pNode != NULL, E_INVALIDARG);
      // Kept beyond this call, since the module and instrument collections are built from the node
      // on their first request.
      m_pProductNode = pNode;
      CComPtr<IConfigPairs> pPairs = StorePairs(pNode);
      CHECK_CONDITION(pPairs != NULL, E_FAIL);
      // The added separator lets code append a file name directly, as the icon path below does. An
      // empty pair stays empty and does not turn into a root folder.
      m_bstrLocalPath = ToBSTR(WithFolderSeparator(norrik::model::TextOf(StorePairText(pPairs, u"LocalPath"))));
      m_bstrResourcePath = ToBSTR(WithFolderSeparator(norrik::model::TextOf(StorePairText(pPairs, u"ResourcePath"))));
      m_bstrHelpPath = ToBSTR(WithFolderSeparator(norrik::model::TextOf(StorePairText(pPairs, u"HelpPath"))));
      // Used twice: its folder becomes the data path, and the unchanged text names the file to
      // load.
      CComBSTR vPath = StorePairText(pPairs, u"ProductData");
      m_bstrDataPath = DataFolderOf(vPath);

      CheckStep(m_theXml.LoadDocument(vPath), "m_theXml.LoadDocument( vPath.bstrVal )");
      CheckStep(m_theXml.FindRecursiveChild(NULL, "Product", &m_pProdNode),
                "m_theXml.FindRecursiveChild( NULL, _T(\"Product\"), &m_pProdNode )");
      // CheckStep raises failure codes only, so a search that succeeds without finding a Product
      // element is caught here, before the node is used.
      CHECK_CONDITION(m_pProdNode != NULL, E_POINTER);
      m_bstrName = ProductChildText(m_theXml, m_pProdNode, "Name",
                                    "m_theXml.FindFirstChild( m_pProdNode, _T(\"Name\"), &pSubProdNode )");
      m_bProtection = IsTrueText(ProductChildText(
          m_theXml, m_pProdNode, "Protection", "m_theXml.FindFirstChild( m_pProdNode, _T(\"Protection\"), &pSubProdNode )"));
      const CComBSTR bstrIcon = ProductChildText(m_theXml, m_pProdNode, "Icon",
                                                 "m_theXml.FindFirstChild( m_pProdNode, _T(\"Icon\"), &pSubProdNode )");
      // Plain joining: "C:\p\" and "icon.ico" give "C:\p\icon.ico". Without an Icon text the
      // result is the local path alone, so a non-empty icon path does not prove that an icon was
      // named.
      std::u16string icon(norrik::model::TextOf(m_bstrLocalPath));
      icon += norrik::model::TextOf(bstrIcon);
      m_bstrIcon = ToBSTR(icon);
      return S_OK;
    } catch (const _com_error& e) {
      // Only _com_error ends here and is returned as a code. The ECOMError of a failed check or
      // step goes on to the surrounding frame.
      LogEvent(2, 0, "CInstalledProduct::Initialize() : %s", e.ErrorMessage());
      return e.Error();
    }
  });
}

HRESULT CInstalledProduct::get_Name(BSTR* pVal) { return TextGetter("get_Name", m_bstrName, pVal); }
HRESULT CInstalledProduct::get_Icon(BSTR* pVal) { return TextGetter("get_Icon", m_bstrIcon, pVal); }
HRESULT CInstalledProduct::get_Version(BSTR* pVal) { return TextGetter("get_Version", m_bstrVersion, pVal); }
HRESULT CInstalledProduct::get_LocalPath(BSTR* pVal) {
  return TextGetter("get_LocalPath", m_bstrLocalPath, pVal);
}
HRESULT CInstalledProduct::get_ResourcePath(BSTR* pVal) {
  return TextGetter("get_ResourcePath", m_bstrResourcePath, pVal);
}
HRESULT CInstalledProduct::get_HelpPath(BSTR* pVal) { return TextGetter("get_HelpPath", m_bstrHelpPath, pVal); }
HRESULT CInstalledProduct::get_DataPath(BSTR* pVal) { return TextGetter("get_DataPath", m_bstrDataPath, pVal); }

HRESULT CInstalledProduct::get_Protection(VARIANT* pVal) {
  return LumetraError::RunMethodFrame(Who("get_Protection"), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    // VariantInit, not VariantClear: an out parameter may arrive uninitialized, so whatever it
    // holds is overwritten and not released.
    VariantInit(pVal);
    pVal->vt = VT_BOOL;
    // VARIANT_TRUE is -1, so the C++ bool, which converts to 1, must not be stored directly.
    pVal->boolVal = m_bProtection ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

HRESULT CInstalledProduct::get_Identifier(LONG* pVal) {
  return LumetraError::RunMethodFrame(Who("get_Identifier"), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    *pVal = m_lIdentifier;
    return S_OK;
  });
}

// ---- Collections, built on their first request ----------------------------------------------

template <class Coll, class Itf, class Init>
HRESULT CInstalledProduct::GetCollection(const char* pszGetter, CComPtr<CModelObject<Coll>>& member,
                                         const char* pszMemberCheck, bool bNeedsNode,
                                         const char* pszFailureText, Itf** pVal, Init init) {
  // The first request creates the object, stores it in `member` and fills it through `init`; later
  // requests only hand it out. `init` is the one part that differs in what a collection is built
  // from.
  return LumetraError::RunMethodFrame(Who(pszGetter), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    // Held while the collection is built: a second first request waits for the build and then
    // finds the member set. The multimodule build re-enters on this thread.
    std::lock_guard<std::recursive_mutex> guard(m_collectionLock);
    if (!member) {
      CComPtr<CModelObject<Coll>> pColl = CreateModelObject<Coll>();
      // The error carries the member's check text, so a failed creation reads like a failed check
      // of that member.
      if (!pColl) LumetraError::RaiseComError(E_OUTOFMEMORY, pszMemberCheck, __FILE__, __LINE__);
      // Checked before `member` is set: a missing node leaves the member null, and the next
      // request starts again from the beginning.
      if (bNeedsNode) CHECK_CONDITION(m_pProductNode != NULL, E_POINTER);
      // Set before Initialize runs, so that a build re-entering the product on this thread
      // finds the collection instead of starting a second one.
      member = pColl;
      CComPtr<IERInstalledProduct> pProduct;
      CHECK_HRESULT(_InternalQueryInterface( IID_IERInstalledProduct, (void**)(&pProduct) ));
      // A failure code is logged but does not fail the request. The collection stays in the
      // member, is handed out as far as it was filled, and is not initialized again by later
      // requests.
      if (FAILED(init(*pColl, pProduct.p))) LogToEventLog(pszFailureText);
    }
    // The query adds the client's own reference; the member keeps its reference for later
    // requests.
    return member->QueryInterface(IidOf<Itf>(), reinterpret_cast<void**>(pVal));
  });
}

// The four plain application collections read the parsed description file and not the
// configuration node, so they pass false for bNeedsNode.
HRESULT CInstalledProduct::get_OnlineAppCollection(IEROnlineAppCollection** pVal) {
  return GetCollection<COnlineAppCollection>(
      "get_OnlineAppCollection", m_pOnlineAppColl, "m_pOnlineAppColl != NULL", false,
      "CInstalledProduct::get_OnlineAppCollection(), CDR: OnlineAppCollection::Initialize() failed !", pVal,
      [&](COnlineAppCollection& c, IERInstalledProduct* p) { return c.Initialize(p, &m_theXml, m_pProdNode); });
}

HRESULT CInstalledProduct::get_OfflineAppCollection(IEROfflineAppCollection** pVal) {
  return GetCollection<COfflineAppCollection>(
      "get_OfflineAppCollection", m_pOfflineAppColl, "m_pOfflineAppColl != NULL", false,
      "CInstalledProduct::get_OfflineAppCollection(),  CDR: OfflineAppCollection::Initialize() failed !", pVal,
      [&](COfflineAppCollection& c, IERInstalledProduct* p) { return c.Initialize(p, &m_theXml, m_pProdNode); });
}

HRESULT CInstalledProduct::get_UtilityAppCollection(IERUtilityAppCollection** pVal) {
  return GetCollection<CUtilityAppCollection>(
      "get_UtilityAppCollection", m_pUtilityAppColl, "m_pUtilityAppColl != NULL", false,
      "CInstalledProduct::get_UtilityAppCollection(), CDR: UtilityAppCollection::Initialize() failed !", pVal,
      [&](CUtilityAppCollection& c, IERInstalledProduct* p) { return c.Initialize(p, &m_theXml, m_pProdNode); });
}

HRESULT CInstalledProduct::get_IntegratedAppCollection(IERIntegratedAppCollection** pVal) {
  return GetCollection<CIntegratedAppCollection>(
      "get_IntegratedAppCollection", m_pIntegratedAppColl, "m_pIntegratedAppColl != NULL", false,
      "CInstalledProduct::get_IntegratedAppCollection(), CDR: IntegratedAppCollection::Initialize() failed !",
      pVal, [&](CIntegratedAppCollection& c, IERInstalledProduct* p) {
        return c.Initialize(p, &m_theXml, m_pProdNode);
      });
}

// Built from the configuration node, hence the node check. The module look-ups walk this
// collection but do not build it themselves.
HRESULT CInstalledProduct::get_InstalledModuleCollection(IERInstalledModuleCollection** pVal) {
  return GetCollection<CInstalledModuleCollection>(
      "get_InstalledModuleCollection", m_pInstalledModuleColl, "m_pInstalledModuleColl != NULL", true,
      "CInstalledProduct::get_InstalledModuleCollection(), CDR: InstalledModuleCollection::Initialize() failed !",
      pVal, [&](CInstalledModuleCollection& c, IERInstalledProduct* p) { return c.Initialize(p, m_pProductNode); });
}

HRESULT CInstalledProduct::get_InstrumentCollection(IERInstrumentCollection** pVal) {
  return GetCollection<CInstrumentCollection>(
      "get_InstrumentCollection", m_pInstrumentColl, "m_pInstrumentColl != NULL", true,
      "CInstalledProduct::get_InstrumentCollection(), CDR: InstrumentCollection::Initialize() failed !", pVal,
      [&](CInstrumentCollection& c, IERInstalledProduct* p) { return c.Initialize(p, m_pProductNode); });
}

// Needs the node although its Initialize receives the XML: the build asks the product for the
// instruments, whose getter makes the same check.
HRESULT CInstalledProduct::get_MultimoduleAppCollection(IERMultimoduleAppCollection** pVal) {
  return GetCollection<CMultimoduleAppCollection>(
      "get_MultimoduleAppCollection", m_pMultimoduleAppColl, "m_pMultimoduleAppColl != NULL", true,
      "CInstalledProduct::get_MultimoduleAppCollection(), CDR: MultimoduleAppCollection::Initialize() failed !",
      pVal, [&](CMultimoduleAppCollection& c, IERInstalledProduct* p) {
        return c.Initialize(p, &m_theXml, m_pProdNode);
      });
}

// ---- Module look-ups ------------------------------------------------------------------------

std::vector<CComPtr<IERInstalledModule>> CInstalledProduct::KeptModules() {
  // Returns a copy with counted references, so a caller can talk to the modules without holding
  // the lock, even if the cache changes meanwhile.
  std::lock_guard<std::mutex> guard(m_cacheLock);
  return m_vecCachedModules;
}

std::size_t CInstalledProduct::KeptModuleCount() { return KeptModules().size(); }

CComPtr<IERInstalledModule> CInstalledProduct::KeepModule(LONG nModuleID, IERInstalledModule* pModule) {
  // Search and append share one lock, so two look-ups cannot both add the same identifier through
  // here. The mutex is not recursive: a module's get_Identifier must not lead back into the cache
  // on this thread.
  std::lock_guard<std::mutex> guard(m_cacheLock);
  // Another look-up may have kept a module with this identifier since this one searched.
  for (const CComPtr<IERInstalledModule>& pCached : m_vecCachedModules) {
    LONG nCachedID = 0;
    // An entry that is null or cannot tell its identifier is passed over, where
    // InstalledModuleFromID raises an error for a null one.
    if (pCached && SUCCEEDED(pCached->get_Identifier(&nCachedID)) && nCachedID == nModuleID)
      return pCached;
  }
  m_vecCachedModules.emplace_back(pModule);
  return CComPtr<IERInstalledModule>(pModule);
}

// Expects the module collection to exist already. If it has not been requested before, the walk
// raises E_POINTER and does not build it.
template <class OnModule>
void CInstalledProduct::WalkModuleCollection(OnModule onModule) {
  // A collection that cannot be walked is no check failure: it ends the call as an
  // unexpected exception. The list is walked in place (it no longer changes once loaded): a
  // look-up makes no enumerator and no copies.
  if (!m_pInstalledModuleColl) _com_issue_error(E_POINTER);
  for (const CComPtr<IERInstalledModule>& pHeld : m_pInstalledModuleColl->Items()) {
    if (!pHeld) _com_issue_error(E_POINTER);
    // A counted copy passed by reference: the callback may replace or detach it without changing
    // the collection's own list.
    CComPtr<IERInstalledModule> pModule(pHeld);
    if (onModule(pModule)) break;
  }
}

HRESULT CInstalledProduct::InstalledModuleFromID(LONG nModuleID, VARIANT_BOOL bKeep,
                                                 IERInstalledModule** ppModule) {
  return LumetraError::RunMethodFrame(Who("InstalledModuleFromID"), [&]() -> HRESULT {
    CHECK_CONDITION(ppModule != NULL, E_POINTER);
    *ppModule = NULL;
    // Runs over a copy of the cache, so no lock is held during the module calls. A module kept
    // after this point is dealt with by KeepModule.
    for (const CComPtr<IERInstalledModule>& pCached : KeptModules()) {
      CHECK_CONDITION(pCached != NULL, E_POINTER);
      LONG nCachedID = 0;
      pCached->get_Identifier(&nCachedID);
      if (nCachedID == nModuleID) {
        *ppModule = CComPtr<IERInstalledModule>(pCached).Detach();
        return S_FALSE;
      }
    }
    WalkModuleCollection([&](CComPtr<IERInstalledModule>& pModule) {
      LONG nID = 0;
      pModule->get_Identifier(&nID);
      if (nID != nModuleID) return false;
      // KeepModule may return a module that another look-up kept in the meantime. It replaces the
      // one found here, so both callers get the same object.
      if (bKeep == VARIANT_TRUE) pModule = KeepModule(nModuleID, pModule);
      *ppModule = pModule.Detach();
      return true;
    });
    return S_FALSE;
  });
}

namespace {

// The client's image as a checked value: the bytes of a one-dimensional array of VT_UI1. A null
// array fails its data access (E_INVALIDARG); any other shape or element type gives
// E_INVALIDARG. The array's data is given back on every path.
EepromImage ReadEepromImage(SAFEARRAY** ppsa) {
  unsigned char* pBuffer = NULL;
  // Locks the array's data; from here on it has to be given back exactly once, whichever way the
  // function is left.
  CHECK_HRESULT(SafeArrayAccessData(*ppsa, (void**)&pBuffer));
  // Gives the data back when something throws in between, such as the allocation for the byte
  // copy.
  struct Unaccess {
    SAFEARRAY* psa;
    bool bDone = false;
    ~Unaccess() {
      if (!bDone) SafeArrayUnaccessData(psa);
    }
  } unaccess{*ppsa};
  VARTYPE vt = VT_EMPTY;
  // The dimension is tested first and the type query must succeed, so an array that cannot name
  // its element type is refused even if its elements are one byte wide.
  const bool bByteVector = SafeArrayGetDim(*ppsa) == 1 && SUCCEEDED(SafeArrayGetVartype(*ppsa, &vt)) &&
                           vt == VT_UI1 && SafeArrayGetElemsize(*ppsa) == 1;
  std::vector<unsigned char> bytes;
  // Copies by element count and ignores the lower bound: an array with bounds 5 to 8 gives four
  // bytes, and its element 5 becomes byte 0.
  if (bByteVector && pBuffer) bytes.assign(pBuffer, pBuffer + (*ppsa)->rgsabound[0].cElements);
  // Set before the call, so that a failure raised by the check does not make the destructor give
  // the data back a second time.
  unaccess.bDone = true;
  CHECK_HRESULT(SafeArrayUnaccessData(*ppsa));
  // The shape is judged only now, after the data has been given back.
  CHECK_CONDITION(bByteVector, E_INVALIDARG);
  return EepromImage(std::move(bytes));
}

}  // namespace

// Returns the first match in registry order, so getting the newest definition relies on the
// registry listing newer ones first.
const EEPROMDefinition* CInstalledProduct::FindEepromDefinition(LONG nModuleID, unsigned char byType) {
  for (const EEPROMDefinition* pDefinition = EepromRegistry::Instance().First(); pDefinition;
       pDefinition = EepromRegistry::Next(pDefinition)) {
    // Only the low byte of the version counts: version 0x0103 matches byType 3, and so does
    // 0x0203.
    if (pDefinition->m_identifier == nModuleID && (pDefinition->m_version & 0xFF) == byType) return pDefinition;
  }
  return nullptr;
}

// The test goes one way. Components A and B match the texts b, a and x, since surplus texts do not
// matter; components A and C do not. A module without components matches any image. A failing
// collection call raises an error instead of counting as a mismatch.
bool CInstalledProduct::ComponentsMatchEeprom(IERInstalledModule* pCached, const std::vector<std::string>& texts) {
  CComPtr<IERComponentCollection> pColl;
  CHECK_HRESULT(pCached->get_ComponentCollection(&pColl));
  CHECK_CONDITION(pColl != NULL, E_POINTER);
  LONG count = 0;
  CHECK_HRESULT(pColl->get_Count(&count));
  // Items are numbered from 1, so the last index is `count` itself.
  for (LONG i = 1; i <= count; ++i) {
    CComPtr<IERComponent> pComponent;
    CHECK_HRESULT(pColl->get_Item(i, &pComponent));
    CHECK_CONDITION(pComponent != NULL, E_POINTER);
    CComBSTR bstrName;
    pComponent->get_Name(&bstrName);
    const std::string name = ToNarrowString(bstrName);
    bool bFound = false;
    for (const std::string& text : texts) {
      if (EqualsIgnoringAsciiCase(name, text)) {
        bFound = true;
        break;
      }
    }
    if (!bFound) return false;
  }
  return true;
}

void CInstalledProduct::ApplyDynamicNames(IERInstalledModule* pModule, const EepromImage& image) {
  CComBSTR bstrLongName;
  CComBSTR bstrShortName;
  pModule->get_LongName(&bstrLongName);
  pModule->get_ShortName(&bstrShortName);
  // Names can be written only through version 3 of the module interface; a module without it keeps
  // its names, marker included.
  CComQIPtr<IERInstalledModule3> pModule3(pModule);
  if (!pModule3) return;
  // Gives true and fills bstrNew only for a name with the marker. The name itself tells the
  // address at which the image holds the replacement text.
  auto dynamicName = [&](const CComBSTR& bstrName, CComBSTR& bstrNew) {
    const std::string name = ToNarrowString(bstrName);
    if (name.find(kDynamicNameMarker) == std::string::npos) return false;
    const std::u16string text = norrik::AnsiToUtf16(DynamicNameText(image, DynamicNameAddress(name)));
    bstrNew = CComBSTR(static_cast<UINT>(text.size()), text.data());
    if (!bstrNew) throw std::bad_alloc();
    return true;
  };
  CComBSTR bstrNew;
  // Renames the object the module collection holds, not a copy, so other holders of the module see
  // the new name as well.
  if (dynamicName(bstrLongName, bstrNew)) pModule3->put_LongName(bstrNew);
  // bstrNew may still hold the long name here; it is written only when the short name had a marker
  // of its own and replaced it.
  if (dynamicName(bstrShortName, bstrNew)) pModule3->put_ShortName(bstrNew);
}

HRESULT CInstalledProduct::InstalledModuleFromID2(LONG nModuleID, SAFEARRAY** ppsa, VARIANT_BOOL bKeep,
                                                  IERInstalledModule** ppModule) {
  // 0x3FFF still takes the plain look-up, 0x4000 is the first identifier that needs the image.
  if (nModuleID < 0x4000) {
    // Through the interface, so that the plain look-up runs in its own frame.
    CComPtr<IERInstalledProduct> pProduct;
    HRESULT hr = _InternalQueryInterface(IID_IERInstalledProduct, reinterpret_cast<void**>(&pProduct));
    if (FAILED(hr)) return hr;
    return pProduct->InstalledModuleFromID(nModuleID, bKeep, ppModule);
  }
  return LumetraError::RunMethodFrame(Who("InstalledModuleFromID2"), [&]() -> HRESULT {
    CHECK_CONDITION(ppModule != NULL, E_POINTER);
    CHECK_CONDITION(ppsa != NULL, E_POINTER);
    *ppModule = NULL;
    // The image is copied and decoded before the cache lock is taken, which keeps this work out of
    // the locked part.
    const EepromImage image = ReadEepromImage(ppsa);
    const EEPROMDefinition* pDefinition = FindEepromDefinition(nModuleID, image.TypeByte());
    if (!pDefinition) return S_FALSE;
    const std::vector<std::string> texts = DecodeEepromTexts(*pDefinition, image);

    // Held to the end of the call. KeptModules and KeepModule take the same non-recursive mutex,
    // so the code below uses the vector directly and must not call them.
    std::lock_guard<std::mutex> guard(m_cacheLock);
    for (const CComPtr<IERInstalledModule>& pCached : m_vecCachedModules) {
      CHECK_CONDITION(pCached != NULL, E_POINTER);
      LONG nCachedID = 0;
      pCached->get_Identifier(&nCachedID);
      // The identifier alone does not decide: modules may share it and differ in their components,
      // which is what the image tells apart.
      if (nCachedID == nModuleID && ComponentsMatchEeprom(pCached, texts)) {
        *ppModule = CComPtr<IERInstalledModule>(pCached).Detach();
        return S_FALSE;
      }
    }
    WalkModuleCollection([&](CComPtr<IERInstalledModule>& pModule) {
      LONG nID = 0;
      pModule->get_Identifier(&nID);
      if (nID != nModuleID) return false;
      if (!ComponentsMatchEeprom(pModule, texts)) {
        LogToEventLog("CInstalledProduct::InstalledModuleFromID(), CDR: InstalledModule init failed !");
        // Goes on with the walk, since a later module with this identifier may still match.
        return false;
      }
      // Named before it is kept or handed out, so an image look-up that finds it in the cache gets
      // it with its names in place.
      ApplyDynamicNames(pModule, image);
      // Needs no search for a duplicate: the cache was searched under this same lock and held no
      // match for the image.
      if (bKeep == VARIANT_TRUE) m_vecCachedModules.push_back(pModule);
      *ppModule = pModule.Detach();
      return true;
    });
    // Reached with and without a match; only *ppModule tells the two apart.
    return S_FALSE;
  });
}
