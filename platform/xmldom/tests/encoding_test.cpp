#include "platform/xmldom/tests/dom_fixture.h"

namespace norrik::xmldom::test {
namespace {

using Encodings = DomTest;

TEST_F(Encodings, DeclaredEncodingIsHonoured) {
  const std::u16string utf16Doc = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\u00e9\u20ac\u0153</r>";
  struct Case {
    const char* label;
    std::string bytes;
    const char* text;  // UTF-8
  } cases[] = {
      {"utf-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xc3\xa9\xe2\x82\xac\xc5\x93</r>", "\u00e9\u20ac\u0153"},
      {"utf-8 undeclared with mark", "\xEF\xBB\xBF<r>\xc3\xa9</r>", "\u00e9"},
      {"utf-16 little-endian", Utf16(utf16Doc, false), "\u00e9\u20ac\u0153"},
      {"utf-16 big-endian", Utf16(utf16Doc, true), "\u00e9\u20ac\u0153"},
      {"iso-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xe9\x80</r>", "\u00e9\u0080"},
      {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\xe9\x80\x9c</r>", "\u00e9\u20ac\u0153"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(LoadText(c.bytes), S_OK) << ReasonOf(doc);
    CComPtr<IXMLDOMElement> top;
    ASSERT_EQ(doc->get_documentElement(&top), S_OK);
    EXPECT_EQ(NodeText(top), c.text);
  }
}

TEST_F(Encodings, BytesThatDoNotFitTheEncodingFailTheLoad) {
  const char* cases[] = {
      "<r>\xe9</r>",                                                  // Latin-1 byte, no declaration
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xc3</r>",         // cut sequence
  };
  for (const char* xml : cases) {
    SCOPED_TRACE(xml);
    EXPECT_EQ(LoadText(xml), S_FALSE);
    EXPECT_EQ(ErrorCodeOf(doc), kXmlErrorMalformed);
  }
}

TEST_F(Encodings, DecodingErrorDeepInAFileReportsItsLine) {
  // The parser decodes in steps; an error found while it fetches more input must still be
  // reported with its line and that line's text.
  std::u16string text = u"<r>\n" + std::u16string(20000, u'a') + u"\n<b>";
  text += char16_t{0xDC00};  // a low surrogate alone
  text += u"</b></r>";
  ASSERT_EQ(LoadText(Utf16(text, false)), S_FALSE);
  CComPtr<IXMLDOMParseError> error = ParseErrorOf(doc);
  LONG line = 0;
  error->get_line(&line);
  EXPECT_EQ(line, 3);
  CComBSTR src;
  error->get_srcText(&src);
  EXPECT_EQ(Narrow(src).substr(0, 3), "<b>");
}

TEST_F(Encodings, DecodingErrorWhileReadingTheDeclarationFailsCleanly) {
  // Found by fuzzing: an encoding error that the parser reports while it refills its buffer.
  const std::string bytes(
      "\xff\xfe\x3c\x00\x3f\x00\x78\x00\x6d\x00\x78\x6d\x6c\x6e\x73\x3a\x78\x78\x78\x78\x78\x78\x78\x78"
      "\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78"
      "\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78\x78"
      "\x78\x78\x20\x00\x76\x62\x65\x00\x72\x00\x73\x00\x69\x00\x6f\x00\x6e\x00\x3d\x00\x22\x00\x32\x00"
      "\x2e\xda\x30\x00\x22\x00\x20\x3e\x00\x3c\x00\x72\x00\x3e\x00\xe9\x00\xac\x20\x3c\xfe\xff\xff\xff"
      "\x00\x3e\x00",
      123);
  EXPECT_EQ(LoadText(bytes), S_FALSE);
  EXPECT_EQ(ErrorCodeOf(doc), kXmlErrorMalformed);
}

}  // namespace
}  // namespace norrik::xmldom::test
