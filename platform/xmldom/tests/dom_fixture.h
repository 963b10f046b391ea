// Helpers of the DOM tests: a private platform root with files in it, loading, and a compact
// description of a loaded tree read through the DOM interfaces.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/com/atlbase.h"
#include "platform/win32/text.h"
#include "platform/xmldom/msxml.h"
#include "testing/temp_root.h"

namespace norrik::xmldom::test {

// The test kit's platform root, which the DOM tests also write their documents into.
using norrik::testing::TempRoot;

inline std::string Narrow(BSTR s) { return s ? Utf16ToUtf8(std::u16string_view(s, SysStringLen(s))) : "<null>"; }

// `s` as UTF-16 bytes with a byte order mark.
inline std::string Utf16(const std::u16string& s, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : s) {
    char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

inline CComPtr<IXMLDOMDocument> NewDocument() {
  CComPtr<IXMLDOMDocument> doc;
  EXPECT_EQ(norrik::CreateDOMDocument(&doc), S_OK);
  return doc;
}

// Loads `location` (a UTF-8 path text) into `doc`; returns load's HRESULT.
inline HRESULT Load(IXMLDOMDocument* doc, const std::string& location, VARIANT_BOOL* ok = nullptr) {
  CComVariant source(Utf8ToUtf16(location).c_str());
  VARIANT_BOOL result = 2;  // neither true nor false: load must set it
  HRESULT hr = doc->load(source, &result);
  if (ok) *ok = result;
  return hr;
}

inline std::string NodeName(IXMLDOMNode* node) {
  CComBSTR name;
  node->get_nodeName(&name);
  return Narrow(name);
}

inline std::string NodeText(IXMLDOMNode* node) {
  CComBSTR text;
  node->get_text(&text);
  return Narrow(text);
}

// The children of `node` as `name` or `name="value"`, each followed by `{children}` when it has
// any, separated by commas: `r{a="x",#text="y"}`.
inline std::string Describe(IXMLDOMNode* node) {
  std::string out;
  CComPtr<IXMLDOMNode> child;
  node->get_firstChild(&child);
  while (child) {
    if (!out.empty()) out += ",";
    out += NodeName(child);
    CComVariant value;
    if (child->get_nodeValue(&value) == S_OK && value.vt == VT_BSTR)
      out += "=\"" + Narrow(value.bstrVal) + "\"";
    std::string inner = Describe(child);
    if (!inner.empty()) out += "{" + inner + "}";
    CComPtr<IXMLDOMNode> next;
    child->get_nextSibling(&next);
    child = next;
  }
  return out;
}

inline CComPtr<IXMLDOMParseError> ParseErrorOf(IXMLDOMDocument* doc) {
  CComPtr<IXMLDOMParseError> error;
  EXPECT_EQ(doc->get_parseError(&error), S_OK);
  return error;
}

inline LONG ErrorCodeOf(IXMLDOMDocument* doc) {
  LONG code = -1;
  ParseErrorOf(doc)->get_errorCode(&code);
  return code;
}

inline std::string ReasonOf(IXMLDOMDocument* doc) {
  CComBSTR reason;
  ParseErrorOf(doc)->get_reason(&reason);
  return Narrow(reason);
}

// A fixture with a private root and one document.
class DomTest : public ::testing::Test {
 protected:
  // Writes `xml` to a file and loads it; returns load's HRESULT.
  HRESULT LoadText(const std::string& xml, const std::string& name = "doc.xml") {
    return Load(doc, root.Write(name, xml));
  }

  TempRoot root;
  CComPtr<IXMLDOMDocument> doc = NewDocument();
};

}  // namespace norrik::xmldom::test
