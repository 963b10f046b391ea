// The limits on attributes per element and nodes per document: each admits exactly its number
// and refuses one more with a parse error that says where.
#include <functional>

#include "platform/xmldom/tests/dom_fixture.h"

namespace norrik::xmldom::test {
namespace {

using DocumentLimits = DomTest;

// ` a0="v" a1="v" ...`: `count` attributes.
std::string Attributes(int count, const std::string& value = "") {
  std::string out;
  for (int i = 0; i < count; ++i) out += " a" + std::to_string(i) + "=\"" + value + "\"";
  return out;
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

struct LimitCase {
  const char* label;
  std::function<std::string()> xml;
  HRESULT expected;
  LONG line = 0;  // of the refusal, when one is expected
};

struct Refusal {
  std::string reason;
  LONG line = 0, linepos = 0;
  std::string srcText;
};

Refusal RefusalOf(IXMLDOMDocument* doc) {
  Refusal r;
  r.reason = ReasonOf(doc);
  CComPtr<IXMLDOMParseError> error = ParseErrorOf(doc);
  error->get_line(&r.line);
  error->get_linepos(&r.linepos);
  CComBSTR src;
  error->get_srcText(&src);
  r.srcText = Narrow(src);
  return r;
}

TEST_F(DocumentLimits, AttributesPerElement) {
  const int limit = kXmlMaxAttributes;
  const LimitCase cases[] = {
      {"at the limit", [&] { return "<r" + Attributes(limit) + "/>"; }, S_OK},
      {"one over", [&] { return "<r" + Attributes(limit + 1) + "/>"; }, S_FALSE, 1},
      {"far over", [&] { return "<r" + Attributes(100000) + "/>"; }, S_FALSE, 1},
      {"namespace declarations at the limit",
       [&] { return "<r" + Attributes(limit - 2) + " xmlns='urn:a' xmlns:p='urn:b'/>"; }, S_OK},
      {"namespace declarations one over",
       [&] { return "<r" + Attributes(limit - 1) + " xmlns='urn:a' xmlns:p='urn:b'/>"; }, S_FALSE, 1},
      {"values holding '=', '>' and quotes at the limit",
       [&] { return "<r" + Attributes(limit, "x=1 > 'y'") + "/>"; }, S_OK},
      {"an inner element on a later line one over",
       [&] { return "<?xml version='1.0'?>\n<r>\n  <a/>\n  <b\n" + Attributes(limit + 1) + "/>\n</r>"; },
       S_FALSE, 5},
      {"UTF-16 one over",
       [&] { return Utf16(Utf8ToUtf16("<r>\r\n<b" + Attributes(limit + 1) + "/></r>"), true); }, S_FALSE, 2},
      {"entity text at the limit",
       [&] { return "<!DOCTYPE r [<!ENTITY e '<x" + Attributes(limit) + "/>'>]><r>&e;</r>"; }, S_OK},
      {"entity text far over",
       [&] { return "<!DOCTYPE r [\n<!ENTITY e '<x" + Attributes(100000) + "/>'>]><r>&e;</r>"; }, S_FALSE, 2},
      {"in a comment, a CDATA section and a processing instruction, no element",
       [&] {
         std::string crowded = "<x" + Attributes(limit + 1) + "/>";
         return "<!DOCTYPE r [<!-- " + crowded + " -->]><r><!--" + crowded + "--><![CDATA[" + crowded +
                "]]><?pi " + crowded + "?></r>";
       },
       S_OK},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(LoadText(c.xml()), c.expected) << ReasonOf(doc);
    if (c.expected == S_OK) continue;
    EXPECT_EQ(ErrorCodeOf(doc), kXmlErrorMalformed);
    Refusal r = RefusalOf(doc);
    EXPECT_EQ(r.reason, "An element carries more than 10000 attributes.");
    EXPECT_EQ(r.line, c.line);
    EXPECT_GT(r.linepos, 0);
  }
}

TEST_F(DocumentLimits, RefusedAttributeIsPointedAt) {
  // The position is that of the first attribute too many, in characters of its line.
  std::string head = "<r>\n<\xC3\xA9l\xC3\xA9ment";
  ASSERT_EQ(LoadText(head + Attributes(kXmlMaxAttributes + 1) + "/></r>"), S_FALSE);
  Refusal r = RefusalOf(doc);
  std::string line = "<\xC3\xA9l\xC3\xA9ment" + Attributes(kXmlMaxAttributes);
  std::string next = " a" + std::to_string(kXmlMaxAttributes);
  EXPECT_EQ(r.line, 2);
  EXPECT_EQ(r.linepos, static_cast<LONG>(line.size() - 2 + next.size() + 1));  // two letters take two bytes
  EXPECT_EQ(r.srcText.substr(0, 20), line.substr(0, 20));
}

TEST_F(DocumentLimits, NodesPerDocument) {
  const int limit = kXmlMaxNodes;
  // The document and <r> are two nodes; each case fills the rest.
  const std::string entity = "<!DOCTYPE r [<!ENTITY e '" + Repeat("<a/>", 100) + "'>]>";
  const std::string padding = "<!--" + std::string(200000, 'x') + " -->";
  // With entities the document type and the padding comment are two more nodes.
  const int uses = (limit - 4) / 100;
  const LimitCase cases[] = {
      {"elements at the limit", [&] { return "<r>" + Repeat("<a/>", limit - 2) + "</r>"; }, S_OK},
      {"elements one over", [&] { return "<r>" + Repeat("<a/>", limit - 1) + "</r>"; }, S_FALSE, 1},
      // Text broken by a character reference is still one text node.
      {"texts at the limit", [&] { return "<r>" + Repeat("<a/>t&amp;t", (limit - 2) / 2) + "</r>"; }, S_OK},
      {"texts one over", [&] { return "<r>t" + Repeat("<a/>t&amp;t", (limit - 2) / 2) + "</r>"; }, S_FALSE, 1},
      // Entity text counts at each use.
      {"entity uses at the limit",
       [&] {
         return entity + "<r>" + padding + Repeat("&e;", uses) + Repeat("<a/>", limit - 4 - 100 * uses) + "</r>";
       },
       S_OK},
      {"entity uses one over",
       [&] {
         return entity + "<r>" + padding + Repeat("&e;", uses) + Repeat("<a/>", limit - 3 - 100 * uses) +
                "</r>";
       },
       S_FALSE, 1},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(LoadText(c.xml()), c.expected) << ReasonOf(doc);
    if (c.expected == S_OK) {
      CComPtr<IXMLDOMElement> r;
      ASSERT_EQ(doc->get_documentElement(&r), S_OK);
      CComPtr<IXMLDOMNodeList> children;
      ASSERT_EQ(r->get_childNodes(&children), S_OK);
      LONG count = 0;
      children->get_length(&count);
      EXPECT_GT(count, limit / 2 - 2);
      continue;
    }
    EXPECT_EQ(ErrorCodeOf(doc), kXmlErrorMalformed);
    Refusal r = RefusalOf(doc);
    EXPECT_EQ(r.reason, "The document holds more than 2000000 nodes.");
    EXPECT_EQ(r.line, c.line);
  }
}

}  // namespace
}  // namespace norrik::xmldom::test
