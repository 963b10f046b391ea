/*
 * Turns one named child of an XML element into a text, and raises a failed search or read with a
 * check text rebuilt from the names given at construction.
 */
#include "modelserver/instruments/element_reader.h"

#include <string>
#include <utility>

#include "modelserver/frame/checks.h"
#include "modelserver/roots/model_texts.h"

namespace norrik::model {

CComBSTR CElementReader::Text(const char* pszChild) const {
  CComVariant vValue;
  HRESULT hrFind = S_OK;
  const HRESULT hr = m_theXml.GetNamedChildText(m_pNode, pszChild, &vValue, "", &hrFind);
  // Judged before the read's own result, so that a failed search is logged as the search call.
  if (FAILED(hrFind)) {
    const std::string strText = std::string("theXml.FindFirstChild( ") + m_pszNodeName + ", _T(\"" + pszChild +
                                "\"), &" + m_pszSubNodeName + " )";
    LumetraError::RaiseComError(hrFind, strText.c_str(), m_pszFile, m_nLine);
  }
  if (FAILED(hr)) {
    const std::string strText = std::string("theXml.GetChildTextValue( ") + m_pszSubNodeName + ", &vValue )";
    LumetraError::RaiseComError(hr, strText.c_str(), m_pszFile, m_nLine);
  }
  return TextOfValue(std::move(vValue));
}

}  // namespace norrik::model
