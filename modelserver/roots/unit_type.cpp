/*
 * Loads one unit type from its description file and hands the values to COM clients. Initialize
 * goes from the store node to a file path, from there to the first UnitType element, and turns the
 * texts of its children into members. The getters only copy those members out, through two helpers
 * that check the out pointer inside a frame naming the class and interface. Before Initialize has
 * run they give the defaults of the class declaration.
 */
#include "modelserver/roots/unit_type.h"

#include "modelserver/roots/model_texts.h"

#include <new>
#include <string>
#include <utility>

#include "modelserver/frame/text_conversions.h"
#include "modelserver/roots/store_access.h"

namespace {

using LumetraError::MethodIdentity;

MethodIdentity Who(const char* pszMethod) {
  return {"CUnitType", pszMethod, &CLSID_UnitType, &IID_IERUnitType};
}

// T is deduced from both the value and the pointer, so a member and its out parameter must have
// exactly the same type.
template <class T>
HRESULT ValueGetter(const char* pszGetter, T value, T* pVal) {
  return LumetraError::RunMethodFrame(Who(pszGetter), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    *pVal = value;
    return S_OK;
  });
}

// Separate from ValueGetter because a BSTR is a pointer: plain assignment would give the caller
// the member's own buffer, which the caller then frees under COM rules.
HRESULT TextGetter(const char* pszGetter, const CComBSTR& bstr, BSTR* pVal) {
  return LumetraError::RunMethodFrame(Who(pszGetter), [&]() -> HRESULT {
    CHECK_CONDITION(pVal != NULL, E_INVALIDARG);
    norrik::model::CopyText(bstr, pVal);
    return S_OK;
  });
}

}  // namespace

CUnitType::~CUnitType() {
  // Members are destroyed in reverse order of declaration, so without this m_theXml would go while
  // a node of its document is still held.
  m_pXmlUnitTypeNode.Release();
  m_eventLogUse.Release();
}

HRESULT CUnitType::Initialize(IConfigNode* pNode) {
  return LumetraError::RunInitializeFrame(Who("Initialize"), m_eventLogUse, __FILE__, __LINE__,
                                          [&]() -> HRESULT {
    CHECK_CONDITION(pNode != NULL, E_INVALIDARG);
    CComPtr<IConfigPairs> pPairs = StorePairs(pNode);
    // Catches a read that succeeds without pairs; a read that fails raises an error instead, which
    // the frame turns into E_UNEXPECTED.
    CHECK_CONDITION(pPairs != NULL, E_FAIL);
    CComBSTR vPath = StorePairText(pPairs, u"UnitTypeData");
    auto checkStep = [](HRESULT hr, const char* pszText) {
      return LumetraError::CheckResult(hr, pszText, __FILE__, __LINE__);
    };
    // A node without the pair gives an empty path, which fails here and not at the lookup above.
    checkStep(m_theXml.LoadDocument(vPath), "m_theXml.LoadDocument( vPath.bstrVal )");
    checkStep(m_theXml.FindRecursiveChild(NULL, "UnitType", &m_pXmlUnitTypeNode),
              "m_theXml.FindRecursiveChild( NULL, _T(\"UnitType\"), &m_pXmlUnitTypeNode )");
    CHECK_CONDITION(m_pXmlUnitTypeNode != NULL, E_POINTER);

    // Each child's text, the empty text when the child is missing or holds no text.
    auto childText = [&](const char* pszChild) {
      CComPtr<IXMLDOMNode> pSubUnitNode;
      const std::string strFindText =
          std::string("m_theXml.FindFirstChild( m_pXmlUnitTypeNode, _T(\"") + pszChild + "\"), &pSubUnitNode )";
      checkStep(m_theXml.FindFirstChild(m_pXmlUnitTypeNode, pszChild, &pSubUnitNode), strFindText.c_str());
      CComVariant vValue;
      checkStep(m_theXml.GetChildTextValue(pSubUnitNode, &vValue, ""),
                "m_theXml.GetChildTextValue( pSubUnitNode, &vValue )");
      return norrik::model::TextOfValue(std::move(vValue));
    };
    m_bstrName = childText("Name");
    m_bstrType = childText("Type");
    // The variant copies the string, which is necessary because the text returned by childText is
    // gone after this statement.
    const CComVariant vIdentifier(static_cast<const OLECHAR*>(childText("Identifier")));
    m_lIdentifier = TextToLong(vIdentifier);
    const CComVariant vNumberOfSlot(static_cast<const OLECHAR*>(childText("NumberOfSlot")));
    m_lNumberOfSlot = TextToLong(vNumberOfSlot);
    const CComBSTR bstrHotSwap = childText("HotSwapType");
    // The comparison is exact. A missing or unknown text such as "NOHS" matches neither branch and
    // leaves the initial supportHS.
    if (norrik::model::TextOf(bstrHotSwap) == u"supportHS")
      m_eHotSwapType = supportHS;
    else if (norrik::model::TextOf(bstrHotSwap) == u"noHS")
      m_eHotSwapType = noHS;
    return S_OK;
  });
}

HRESULT CUnitType::get_Name(BSTR* pVal) { return TextGetter("get_Name", m_bstrName, pVal); }
HRESULT CUnitType::get_Type(BSTR* pVal) { return TextGetter("get_Type", m_bstrType, pVal); }
HRESULT CUnitType::get_HotSwapType(EUnitHotSwapType* pVal) {
  return ValueGetter("get_HotSwapType", m_eHotSwapType, pVal);
}
HRESULT CUnitType::get_Identifier(LONG* pVal) { return ValueGetter("get_Identifier", m_lIdentifier, pVal); }
HRESULT CUnitType::get_NumberOfSlot(LONG* pVal) {
  return ValueGetter("get_NumberOfSlot", m_lNumberOfSlot, pVal);
}
