// CXmlAccess: the model server's reader of one XML description file, over the XML DOM.
//
// Element names compare exactly (same length, same characters, case counts) and may be of any
// length. Every search returns S_OK with the found node, which the caller then owns and
// releases, or S_FALSE with a null node. The methods return HRESULTs and never throw; a failed
// check is written as an exception log to the trace viewer, and any other exception as the
// method's "Unexpected exception" text to the event log.
//
// A reader is used by one thread at a time; it takes no lock. It holds one use of the event log
// for its whole life.
#pragma once

#include <string>

#include "modelserver/frame/event_log_connection.h"
#include "platform/com/atlbase.h"
#include "platform/xmldom/msxml.h"

class CXmlAccess {
 public:
  CXmlAccess();
  virtual ~CXmlAccess();
  CXmlAccess(const CXmlAccess&) = delete;
  CXmlAccess& operator=(const CXmlAccess&) = delete;

  // Loads `bstrFileName` synchronously, releasing any earlier document first. S_OK when loaded;
  // E_INVALIDARG for a null or empty name (written to the event log with entry type 2); E_FAIL
  // for a parse error (a missing or unreadable file included), whose line and position, url and
  // reason go to the event log; the HRESULT of a DOM step that failed; E_UNEXPECTED.
  HRESULT LoadDocument(BSTR bstrFileName);
  // S_OK when the document has no parse error; else writes it to the event log and gives E_FAIL.
  HRESULT CheckLoad();
  // S_OK when a loaded document was released; S_FALSE when none was loaded.
  HRESULT ReleaseDocument();

  // The first element named `pszNodeName` strictly below `pParentNode` (the document when null),
  // in document order at any depth. E_INVALIDARG for a null `ppFoundNode`.
  HRESULT FindRecursiveChild(IXMLDOMNode* pParentNode, const char* pszNodeName,
                             IXMLDOMNode** ppFoundNode);
  HRESULT FindRecursiveChild(IXMLDOMNode* pParentNode, const OLECHAR* pwszNodeName,
                             IXMLDOMNode** ppFoundNode);
  // The first child of `pParentNode` named `pszNodeName`. S_FALSE for a null parent. E_INVALIDARG
  // for a null name or out-pointer; E_FAIL when no document is loaded.
  HRESULT FindFirstChild(IXMLDOMNode* pParentNode, const char* pszNodeName,
                         IXMLDOMNode** ppFoundNode);
  // The first following sibling of `pCurrentNode` named `pszNodeName`. E_INVALIDARG for a null
  // argument; E_FAIL when no document is loaded.
  HRESULT FindNextSibling(IXMLDOMNode* pCurrentNode, const char* pszNodeName,
                          IXMLDOMNode** ppFoundNode);
  // Copies the text of `pParentNode`'s first child into *pvValue (S_OK) when that child is a
  // text node; otherwise the default text (S_FALSE). *pvValue must be initialised.
  HRESULT GetChildTextValue(IXMLDOMNode* pParentNode, VARIANT* pvValue, const char* pszDefaultValue);
  // FindFirstChild of `pszNodeName` below `pParentNode`, then GetChildTextValue of what it
  // found with the default `pszDefaultValue`, as one call that makes no node object of the
  // child. *phrFind receives the search's result: when it failed, no text is read and it is also
  // the result; otherwise the result is the read's. Each step fails and is logged as its own
  // method does.
  HRESULT GetNamedChildText(IXMLDOMNode* pParentNode, const char* pszNodeName, VARIANT* pvValue,
                            const char* pszDefaultValue, HRESULT* phrFind);
  // The child list of `pNode` into *pList (which the caller owns). S_FALSE with a null list when
  // `pNode` is null.
  HRESULT GetChildList(IXMLDOMNode* pNode, IXMLDOMNodeList** pList);
  // The file name last handed to the DOM (narrow).
  void GetFileName(std::string& strFileName) const { strFileName = m_strFileName; }

 private:
  CComPtr<IXMLDOMDocument> m_pDoc;
  CComPtr<IXMLDOMNode> m_pDocNode;
  bool m_bDocLoaded = false;
  std::string m_strFileName;
  EventLogUse m_eventLogUse;
};
