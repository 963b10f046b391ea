/*
 * Fills one instrument from its XML element and then hands the stored values out through COM
 * getters. Initialize keeps the product, asks it for its folders, reads the child texts through
 * one CElementReader, converting some to a number, flags or a kind on the way, and ends with the
 * components. The getters take no lock and only read members, so Initialize must have finished
 * before another thread calls them. The method bodies are lambdas run inside a frame, which
 * reports a raised error as the HRESULT under the identity that Who builds.
 */
#include "modelserver/instruments/instrument.h"

#include <new>
#include <string>

#include "modelserver/frame/text_conversions.h"
#include "modelserver/instruments/element_reader.h"
#include "modelserver/roots/model_texts.h"

namespace {

using LumetraError::MethodIdentity;

MethodIdentity Who(const char* pszMethod) {
  return {"CInstrument", pszMethod, &CLSID_Instrument, &IID_IERInstrument};
}

// An absent child or a text such as "multimodule" gives mesureMonoModule, so an unknown kind does
// not stop the load.
EInstrumentType InstrumentTypeOfText(const CComBSTR& bstrText) {
  const std::u16string_view text = norrik::model::TextOf(bstrText);
  return text == u"MultiModule" ? mesureMultiModule : mesureMonoModule;
}

}  // namespace

// Without these calls the members would go in reverse order of declaration, the event log use
// first and the components last. Released here, the components go while this object still has its
// use of the log, and the product goes last.
CInstrument::~CInstrument() {
  m_pComponentColl.Release();
  m_eventLogUse.Release();
  m_pProduct.Release();
}

HRESULT CInstrument::Initialize(IERInstalledProduct* pProduct, CXmlAccess& theXml, IXMLDOMNode* pInstrumentNode) {
  return LumetraError::RunInitializeFrame(Who("Initialize"), m_eventLogUse, __FILE__, __LINE__,
                                          [&]() -> HRESULT {
    CHECK_CONDITION(pProduct != NULL, E_INVALIDARG);
    CHECK_CONDITION(pInstrumentNode != NULL, E_INVALIDARG);
    // Stored before the reads, so an object whose Initialize fails later still holds the product
    // until it is destroyed.
    m_pProduct = pProduct;
    m_pComponentColl = CreateModelObject<CComponentCollection>();
    CHECK_CONDITION(m_pComponentColl != NULL, E_OUTOFMEMORY);

    // A folder that cannot be read counts as empty.
    CComBSTR bstrDataPath;
    CComBSTR bstrHelpPath;
    CComPtr<IERInstalledProduct2> pProduct2;
    // Only the data path needs IERInstalledProduct2; a product without that interface loses the
    // folder of the command-tree file but keeps that of the help file.
    if (SUCCEEDED(m_pProduct->QueryInterface(IID_IERInstalledProduct2, reinterpret_cast<void**>(&pProduct2))))
      pProduct2->get_DataPath(&bstrDataPath);
    m_pProduct->get_HelpPath(&bstrHelpPath);

    // The line is fixed here for every child read below, so the child's name in the check text is
    // what tells one failed read from another.
    const norrik::model::CElementReader reader(theXml, pInstrumentNode, "pInstrumentNode", "pSubInstrumentNode",
                                               __FILE__, __LINE__);
    m_bstrName = reader.Text("Name");
    m_nIdentifier = norrik::model::LongOfText(reader.Text("Identifier"));
    m_bstrClassId = reader.Text("ClassId");
    m_bstrVersion = reader.Text("Version");
    m_bHasRemoteControl = IsTrueText(reader.Text("HasRemoteControl"));
    m_bHasMonitor = IsTrueText(reader.Text("HasMonitor"));
    m_bIsExecWrapper = IsTrueText(reader.Text("IsExecWrapper"));
    m_eInstrumentType = InstrumentTypeOfText(reader.Text("InstrumentType"));
    m_bstrMonitorClassId = reader.Text("MonitorClassId");
    // Nothing is put between folder and file name: "C:\Data\" and "tree.xml" give
    // "C:\Data\tree.xml", while "C:\Data" would give "C:\Datatree.xml".
    m_bstrCmdTreeFileName = norrik::model::JoinedText(bstrDataPath, reader.Text("CmdTreeFileName"));
    m_bstrHelpFileName = norrik::model::JoinedText(bstrHelpPath, reader.Text("HelpFileName"));

    // Tested and not raised, because a failing result from here would make CInstrumentCollection
    // leave out the whole instrument.
    if (FAILED(m_pComponentColl->Initialize(theXml, pInstrumentNode)))
      LogToEventLog("CInstrument::Initialize(), CDR: Component collection initialization failed !");
    return S_OK;
  });
}

// The check text is a parameter because get_MonitorClassId names its out-pointer differently from
// the other text getters, and the log shows the name as that getter has it.
HRESULT CInstrument::TextGetter(const char* pszGetter, const char* pszCheck, const CComBSTR& bstrText, BSTR* pVal) {
  return LumetraError::RunMethodFrame(Who(pszGetter), [&]() -> HRESULT {
    if (!pVal) LumetraError::RaiseComError(E_INVALIDARG, pszCheck, __FILE__, __LINE__);
    norrik::model::CopyText(bstrText, pVal);
    return S_OK;
  });
}

// The flag is mapped explicitly because VARIANT_TRUE is -1, whereas a plain conversion of true
// would store 1.
HRESULT CInstrument::FlagGetter(const char* pszGetter, bool bFlag, VARIANT_BOOL* pVal) {
  return LumetraError::RunMethodFrame(Who(pszGetter), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    *pVal = bFlag ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

HRESULT CInstrument::get_Name(BSTR* pVal) { return TextGetter("get_Name", "pVal != NULL", m_bstrName, pVal); }
HRESULT CInstrument::get_Version(BSTR* pVal) {
  return TextGetter("get_Version", "pVal != NULL", m_bstrVersion, pVal);
}
HRESULT CInstrument::get_CmdTreeFileName(BSTR* pVal) {
  return TextGetter("get_CmdTreeFileName", "pVal != NULL", m_bstrCmdTreeFileName, pVal);
}
HRESULT CInstrument::get_ClassId(BSTR* pVal) {
  return TextGetter("get_ClassId", "pVal != NULL", m_bstrClassId, pVal);
}
HRESULT CInstrument::get_MonitorClassId(BSTR* pbstrMonitorClassId) {
  return TextGetter("get_MonitorClassId", "pbstrMonitorClassId != NULL", m_bstrMonitorClassId,
                    pbstrMonitorClassId);
}
HRESULT CInstrument::get_HelpFileName(BSTR* pVal) {
  return TextGetter("get_HelpFileName", "pVal != NULL", m_bstrHelpFileName, pVal);
}

HRESULT CInstrument::get_HasRemoteControl(VARIANT_BOOL* pVal) {
  return FlagGetter("get_HasRemoteControl", m_bHasRemoteControl, pVal);
}
HRESULT CInstrument::get_HasMonitor(VARIANT_BOOL* pVal) { return FlagGetter("get_HasMonitor", m_bHasMonitor, pVal); }
HRESULT CInstrument::get_IsExecWrapper(VARIANT_BOOL* pVal) {
  return FlagGetter("get_IsExecWrapper", m_bIsExecWrapper, pVal);
}

HRESULT CInstrument::get_Identifier(LONG* pVal) {
  return LumetraError::RunMethodFrame(Who("get_Identifier"), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    *pVal = m_nIdentifier;
    return S_OK;
  });
}

HRESULT CInstrument::get_InstrumentType(EInstrumentType* pVal) {
  return LumetraError::RunMethodFrame(Who("get_InstrumentType"), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    *pVal = m_eInstrumentType;
    return S_OK;
  });
}

HRESULT CInstrument::get_ComponentCollection(IERComponentCollection** pVal) {
  return LumetraError::RunMethodFrame(Who("get_ComponentCollection"), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    // Null until Initialize has made the collection, so an object whose Initialize stopped at its
    // arguments answers E_POINTER here.
    CHECK_CONDITION(m_pComponentColl != NULL, E_POINTER);
    return CHECK_HRESULT(m_pComponentColl->QueryInterface( IID_IERComponentCollection, (void**)pVal ));
  });
}

HRESULT CInstrument::get_Product(IERInstalledProduct** pVal) {
  return LumetraError::RunMethodFrame(Who("get_Product"), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    // The temporary pointer below adds a reference and Detach passes it to the caller; without
    // Detach the temporary would give it back at the end of the statement.
    CHECK_CONDITION(m_pProduct != NULL, E_POINTER);
    *pVal = CComPtr<IERInstalledProduct>(m_pProduct).Detach();
    return S_OK;
  });
}
