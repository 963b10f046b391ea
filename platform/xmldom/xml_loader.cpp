// Reading a file and parsing it with libxml2 into an XmlTree.
//
// libxml2 runs without entity substitution, DTD loading or validation, network access, XInclude
// or its "huge" mode, so nothing outside the one file is ever opened and its own limits on
// entity amplification hold. Internal entities are expanded here, while the tree is built,
// against a budget proportional to the file's size; a reference to an external entity fails the
// load, since its content is never fetched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/win32/paths.h"
#include "platform/win32/platform_file.h"
#include "platform/win32/text.h"
#include "platform/xmldom/markup_scan.h"
#include "platform/xmldom/xml_tree.h"

namespace norrik::xmldom {

namespace {

// Entity expansion may add this many characters and nodes, or ten for each byte of the file
// when that is more.
constexpr std::size_t kMinExpansionBudget = 1u << 20;
constexpr std::size_t kExpansionPerByte = 10;
// Entities referring to entities: as deep as libxml2 itself allows.
constexpr int kMaxEntityNesting = 40;
constexpr std::size_t kMaxSourceText = 1024;

std::u16string FromXml(const xmlChar* s) {
  return s ? Utf8ToUtf16(reinterpret_cast<const char*>(s)) : std::u16string();
}

LoadError Malformed(std::u16string reason, LONG line = 0, LONG linepos = 0,
                    std::u16string srcText = {}) {
  return LoadError{kXmlErrorMalformed, line, linepos, std::move(reason), std::move(srcText)};
}

std::u16string TooDeep() {
  return u"Elements nest deeper than " + Utf8ToUtf16(std::to_string(kXmlMaxDepth)) + u" levels.";
}
std::u16string TooManyAttributes() {
  return u"An element carries more than " + Utf8ToUtf16(std::to_string(kXmlMaxAttributes)) + u" attributes.";
}
std::u16string TooManyNodes() {
  return u"The document holds more than " + Utf8ToUtf16(std::to_string(kXmlMaxNodes)) + u" nodes.";
}

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t follow = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
    if (follow == 4 || i + follow >= s.size()) return false;  // no lead byte, or cut short
    for (std::size_t k = 1; k <= follow; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += follow + 1;
  }
  return true;
}

// Line `line` (one-based) of a text, lines ending at LF, CR LF or a lone CR as the parser counts
// them.
template <class Char>
std::basic_string_view<Char> LineOf(std::basic_string_view<Char> text, LONG line) {
  std::size_t pos = 0;
  for (LONG l = 1; l < line; ++l) {
    while (pos < text.size() && text[pos] != Char('\n') && text[pos] != Char('\r')) ++pos;
    if (pos == text.size()) return {};
    if (text[pos] == Char('\r') && pos + 1 < text.size() && text[pos + 1] == Char('\n')) ++pos;
    ++pos;
  }
  std::size_t end = pos;
  while (end < text.size() && text[end] != Char('\n') && text[end] != Char('\r')) ++end;
  return text.substr(pos, end - pos);
}

// The text of line `line` of the document, for the parse report. The parser's own buffers are
// not read for it: they move while the parser grows them, even while it reports an error.
std::u16string SourceLine(std::string_view bytes, LONG line) {
  if (line <= 0) return {};
  std::u16string result;
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  bool utf16le = bytes.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == '<' && at(1) == 0));
  bool utf16be = bytes.size() >= 2 && ((at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0 && at(1) == '<'));
  if (utf16le || utf16be) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(utf16le ? at(i) | (at(i + 1) << 8) : (at(i) << 8) | at(i + 1));
    if (!text.empty() && text[0] == u'\uFEFF') text.erase(0, 1);
    result = std::u16string(LineOf<char16_t>(text, line));
  } else {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::string_view text = LineOf<char>(bytes, line);
    bool utf8 = IsValidUtf8(text);
    text = text.substr(0, 4 * kMaxSourceText);  // enough for the limit in either decoding
    result = utf8 ? Utf8ToUtf16(text) : AnsiToUtf16(text);
  }
  if (result.size() > kMaxSourceText) result.resize(kMaxSourceText);
  return result;
}

bool IsWhitespaceOnly(std::u16string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; });
}

}  // namespace

// Builds an XmlTree in one of two ways. A document without a document type is built straight
// from the parser's events (StartDirect, the Direct* calls, FinishDirect): the parser then makes
// no tree of its own, which is most of a parse's time. A document with one may use internal
// entities, whose text the parser keeps as trees of its own: it is built from the parser's
// finished tree (Build), expanding each reference in place.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::size_t inputBytes)
      : m_tree(std::make_shared<XmlTree>()),
        m_budget(std::max(kMinExpansionBudget, inputBytes * kExpansionPerByte)) {}

  // False with error() set when the document breaks a limit or names what cannot be expanded.
  bool Build(xmlDocPtr doc) {
    AddDocument(doc->standalone != -1);
    if (!AddChildren(doc->children, XmlTree::kDocument, 0, 0, false, 0, false)) return false;
    Finish(doc);
    return true;
  }

  // ---- Straight from the parser's events ----
  // The document node, and its declaration when the file has one (the parser has read it when
  // the document starts; its text is written at the end, when the parser has settled the
  // encoding). `inputBytes` sizes the node and text stores for a typical description file: those
  // run at 12 to 16 bytes a node, whitespace between elements included, so that the store is
  // rarely copied to grow; what a sparser file leaves unused is never touched.
  void StartDirect(bool declared, std::size_t inputBytes) {
    m_tree->m_nodes.reserve(inputBytes / 12 + 8);
    m_tree->m_values.reserve(inputBytes / 3 + 8);
    AddDocument(declared);
    m_open.push_back({XmlTree::kDocument, false});
  }
  // An element's start: its name as the parser gives it (its prefix apart, both kept in the
  // parser's dictionary) and its attributes, five pointers each (local name, prefix, namespace,
  // value, value end), of which only xml:space counts.
  void DirectElement(const xmlChar* localname, const xmlChar* prefix, int nbAttributes, const xmlChar** attributes) {
    const OpenElement parent = m_open.back();
    bool childPreserve = parent.preserveChildren;
    for (int i = 0; i < nbAttributes; ++i) {
      const xmlChar** a = attributes + 5 * i;
      if (!a[2] || !xmlStrEqual(a[2], XML_XML_NAMESPACE) || !xmlStrEqual(a[0], BAD_CAST "space")) continue;
      const std::string_view value(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]));
      if (value == "preserve") childPreserve = true;
      else if (value == "default") childPreserve = false;
    }
    const std::uint32_t index =
        Add(NODE_ELEMENT, parent.index, ElementName(localname, prefix), {}, parent.preserveChildren);
    m_open.push_back({index, childPreserve});
  }
  void DirectEnd() {
    if (m_open.size() < 2) return;  // the document itself never ends here
    m_tree->m_nodes[m_open.back().index].end = static_cast<std::uint32_t>(m_tree->m_nodes.size());
    m_open.pop_back();
  }
  // Text joins text just before it under the same element, as one parse keeps it; so does a
  // CDATA section a CDATA section.
  void DirectText(const xmlChar* ch, int len, DOMNodeType kind) {
    const OpenElement& parent = m_open.back();
    auto& nodes = m_tree->m_nodes;
    const std::string_view text(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
    if (nodes.back().kind == kind && nodes.back().parent == parent.index) {
      const std::size_t before = m_tree->m_values.size();
      AppendUtf8AsUtf16(m_tree->m_values, text);
      nodes.back().valueLength += m_tree->m_values.size() - before;
      return;
    }
    const std::uint32_t index =
        Add(kind, parent.index, kind == NODE_TEXT ? u"#text" : u"#cdata-section", {}, parent.preserveChildren);
    AppendUtf8AsUtf16(m_tree->m_values, text);
    nodes[index].valueLength = m_tree->m_values.size() - nodes[index].valueBegin;
  }
  void DirectComment(const xmlChar* value) {
    Add(NODE_COMMENT, m_open.back().index, u"#comment", FromXml(value), m_open.back().preserveChildren);
  }
  void DirectInstruction(const xmlChar* target, const xmlChar* data) {
    Add(NODE_PROCESSING_INSTRUCTION, m_open.back().index, Keep(FromXml(target)), FromXml(data),
        m_open.back().preserveChildren);
  }
  bool Started() const { return !m_open.empty(); }
  void FinishDirect(xmlDocPtr doc) { Finish(doc); }

  const LoadError& error() const { return m_error; }
  std::shared_ptr<const XmlTree> Take() { return std::move(m_tree); }

 private:
  struct OpenElement {
    std::uint32_t index;
    bool preserveChildren;  // inside xml:space="preserve"
  };

  void AddDocument(bool declared) {
    Add(NODE_DOCUMENT, XmlTree::kDocument, u"#document", {}, false);
    m_tree->m_nodes[0].parent = kNoNode;
    if (declared) m_declaration = Add(NODE_PROCESSING_INSTRUCTION, XmlTree::kDocument, u"xml", {}, false);
  }

  // Writes the declaration's text, closes the document and lays out the children.
  void Finish(xmlDocPtr doc) {
    if (m_declaration != kNoNode) {
      std::u16string decl = u"version=\"" + FromXml(doc->version ? doc->version : BAD_CAST "1.0") + u"\"";
      if (doc->encoding) decl += u" encoding=\"" + FromXml(doc->encoding) + u"\"";
      if (doc->standalone >= 0) decl += doc->standalone ? u" standalone=\"yes\"" : u" standalone=\"no\"";
      TreeNode& n = m_tree->m_nodes[m_declaration];
      n.valueBegin = m_tree->m_values.size();
      n.valueLength = decl.size();
      m_tree->m_values += decl;
    }
    m_tree->m_nodes[0].end = static_cast<std::uint32_t>(m_tree->m_nodes.size());
    Link();
  }

  std::uint32_t Add(DOMNodeType kind, std::uint32_t parent, std::u16string_view name,
                    std::u16string_view value, bool preserve) {
    auto index = static_cast<std::uint32_t>(m_tree->m_nodes.size());
    TreeNode n;
    n.kind = kind;
    n.parent = parent;
    n.preserveSpace = preserve;
    n.end = index + 1;
    n.name = name;
    n.valueBegin = m_tree->m_values.size();
    n.valueLength = value.size();
    m_tree->m_values += value;
    m_tree->m_nodes.push_back(std::move(n));
    return index;
  }

  void AddText(std::uint32_t parent, std::u16string text, bool preserve) {
    auto& nodes = m_tree->m_nodes;
    // Text that follows text (as entity expansion makes it) joins it, as one parse would.
    // That text is the last node added, so its value ends the tree's buffer and simply grows.
    if (!nodes.empty() && nodes.back().kind == NODE_TEXT && nodes.back().parent == parent) {
      m_tree->m_values += text;
      nodes.back().valueLength += text.size();
      return;
    }
    Add(NODE_TEXT, parent, u"#text", text, preserve);
  }

  bool Fail(std::u16string reason, long line) {
    m_error = Malformed(std::move(reason), static_cast<LONG>(line), 0);
    return false;
  }

  bool Charge(std::size_t cost, long line) {
    if (cost > m_budget) return Fail(u"Entity expansion exceeds the limit for this document.", line);
    m_budget -= cost;
    return true;
  }

  // `name` kept in the tree's name store.
  std::u16string_view Keep(std::u16string name) { return m_tree->m_names.emplace_back(std::move(name)); }

  // The element's qualified name, converted and stored once per distinct name: the parser keeps
  // one copy of each name (its dictionary), so its address stands for the text while the parsed
  // document lives, which it does for the whole build.
  std::u16string_view ElementName(xmlNodePtr n) { return ElementName(n->name, n->ns ? n->ns->prefix : nullptr); }
  std::u16string_view ElementName(const xmlChar* name, const xmlChar* prefix) {
    const NameKey key{name, prefix};
    // A document uses few names, each many times: a small table by address answers most
    // look-ups before the map does.
    RecentName& recent = m_recentNames[(reinterpret_cast<std::uintptr_t>(name) >> 3 ^
                                        reinterpret_cast<std::uintptr_t>(prefix) >> 3) % kRecentNames];
    if (recent.key == key && recent.key.first) return recent.name;
    auto found = m_elementNames.find(key);
    if (found == m_elementNames.end()) {
      std::u16string qualified = prefix ? FromXml(prefix) + u":" + FromXml(name) : FromXml(name);
      found = m_elementNames.emplace(key, Keep(std::move(qualified))).first;
    }
    recent = {key, found->second};
    return found->second;
  }

  static bool PreserveSpace(xmlNodePtr element, bool inherited) {
    xmlChar* space = xmlGetNsProp(element, BAD_CAST "space", XML_XML_NAMESPACE);
    if (!space) return inherited;
    bool preserve = inherited;
    if (xmlStrEqual(space, BAD_CAST "preserve")) preserve = true;
    else if (xmlStrEqual(space, BAD_CAST "default")) preserve = false;
    xmlFree(space);
    return preserve;
  }

  // Adds `first` and its following siblings under `parent`, which sits at element level
  // `depth`. Inside entity text every node is charged to the expansion budget and errors are
  // reported on the line of the reference in the document (`anchorLine`).
  bool AddChildren(xmlNodePtr first, std::uint32_t parent, int depth, int entityNesting,
                   bool preserve, long anchorLine, bool inEntity) {
    for (xmlNodePtr n = first; n; n = n->next) {
      long line = inEntity ? anchorLine : xmlGetLineNo(n);
      if (inEntity && !Charge(1 + (n->content ? xmlStrlen(n->content) : 0), line)) return false;
      switch (n->type) {
        case XML_ELEMENT_NODE: {
          if (depth + 1 > kXmlMaxDepth) return Fail(TooDeep(), line);
          bool childPreserve = PreserveSpace(n, preserve);
          std::uint32_t index = Add(NODE_ELEMENT, parent, ElementName(n), {}, preserve);
          if (!AddChildren(n->children, index, depth + 1, entityNesting, childPreserve, line, inEntity))
            return false;
          m_tree->m_nodes[index].end = static_cast<std::uint32_t>(m_tree->m_nodes.size());
          break;
        }
        case XML_TEXT_NODE:
          AddText(parent, FromXml(n->content), preserve);
          break;
        case XML_CDATA_SECTION_NODE:
          Add(NODE_CDATA_SECTION, parent, u"#cdata-section", FromXml(n->content), preserve);
          break;
        case XML_COMMENT_NODE:
          Add(NODE_COMMENT, parent, u"#comment", FromXml(n->content), preserve);
          break;
        case XML_PI_NODE:
          Add(NODE_PROCESSING_INSTRUCTION, parent, Keep(FromXml(n->name)), FromXml(n->content), preserve);
          break;
        case XML_DTD_NODE:
          Add(NODE_DOCUMENT_TYPE, parent, Keep(FromXml(n->name)), {}, preserve);
          break;
        case XML_ENTITY_REF_NODE:
          if (!Expand(n, parent, depth, entityNesting, preserve, line)) return false;
          break;
        default:
          break;  // nothing else belongs in the tree (attributes are read where needed)
      }
      // Entity text is copied at each use, so the tree may outgrow the parser's.
      if (m_tree->m_nodes.size() > static_cast<std::size_t>(kXmlMaxNodes)) return Fail(TooManyNodes(), line);
    }
    return true;
  }

  bool Expand(xmlNodePtr ref, std::uint32_t parent, int depth, int entityNesting, bool preserve,
              long line) {
    auto* entity = reinterpret_cast<xmlEntityPtr>(ref->children);
    if (!entity) entity = xmlGetDocEntity(ref->doc, ref->name);
    std::u16string name = FromXml(ref->name);
    if (!entity) return Fail(u"Reference to undefined entity '" + name + u"'.", line);
    if (entity->etype != XML_INTERNAL_GENERAL_ENTITY)
      return Fail(u"The entity '" + name + u"' refers to an external resource, which is not read.", line);
    if (entityNesting + 1 > kMaxEntityNesting)
      return Fail(u"Entities nest too deeply at '" + name + u"'.", line);
    if (!entity->children) {
      if (entity->content && *entity->content)
        return Fail(u"The entity '" + name + u"' could not be expanded.", line);
      return true;  // an empty entity
    }
    return AddChildren(entity->children, parent, depth, entityNesting + 1, preserve, line, true);
  }

  // Drops whitespace-only text and lays out every node's children.
  void Link() {
    auto& nodes = m_tree->m_nodes;
    std::vector<std::uint32_t> count(nodes.size(), 0);
    for (std::uint32_t i = 1; i < nodes.size(); ++i) {
      TreeNode& n = nodes[i];
      n.dropped = n.kind == NODE_TEXT && !n.preserveSpace && IsWhitespaceOnly(m_tree->Value(i));
      if (!n.dropped) ++count[n.parent];
    }
    std::uint32_t next = 0;
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
      nodes[i].childBegin = next;
      next += count[i];
    }
    m_tree->m_children.assign(next, kNoNode);
    for (std::uint32_t i = 1; i < nodes.size(); ++i) {
      TreeNode& n = nodes[i];
      if (n.dropped) continue;
      TreeNode& p = nodes[n.parent];
      n.indexInParent = p.childCount++;
      m_tree->m_children[p.childBegin + n.indexInParent] = i;
    }
  }

  // An element's name and namespace prefix as the parser holds them.
  using NameKey = std::pair<const xmlChar*, const xmlChar*>;
  struct NameKeyHash {
    std::size_t operator()(const NameKey& key) const {
      return std::hash<const void*>()(key.first) * 31 + std::hash<const void*>()(key.second);
    }
  };

  std::shared_ptr<XmlTree> m_tree;
  std::size_t m_budget;
  LoadError m_error;
  std::uint32_t m_declaration = kNoNode;
  std::vector<OpenElement> m_open;  // the elements a direct build is inside, the document first
  std::unordered_map<NameKey, std::u16string_view, NameKeyHash> m_elementNames;
  struct RecentName {
    NameKey key{nullptr, nullptr};
    std::u16string_view name;
  };
  static constexpr std::size_t kRecentNames = 64;
  std::array<RecentName, kRecentNames> m_recentNames{};
};

namespace {

// What one parse collects: the first error, the element depth reached, and how many nodes
// the parser's own tree holds so far (or would hold: the count is kept the same whichever way
// the tree is built, so the same documents pass the limit).
struct ParseState {
  xmlParserCtxtPtr main = nullptr;
  xmlSAXHandler original{};  // the handlers the callbacks below stand in front of
  int depth = 0;
  std::size_t nodes = 1;  // the document
  bool inText = false;    // text that follows text joins the parser's last text node
  bool elementSeen = false;
  // The builder that takes the document's own events, until a document type shows that the
  // parser's tree is needed (null from then on). Entity text, parsed by parsers of its own,
  // always goes to the parser's handlers.
  TreeBuilder* direct = nullptr;
  std::size_t inputBytes = 0;
  LoadError error;

  bool Direct(void* ctx) const { return direct && ctx == main && direct->Started(); }

  // The input of the document itself (entity text is parsed on inputs of its own).
  xmlParserInputPtr DocumentInput() const {
    return main && main->inputTab && main->inputNr > 0 ? main->inputTab[0] : nullptr;
  }
  void Fail(LoadError e) {
    if (error.errorCode == 0) error = std::move(e);
  }
  // Fails the parse with `reason` where the document stands, and stops the parser `ctx` (the
  // document's, or the one that reads an entity's text; the document's then stops at its next
  // callback).
  void Stop(void* ctx, std::u16string reason) {
    xmlParserInputPtr at = DocumentInput();
    Fail(Malformed(std::move(reason), at ? at->line : 0, at ? at->col : 0));
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
  }
  // Counts `count` nodes about to be made; false when that breaks the limit (the parse is
  // then stopped).
  bool Admit(void* ctx, std::size_t count, bool text = false) {
    if (text && inText) return true;
    inText = text;
    nodes += count;
    if (nodes <= static_cast<std::size_t>(kXmlMaxNodes) && error.errorCode == 0) return true;
    Stop(ctx, TooManyNodes());
    return false;
  }
};

// The parse running on this thread, for the element callbacks.
thread_local ParseState* t_parse = nullptr;

// The parse a callback belongs to: the parser context carries it (the parsers of entity text
// take it over from the document's), which is cheaper to reach than the thread's.
ParseState* StateOf(void* ctx) {
  auto* state = static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  return state ? state : t_parse;
}

void OnParseError(void* data, xmlErrorPtr err) {
  auto* st = static_cast<ParseState*>(data);
  if (!st || !err || err->level < XML_ERR_ERROR || st->error.errorCode != 0) return;
  LONG line = err->line;
  LONG linepos = err->int2;
  xmlParserInputPtr at = nullptr;
  if ((err->ctxt != st->main || st->main->inputNr > 1) && (at = st->DocumentInput())) {
    // Inside entity text: report where the document stands, not the entity's own lines.
    line = at->line;
    linepos = at->col;
  }
  std::string message = err->message ? err->message : "The document is not well-formed.";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  st->Fail(Malformed(Utf8ToUtf16(message), line, linepos));
}

void NoGenericError(void*, const char*, ...) {}

// The callbacks that make the tree. Each counts what it is about to add, so that the parser
// stops at the node limit instead of building a tree many times the file's size, and then adds
// it to the direct build or hands on to the parser's own handler. They run only inside a
// ScopedParse.

void StartDocument(void* ctx) {
  ParseState* st = StateOf(ctx);
  st->original.startDocument(ctx);
  // The parser has read the XML declaration, if any, by now.
  if (st->direct && ctx == st->main) st->direct->StartDirect(st->main->standalone != -1, st->inputBytes);
}

void StartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                  int nbNamespaces, const xmlChar** namespaces, int nbAttributes,
                  int nbDefaulted, const xmlChar** attributes) {
  ParseState* st = StateOf(ctx);
  if (++st->depth > kXmlMaxDepth) return st->Stop(ctx, TooDeep());
  // Text in a form the markup scan cannot read (UCS-4, EBCDIC) reaches this point unscanned.
  if (nbAttributes + nbNamespaces > kXmlMaxAttributes) return st->Stop(ctx, TooManyAttributes());
  if (!st->Admit(ctx, 1 + static_cast<std::size_t>(nbAttributes))) return;
  if (ctx == st->main) st->elementSeen = true;
  if (st->Direct(ctx)) return st->direct->DirectElement(localname, prefix, nbAttributes, attributes);
  st->original.startElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes,
                              nbDefaulted, attributes);
}

void EndElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri) {
  ParseState* const st = StateOf(ctx);
  --st->depth;
  st->inText = false;
  if (st->Direct(ctx)) return st->direct->DirectEnd();
  st->original.endElementNs(ctx, localname, prefix, uri);
}

void Characters(void* ctx, const xmlChar* ch, int len) {
  ParseState* const st = StateOf(ctx);
  if (!st->Admit(ctx, 1, true)) return;
  if (st->Direct(ctx)) return st->direct->DirectText(ch, len, NODE_TEXT);
  st->original.characters(ctx, ch, len);
}

void CDataBlock(void* ctx, const xmlChar* value, int len) {
  ParseState* const st = StateOf(ctx);
  if (!st->Admit(ctx, 1)) return;
  if (st->Direct(ctx)) return st->direct->DirectText(value, len, NODE_CDATA_SECTION);
  st->original.cdataBlock(ctx, value, len);
}

// Before the document element, a comment or processing instruction also goes to the parser's
// tree, which a document type that follows it makes the one built from.
void Comment(void* ctx, const xmlChar* value) {
  ParseState* st = StateOf(ctx);
  if (!st->Admit(ctx, 1)) return;
  if (st->Direct(ctx)) {
    st->direct->DirectComment(value);
    if (st->elementSeen) return;
  }
  st->original.comment(ctx, value);
}

void ProcessingInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
  ParseState* st = StateOf(ctx);
  if (!st->Admit(ctx, 1)) return;
  if (st->Direct(ctx)) {
    st->direct->DirectInstruction(target, data);
    if (st->elementSeen) return;
  }
  st->original.processingInstruction(ctx, target, data);
}

void Reference(void* ctx, const xmlChar* name) {
  ParseState* st = StateOf(ctx);
  if (!st->Admit(ctx, 1)) return;
  // Without a document type no entity is declared: the parser has refused the reference already.
  if (st->Direct(ctx)) return st->Stop(ctx, u"Reference to undefined entity '" + FromXml(name) + u"'.");
  st->original.reference(ctx, name);
}

void InternalSubset(void* ctx, const xmlChar* name, const xmlChar* externalId, const xmlChar* systemId) {
  ParseState* st = StateOf(ctx);
  if (!st->Admit(ctx, 1)) return;
  if (ctx == st->main) st->direct = nullptr;  // built from the parser's tree from here on
  st->original.internalSubset(ctx, name, externalId, systemId);
}

// The parser reads an entity's text, and checks its elements' attributes pairwise, where the
// entity is first used: its start tags are counted here, before that.
void EntityDecl(void* ctx, const xmlChar* name, int type, const xmlChar* publicId,
                const xmlChar* systemId, xmlChar* content) {
  ParseState* const st = StateOf(ctx);
  if (content && FindCrowdedStartTag(reinterpret_cast<const char*>(content), kXmlMaxAttributes))
    return st->Stop(ctx, TooManyAttributes());
  st->original.entityDecl(ctx, name, type, publicId, systemId, content);
}

// Puts the callbacks above in front of the handlers of `ctxt`.
void Intercept(xmlParserCtxtPtr ctxt, ParseState& st) {
  xmlSAXHandler* sax = ctxt->sax;
  st.original = *sax;
  sax->startDocument = StartDocument;
  sax->startElementNs = StartElement;
  sax->endElementNs = EndElement;
  // The parser tells whitespace it may drop from other text by comparing these two handlers;
  // with blanks kept they are the same, and stay so.
  if (sax->ignorableWhitespace == sax->characters) sax->ignorableWhitespace = Characters;
  sax->characters = Characters;
  sax->cdataBlock = CDataBlock;
  sax->comment = Comment;
  sax->processingInstruction = ProcessingInstruction;
  sax->reference = Reference;
  sax->internalSubset = InternalSubset;
  sax->entityDecl = EntityDecl;
}

// Routes this thread's libxml2 errors to one parse while it runs, and puts back what was there.
class ScopedParse {
 public:
  explicit ScopedParse(ParseState* st)
      : m_oldParse(t_parse),
        m_oldStructured(xmlStructuredError),
        m_oldStructuredContext(xmlStructuredErrorContext),
        m_oldGeneric(xmlGenericError),
        m_oldGenericContext(xmlGenericErrorContext) {
    t_parse = st;
    xmlSetStructuredErrorFunc(st, OnParseError);
    xmlSetGenericErrorFunc(nullptr, NoGenericError);
  }
  ~ScopedParse() {
    xmlSetGenericErrorFunc(m_oldGenericContext, m_oldGeneric);
    xmlSetStructuredErrorFunc(m_oldStructuredContext, m_oldStructured);
    t_parse = m_oldParse;
  }
  ScopedParse(const ScopedParse&) = delete;
  ScopedParse& operator=(const ScopedParse&) = delete;

 private:
  ParseState* m_oldParse;
  xmlStructuredErrorFunc m_oldStructured;
  void* m_oldStructuredContext;
  xmlGenericErrorFunc m_oldGeneric;
  void* m_oldGenericContext;
};

}  // namespace

LoadResult ParseXml(std::string_view bytes) {
  LoadResult result{XmlTree::Empty(), {}};
  if (bytes.empty()) {
    result.error = Malformed(u"Document is empty", 1, 1);
    return result;
  }
  if (bytes.size() > kMaxFileBytes) {
    result.error = Malformed(u"The document is larger than the limit of 64 MiB.");
    return result;
  }
  if (std::optional<MarkupPosition> at = FindCrowdedStartTag(bytes, kXmlMaxAttributes)) {
    result.error = Malformed(TooManyAttributes(), at->line, at->linepos);
    result.error.srcText = SourceLine(bytes, at->line);
    return result;
  }
  static std::once_flag initialized;
  std::call_once(initialized, [] { xmlInitParser(); });

  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(
      xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size())), xmlFreeParserCtxt);
  if (!ctxt) {
    result.error = Malformed(u"Out of memory.");
    return result;
  }
  // No entity substitution, DTD loading, validation or XInclude: libxml2 opens nothing.
  xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_BIG_LINES);
  TreeBuilder direct(bytes.size());
  ParseState st;
  st.main = ctxt.get();
  st.direct = &direct;
  st.inputBytes = bytes.size();
  ctxt->_private = &st;
  Intercept(ctxt.get(), st);
  int rc;
  {
    ScopedParse scope(&st);
    rc = xmlParseDocument(ctxt.get());
  }
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(ctxt->myDoc, xmlFreeDoc);
  ctxt->myDoc = nullptr;
  if (st.error.errorCode == 0 && (rc != 0 || !ctxt->wellFormed || !doc))
    st.Fail(Malformed(u"The document is not well-formed.", ctxt->input ? ctxt->input->line : 0,
                      ctxt->input ? ctxt->input->col : 0));
  if (st.error.errorCode != 0) {
    result.error = std::move(st.error);
    result.error.srcText = SourceLine(bytes, result.error.line);
    return result;
  }
  if (st.direct && direct.Started()) {
    direct.FinishDirect(doc.get());
    result.tree = direct.Take();
    return result;
  }
  TreeBuilder builder(bytes.size());
  if (!builder.Build(doc.get())) {
    result.error = builder.error();
    result.error.srcText = SourceLine(bytes, result.error.line);
    return result;
  }
  result.tree = builder.Take();
  return result;
}

static_assert(PlatformFileCap(PlatformFileKind::kDocument) == kMaxFileBytes);

LoadResult LoadXmlFile(std::u16string_view location) {
  LoadResult result{XmlTree::Empty(), {}};
  auto fail = [&](LONG code, std::u16string reason) {
    result.error = LoadError{code, 0, 0, std::move(reason), {}};
    return result;
  };
  const char16_t* kNotFound = u"The system cannot locate the object specified.";
  if (location.empty()) return fail(kXmlErrorNotFound, kNotFound);
  std::string data;
  FileError error;
  if (!ReadMappedFile(location, PlatformFileKind::kDocument, data, &error)) {
    switch (error.fault) {
      case FileFault::kDenied:
        return fail(kXmlErrorAccessDenied, u"Access is denied.");
      case FileFault::kTooLarge:
        return fail(kXmlErrorMalformed, u"The document is larger than the limit of 64 MiB.");
      case FileFault::kOutOfMemory:
        return fail(E_OUTOFMEMORY, u"Not enough memory to read the document.");
      case FileFault::kUnreadable:
        return fail(kXmlErrorNotFound, u"The file could not be read.");
      default:  // missing, or no regular file
        return fail(kXmlErrorNotFound, kNotFound);
    }
  }
  return ParseXml(data);
}

}  // namespace norrik::xmldom
