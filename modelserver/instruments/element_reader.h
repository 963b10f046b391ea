// Reads the children of one description-file element the way instruments, module requirements
// and configurations read theirs: the first direct child of a name (exact comparison), its text
// when its first child node is text, else the empty text. A failing search or read raises the
// ECOMError of its code, logged with the call as the entity's code writes it:
//   theXml.FindFirstChild( pInstrumentNode, _T("Name"), &pSubInstrumentNode )
//   theXml.GetChildTextValue( pSubInstrumentNode, &vValue )
#pragma once

#include "modelserver/frame/xmlaccess.h"
#include "platform/com/atlbase.h"

namespace norrik::model {

class CElementReader {
 public:
  // `pszNodeName` and `pszSubNodeName` name the element and the found child in the check texts;
  // `pszFile` and `nLine` are the entity's check site. The reader and element must outlive it.
  CElementReader(CXmlAccess& theXml, IXMLDOMNode* pNode, const char* pszNodeName, const char* pszSubNodeName,
                 const char* pszFile, int nLine)
      : m_theXml(theXml), m_pNode(pNode), m_pszNodeName(pszNodeName), m_pszSubNodeName(pszSubNodeName),
        m_pszFile(pszFile), m_nLine(nLine) {}

  // A new copy of the text of the first child `pszChild` (never null; empty when absent).
  // Raises std::bad_alloc when memory runs out.
  CComBSTR Text(const char* pszChild) const;

 private:
  CXmlAccess& m_theXml;
  IXMLDOMNode* m_pNode;
  const char* m_pszNodeName;
  const char* m_pszSubNodeName;
  const char* m_pszFile;
  int m_nLine;
};

}  // namespace norrik::model
