#include "platform/xmldom/tests/dom_fixture.h"

namespace norrik::xmldom::test {
namespace {

using NodeTree = DomTest;

CComPtr<IXMLDOMNode> FirstChild(IXMLDOMNode* node) {
  CComPtr<IXMLDOMNode> child;
  node->get_firstChild(&child);
  return child;
}

TEST_F(NodeTree, DocumentKeepsTheNodesTheDefaultRulesKeep) {
  struct Case {
    const char* xml;
    const char* tree;
  } cases[] = {
      // whitespace-only text between markup goes; text with content stays whole
      {"<r>\n  <a>1</a>\n  <b> x </b>\n</r>", "r{a{#text=\"1\"},b{#text=\" x \"}}"},
      // a comment before the element that is looked for
      {"<r><!-- note --><Name>v</Name></r>", "r{#comment=\" note \",Name{#text=\"v\"}}"},
      {"<r><![CDATA[ <x> & ]]></r>", "r{#cdata-section=\" <x> & \"}"},
      {"<r>a &amp; &lt;&gt;&quot;&apos;&#65;&#x42;</r>", "r{#text=\"a & <>\"'AB\"}"},
      // internal entities expand in place, joining the text around them
      {"<!DOCTYPE r [<!ENTITY e \"X<b>in</b>Y\">]><r>a&e;b</r>",
       "r,r{#text=\"aX\",b{#text=\"in\"},#text=\"Yb\"}"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?style sheet?>\n<r/>\n<!-- after -->",
       "xml=\"version=\"1.0\" encoding=\"UTF-8\"\",style=\"sheet\",r,#comment=\" after \""},
      {"<?xml version=\"1.0\" standalone=\"yes\"?><r/>", "xml=\"version=\"1.0\" standalone=\"yes\"\",r"},
      {"<r xml:space=\"preserve\"> <a> </a><b xml:space=\"default\"> </b></r>",
       "r{#text=\" \",a{#text=\" \"},b}"},
      {"<p:r xmlns:p=\"urn:x\"><p:a/><a/></p:r>", "p:r{p:a,a}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    ASSERT_EQ(LoadText(c.xml), S_OK) << ReasonOf(doc);
    EXPECT_EQ(Describe(doc), c.tree);
  }
}

// A document without a document type is built from the parser's events, one with a document
// type from the parser's tree: both give the same nodes.
TEST_F(NodeTree, ADocumentTypeChangesNoOtherNode) {
  struct Case {
    const char* prolog;  // what stands before the document type
    const char* body;
  } cases[] = {
      {"", "<r>\n  <a>1</a>\n  <b> x </b>\n</r>"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- first --><?style sheet?>", "<r/>\n<!-- after --><?end?>"},
      {"<?xml version=\"1.0\" standalone=\"no\"?>", "<r>a &amp; &lt;&#65;&#x42;<![CDATA[c]]><![CDATA[d]]>e</r>"},
      {"", "<r xml:space=\"preserve\"> <a> </a><b xml:space=\"default\"> <c xml:space=\"preserve\"> </c></b></r>"},
      {"", "<p:r xmlns:p=\"urn:x\" xmlns=\"urn:y\"><p:a/><a/><q:b xmlns:q=\"urn:x\">t<!--m-->u</q:b></p:r>"},
      {"", "<r>\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80<a>x</a>y</r>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_EQ(LoadText(std::string(c.prolog) + c.body), S_OK) << ReasonOf(doc);
    const std::string direct = Describe(doc);
    const std::string text = NodeText(doc);
    ASSERT_EQ(LoadText(std::string(c.prolog) + "<!DOCTYPE dt>" + c.body), S_OK) << ReasonOf(doc);
    std::string typed = Describe(doc);
    const std::size_t at = typed.find("dt,");
    ASSERT_NE(at, std::string::npos) << typed;
    typed.erase(at, 3);
    EXPECT_EQ(direct, typed);
    EXPECT_EQ(text, NodeText(doc));
  }
}

TEST_F(NodeTree, EachKindHasItsTypeNameAndValue) {
  ASSERT_EQ(LoadText("<?xml version=\"1.0\"?><!DOCTYPE r><r>t<![CDATA[c]]><!--m--><?go now?><e/></r>"),
            S_OK);
  struct Expected {
    DOMNodeType type;
    const char* name;
    const char* value;  // null: VT_NULL with S_FALSE
  };
  auto check = [](IXMLDOMNode* node, const Expected& e) {
    SCOPED_TRACE(e.name);
    DOMNodeType type = NODE_INVALID;
    EXPECT_EQ(node->get_nodeType(&type), S_OK);
    EXPECT_EQ(type, e.type);
    EXPECT_EQ(NodeName(node), e.name);
    CComVariant value;
    if (e.value) {
      EXPECT_EQ(node->get_nodeValue(&value), S_OK);
      ASSERT_EQ(value.vt, VT_BSTR);
      EXPECT_EQ(Narrow(value.bstrVal), e.value);
    } else {
      EXPECT_EQ(node->get_nodeValue(&value), S_FALSE);
      EXPECT_EQ(value.vt, VT_NULL);
    }
  };
  check(doc, {NODE_DOCUMENT, "#document", nullptr});
  CComPtr<IXMLDOMNode> decl = FirstChild(doc);
  check(decl, {NODE_PROCESSING_INSTRUCTION, "xml", "version=\"1.0\""});
  CComPtr<IXMLDOMNode> doctype;
  decl->get_nextSibling(&doctype);
  check(doctype, {NODE_DOCUMENT_TYPE, "r", nullptr});
  CComPtr<IXMLDOMNode> r;
  doctype->get_nextSibling(&r);
  check(r, {NODE_ELEMENT, "r", nullptr});
  const Expected children[] = {{NODE_TEXT, "#text", "t"},
                               {NODE_CDATA_SECTION, "#cdata-section", "c"},
                               {NODE_COMMENT, "#comment", "m"},
                               {NODE_PROCESSING_INSTRUCTION, "go", "now"},
                               {NODE_ELEMENT, "e", nullptr}};
  CComPtr<IXMLDOMNode> child = FirstChild(r);
  for (const Expected& e : children) {
    ASSERT_TRUE(child);
    check(child, e);
    CComPtr<IXMLDOMNode> next;
    child->get_nextSibling(&next);
    child = next;
  }
  EXPECT_FALSE(child);
}

TEST_F(NodeTree, MissingNeighboursAreNullWithSFalse) {
  ASSERT_EQ(LoadText("<r><only>x</only></r>"), S_OK);
  CComPtr<IXMLDOMNode> r = FirstChild(doc);
  CComPtr<IXMLDOMNode> only = FirstChild(r);
  CComPtr<IXMLDOMNode> text = FirstChild(only);
  ASSERT_TRUE(text);
  IXMLDOMNode* out = reinterpret_cast<IXMLDOMNode*>(1);
  EXPECT_EQ(text->get_firstChild(&out), S_FALSE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<IXMLDOMNode*>(1);
  EXPECT_EQ(only->get_nextSibling(&out), S_FALSE);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<IXMLDOMNode*>(1);
  EXPECT_EQ(r->get_nextSibling(&out), S_FALSE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(r->get_firstChild(nullptr), E_INVALIDARG);
}

TEST_F(NodeTree, ChildListWalksTheChildrenInOrder) {
  ASSERT_EQ(LoadText("<Values>\n <V0>zero</V0>\n <!-- c -->\n <V1>one</V1>\n</Values>"), S_OK);
  CComPtr<IXMLDOMNodeList> list;
  ASSERT_EQ(FirstChild(doc)->get_childNodes(&list), S_OK);
  LONG length = 0;
  EXPECT_EQ(list->get_length(&length), S_OK);
  EXPECT_EQ(length, 3);
  const char* names[] = {"V0", "#comment", "V1"};
  for (LONG i = 0; i < length; ++i) {
    CComPtr<IXMLDOMNode> item;
    EXPECT_EQ(list->get_item(i, &item), S_OK);
    EXPECT_EQ(NodeName(item), names[i]);
  }
  for (LONG outside : {LONG{-1}, length}) {
    IXMLDOMNode* item = reinterpret_cast<IXMLDOMNode*>(1);
    EXPECT_EQ(list->get_item(outside, &item), S_FALSE);
    EXPECT_EQ(item, nullptr);
  }
  for (int pass = 0; pass < 2; ++pass) {
    std::string walked;
    CComPtr<IXMLDOMNode> node;
    while (list->nextNode(&node) == S_OK) {
      walked += NodeName(node) + ";";
      node.Release();
    }
    EXPECT_EQ(node.p, nullptr);
    EXPECT_EQ(walked, "V0;#comment;V1;");
    EXPECT_EQ(list->reset(), S_OK);
  }
  CComPtr<IXMLDOMNodeList> none;
  CComPtr<IXMLDOMNode> text = FirstChild(FirstChild(FirstChild(doc)));
  ASSERT_EQ(text->get_childNodes(&none), S_OK);
  none->get_length(&length);
  EXPECT_EQ(length, 0);
}

TEST_F(NodeTree, TextJoinsTheTextBelowANode) {
  struct Case {
    const char* xml;
    const char* text;  // of the document element
  } cases[] = {
      {"<r>  a  b  </r>", "a  b"},
      {"<r><a>1</a><b>2</b></r>", "12"},
      {"<r>\n <first> Jane</first>\n <last>Smith </last>\n</r>", "Jane Smith"},
      {"<r>a<!-- c --><?p i?>b</r>", "ab"},
      {"<r><![CDATA[ x ]]>y</r>", " x y"},
      {"<r>a<b>&#32;</b>c</r>", "a c"},
      {"<r xml:space=\"preserve\"> a <b> </b></r>", " a  "},
      {"<!DOCTYPE r [<!ENTITY e \" in \">]><r>x&e;y</r>", "x in y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    ASSERT_EQ(LoadText(c.xml), S_OK) << ReasonOf(doc);
    CComPtr<IXMLDOMElement> top;
    ASSERT_EQ(doc->get_documentElement(&top), S_OK);
    CComBSTR text;
    EXPECT_EQ(top->get_text(&text), S_OK);
    EXPECT_EQ(Narrow(text), c.text);
    EXPECT_EQ(NodeText(doc), c.text);
  }
}

TEST_F(NodeTree, TextOfSingleNodes) {
  ASSERT_EQ(LoadText("<r><e/><t>  padded  </t><!-- note --></r>"), S_OK);
  CComPtr<IXMLDOMNode> e = FirstChild(FirstChild(doc));
  CComBSTR empty;
  EXPECT_EQ(e->get_text(&empty), S_FALSE);
  EXPECT_EQ(Narrow(empty), "");
  CComPtr<IXMLDOMNode> t, comment;
  e->get_nextSibling(&t);
  t->get_nextSibling(&comment);
  EXPECT_EQ(NodeText(FirstChild(t)), "padded");
  EXPECT_EQ(NodeText(comment), " note ");
}

TEST_F(NodeTree, InterfacesAnswerAsThePlatformsDo) {
  ASSERT_EQ(LoadText("<r>text</r>"), S_OK);
  CComPtr<IXMLDOMNode> asNode;
  ASSERT_EQ(doc->QueryInterface(&asNode), S_OK);
  CComQIPtr<IUnknown> docIdentity(static_cast<IUnknown*>(doc.p));
  CComQIPtr<IUnknown> nodeIdentity(static_cast<IUnknown*>(asNode.p));
  EXPECT_EQ(docIdentity.p, nodeIdentity.p);

  CComPtr<IXMLDOMNode> r = FirstChild(doc);
  CComPtr<IXMLDOMElement> element;
  EXPECT_EQ(r->QueryInterface(&element), S_OK);
  BSTR tag = nullptr;
  EXPECT_EQ(element->get_tagName(&tag), S_OK);
  EXPECT_EQ(Narrow(tag), "r");
  SysFreeString(tag);
  CComPtr<IXMLDOMElement> notElement;
  EXPECT_EQ(FirstChild(r)->QueryInterface(&notElement), E_NOINTERFACE);
  EXPECT_EQ(notElement.p, nullptr);

  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(r->QueryInterface(&dispatch), S_OK);
  UINT count = 7;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), E_NOTIMPL);
  CComPtr<IXMLDOMDocument> notDocument;
  EXPECT_EQ(r->QueryInterface(&notDocument), E_NOINTERFACE);
}

}  // namespace
}  // namespace norrik::xmldom::test
