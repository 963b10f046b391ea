// The XML DOM the suite reads its description files with: a document that loads a local file
// synchronously into a read-only tree, its nodes, child lists and the report of the last load.
//
// Behaviour is the platform DOM's default: whitespace-only text between markup is dropped
// (except under xml:space="preserve"), character and entity references are resolved, comments,
// CDATA sections and processing instructions stay nodes, and the XML declaration is a
// processing-instruction node named "xml". The declared encoding is honoured (UTF-8, UTF-16
// with a byte-order mark, ISO-8859-1, windows-1252).
//
// Safety: only local files are read, through norrik::MapPath; no DTD, external entity or
// network resource is ever fetched (a reference to an external entity fails the load), entity
// expansion is bounded, elements may nest at most kXmlMaxDepth levels, an element may carry at
// most kXmlMaxAttributes attributes and a document may hold at most kXmlMaxNodes nodes. A
// document that breaks a limit fails to load with a parse error (reason, line and position);
// it never exhausts the stack or memory, nor holds the parser for long.
//
// Threads: a loaded tree never changes, so any number of threads may read one document and its
// nodes at once. A load replaces the tree as a whole: nodes taken before it keep the old tree.
// A child list's nextNode cursor is shared by everyone who holds that list.
//
// Every object answers IDispatch only for identity; its four methods return E_NOTIMPL.
#pragma once

#include <string_view>

#include "platform/com/interfaces.h"
#include "platform/com/oleauto.h"

enum DOMNodeType {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_ENTITY_REFERENCE = 5,
  NODE_ENTITY = 6,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
  NODE_DOCUMENT_TYPE = 10,
  NODE_DOCUMENT_FRAGMENT = 11,
  NODE_NOTATION = 12,
};

struct IXMLDOMNodeList;
struct IXMLDOMParseError;

// Getters with an out parameter return E_INVALIDARG when it is null and E_OUTOFMEMORY when a
// text cannot be allocated. A returned node or list carries one reference for the caller.
struct IXMLDOMNode : IDispatch {
  // "#document", "#text", "#cdata-section", "#comment", the tag (with its prefix) of an
  // element, the target of a processing instruction, the name of a document type.
  virtual HRESULT get_nodeName(BSTR* name) = 0;
  // A BSTR for text, CDATA, comment and processing-instruction nodes (the raw text, entity
  // references resolved; a processing instruction's text without its target), S_OK. VT_NULL
  // and S_FALSE for elements, the document and a document type. The caller clears the VARIANT.
  virtual HRESULT get_nodeValue(VARIANT* value) = 0;
  virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
  // The children in document order; a node without children gives an empty list.
  virtual HRESULT get_childNodes(IXMLDOMNodeList** childList) = 0;
  // S_FALSE and null when there is none.
  virtual HRESULT get_firstChild(IXMLDOMNode** firstChild) = 0;
  virtual HRESULT get_nextSibling(IXMLDOMNode** nextSibling) = 0;
  // The text of the node and its descendants: text nodes with their leading and trailing
  // whitespace removed (raw under xml:space="preserve") and CDATA sections as they are, in
  // document order; whitespace that stood between two pieces becomes one space. Comments and
  // processing instructions give their own text but are left out of an ancestor's. S_FALSE
  // with an empty text when there is none.
  virtual HRESULT get_text(BSTR* text) = 0;

 protected:
  ~IXMLDOMNode() = default;
};
DECLARE_INTERFACE_IID(IXMLDOMNode, "{2933BF80-7B36-11D2-B20E-00C04F983E60}");

// Answered only by element nodes.
struct IXMLDOMElement : IXMLDOMNode {
  // The same text as get_nodeName.
  virtual HRESULT get_tagName(BSTR* tagName) = 0;

 protected:
  ~IXMLDOMElement() = default;
};
DECLARE_INTERFACE_IID(IXMLDOMElement, "{2933BF86-7B36-11D2-B20E-00C04F983E60}");

// The children of one node, fixed when the list is made.
struct IXMLDOMNodeList : IDispatch {
  // Zero-based. S_FALSE and null for an index outside 0..length-1.
  virtual HRESULT get_item(LONG index, IXMLDOMNode** listItem) = 0;
  virtual HRESULT get_length(LONG* listLength) = 0;
  // The node at the cursor, moving the cursor on; S_FALSE and null past the end.
  virtual HRESULT nextNode(IXMLDOMNode** nextItem) = 0;
  // Puts the cursor back before the first node.
  virtual HRESULT reset() = 0;

 protected:
  ~IXMLDOMNodeList() = default;
};
DECLARE_INTERFACE_IID(IXMLDOMNodeList, "{2933BF82-7B36-11D2-B20E-00C04F983E60}");

// The report of the last load, copied when the object is asked for. errorCode is 0 after a
// successful load (and before any load); the texts are then null with S_FALSE.
struct IXMLDOMParseError : IDispatch {
  // kXmlErrorNotFound for a file that does not exist, is not a regular file or fails to read,
  // kXmlErrorAccessDenied for one that may not be opened, kXmlErrorMalformed for anything wrong
  // inside the file (its syntax, an encoding, an external entity, a broken limit).
  virtual HRESULT get_errorCode(LONG* errorCode) = 0;
  // The location exactly as it was handed to load.
  virtual HRESULT get_url(BSTR* urlString) = 0;
  // What is wrong, in words.
  virtual HRESULT get_reason(BSTR* reasonString) = 0;
  // The text of the line that holds the error (at most 1024 characters), when known.
  virtual HRESULT get_srcText(BSTR* sourceString) = 0;
  // One-based line and position in the line of the error; 0 when the file could not be read.
  virtual HRESULT get_line(LONG* lineNumber) = 0;
  virtual HRESULT get_linepos(LONG* linePosition) = 0;

 protected:
  ~IXMLDOMParseError() = default;
};
DECLARE_INTERFACE_IID(IXMLDOMParseError, "{3EFAA426-272F-11D2-836F-0000F87A7782}");

// The document is itself the root node (NODE_DOCUMENT) of what it loaded.
struct IXMLDOMDocument : IXMLDOMNode {
  // The first element child of the document; S_FALSE and null when nothing is loaded.
  virtual HRESULT get_documentElement(IXMLDOMElement** documentElement) = 0;
  // The report of the last load (never null on S_OK).
  virtual HRESULT get_parseError(IXMLDOMParseError** errorObj) = 0;
  // Loading is always synchronous; the flag (true when the document is made) is only kept.
  virtual HRESULT get_async(VARIANT_BOOL* isAsync) = 0;
  virtual HRESULT put_async(VARIANT_BOOL isAsync) = 0;
  // Discards what was loaded, then reads the file that the location names (a BSTR, or a
  // reference to one; a path text mapped with norrik::MapPath). S_OK with VARIANT_TRUE when it
  // parsed; S_FALSE with VARIANT_FALSE when it did not (a missing file included), the document
  // then empty and the reason in get_parseError. E_INVALIDARG for a null isSuccessful or a
  // location that is not a text.
  virtual HRESULT load(VARIANT xmlSource, VARIANT_BOOL* isSuccessful) = 0;

 protected:
  ~IXMLDOMDocument() = default;
};
DECLARE_INTERFACE_IID(IXMLDOMDocument, "{2933BF81-7B36-11D2-B20E-00C04F983E60}");

// The document class, creatable in process with CoCreateInstance.
inline constexpr CLSID CLSID_DOMDocument = MakeGuid("{2933BF90-7B36-11D2-B20E-00C04F983E60}");

// Error codes of IXMLDOMParseError::get_errorCode.
inline constexpr LONG kXmlErrorNotFound = HR(0x800C0006);
inline constexpr LONG kXmlErrorAccessDenied = HR(0x80070005);
inline constexpr LONG kXmlErrorMalformed = HR(0xC00CE500);

// Deepest element nesting a document may have (the document element is level 1).
inline constexpr int kXmlMaxDepth = 256;
// Most attributes one element may carry, namespace declarations included.
inline constexpr int kXmlMaxAttributes = 10000;
// Most nodes a document may hold: the document itself, elements, texts, CDATA sections,
// comments, processing instructions and the document type, with entity text counted at each
// use. The parser's own tree, built first, is held to the same number, counting attributes and
// entity references as it keeps them.
inline constexpr int kXmlMaxNodes = 2000000;

namespace norrik {

// Makes a new, empty document. E_POINTER for a null out parameter, E_OUTOFMEMORY.
NORRIK_API HRESULT CreateDOMDocument(IXMLDOMDocument** ppDoc);

// Whether the node name of `node` is exactly `name`, read in place when `node` is one of this
// DOM's nodes (no text is copied), else through get_nodeName. False for a null node or a name
// that cannot be read.
NORRIK_API bool DOMNodeNameIs(IXMLDOMNode* node, std::u16string_view name);
// The first of `node` (when `includeSelf`) and its following siblings whose node name is exactly
// `name`, into *found with one reference: S_OK, or S_FALSE with null when none is. Only the
// found node is made an object, so a long run of siblings costs no allocation. E_INVALIDARG
// for a null argument; another failure of a foreign node's get_nextSibling is handed on.
NORRIK_API HRESULT DOMFindSiblingNamed(IXMLDOMNode* node, bool includeSelf, std::u16string_view name,
                                       IXMLDOMNode** found);
// The first child of `node` whose node name is exactly `name`, into *found with one reference:
// S_OK, or S_FALSE with null when none is (a node without children included). Only the found
// node is made an object. E_INVALIDARG for a null argument; a failure of a foreign node's
// get_firstChild or get_nextSibling is handed on.
NORRIK_API HRESULT DOMFindChildNamed(IXMLDOMNode* node, std::u16string_view name, IXMLDOMNode** found);
// The value of the first child of `node` when that child is a text node: S_OK with a new BSTR in
// *text (read in place for this DOM's nodes: no child object is made). S_FALSE with null when
// `node` has no child or its first child is no text node. E_INVALIDARG for a null argument,
// E_OUTOFMEMORY; a failure of a foreign node's calls is handed on.
NORRIK_API HRESULT DOMFirstChildText(IXMLDOMNode* node, BSTR* text);
// DOMFindChildNamed then DOMFirstChildText of the child it found, without making that child an
// object: *found tells whether a child is named `name`; S_OK with its text, or S_FALSE with null
// when none is or its first child is no text node. E_INVALIDARG for a null argument,
// E_OUTOFMEMORY; a failure of a foreign node's calls is handed on.
NORRIK_API HRESULT DOMChildTextNamed(IXMLDOMNode* node, std::u16string_view name, BSTR* text, bool* found);

}  // namespace norrik
