/*
 * Fills a collection of installed modules from an XML module description file and merges the items
 * of one collection into another. Initialize gets the file name from the config node's pairs,
 * loads the file and walks two runs of children under the first Modules element. Each Module child
 * becomes an object that is appended once it initializes, and each EEPromDef child becomes a
 * definition handed to the process-wide registry. The modules come first, so they stay in the
 * collection even when the definitions turn out to be missing. Both methods run as lambdas inside
 * a frame that is given the identity to report errors under.
 */
#include "modelserver/modules/installed_module_collection.h"

#include <string>

#include "modelserver/frame/text_conversions.h"
#include "modelserver/frame/xmlaccess.h"
#include "modelserver/modules/description_texts.h"
#include "modelserver/modules/eeprom_definition.h"
#include "modelserver/modules/installed_module.h"
#include "modelserver/roots/store_access.h"

namespace {
const LumetraError::MethodIdentity kInitialize{"CInstalledModuleCollection", "Initialize",
                                               &CLSID_InstalledModuleCollection,
                                               &IID_IERInstalledModuleCollection};
const LumetraError::MethodIdentity kAppend{"CInstalledModuleCollection", "AppendCollection",
                                           &CLSID_InstalledModuleCollection,
                                           &IID_IERInstalledModuleCollection};
// One text per step of the merge, in the order null argument, count, item, null item, name. The
// texts are matched by position, so their order has to follow the fields of AppendTexts.
constexpr norrik::model::AppendTexts kAppendTexts{
    "pModuleColl != NULL", "pModuleColl->get_Count( &nbCollMod )",
    "pModuleColl->get_Item( (nIndex + 1), &pModule )", "pModule != NULL",
    "pModule->get_LongName( &bstrName )"};

// The identifier of a Module element, read from its ID child; logs a missing ID and an
// identifier of 0 (with the ID text as read) and returns 0 for them.
LONG ModuleIdentifier(CXmlAccess& theXml, IXMLDOMNode* pModuleNode, const std::string& strFileName) {
  CComPtr<IXMLDOMNode> pIDNode;
  theXml.FindFirstChild(pModuleNode, "ID", &pIDNode);
  // A missing ID does not end the function: the value stays without text, so the zero message
  // below is logged as well and one such module leaves two entries here.
  if (!pIDNode) LogToEventLog(("Identifier not found in 'module' section of file " + strFileName).c_str());
  CComVariant vValue;
  LumetraError::CheckResult(theXml.GetChildTextValue(pIDNode, &vValue, ""),
                            "theXml.GetChildTextValue( pIDNode, &vValue )", __FILE__, __LINE__);
  // A value that is not a string counts as no text. The pointer is borrowed from vValue and must
  // not be used after it.
  const BSTR bstrID = vValue.vt == VT_BSTR ? vValue.bstrVal : nullptr;
  // The digits are hexadecimal, so "4201" gives 0x4201. FFFFFFFFF gives -1, which is not 0 and
  // therefore passes as an identifier.
  const LONG nModuleID = HexTextToLong(norrik::model::TextOf(bstrID));
  if (nModuleID == 0) {
    LogToEventLog(("Error : Module ID (" + ToNarrowString(bstrID) + ") equals 0 in file " + strFileName).c_str());
  }
  return nModuleID;
}

}  // namespace

HRESULT CInstalledModuleCollection::Initialize(IERInstalledProduct* pProduct, IConfigNode* pNode) {
  return LumetraError::RunInitializeFrame(kInitialize, CollectionEventLogUse(), __FILE__, __LINE__,
                                          [&]() -> HRESULT {
    CHECK_CONDITION(pProduct != NULL, E_INVALIDARG);
    CHECK_CONDITION(pNode != NULL, E_INVALIDARG);
    CComPtr<IConfigPairs> pPairs = StorePairs(pNode);
    CHECK_CONDITION(pPairs != NULL, E_FAIL);
    CComBSTR bstrFileName = StorePairText(pPairs, u"ModuleData");

    CXmlAccess theXml;
    // A node without a ModuleData pair ends here too. S_FALSE is a success code, so the caller
    // gets an empty collection and not an error.
    if (FAILED(theXml.LoadDocument(bstrFileName))) {
      LogToEventLog("CInstalledModuleCollection::Initialize(), CDR: Error loading module XML file !");
      return S_FALSE;
    }
    std::string strFileName;
    theXml.GetFileName(strFileName);

    CComPtr<IXMLDOMNode> pAllNode;
    // A null start node searches the whole document, so Modules may lie below other elements.
    LumetraError::CheckResult(theXml.FindRecursiveChild(NULL, "Modules", &pAllNode),
                              "theXml.FindRecursiveChild( NULL, _T(\"Modules\"), &pAllNode )", __FILE__, __LINE__);
    CHECK_CONDITION(pAllNode != NULL, E_POINTER);

    CComPtr<IXMLDOMNode> pModuleNode;
    LumetraError::CheckResult(theXml.FindFirstChild(pAllNode, "Module", &pModuleNode),
                              "theXml.FindFirstChild( pAllNode, _T(\"Module\"), &pModuleNode )", __FILE__, __LINE__);
    // Stays S_OK when there is no Module; otherwise it takes the code of the last sibling search,
    // which is S_FALSE at the normal end of the list. That code is kept and not checked, so the
    // definitions are still read after it.
    HRESULT hrResult = S_OK;
    while (pModuleNode) {
      const LONG nModuleID = ModuleIdentifier(theXml, pModuleNode, strFileName);
      // A module of identifier 0 is made too: its Initialize refuses it.
      CComPtr<CModelObject<CInstalledModule>> pNewModule = CreateModelObject<CInstalledModule>();
      CHECK_CONDITION(pNewModule != NULL, E_OUTOFMEMORY);
      if (SUCCEEDED(pNewModule->Initialize(nModuleID, pProduct, theXml, pModuleNode))) {
        CComPtr<IERInstalledModule> pModule;
        if (SUCCEEDED(pNewModule->QueryInterface(IID_IERInstalledModule, reinterpret_cast<void**>(&pModule))))
          Append(pModule);
        else
          LogToEventLog("CInstalledModuleCollection::Initialize(), CDR: IERInstalledModule QI failed !");
      } else {
        LogToEventLog("CInstalledModuleCollection::Initialize(), CDR: InstalledModule initialization failed !");
      }
      // An appended module lives on through the collection; a refused one loses its last reference
      // here and gives back its use of the event log.
      pNewModule.Release();
      // The search starts from pModuleNode while it writes its result, so the next node needs a
      // pointer of its own.
      CComPtr<IXMLDOMNode> pNextNode;
      hrResult = theXml.FindNextSibling(pModuleNode, "Module", &pNextNode);
      pModuleNode = pNextNode;
    }

    CComPtr<IXMLDOMNode> pEEpromNode;
    LumetraError::CheckResult(theXml.FindFirstChild(pAllNode, "EEPromDef", &pEEpromNode),
                              "theXml.FindFirstChild( pAllNode, _T(\"EEPromDef\"), &pEEpromNode )", __FILE__,
                              __LINE__);
    CHECK_CONDITION(pEEpromNode != NULL, E_POINTER);
    while (pEEpromNode) {
      // The registry receives the bare pointer and nothing here deletes it. theXml ends with this
      // call, so the definition has to take what it needs while it is constructed.
      EepromRegistry::Instance().Add(new EEPROMDefinition(&theXml, pEEpromNode));
      CComPtr<IXMLDOMNode> pNextEEpromNode;
      LumetraError::CheckResult(theXml.FindNextSibling(pEEpromNode, "EEPromDef", &pNextEEpromNode),
                                "theXml.FindNextSibling( pEEpromNode, _T(\"EEPromDef\"), &pNextEEpromNode)",
                                __FILE__, __LINE__);
      pEEpromNode = pNextEEpromNode;
    }
    return hrResult;
  });
}

HRESULT CInstalledModuleCollection::AppendCollection(IERInstalledModuleCollection* pModuleColl) {
  return LumetraError::RunMethodFrame(kAppend, [&] {
    // The filter lets every module through; ByLongName alone decides what is left out, so the
    // first module of a name wins.
    return AppendItemsOf(pModuleColl, kAppendTexts, ByLongName{}, [](IERInstalledModule*) { return true; });
  });
}
