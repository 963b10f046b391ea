#include "modelserver/frame/xmlaccess.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "modelserver/frame/checks.h"
#include "modelserver/frame/text_conversions.h"
#include "platform/win32/text.h"

namespace {

// Whether the DOM name of `pNode` is exactly `name`, compared in place. A node whose name cannot
// be read does not match.
bool HasName(IXMLDOMNode* pNode, std::u16string_view name) { return norrik::DOMNodeNameIs(pNode, name); }

bool IsElement(IXMLDOMNode* pNode) {
  DOMNodeType type = NODE_INVALID;
  return SUCCEEDED(pNode->get_nodeType(&type)) && type == NODE_ELEMENT;
}

std::u16string WideName(const char* pszName) { return norrik::AnsiToUtf16(pszName); }

// A searched name (or a default text) in the DOM's characters. The names the readers ask for
// are short ASCII words: those are widened in place; any other goes through the code page
// conversion.
class SearchName {
 public:
  explicit SearchName(const char* pszName) {
    // One pass: widened while it is ASCII and fits.
    for (std::size_t length = 0; length < sizeof m_ascii / sizeof m_ascii[0]; ++length) {
      const auto c = static_cast<unsigned char>(pszName[length]);
      if (c == 0) {
        m_view = std::u16string_view(m_ascii, length);
        return;
      }
      if (c >= 0x80) break;
      m_ascii[length] = c;
    }
    m_wide = WideName(pszName);
    m_view = m_wide;
  }
  SearchName(const SearchName&) = delete;
  SearchName& operator=(const SearchName&) = delete;
  std::u16string_view view() const { return m_view; }

 private:
  char16_t m_ascii[64];
  std::u16string m_wide;
  std::u16string_view m_view;
};

// A new BSTR of the default text `pszDefaultValue` (null when memory runs out). The default is
// nearly always a short ASCII word, or empty: widened in place.
BSTR NewDefaultText(const char* pszDefaultValue) {
  const SearchName wideDefault(pszDefaultValue);
  return SysAllocStringLen(wideDefault.view().data(), static_cast<UINT>(wideDefault.view().size()));
}

// Hands `bstrText` over to *pvValue, cleared first; false (keeping the text) when it cannot be
// cleared.
bool StoreText(VARIANT* pvValue, CComBSTR& bstrText) {
  if (VariantClear(pvValue) != S_OK) return false;
  pvValue->vt = VT_BSTR;
  pvValue->bstrVal = bstrText.Detach();
  return true;
}

void ClearOut(IXMLDOMNode** pp) {
  if (pp && *pp) {
    (*pp)->Release();
    *pp = nullptr;
  }
}

// The document class is offered by the DOM library once it is loaded; naming one of its
// functions keeps the library among the program's dependencies, so its class is registered
// before the first reader asks for it.
[[gnu::used]] const auto kDomLibraryLoaded = &norrik::CreateDOMDocument;

}  // namespace

// The DOM's identities under the names its type library's import gives them: the check of the
// document's creation is written, and its exception log reads, with these names.
namespace MSXML {
using ::CLSID_DOMDocument;
using ::IID_IXMLDOMDocument;
}  // namespace MSXML

CXmlAccess::CXmlAccess() { m_eventLogUse.Acquire(__FILE__, __LINE__); }

CXmlAccess::~CXmlAccess() { ReleaseDocument(); }

HRESULT CXmlAccess::LoadDocument(BSTR bstrFileName) {
  try {
    ReleaseDocument();
    CComBSTR bstrName;
    if (bstrFileName) bstrName.Attach(SysAllocStringLen(bstrFileName, SysStringLen(bstrFileName)));
    if (!bstrName || bstrName.Length() == 0) {
      WriteEventLogEntry(2, "CXmlAccess::LoadDocument(), XML file name is empty.");
      return E_INVALIDARG;
    }
    CHECK_HRESULT(CoCreateInstance( MSXML::CLSID_DOMDocument, NULL, CLSCTX_INPROC_SERVER, MSXML::IID_IXMLDOMDocument, (void**)&m_pDoc ));
    CHECK_HRESULT(m_pDoc->put_async( VARIANT_FALSE ));
    CComVariant vURL(bstrName.m_str);
    AssignWideText(m_strFileName, bstrName);
    VARIANT_BOOL vResult = VARIANT_FALSE;
    CHECK_HRESULT(m_pDoc->load( vURL, &vResult ));
    CHECK_HRESULT(this->CheckLoad());
    m_pDoc->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(&m_pDocNode));
    m_bDocLoaded = true;
    return S_OK;
  } catch (const LumetraError::ECOMError& e) {
    m_pDoc.Release();
    return e.GetHResult();
  } catch (...) {
    m_pDoc.Release();
    LogToEventLog("Unexpected exception, Cadastre::CXmlAccess::LoadDocument() failed.");
    return E_UNEXPECTED;
  }
}

HRESULT CXmlAccess::CheckLoad() {
  CComPtr<IXMLDOMParseError> pXMLError;
  try {
    CHECK_HRESULT(m_pDoc->get_parseError(&pXMLError));
    CHECK_CONDITION(pXMLError != NULL, E_POINTER);
    LONG errorCode = 0;
    CHECK_HRESULT(pXMLError->get_errorCode( &errorCode ));
    if (errorCode == 0) return S_OK;
    LONG nLine = 0, nLinePos = 0;
    CComBSTR bstrUrl, bstrReason;
    pXMLError->get_line(&nLine);
    pXMLError->get_linepos(&nLinePos);
    pXMLError->get_url(&bstrUrl);
    pXMLError->get_reason(&bstrReason);
    char szPosition[96];
    std::snprintf(szPosition, sizeof(szPosition), "CDR: XML ERROR on Line %d at Pos %d.",
                  static_cast<int>(nLine), static_cast<int>(nLinePos));
    LogToEventLog(szPosition);
    LogEvent(2, 1, "%s", ToNarrowString(bstrUrl).c_str());
    LogEvent(2, 1, "%s", ToNarrowString(bstrReason).c_str());
    return E_FAIL;
  } catch (const LumetraError::ECOMError& e) {
    return e.GetHResult();
  } catch (...) {
    LogToEventLog("Unexpected exception, Cadastre::CXmlAccess::CheckLoad() failed.");
    return E_UNEXPECTED;
  }
}

HRESULT CXmlAccess::ReleaseDocument() {
  if (!m_bDocLoaded) return S_FALSE;
  m_pDocNode.Release();
  m_pDoc.Release();
  m_bDocLoaded = false;
  return S_OK;
}

HRESULT CXmlAccess::FindRecursiveChild(IXMLDOMNode* pParentNode, const char* pszNodeName,
                                       IXMLDOMNode** ppFoundNode) {
  try {
    std::u16string name = pszNodeName ? WideName(pszNodeName) : std::u16string();
    return FindRecursiveChild(pParentNode, pszNodeName ? name.c_str() : nullptr, ppFoundNode);
  } catch (...) {
    ClearOut(ppFoundNode);
    LogToEventLog("Unexpected exception, Cadastre::CXmlAccess::FindRecursiveChild() failed.");
    return S_FALSE;
  }
}

HRESULT CXmlAccess::FindRecursiveChild(IXMLDOMNode* pParentNode, const OLECHAR* pwszNodeName,
                                       IXMLDOMNode** ppFoundNode) {
  try {
    CHECK_CONDITION(ppFoundNode != NULL, E_INVALIDARG);
    *ppFoundNode = nullptr;
    IXMLDOMNode* pStart = pParentNode ? pParentNode : m_pDocNode.p;
    if (!pStart || !pwszNodeName) throw std::invalid_argument("nothing to search");
    std::u16string_view name(pwszNodeName);
    // Pre-order walk in document order with an explicit stack of the nodes whose following
    // siblings are still to be visited: the depth of the document costs memory, never stack.
    std::vector<CComPtr<IXMLDOMNode>> pending;
    CComPtr<IXMLDOMNode> pNode;
    if (FAILED(pStart->get_firstChild(&pNode))) pNode.Release();
    while (pNode || !pending.empty()) {
      if (!pNode) {
        CComPtr<IXMLDOMNode> pAbove = std::move(pending.back());
        pending.pop_back();
        if (FAILED(pAbove->get_nextSibling(&pNode))) pNode.Release();
        continue;
      }
      if (IsElement(pNode) && HasName(pNode, name)) {
        *ppFoundNode = pNode.Detach();
        return S_OK;
      }
      CComPtr<IXMLDOMNode> pChild;
      if (SUCCEEDED(pNode->get_firstChild(&pChild)) && pChild) {
        pending.push_back(std::move(pNode));
        pNode = std::move(pChild);
      } else {
        CComPtr<IXMLDOMNode> pNext;
        if (FAILED(pNode->get_nextSibling(&pNext))) pNext.Release();
        pNode = std::move(pNext);
      }
    }
    return S_FALSE;
  } catch (const LumetraError::ECOMError& e) {
    return e.GetHResult();
  } catch (...) {
    ClearOut(ppFoundNode);
    LogToEventLog("Unexpected exception, Cadastre::CXmlAccess::FindRecursiveChild() failed.");
    return S_FALSE;
  }
}

HRESULT CXmlAccess::FindFirstChild(IXMLDOMNode* pParentNode, const char* pszNodeName,
                                   IXMLDOMNode** ppFoundNode) {
  try {
    CHECK_CONDITION(pszNodeName != NULL, E_INVALIDARG);
    CHECK_CONDITION(ppFoundNode != NULL, E_INVALIDARG);
    CHECK_CONDITION(m_bDocLoaded != false, E_FAIL);
    *ppFoundNode = nullptr;
    if (!pParentNode) return S_FALSE;
    const SearchName name(pszNodeName);
    // Only the found child becomes a node object.
    return CHECK_HRESULT(norrik::DOMFindChildNamed( pParentNode, name.view(), ppFoundNode ));
  } catch (const LumetraError::ECOMError& e) {
    return e.GetHResult();
  } catch (...) {
    ClearOut(ppFoundNode);
    LogToEventLog("Unexpected exception, Cadastre::CXmlAccess::FindFirstChild() failed.");
    return S_FALSE;
  }
}

HRESULT CXmlAccess::FindNextSibling(IXMLDOMNode* pCurrentNode, const char* pszNodeName,
                                    IXMLDOMNode** ppFoundNode) {
  try {
    CHECK_CONDITION(pCurrentNode != NULL, E_INVALIDARG);
    CHECK_CONDITION(pszNodeName != NULL, E_INVALIDARG);
    CHECK_CONDITION(ppFoundNode != NULL, E_INVALIDARG);
    CHECK_CONDITION(m_bDocLoaded != false, E_FAIL);
    *ppFoundNode = nullptr;
    const SearchName name(pszNodeName);
    return CHECK_HRESULT(norrik::DOMFindSiblingNamed( pCurrentNode, false, name.view(), ppFoundNode ));
  } catch (const LumetraError::ECOMError& e) {
    return e.GetHResult();
  } catch (...) {
    ClearOut(ppFoundNode);
    LogToEventLog("Unexpected exception, Cadastre::CXmlAccess::FindNextSibling() failed.");
    return S_FALSE;
  }
}

HRESULT CXmlAccess::GetChildTextValue(IXMLDOMNode* pParentNode, VARIANT* pvValue,
                                      const char* pszDefaultValue) {
  try {
    CHECK_CONDITION(pvValue != NULL, E_INVALIDARG);
    CHECK_CONDITION(pszDefaultValue != NULL, E_INVALIDARG);
    CHECK_CONDITION(m_bDocLoaded != false, E_FAIL);
    // The text is read in place and its one copy handed over: no child object, no second copy.
    CComBSTR bstrText;
    HRESULT hr = S_FALSE;
    if (pParentNode) hr = CHECK_HRESULT(norrik::DOMFirstChildText( pParentNode, &bstrText ));
    if (hr != S_OK) {
      bstrText.Attach(NewDefaultText(pszDefaultValue));
      if (!bstrText) CHECK_HRESULT(E_OUTOFMEMORY);
    }
    CHECK_HRESULT(VariantClear( pvValue ));
    StoreText(pvValue, bstrText);
    return hr == S_OK ? S_OK : S_FALSE;
  } catch (const LumetraError::ECOMError& e) {
    return e.GetHResult();
  } catch (...) {
    LogToEventLog("Unexpected exception, Cadastre::CXmlAccess::GetChildTextValue() failed.");
    return S_FALSE;
  }
}

HRESULT CXmlAccess::GetNamedChildText(IXMLDOMNode* pParentNode, const char* pszNodeName, VARIANT* pvValue,
                                      const char* pszDefaultValue, HRESULT* phrFind) {
  HRESULT hrFind = S_OK;
  if (pParentNode && pszNodeName && pvValue && pszDefaultValue && m_bDocLoaded) {
    // Both steps at once; anything but a plain answer takes the two steps below, which fail and
    // log as they always have.
    const SearchName name(pszNodeName);
    CComBSTR bstrText;
    bool bFound = false;
    const HRESULT hr = norrik::DOMChildTextNamed(pParentNode, name.view(), &bstrText, &bFound);
    if (hr == S_FALSE) bstrText.Attach(NewDefaultText(pszDefaultValue));  // no text there
    if ((hr == S_OK || hr == S_FALSE) && bstrText && StoreText(pvValue, bstrText)) {
      if (phrFind) *phrFind = bFound ? S_OK : S_FALSE;
      return hr;
    }
  }
  CComPtr<IXMLDOMNode> pFound;
  hrFind = FindFirstChild(pParentNode, pszNodeName, &pFound);
  if (phrFind) *phrFind = hrFind;
  if (FAILED(hrFind)) return hrFind;
  return GetChildTextValue(pFound, pvValue, pszDefaultValue);
}

HRESULT CXmlAccess::GetChildList(IXMLDOMNode* pNode, IXMLDOMNodeList** pList) {
  auto clearList = [pList] {
    if (pList && *pList) {
      (*pList)->Release();
      *pList = nullptr;
    }
  };
  try {
    if (!pNode || !pList) throw std::invalid_argument("no node");
    CHECK_HRESULT(pNode->get_childNodes(pList));
    return S_OK;
  } catch (const LumetraError::ECOMError& e) {
    clearList();
    return e.GetHResult();
  } catch (...) {
    clearList();
    LogToEventLog("Unexpected exception, Cadastre::CXmlAccess::GetChildList() failed.");
    return S_FALSE;
  }
}
