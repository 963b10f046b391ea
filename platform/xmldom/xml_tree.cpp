/*
 * Answers lookups on a finished document tree kept in flat arrays. Node numbers index m_nodes, and
 * a node's children are a run of numbers in m_children, so a step to a child or sibling is
 * arithmetic on positions, with kNoNode when there is none. Text needs no recursion: a subtree is
 * one unbroken range of m_nodes, scanned front to back.
 */
#include "platform/xmldom/xml_tree.h"

namespace norrik::xmldom {

namespace {

bool IsXmlSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// Appends one piece of text, with the single space that stands for whitespace seen since the
// previous piece.
void AppendPiece(std::u16string& out, std::u16string_view piece, bool spaceBefore) {
  if (piece.empty()) return;
  // Whitespace before the first piece is lost here, because out is still empty.
  if (spaceBefore && !out.empty()) out += u' ';
  out += piece;
}

}  // namespace

std::shared_ptr<const XmlTree> XmlTree::Empty() {
  static const std::shared_ptr<const XmlTree> empty = [] {
    auto tree = std::make_shared<XmlTree>();
    TreeNode doc;
    doc.kind = NODE_DOCUMENT;
    doc.name = u"#document";
    // The range [0, 1) covers the document node alone, so Text on this tree yields an empty
    // string.
    doc.end = 1;
    tree->m_nodes.push_back(std::move(doc));
    return std::shared_ptr<const XmlTree>(std::move(tree));
  }();
  return empty;
}

std::uint32_t XmlTree::Child(std::uint32_t index, std::uint32_t position) const {
  const TreeNode& n = m_nodes[index];
  if (position >= n.childCount) return kNoNode;
  return m_children[n.childBegin + position];
}

std::uint32_t XmlTree::NextSibling(std::uint32_t index) const {
  const TreeNode& n = m_nodes[index];
  if (n.parent == kNoNode) return kNoNode;
  // After the last child this position equals childCount, which Child answers with kNoNode.
  return Child(n.parent, n.indexInParent + 1);
}

std::uint32_t XmlTree::DocumentElement() const {
  const TreeNode& doc = m_nodes[kDocument];
  for (std::uint32_t i = 0; i < doc.childCount; ++i) {
    std::uint32_t child = m_children[doc.childBegin + i];
    if (m_nodes[child].kind == NODE_ELEMENT) return child;
  }
  return kNoNode;
}

std::u16string XmlTree::Text(std::uint32_t index) const {
  const TreeNode& node = m_nodes[index];
  if (node.kind == NODE_COMMENT || node.kind == NODE_PROCESSING_INSTRUCTION) return std::u16string(Value(index));
  std::u16string out;
  bool space = false;  // whitespace was left out since the last piece
  for (std::uint32_t i = index; i < node.end; ++i) {
    const TreeNode& n = m_nodes[i];
    if (n.kind == NODE_CDATA_SECTION || (n.kind == NODE_TEXT && n.preserveSpace)) {
      AppendPiece(out, Value(i), space);
      space = false;
    } else if (n.kind == NODE_TEXT) {
      const std::u16string_view v = Value(i);
      std::size_t first = 0;
      while (first < v.size() && IsXmlSpace(v[first])) ++first;
      if (first == v.size()) {
        // Whitespace-only text, dropped nodes included, adds no characters but still parts its
        // neighbours: "a", "  ", "b" gives "a b".
        space = space || !v.empty();
        continue;
      }
      // v holds a non-space character at first, so the backward trim stops there without a bounds
      // check.
      std::size_t last = v.size();
      while (IsXmlSpace(v[last - 1])) --last;
      AppendPiece(out, v.substr(first, last - first), space || first > 0);
      space = last < v.size();
    }
  }
  return out;
}

}  // namespace norrik::xmldom
