/*
 * Fills a module object from its Module element and then answers its values through COM getters.
 * Initialize checks its arguments, stores the product, lets ReadModuleElement read the texts,
 * numbers and flags, and fills the component collection last. The XML helpers raise on a failed
 * search or read, so the reading code has no error branches of its own; the frame around each COM
 * method gives the HRESULT. The getters share a few small helpers, and the two names, which can
 * change later, go through NameGetter and NamePutter because these take m_nameLock.
 */
#include "modelserver/modules/installed_module.h"

#include <cstdio>
#include <new>
#include <string_view>
#include <utility>

#include "modelserver/frame/text_conversions.h"
#include "modelserver/roots/model_texts.h"

namespace {

using LumetraError::MethodIdentity;

// The identity a method hands to its frame for error reports. This one also serves the name
// putters and the physical-model and hardware-access getters, except get_Lazer2a3a, which uses
// Who2.
MethodIdentity Who(const char* pszMethod) {
  return {"CInstalledModule", pszMethod, &CLSID_InstalledModule, &IID_IERInstalledModule};
}
MethodIdentity Who2(const char* pszMethod) {
  return {"CInstalledModule", pszMethod, &CLSID_InstalledModule, &IID_IERInstalledModule2};
}

// Expression texts that accompany a failed read: the first for children of Module, the second for
// children of PhysicalModel and HardwareAccessInfo. HotSwapType is a child of Module but is read
// with the second.
constexpr char kModuleReadText[] = "theXml.GetChildTextValue( pSubModuleNode, &vValue )";
constexpr char kBranchReadText[] = "theXml.GetChildTextValue( pSubBranchNode, &vValue )";


// The text of `pNode` (the empty text when it is null or its first child is no text). A failed
// read raises its ECOMError with `pszReadText`.
CComBSTR ElementText(CXmlAccess& theXml, IXMLDOMNode* pNode, const char* pszReadText) {
  CComVariant vValue;
  LumetraError::CheckResult(theXml.GetChildTextValue(pNode, &vValue, ""), pszReadText, __FILE__, __LINE__);
  return norrik::model::TextOfValue(std::move(vValue));
}

// The first child `pszName` of `pParent` (null when there is none or `pParent` is null). A
// failed search raises its ECOMError with `pszFindText`.
CComPtr<IXMLDOMNode> FindChild(CXmlAccess& theXml, IXMLDOMNode* pParent, const char* pszName,
                               const char* pszFindText) {
  CComPtr<IXMLDOMNode> pFound;
  LumetraError::CheckResult(theXml.FindFirstChild(pParent, pszName, &pFound), pszFindText, __FILE__, __LINE__);
  return pFound;
}

// Searches and reads in one call and returns the text of the child `pszName`. A missing child, or
// a null `pParent` because the whole branch is missing, gives the empty text, so callers need no
// test of their own.
CComBSTR ChildText(CXmlAccess& theXml, IXMLDOMNode* pParent, const char* pszName, const char* pszFindText,
                   const char* pszReadText) {
  CComVariant vValue;
  HRESULT hrFind = S_OK;
  const HRESULT hr = theXml.GetNamedChildText(pParent, pszName, &vValue, "", &hrFind);
  // The search result is checked before the read result, so a failed search is raised with
  // `pszFindText` and not as a failed read.
  LumetraError::CheckResult(hrFind, pszFindText, __FILE__, __LINE__);
  LumetraError::CheckResult(hr, pszReadText, __FILE__, __LINE__);
  return norrik::model::TextOfValue(std::move(vValue));
}

// A copy of `text` up to its first NUL; null stays null. Raises bad_alloc when memory runs out.
CComBSTR CopyUpToNul(BSTR text) {
  if (!text) return CComBSTR();
  // This constructor takes a NUL-terminated wide string and ignores the length stored with a BSTR:
  // a text of five characters "AB", NUL, "CD" becomes "AB".
  CComBSTR bstrCopy(text);
  // An empty text still gives a non-null BSTR, so null here can only mean that the allocation
  // failed. Without the check a failed copy would look like a null name.
  if (!bstrCopy) throw std::bad_alloc();
  return bstrCopy;
}

}  // namespace

void LogXmlError(HRESULT hrCode, const std::string& strLabel, const std::string& strMessage) noexcept {
  // The limit applies to the sum: a label of 600 and a message of 400 characters already go out as
  // two entries.
  if (strLabel.size() + strMessage.size() >= 1000) {
    LogToEventLog(strLabel.c_str());
    LogToEventLog(strMessage.c_str());
    return;
  }
  // Built without a fixed buffer: the longest entry, an eight-digit code with 999 characters of
  // label and message, is written whole.
  try {
    // Building the strings can run out of memory, and an exception leaving a noexcept function
    // would end the process. The catch drops the entry instead. Eight hexadecimal digits and the
    // NUL need 9 of the 16 characters.
    char szCode[16];
    std::snprintf(szCode, sizeof szCode, "%x", static_cast<unsigned>(hrCode));
    // The letter l follows the digits directly: code 0x80004005 starts the entry with
    // "Code=80004005l", and S_FALSE with "Code=1l".
    const std::string strEntry =
        std::string("Code=") + szCode + "l for XML file " + strLabel + " : " + strMessage;
    LogToEventLog(strEntry.c_str());
  } catch (...) {
  }
}

// The explicit calls set the order: the components go while the event log use and the product are
// still held. Left to the members' own destructors, which run in reverse order of declaration, the
// event log use would go first and the components last. After a failed Initialize the pointers can
// still be null, which Release accepts.
CInstalledModule::~CInstalledModule() {
  m_pComponentColl.Release();
  m_eventLogUse.Release();
  m_pProduct.Release();
}

HRESULT CInstalledModule::Initialize(LONG nModuleID, IERInstalledProduct* pProduct, CXmlAccess& theXml,
                                     IXMLDOMNode* pModuleNode) {
  return LumetraError::RunInitializeFrame(Who("Initialize"), m_eventLogUse, __FILE__, __LINE__,
                                          [&]() -> HRESULT {
    // These checks come before the first assignment to a member, so a refused argument leaves the
    // identifier, the product and the collection unset.
    CHECK_CONDITION(nModuleID != 0, E_INVALIDARG);
    CHECK_CONDITION(pProduct != NULL, E_INVALIDARG);
    CHECK_CONDITION(pModuleNode != NULL, E_INVALIDARG);

    // Identifies the file and the module in the entries that LogXmlError writes; for module 35 the
    // label ends with ", moduleId=35".
    std::string strLabel;
    theXml.GetFileName(strLabel);
    strLabel += ", moduleId=";
    strLabel += std::to_string(nModuleID);

    m_nModuleID = nModuleID;
    m_pProduct = pProduct;
    // The collection is created here but filled only after the module's own elements were read. It
    // stays in place when filling fails, so get_ComponentCollection still has an object to give.
    m_pComponentColl = CreateModelObject<CComponentCollection>();
    CHECK_CONDITION(m_pComponentColl != NULL, E_OUTOFMEMORY);

    // An unanswered folder counts as none.
    CComBSTR bstrResourcePath;
    CComBSTR bstrHelpPath;
    m_pProduct->get_ResourcePath(&bstrResourcePath);
    m_pProduct->get_HelpPath(&bstrHelpPath);

    bool bHasShortName = true;
    ReadModuleElement(theXml, pModuleNode, strLabel, bstrResourcePath, bstrHelpPath, bHasShortName);

    if (FAILED(m_pComponentColl->Initialize(theXml, pModuleNode)))
      LogToEventLog("CInstalledModule::Initialize(), CDR: Component collection initialization failed !");
    // S_FALSE is a success code, so a caller that tests with FAILED keeps the module; only a
    // comparison with S_OK notices the missing short name. A missing long name does not change the
    // result.
    return bHasShortName ? S_OK : S_FALSE;
  });
}

// Runs inside Initialize's frame, so an error raised here ends Initialize as well. Members are
// assigned one after the other, so a failure part-way leaves the earlier ones set and the later
// ones at their initial values.
void CInstalledModule::ReadModuleElement(CXmlAccess& theXml, IXMLDOMNode* pModuleNode,
                                         const std::string& strLabel, BSTR bstrResourcePath,
                                         BSTR bstrHelpPath, bool& bHasShortName) {
  // The find text repeats the element name inside a string, here and in the calls below. Whoever
  // renames an element has to change both places, or a failed search is raised under the old name.
  m_bstrCmdLineUrl = ChildText(theXml, pModuleNode, "CmdLineURL",
                               "theXml.FindFirstChild( pModuleNode, _T(\"CmdLineURL\"), &pSubModuleNode )",
                               kModuleReadText);
  m_bstrHelpUrl = norrik::model::JoinedText(bstrHelpPath, ChildText(theXml, pModuleNode, "HelpURL",
                                                 "theXml.FindFirstChild( pModuleNode, _T(\"HelpURL\"), &pSubModuleNode )",
                                                 kModuleReadText));

  // A missing name is logged and read as the empty text; a failed search ends the call.
  auto readName = [&](const char* pszName, const char* pszMissing, bool& bFound) {
    CComPtr<IXMLDOMNode> pSubModuleNode;
    const HRESULT hresult = theXml.FindFirstChild(pModuleNode, pszName, &pSubModuleNode);
    bFound = hresult == S_OK;
    // A success code other than S_OK is logged, but CHECK_HRESULT lets it pass; ElementText then
    // receives a null node and returns the empty text. A failure code is logged too and then
    // raised.
    if (hresult != S_OK) {
      LogXmlError(hresult, strLabel, pszMissing);
      CHECK_HRESULT(hresult);
    }
    return ElementText(theXml, pSubModuleNode, kModuleReadText);
  };
  bool bHasLongName = true;
  CComBSTR bstrLongName = readName("NameLong", "NameLong not found", bHasLongName);
  CComBSTR bstrShortName = readName("NameShort", "NameShort not found", bHasShortName);
  {
    // Both reads are finished before the lock is taken, so it covers two moves and no XML work. If
    // the second read raises, neither name has been touched.
    std::lock_guard<std::mutex> guard(m_nameLock);
    m_bstrLongName = std::move(bstrLongName);
    m_bstrShortName = std::move(bstrShortName);
  }

  m_nDefaultOnlineAppIdentifier = norrik::model::LongOfText(ChildText(
      theXml, pModuleNode, "DefaultOnlineAppIdentifier",
      "theXml.FindFirstChild( pModuleNode, _T(\"DefaultOnlineAppIdentifier\"), &pSubModuleNode )", kModuleReadText));
  m_bstrDefaultOnlineAppName = ChildText(
      theXml, pModuleNode, "DefaultOnlineAppName",
      "theXml.FindFirstChild( pModuleNode, _T(\"DefaultOnlineAppName\"), &pSubModuleNode )", kModuleReadText);
  m_bSimulable = IsTrueText(ChildText(theXml, pModuleNode, "Simulable",
                                      "theXml.FindFirstChild( pModuleNode, _T(\"Simulable\"), &pSubModuleNode )",
                                      kModuleReadText));
  m_nInstrumentRemoteServer = norrik::model::LongOfText(ChildText(
      theXml, pModuleNode, "InstrumentRemoteServer",
      "theXml.FindFirstChild( pModuleNode, _T(\"InstrumentRemoteServer\"), &pSubModuleNode )", kModuleReadText));

  {
    // Without a PhysicalModel element the node is null and goes to branchText as it is: the
    // picture elements then read as empty texts and both slot numbers as 0.
    CComPtr<IXMLDOMNode> pSubModuleNode = FindChild(
        theXml, pModuleNode, "PhysicalModel",
        "theXml.FindFirstChild( pModuleNode, _T(\"PhysicalModel\"), &pSubModuleNode )");
    auto branchText = [&](const char* pszName, const char* pszFindText) {
      return ChildText(theXml, pSubModuleNode, pszName, pszFindText, kBranchReadText);
    };
    m_bstrHorizontalImage = norrik::model::JoinedText(bstrResourcePath, branchText("HorizontalImage",
        "theXml.FindFirstChild( pSubModuleNode, _T(\"HorizontalImage\"), &pSubBranchNode )"));
    m_bstrVerticalImage = norrik::model::JoinedText(bstrResourcePath, branchText("VerticalImage",
        "theXml.FindFirstChild( pSubModuleNode, _T(\"VerticalImage\"), &pSubBranchNode )"));
    m_nNumberOfSlot = norrik::model::LongOfText(branchText("NumberOfSlot",
        "theXml.FindFirstChild( pSubModuleNode, _T(\"NumberOfSlot\"), &pSubBranchNode )"));
    m_nConnectorSlot = norrik::model::LongOfText(branchText("ConnectorSlot",
        "theXml.FindFirstChild( pSubModuleNode, _T(\"ConnectorSlot\"), &pSubBranchNode )"));
  }

  {
    // The same pattern for the hardware branch: a null node gives empty class identifiers and
    // false flags.
    CComPtr<IXMLDOMNode> pSubModuleNode = FindChild(
        theXml, pModuleNode, "HardwareAccessInfo",
        "theXml.FindFirstChild( pModuleNode, _T(\"HardwareAccessInfo\"), &pSubModuleNode )");
    auto branchText = [&](const char* pszName, const char* pszFindText) {
      return ChildText(theXml, pSubModuleNode, pszName, pszFindText, kBranchReadText);
    };
    m_bstrClassId = branchText("CLSID", "theXml.FindFirstChild( pSubModuleNode, _T(\"CLSID\"), &pSubBranchNode )");
    m_bstrSimulatorClassId = branchText(
        "SimulatorCLSID", "theXml.FindFirstChild( pSubModuleNode, _T(\"SimulatorCLSID\"), &pSubBranchNode )");
    m_bEchoTest = IsTrueText(
        branchText("EchoTest", "theXml.FindFirstChild( pSubModuleNode, _T(\"EchoTest\"), &pSubBranchNode )"));

    // The hot-swap kind is a child of Module itself, not of HardwareAccessInfo.
    const CComBSTR bstrHotSwap =
        ChildText(theXml, pModuleNode, "HotSwapType",
                  "theXml.FindFirstChild( pModuleNode, _T(\"HotSwapType\"), &pSubBranchNode )", kBranchReadText);
    // The view does not own its characters, so bstrHotSwap has to stay alive until the comparisons
    // are done.
    const std::u16string_view hotSwap = norrik::model::TextOf(bstrHotSwap);
    // The comparison is exact, including case. A missing element or another spelling, such as
    // "uniths", matches none of the three and leaves the member at its initial moduleHS.
    if (hotSwap == u"moduleHS") m_eHotSwapType = moduleHS;
    else if (hotSwap == u"unitHS") m_eHotSwapType = unitHS;
    else if (hotSwap == u"platFormHS") m_eHotSwapType = platFormHS;

    m_bNeedsHa2 = IsTrueText(
        branchText("NeedsHa2", "theXml.FindFirstChild( pSubModuleNode, _T(\"NeedsHa2\"), &pSubBranchNode )"));
    // The member starts as true, but this assignment always replaces it: after a complete read, a
    // module without the element answers false.
    m_bLazer2a3a = IsTrueText(
        branchText("Lazer2a3a", "theXml.FindFirstChild( pSubModuleNode, _T(\"Lazer2a3a\"), &pSubBranchNode )"));
  }
}

// ---- Getters ------------------------------------------------------------------------------------

namespace {

// Serves the numbers, the flags and the hot-swap kind. T is deduced from both the value and the
// pointer, so a member whose type differs from the interface's does not compile. A null `pVal`
// gives E_INVALIDARG and nothing is written.
template <class T>
HRESULT ValueGetter(const MethodIdentity& who, T value, T* pVal) {
  return LumetraError::RunMethodFrame(who, [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    *pVal = value;
    return S_OK;
  });
}

// VARIANT_TRUE is -1, while a C++ true converts to 1, so the flag is mapped and not cast; a client
// that compares with VARIANT_TRUE would miss a 1.
HRESULT FlagGetter(const MethodIdentity& who, bool bFlag, VARIANT_BOOL* pVal) {
  return ValueGetter<VARIANT_BOOL>(who, bFlag ? VARIANT_TRUE : VARIANT_FALSE, pVal);
}

// Reads the member without a lock, so it suits only texts that stay fixed after Initialize. The
// long and short names must go through NameGetter.
HRESULT TextGetter(const MethodIdentity& who, const CComBSTR& bstr, BSTR* pVal) {
  return LumetraError::RunMethodFrame(who, [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    norrik::model::CopyText(bstr, pVal);
    return S_OK;
  });
}

}  // namespace

// `bstrName` is a reference to the member, so passing it reads nothing yet; the text is first
// touched under the lock. The copy has to be made before the guard ends, since a put on another
// thread can free the old text right afterwards.
HRESULT CInstalledModule::NameGetter(const char* pszGetter, const CComBSTR& bstrName, BSTR* pVal) {
  return LumetraError::RunMethodFrame(Who(pszGetter), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    std::lock_guard<std::mutex> guard(m_nameLock);
    norrik::model::CopyText(bstrName, pVal);
    return S_OK;
  });
}

HRESULT CInstalledModule::NamePutter(const char* pszPutter, CComBSTR& bstrName, BSTR newVal) {
  return LumetraError::RunMethodFrame(Who(pszPutter), [&]() -> HRESULT {
    // The allocation happens outside the lock, so readers do not wait for it, and a bad_alloc
    // leaves before `bstrName` is touched. Under the lock only a move remains, which allocates
    // nothing.
    CComBSTR bstrNew = CopyUpToNul(newVal);
    std::lock_guard<std::mutex> guard(m_nameLock);
    bstrName = std::move(bstrNew);
    return S_OK;
  });
}

HRESULT CInstalledModule::get_Identifier(LONG* pVal) { return ValueGetter(Who("get_Identifier"), m_nModuleID, pVal); }

HRESULT CInstalledModule::get_Product(IERInstalledProduct** pVal) {
  // The temporary CComPtr adds a reference and Detach passes exactly that one to the caller, who
  // must release it. The module's own reference stays in m_pProduct.
  return LumetraError::RunMethodFrame(Who("get_Product"), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    *pVal = CComPtr<IERInstalledProduct>(m_pProduct).Detach();
    return S_OK;
  });
}

HRESULT CInstalledModule::get_LongName(BSTR* pVal) { return NameGetter("get_LongName", m_bstrLongName, pVal); }
HRESULT CInstalledModule::get_ShortName(BSTR* pVal) { return NameGetter("get_ShortName", m_bstrShortName, pVal); }
HRESULT CInstalledModule::put_LongName(BSTR newVal) { return NamePutter("put_LongName", m_bstrLongName, newVal); }
HRESULT CInstalledModule::put_ShortName(BSTR newVal) {
  return NamePutter("put_ShortName", m_bstrShortName, newVal);
}

HRESULT CInstalledModule::get_ComponentCollection(IERComponentCollection** pVal) {
  return LumetraError::RunMethodFrame(Who("get_ComponentCollection"), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    CHECK_CONDITION(m_pComponentColl != NULL, E_POINTER);
    // QueryInterface writes the pointer together with a reference that the caller must release.
    CHECK_HRESULT(m_pComponentColl->QueryInterface( IID_IERComponentCollection, (void**)pVal ));
    return S_OK;
  });
}

HRESULT CInstalledModule::get_CmdLineUrl(BSTR* pVal) { return TextGetter(Who("get_CmdLineUrl"), m_bstrCmdLineUrl, pVal); }
HRESULT CInstalledModule::get_HelpUrl(BSTR* pVal) { return TextGetter(Who("get_HelpUrl"), m_bstrHelpUrl, pVal); }

HRESULT CInstalledModule::get_DefaultOnlineAppIdentifier(LONG* pVal) {
  return ValueGetter(Who2("get_DefaultOnlineAppIdentifier"), m_nDefaultOnlineAppIdentifier, pVal);
}
HRESULT CInstalledModule::get_Simulable(VARIANT_BOOL* pVal) { return FlagGetter(Who2("get_Simulable"), m_bSimulable, pVal); }
HRESULT CInstalledModule::get_DefaultOnlineAppName(BSTR* pVal) {
  return TextGetter(Who2("get_DefaultOnlineAppName"), m_bstrDefaultOnlineAppName, pVal);
}
HRESULT CInstalledModule::get_InstrumentRemoteServer(LONG* pVal) {
  return ValueGetter(Who2("get_InstrumentRemoteServer"), m_nInstrumentRemoteServer, pVal);
}

HRESULT CInstalledModule::get_HorizontalImage(BSTR* pVal) {
  return TextGetter(Who("get_HorizontalImage"), m_bstrHorizontalImage, pVal);
}
HRESULT CInstalledModule::get_VerticalImage(BSTR* pVal) {
  return TextGetter(Who("get_VerticalImage"), m_bstrVerticalImage, pVal);
}
HRESULT CInstalledModule::get_NumberOfSlot(LONG* pVal) { return ValueGetter(Who("get_NumberOfSlot"), m_nNumberOfSlot, pVal); }
HRESULT CInstalledModule::get_ConnectorSlot(LONG* pVal) {
  return ValueGetter(Who("get_ConnectorSlot"), m_nConnectorSlot, pVal);
}

// Goes through NameGetter and not TextGetter because the long name can be replaced at any time;
// after put_LongName this getter answers the new text as well.
HRESULT CInstalledModule::get_Url(BSTR* pVal) { return NameGetter("get_Url", m_bstrLongName, pVal); }
HRESULT CInstalledModule::get_ClassId(BSTR* pVal) { return TextGetter(Who("get_ClassId"), m_bstrClassId, pVal); }
HRESULT CInstalledModule::get_SimulatorClassId(BSTR* pVal) {
  return TextGetter(Who("get_SimulatorClassId"), m_bstrSimulatorClassId, pVal);
}
HRESULT CInstalledModule::get_EchoTest(VARIANT_BOOL* pVal) { return FlagGetter(Who("get_EchoTest"), m_bEchoTest, pVal); }
HRESULT CInstalledModule::get_HotSwapType(EHotSwapType* pVal) {
  return ValueGetter(Who("get_HotSwapType"), m_eHotSwapType, pVal);
}
HRESULT CInstalledModule::get_NeedsHa2(VARIANT_BOOL* pVal) { return FlagGetter(Who("get_NeedsHa2"), m_bNeedsHa2, pVal); }
HRESULT CInstalledModule::get_Lazer2a3a(VARIANT_BOOL* pVal) { return FlagGetter(Who2("get_Lazer2a3a"), m_bLazer2a3a, pVal); }
