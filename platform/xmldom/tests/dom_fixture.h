// Helpers of the DOM tests: a private platform root with files in it, loading, and a compact
// description of a loaded tree read through the DOM interfaces.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/com/atlbase.h"
#include "platform/win32/text.h"
#include "platform/xmldom/msxml.h"

namespace norrik::xmldom::test {

// A fresh folder that is also the platform root for the test's life.
class TempRoot {
 public:
  TempRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norrik-xmldom-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
    setenv("NORRIK_ROOT", m_path.c_str(), 1);
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& path() const { return m_path; }

  // Writes `bytes` to `relative` (folders made as needed) and returns the full path.
  std::string Write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path file = m_path / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }

 private:
  std::filesystem::path m_path;
};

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
