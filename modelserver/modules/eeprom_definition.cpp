/*
 * Builds the EEPROM layouts of modules from their XML and keeps them in a process-wide list. A
 * definition reads its version and identifier, then makes one component for each Component
 * sibling, and each component reads its byte, bit range, name and value table. The constructors
 * log a failure and do not pass it on, so an object may be only partly filled but always exists. A
 * finished definition is handed to the registry, which links it in at the head under a lock.
 */
#include "modelserver/modules/eeprom_definition.h"

#include <utility>

#include "modelserver/frame/checks.h"
#include "modelserver/frame/text_conversions.h"
#include "modelserver/modules/description_texts.h"
#include "modelserver/roots/model_texts.h"

namespace {

constexpr char kReadText[] = "ptheXML->GetChildTextValue(psubNode, &vValue)";

// The text of the first child `pszName` of `xmlNode` (the empty text when there is none or it
// holds no text). A failing search raises its ECOMError with `pszFindText`.
CComBSTR ChildText(CXmlAccess* ptheXML, IXMLDOMNode* xmlNode, const char* pszName,
                         const char* pszFindText) {
  CComVariant vValue;
  HRESULT hrFind = S_OK;
  // Two results come back: hrFind for the search and hr for reading the text. The search is
  // checked first so that its failure is reported with the text that names the element.
  const HRESULT hr = ptheXML->GetNamedChildText(xmlNode, pszName, &vValue, "", &hrFind);
  LumetraError::CheckResult(hrFind, pszFindText, __FILE__, __LINE__);
  LumetraError::CheckResult(hr, kReadText, __FILE__, __LINE__);
  return norrik::model::TextOfValue(std::move(vValue));
}

}  // namespace

// ---- EEPROMComponent ----------------------------------------------------------------------------

EEPROMComponent::EEPROMComponent(CXmlAccess* ptheXML, IXMLDOMNode* xmlNode) {
  // Values read before a failure stay and the rest keep their initial state. Because nothing
  // escapes, the emplace_back in BuildComponent succeeds and the component keeps its place in the
  // list.
  try {
    Read(ptheXML, xmlNode);
  } catch (...) {
    LogToEventLog("Unexpected exception, Cadastre::EEPROMComponent::constructor failed.");
  }
}

void EEPROMComponent::Read(CXmlAccess* ptheXML, IXMLDOMNode* xmlNode) {
  // Keeps the low 16 bits as a signed value, so 65535 would become -1.
  m_byte = static_cast<SHORT>(static_cast<std::uint16_t>(norrik::model::LongOfText(
      ChildText(ptheXML, xmlNode, "Byte", "ptheXML->FindFirstChild(xmlNode, _T(\"Byte\"), &psubNode)"))));
  const EepromBitRange bits = ScanBitRange(norrik::model::TextOf(
      ChildText(ptheXML, xmlNode, "Bits", "ptheXML->FindFirstChild(xmlNode, _T(\"Bits\"), &psubNode)")));
  m_bitLow = bits.low;
  m_bitHigh = bits.high;
  m_name = ToNarrowString(
      ChildText(ptheXML, xmlNode, "Name", "ptheXML->FindFirstChild(xmlNode, _T(\"Name\"), &psubNode)"));

  // A failed search for Values only means the component has no pairs.
  CComPtr<IXMLDOMNode> psubNode;
  ptheXML->FindFirstChild(xmlNode, "Values", &psubNode);
  if (!psubNode) return;
  CComPtr<IXMLDOMNodeList> pList;
  LumetraError::CheckResult(ptheXML->GetChildList(psubNode, &pList),
                            "ptheXML->GetChildList( psubNode, &pList)", __FILE__, __LINE__);
  if (!pList) return;
  LONG nLength = 0;
  LumetraError::CheckResult(pList->get_length(&nLength), "pList->get_length(&m_valueCount)", __FILE__,
                            __LINE__);
  // This also keeps a negative length from turning into a huge size in the reserve calls.
  if (nLength <= 0) return;
  // With room reserved for both vectors, the two push_back calls in the loop need no new memory,
  // so no failure can come between them and labels and values stay the same length.
  m_labels.reserve(static_cast<std::size_t>(nLength));
  m_values.reserve(static_cast<std::size_t>(nLength));
  for (LONG i = 0; i < nLength; ++i) {
    CComPtr<IXMLDOMNode> pItem;
    CHECK_HRESULT(pList->get_item(i, &pItem));
    CHECK_CONDITION(pItem != NULL, E_POINTER);
    CComBSTR bstrName;
    CComBSTR bstrText;
    CHECK_HRESULT(pItem->get_nodeName(&bstrName));
    CHECK_HRESULT(pItem->get_text(&bstrText));
    std::string label = ToNarrowString(bstrText);
    // Label and value are both ready before either is stored. <B0010>SC</B0010> gives the label
    // "SC" with the value 2; a null node name is read as empty text and gives 0.
    const SHORT value = ValueOfNodeName(std::u16string_view(bstrName ? bstrName.m_str : u"", bstrName.Length()));
    m_labels.push_back(std::move(label));
    m_values.push_back(value);
    // Updated after each complete pair, so if the third item fails the count is 2 and matches the
    // vectors.
    m_valueCount = static_cast<LONG>(m_values.size());
  }
}

// ---- EEPROMDefinition ---------------------------------------------------------------------------

EEPROMDefinition::EEPROMDefinition(CXmlAccess* ptheXML, IXMLDOMNode* xmlNode) {
  try {
    Read(ptheXML, xmlNode);
  } catch (...) {
    LogToEventLog("Unexpected exception, Cadastre::EEPROMDefinition::constructor failed.");
  }
}

void EEPROMDefinition::Read(CXmlAccess* ptheXML, IXMLDOMNode* xmlNode) {
  m_version = norrik::model::LongOfText(ChildText(ptheXML, xmlNode, "Version",
                                    "ptheXML->FindFirstChild(xmlNode, _T(\"Version\"), &psubNode)"));
  // The identifier is hexadecimal, unlike the version: "4201" is stored as 16897.
  m_identifier = HexTextToLong(norrik::model::TextOf(ChildText(ptheXML, xmlNode, "Identifier",
                                         "ptheXML->FindFirstChild(xmlNode, _T(\"Identifier\"), &psubNode)")));
  CComPtr<IXMLDOMNode> psubNode;
  LumetraError::CheckResult(ptheXML->FindFirstChild(xmlNode, "Component", &psubNode),
                            "ptheXML->FindFirstChild( xmlNode, _T(\"Component\"), &psubNode )", __FILE__,
                            __LINE__);
  // Without a Component element psubNode is null, and the loop there does not run.
  BuildComponent(ptheXML, psubNode);
}

// Has its own catch, so a failed step to the next sibling ends the walk but keeps the components
// already read.
void EEPROMDefinition::BuildComponent(CXmlAccess* ptheXML, IXMLDOMNode* xmlNode) {
  try {
    CComPtr<IXMLDOMNode> pCurrent(xmlNode);
    while (pCurrent) {
      // Built in place from the node. A component whose reading failed is counted like the others.
      m_components.emplace_back(ptheXML, pCurrent);
      m_componentCount = static_cast<LONG>(m_components.size());
      CComPtr<IXMLDOMNode> pNextNode;
      LumetraError::CheckResult(ptheXML->FindNextSibling(pCurrent, "Component", &pNextNode),
                                "ptheXML->FindNextSibling( xmlNode, _T(\"Component\"), &pNextNode )",
                                __FILE__, __LINE__);
      pCurrent = pNextNode;
    }
  } catch (...) {
    LogToEventLog("Unexpected exception while parsing XML, Cadastre::EEPROMDefinition::BuildComponent failed.");
  }
}

// ---- EepromRegistry -----------------------------------------------------------------------------

EepromRegistry& EepromRegistry::Instance() {
  // Never destroyed: definitions are read by client threads until the process ends.
  static EepromRegistry* const s_pRegistry = new EepromRegistry();
  return *s_pRegistry;
}

// Puts the definition at the head, so the newest comes first, and returns the number added so far.
// Only the pointer is stored, so the definition must be completely read before the call and stay
// alive afterwards. It must not be added twice: adding the current head again would make its
// m_next point to itself and the list endless.
LONG EepromRegistry::Add(EEPROMDefinition* pDefinition) {
  std::lock_guard<std::mutex> guard(m_addLock);
  // The lock already orders the writers, so this load needs no ordering of its own.
  pDefinition->m_next = m_head.load(std::memory_order_relaxed);
  // The link is set before the head is published. The release store makes the filled definition
  // visible to a reader that loads the head with acquire order and takes no lock.
  m_head.store(pDefinition, std::memory_order_release);
  return ++m_nAdded;
}
