#include <gtest/gtest.h>

#include <fstream>

#include "modelserver/frame/xmlaccess.h"
#include "platform/win32/text.h"
#include "testing/recording_event_log.h"
#include "testing/temp_root.h"
#include "testing/trace_viewer_capture.h"

using norrik::testing::EventLogRecord;
using norrik::testing::RecordingEventLogRegistration;
using norrik::testing::TempRoot;
using norrik::testing::TraceViewerCapture;

namespace {

class XmlReaderTest : public ::testing::Test {
 protected:
  XmlReaderTest() : registration_(record_) {}

  std::u16string Write(const std::string& name, const std::string& content) {
    std::string path = root_.path() + "/" + name;
    std::ofstream(path) << content;
    return norrik::Utf8ToUtf16(path);
  }
  HRESULT Load(CXmlAccess& reader, const std::string& name, const std::string& content) {
    CComBSTR path(Write(name, content).c_str());
    return reader.LoadDocument(path);
  }
  std::u16string TextOf(CXmlAccess& reader, IXMLDOMNode* node, const char* def, HRESULT* hr) {
    CComVariant value;
    *hr = reader.GetChildTextValue(node, &value, def);
    return value.vt == VT_BSTR && value.bstrVal ? std::u16string(value.bstrVal) : u"<not text>";
  }

  TempRoot root_;
  EventLogRecord record_;
  RecordingEventLogRegistration registration_;
};

}  // namespace

TEST_F(XmlReaderTest, RecursiveSearchFindsTheFirstElementInDocumentOrderAtAnyDepth) {
  CXmlAccess reader;
  ASSERT_EQ(Load(reader, "p.xml",
                 "<Product><A><B><Name>deep</Name></B></A><Name>shallow</Name></Product>"),
            S_OK);
  CComPtr<IXMLDOMNode> product, name, none;
  ASSERT_EQ(reader.FindRecursiveChild(nullptr, "Product", &product), S_OK);
  ASSERT_EQ(reader.FindRecursiveChild(nullptr, "Name", &name), S_OK);
  HRESULT hr;
  EXPECT_EQ(TextOf(reader, name, "", &hr), u"deep");
  // The start node itself is never a candidate.
  EXPECT_EQ(reader.FindRecursiveChild(product, "Product", &none), S_FALSE);
  EXPECT_EQ(none.p, nullptr);
  EXPECT_EQ(reader.FindRecursiveChild(nullptr, "Missing", &none), S_FALSE);
  EXPECT_EQ(none.p, nullptr);
  EXPECT_EQ(reader.FindRecursiveChild(nullptr, "name", &none), S_FALSE);
}

TEST_F(XmlReaderTest, RecursiveSearchHandlesDeepNestingAndLongNames) {
  std::string longName(400, 'N');
  std::string xml;
  for (int i = 0; i < 200; ++i) xml += "<L>";
  xml += "<" + longName + ">found</" + longName + ">";
  for (int i = 0; i < 200; ++i) xml += "</L>";
  CXmlAccess reader;
  ASSERT_EQ(Load(reader, "deep.xml", xml), S_OK);
  CComPtr<IXMLDOMNode> node;
  ASSERT_EQ(reader.FindRecursiveChild(nullptr, longName.c_str(), &node), S_OK);
  HRESULT hr;
  EXPECT_EQ(TextOf(reader, node, "", &hr), u"found");
  CComPtr<IXMLDOMNode> shorter;
  EXPECT_EQ(reader.FindRecursiveChild(nullptr, longName.substr(1).c_str(), &shorter), S_FALSE);
}

TEST_F(XmlReaderTest, ChildAndSiblingSearchesCompareNamesExactly) {
  CXmlAccess reader;
  ASSERT_EQ(Load(reader, "m.xml",
                 "<Modules><Module><!-- c --><Name>first</Name><name>x</name><Name>second</Name>"
                 "</Module><Empty/></Modules>"),
            S_OK);
  CComPtr<IXMLDOMNode> module, name, next, last, none;
  ASSERT_EQ(reader.FindRecursiveChild(nullptr, "Module", &module), S_OK);
  ASSERT_EQ(reader.FindFirstChild(module, "Name", &name), S_OK);
  HRESULT hr;
  EXPECT_EQ(TextOf(reader, name, "", &hr), u"first");
  ASSERT_EQ(reader.FindNextSibling(name, "Name", &next), S_OK);
  EXPECT_EQ(TextOf(reader, next, "", &hr), u"second");
  EXPECT_EQ(reader.FindNextSibling(next, "Name", &last), S_FALSE);
  EXPECT_EQ(last.p, nullptr);
  EXPECT_EQ(reader.FindFirstChild(module, "NAME", &none), S_FALSE);
  EXPECT_EQ(reader.FindFirstChild(nullptr, "Name", &none), S_FALSE);
  CComPtr<IXMLDOMNode> empty;
  ASSERT_EQ(reader.FindRecursiveChild(nullptr, "Empty", &empty), S_OK);
  EXPECT_EQ(reader.FindFirstChild(empty, "Name", &none), S_FALSE);
  EXPECT_EQ(none.p, nullptr);
}

TEST_F(XmlReaderTest, ChildTextIsTheFirstTextChildElseTheDefault) {
  CXmlAccess reader;
  ASSERT_EQ(Load(reader, "t.xml",
                 "<R><Plain>a &amp; b</Plain><Empty></Empty><Comment><!--c-->text</Comment>"
                 "<Cdata><![CDATA[raw]]></Cdata><Nested><X/>t</Nested></R>"),
            S_OK);
  struct Case {
    const char* element;
    const char16_t* expected;
    HRESULT hr;
  } cases[] = {
      {"Plain", u"a & b", S_OK},   {"Empty", u"dflt", S_FALSE}, {"Comment", u"dflt", S_FALSE},
      {"Cdata", u"dflt", S_FALSE}, {"Nested", u"dflt", S_FALSE},
  };
  for (const Case& c : cases) {
    CComPtr<IXMLDOMNode> node;
    ASSERT_EQ(reader.FindRecursiveChild(nullptr, c.element, &node), S_OK) << c.element;
    HRESULT hr;
    EXPECT_EQ(TextOf(reader, node, "dflt", &hr), c.expected) << c.element;
    EXPECT_EQ(hr, c.hr) << c.element;
  }
  HRESULT hr;
  EXPECT_EQ(TextOf(reader, nullptr, "", &hr), u"");
  EXPECT_EQ(hr, S_FALSE);
  CComVariant v;
  EXPECT_EQ(reader.GetChildTextValue(nullptr, &v, nullptr), E_INVALIDARG);
  EXPECT_EQ(reader.GetChildTextValue(nullptr, nullptr, ""), E_INVALIDARG);
}

TEST_F(XmlReaderTest, ParseErrorIsWrittenAsThreeEntriesAndLeavesTheReaderEmpty) {
  TraceViewerCapture viewer(root_.path() + "/trace.txt");
  CXmlAccess reader;
  std::u16string path = Write("bad.xml", "<R>\n<A>\n<B></A>\n</R>\n");
  CComBSTR bstrPath(path.c_str());
  EXPECT_EQ(reader.LoadDocument(bstrPath), E_FAIL);
  auto entries = record_.Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].type, 0);
  EXPECT_EQ(entries[0].text.rfind("CDR: XML ERROR on Line 3 at Pos ", 0), 0u) << entries[0].text;
  EXPECT_EQ(entries[1].type, 1);
  EXPECT_EQ(entries[1].text, norrik::Utf16ToAnsi(path));
  EXPECT_EQ(entries[2].type, 1);
  EXPECT_FALSE(entries[2].text.empty());
  std::string fileName;
  reader.GetFileName(fileName);
  EXPECT_EQ(fileName, norrik::Utf16ToAnsi(path));
  bool sawCheckLoad = false;
  for (const auto& line : viewer.Lines()) sawCheckLoad |= line == "\tDevelopper's comment = 'this->CheckLoad()'";
  EXPECT_TRUE(sawCheckLoad);

  CComPtr<IXMLDOMNode> node;
  EXPECT_EQ(reader.FindFirstChild(nullptr, "R", &node), E_FAIL);
  CComBSTR missing(norrik::Utf8ToUtf16(root_.path() + "/missing.xml").c_str());
  EXPECT_EQ(reader.LoadDocument(missing), E_FAIL);
}

TEST_F(XmlReaderTest, EveryOperationOnAnEmptyReader) {
  CXmlAccess other;
  ASSERT_EQ(Load(other, "o.xml", "<R><A/></R>"), S_OK);
  CComPtr<IXMLDOMNode> foreignNode;
  ASSERT_EQ(other.FindRecursiveChild(nullptr, "A", &foreignNode), S_OK);
  std::size_t entriesBefore = record_.Entries().size();

  CXmlAccess reader;
  CComPtr<IXMLDOMNode> node;
  CComVariant value;
  EXPECT_EQ(reader.FindFirstChild(foreignNode, "A", &node), E_FAIL);
  EXPECT_EQ(reader.FindNextSibling(foreignNode, "A", &node), E_FAIL);
  EXPECT_EQ(reader.GetChildTextValue(foreignNode, &value, ""), E_FAIL);
  EXPECT_EQ(reader.ReleaseDocument(), S_FALSE);
  EXPECT_EQ(reader.FindRecursiveChild(nullptr, "A", &node), S_FALSE);
  EXPECT_EQ(node.p, nullptr);
  auto entries = record_.Entries();
  ASSERT_EQ(entries.size(), entriesBefore + 1);
  EXPECT_EQ(entries.back().text,
            "Unexpected exception, Cadastre::CXmlAccess::FindRecursiveChild() failed.");
  CComPtr<IXMLDOMNodeList> list;
  EXPECT_EQ(reader.GetChildList(nullptr, &list), S_FALSE);
  EXPECT_EQ(list.p, nullptr);
  std::string fileName = "unchanged";
  reader.GetFileName(fileName);
  EXPECT_EQ(fileName, "");
}

TEST_F(XmlReaderTest, EmptyNameIsRefusedAndReleasesTheEarlierDocument) {
  CXmlAccess reader;
  ASSERT_EQ(Load(reader, "first.xml", "<R/>"), S_OK);
  std::string before;
  reader.GetFileName(before);
  CComBSTR empty(u"");
  EXPECT_EQ(reader.LoadDocument(empty), E_INVALIDARG);
  EXPECT_EQ(reader.LoadDocument(nullptr), E_INVALIDARG);
  auto entries = record_.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].type, 2);
  EXPECT_EQ(entries[0].text, "CXmlAccess::LoadDocument(), XML file name is empty.");
  std::string after;
  reader.GetFileName(after);
  EXPECT_EQ(after, before);
  EXPECT_EQ(reader.ReleaseDocument(), S_FALSE);
}

TEST_F(XmlReaderTest, ReleaseTwiceAndNullOutPointersAndChildLists) {
  TraceViewerCapture viewer(root_.path() + "/trace.txt");
  CXmlAccess reader;
  ASSERT_EQ(Load(reader, "r.xml", "<R><A/><B/></R>"), S_OK);
  CComPtr<IXMLDOMNode> r;
  ASSERT_EQ(reader.FindRecursiveChild(nullptr, "R", &r), S_OK);
  CComPtr<IXMLDOMNodeList> list;
  ASSERT_EQ(reader.GetChildList(r, &list), S_OK);
  LONG length = 0;
  list->get_length(&length);
  EXPECT_EQ(length, 2);

  std::size_t entriesBefore = record_.Entries().size();
  EXPECT_EQ(reader.FindRecursiveChild(nullptr, "R", nullptr), E_INVALIDARG);
  EXPECT_EQ(reader.FindFirstChild(r, "A", nullptr), E_INVALIDARG);
  EXPECT_EQ(reader.FindNextSibling(r, "A", nullptr), E_INVALIDARG);
  EXPECT_EQ(record_.Entries().size(), entriesBefore);
  std::size_t comments = 0;
  for (const auto& line : viewer.Lines()) comments += line == "\tDevelopper's comment = 'ppFoundNode != NULL'";
  EXPECT_EQ(comments, 3u);

  EXPECT_EQ(reader.ReleaseDocument(), S_OK);
  EXPECT_EQ(reader.ReleaseDocument(), S_FALSE);
}

// The one-call read of a named child's text answers as the search and the read it stands for.
TEST_F(XmlReaderTest, NamedChildTextAnswersAsTheSearchThenTheRead) {
  CXmlAccess reader;
  ASSERT_EQ(Load(reader, "n.xml",
                 "<Module><!-- c --><Name>first</Name><Empty/><Mixed><b/>x</Mixed><Name>second</Name>"
                 "<Spaced>  a b  </Spaced></Module>"),
            S_OK);
  CComPtr<IXMLDOMNode> module;
  ASSERT_EQ(reader.FindRecursiveChild(nullptr, "Module", &module), S_OK);
  struct Case {
    IXMLDOMNode* parent;
    const char* name;
    const char* def;
  } cases[] = {{module, "Name", ""},    {module, "Empty", "dflt"}, {module, "Mixed", ""}, {module, "Missing", "d"},
               {module, "NAME", ""},    {module, "Spaced", ""},    {nullptr, "Name", "d"}, {module, "c", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IXMLDOMNode> found;
    const HRESULT findTwoSteps = reader.FindFirstChild(c.parent, c.name, &found);
    HRESULT readTwoSteps;
    const std::u16string expected = TextOf(reader, found, c.def, &readTwoSteps);
    CComVariant value(u"earlier");
    HRESULT find = E_UNEXPECTED;
    EXPECT_EQ(reader.GetNamedChildText(c.parent, c.name, &value, c.def, &find), readTwoSteps);
    EXPECT_EQ(find, findTwoSteps);
    ASSERT_EQ(value.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(value.bstrVal, SysStringLen(value.bstrVal)), expected);
  }
  // Without a document the search fails, and nothing is read.
  CXmlAccess empty;
  CComVariant value;
  HRESULT find = S_OK;
  EXPECT_EQ(empty.GetNamedChildText(module, "Name", &value, "", &find), E_FAIL);
  EXPECT_EQ(find, E_FAIL);
  EXPECT_EQ(value.vt, VT_EMPTY);
}
