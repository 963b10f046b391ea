#include <sys/stat.h>

#include <filesystem>

#include "platform/xmldom/tests/dom_fixture.h"

namespace norrik::xmldom::test {
namespace {

using DocumentLoading = DomTest;

TEST_F(DocumentLoading, WellFormedFileLoadsWithNoError) {
  VARIANT_BOOL ok = 0;
  ASSERT_EQ(Load(doc, root.Write("product.xml", "<Product><Name>Alpha</Name></Product>"), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  EXPECT_EQ(ErrorCodeOf(doc), 0);
  CComBSTR reason;
  EXPECT_EQ(ParseErrorOf(doc)->get_reason(&reason), S_FALSE);
  EXPECT_EQ(reason.m_str, nullptr);
  CComPtr<IXMLDOMElement> top;
  ASSERT_EQ(doc->get_documentElement(&top), S_OK);
  EXPECT_EQ(NodeName(top), "Product");
}

TEST_F(DocumentLoading, MissingFileFailsLikeAParseError) {
  std::string missing = (std::filesystem::path(root.path()) / "nowhere" / "gone.xml").string();
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(Load(doc, missing, &ok), S_FALSE);
  EXPECT_EQ(ok, VARIANT_FALSE);
  CComPtr<IXMLDOMParseError> error = ParseErrorOf(doc);
  LONG code = 0, line = -1, pos = -1;
  error->get_errorCode(&code);
  error->get_line(&line);
  error->get_linepos(&pos);
  EXPECT_EQ(code, kXmlErrorNotFound);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(pos, 0);
  CComBSTR url, reason;
  EXPECT_EQ(error->get_url(&url), S_OK);
  EXPECT_EQ(Narrow(url), missing);
  EXPECT_EQ(error->get_reason(&reason), S_OK);
  EXPECT_FALSE(Narrow(reason).empty());
  CComPtr<IXMLDOMElement> top;
  EXPECT_EQ(doc->get_documentElement(&top), S_FALSE);
  EXPECT_EQ(top.p, nullptr);
}

TEST_F(DocumentLoading, OnlyRegularFilesCount) {
  std::filesystem::create_directories(std::filesystem::path(root.path()) / "folder.xml");
  std::string fifo = (std::filesystem::path(root.path()) / "pipe.xml").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A named pipe with no writer would block a plain open: it must be refused at once.
  for (const std::string& path : {(std::filesystem::path(root.path()) / "folder.xml").string(), fifo, std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Load(doc, path), S_FALSE);
    EXPECT_EQ(ErrorCodeOf(doc), kXmlErrorNotFound);
  }
}

TEST_F(DocumentLoading, SyntaxErrorReportsItsLineAndPosition) {
  std::string path = root.Write("bad.xml", "<?xml version=\"1.0\"?>\n<r>\n  <a>x</b>\n</r>\n");
  EXPECT_EQ(Load(doc, path), S_FALSE);
  CComPtr<IXMLDOMParseError> error = ParseErrorOf(doc);
  LONG code = 0, line = 0, pos = 0;
  error->get_errorCode(&code);
  error->get_line(&line);
  error->get_linepos(&pos);
  EXPECT_EQ(code, kXmlErrorMalformed);
  EXPECT_EQ(line, 3);
  EXPECT_EQ(pos, 11);  // just past the end tag that does not match
  CComBSTR url, reason, src;
  error->get_url(&url);
  error->get_reason(&reason);
  error->get_srcText(&src);
  EXPECT_EQ(Narrow(url), path);
  EXPECT_NE(Narrow(reason).find("mismatch"), std::string::npos) << Narrow(reason);
  EXPECT_EQ(Narrow(src), "  <a>x</b>");
}

TEST_F(DocumentLoading, MalformedContentIsAParseError) {
  const char* cases[] = {
      "",                                      // nothing at all
      "  \n ",                                 // no element
      "<a/><b/>",                              // two top elements
      "<a>",                                   // never closed
      "<p:a/>",                                // undeclared namespace prefix
      "<a>&nothing;</a>",                      // undefined entity
      "<?xml version=\"1.0\" encoding=\"no-such-code-page\"?><a/>",
      "<a>\xff\xfe</a>",                       // not UTF-8
  };
  for (const char* xml : cases) {
    SCOPED_TRACE(xml);
    EXPECT_EQ(LoadText(xml), S_FALSE);
    EXPECT_EQ(ErrorCodeOf(doc), kXmlErrorMalformed);
    EXPECT_FALSE(ReasonOf(doc).empty());
    CComPtr<IXMLDOMNode> first;
    EXPECT_EQ(doc->get_firstChild(&first), S_FALSE);
  }
}

TEST_F(DocumentLoading, FailedLoadDiscardsTheEarlierDocument) {
  ASSERT_EQ(LoadText("<Product/>", "good.xml"), S_OK);
  EXPECT_EQ(LoadText("<Product>", "bad.xml"), S_FALSE);
  CComPtr<IXMLDOMElement> top;
  EXPECT_EQ(doc->get_documentElement(&top), S_FALSE);
  ASSERT_EQ(LoadText("<Other/>", "again.xml"), S_OK);
  EXPECT_EQ(ErrorCodeOf(doc), 0);
  EXPECT_EQ(Describe(doc), "Other");
}

TEST_F(DocumentLoading, NodesTakenBeforeALoadKeepTheirDocument) {
  ASSERT_EQ(LoadText("<Old><Child>kept</Child></Old>", "old.xml"), S_OK);
  CComPtr<IXMLDOMElement> old;
  ASSERT_EQ(doc->get_documentElement(&old), S_OK);
  ASSERT_EQ(LoadText("<New/>", "new.xml"), S_OK);
  EXPECT_EQ(Describe(old), "Child{#text=\"kept\"}");
  EXPECT_EQ(Describe(doc), "New");
}

TEST_F(DocumentLoading, WindowsPathIsMappedUnderThePlatformRoot) {
  root.Write("drive_c/Program Files/Norrik/Product.xml", "<Product/>");
  EXPECT_EQ(Load(doc, "C:\\PROGRAM FILES\\norrik\\product.xml"), S_OK);
  CComBSTR url;
  EXPECT_EQ(ParseErrorOf(doc)->get_url(&url), S_FALSE);  // no error, so no texts
  EXPECT_EQ(Describe(doc), "Product");
}

TEST_F(DocumentLoading, LocationMustBeText) {
  std::string path = root.Write("doc.xml", "<a/>");
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(doc->load(CComVariant(LONG{3}), &ok), E_INVALIDARG);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(doc->load(CComVariant(Utf8ToUtf16(path).c_str()), nullptr), E_INVALIDARG);

  CComBSTR text(Utf8ToUtf16(path).c_str());
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BSTR | VT_BYREF;
  byRef.pbstrVal = &text.m_str;
  EXPECT_EQ(doc->load(byRef, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
}

TEST_F(DocumentLoading, AsyncIsOnUntilSwitchedOff) {
  VARIANT_BOOL async = 0;
  EXPECT_EQ(doc->get_async(&async), S_OK);
  EXPECT_EQ(async, VARIANT_TRUE);
  EXPECT_EQ(doc->put_async(VARIANT_FALSE), S_OK);
  doc->get_async(&async);
  EXPECT_EQ(async, VARIANT_FALSE);
  // Loading is synchronous either way: the document is there when load returns.
  EXPECT_EQ(LoadText("<a/>"), S_OK);
  EXPECT_EQ(Describe(doc), "a");
}

}  // namespace
}  // namespace norrik::xmldom::test
