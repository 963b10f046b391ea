// EEPROM definitions: how the identification EEPROM of one module type lays out its fields, and
// the process-wide registry that holds every definition the module description files give.
//
// Plain classes: no COM, no reference counts. A definition is read once, from one EEPromDef
// element, keeps copies of every text (no reference to the document) and never changes
// afterwards. The registry owns every definition added to it until the process ends.
//
// Threading: definitions are read and added on the thread that loads the model, before clients
// are served; afterwards any thread walks the registry without a lock. Add publishes a new head
// with release order, so a walk that starts after an Add sees the whole definition.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "modelserver/frame/xmlaccess.h"
#include "platform/com/interfaces.h"

// One field of the EEPROM: a bit range of one byte, its name and its value/label table.
class EEPROMComponent {
 public:
  // Reads one Component element: Byte (decimal, low 16 bits; 0 = the component stands for its
  // name alone), Bits ("low-high", ordered; missing gives 0-0, the whole byte), Name (ANSI) and
  // the children of Values (each node one pair: its text the label, its node name the value).
  // Never throws: a failure is written to the event log and the fields keep what was read.
  EEPROMComponent(CXmlAccess* ptheXML, IXMLDOMNode* xmlNode);

  SHORT m_byte = 0;
  SHORT m_bitLow = 0;
  SHORT m_bitHigh = 0;
  std::string m_name;
  LONG m_valueCount = 0;  // always the size of m_labels and of m_values
  std::vector<std::string> m_labels;
  std::vector<SHORT> m_values;

 private:
  void Read(CXmlAccess* ptheXML, IXMLDOMNode* xmlNode);
};

// The layout of one module type's EEPROM for one layout version.
class EEPROMDefinition {
 public:
  // Reads one EEPromDef element: Version (decimal), Identifier (hexadecimal) and every
  // Component child in document order. Never throws: a failure is written to the event log and
  // the definition keeps what was read.
  EEPROMDefinition(CXmlAccess* ptheXML, IXMLDOMNode* xmlNode);
  EEPROMDefinition(const EEPROMDefinition&) = delete;
  EEPROMDefinition& operator=(const EEPROMDefinition&) = delete;

  // Appends the component of `xmlNode` and of every following Component sibling, one after the
  // other (no recursion, so a file with very many components needs no deep stack). Never
  // throws: a failure part-way is logged and keeps the components collected so far;
  // m_componentCount always equals the number held.
  void BuildComponent(CXmlAccess* ptheXML, IXMLDOMNode* xmlNode);

  LONG m_version = 0;     // its low byte is the layout version an image's first byte names
  LONG m_identifier = 0;  // the module identifier
  LONG m_componentCount = 0;
  std::vector<EEPROMComponent> m_components;
  EEPROMDefinition* m_next = nullptr;  // set by EepromRegistry::Add

 private:
  void Read(CXmlAccess* ptheXML, IXMLDOMNode* xmlNode);
};

// The process-wide list of EEPROM definitions, newest first.
class EepromRegistry {
 public:
  // The registry, created empty on the first call and never freed.
  static EepromRegistry& Instance();

  // Takes ownership of `pDefinition` (not null) and puts it at the front of the list; returns
  // the number of definitions added so far in the process, this one included.
  LONG Add(EEPROMDefinition* pDefinition);
  // The definition added last; null when none was added.
  EEPROMDefinition* First() const { return m_head.load(std::memory_order_acquire); }
  // The definition added before `pDefinition`; null at the end.
  static EEPROMDefinition* Next(const EEPROMDefinition* pDefinition) { return pDefinition->m_next; }

 private:
  EepromRegistry() = default;
  std::mutex m_addLock;
  std::atomic<EEPROMDefinition*> m_head{nullptr};
  LONG m_nAdded = 0;
};
