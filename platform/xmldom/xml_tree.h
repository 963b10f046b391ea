// The read-only tree a document loads into, and the loader that builds it with libxml2.
//
// A tree never changes once built, so it is shared (std::shared_ptr<const XmlTree>) between the
// document and every node object taken from it, and read by any number of threads without a
// lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xmldom/msxml.h"

namespace norrik::xmldom {

inline constexpr std::uint32_t kNoNode = UINT32_MAX;

struct TreeNode {
  DOMNodeType kind = NODE_INVALID;
  // Whitespace-only text the default whitespace rule drops: kept in document order for the
  // text of its ancestors, but no child of anything.
  bool dropped = false;
  // Inside xml:space="preserve": text is neither dropped nor trimmed.
  bool preserveSpace = false;
  std::uint32_t parent = kNoNode;
  // One past the last descendant: the node's subtree is [index, end) in document order.
  std::uint32_t end = 0;
  // The node's children are children[childBegin, childBegin + childCount).
  std::uint32_t childBegin = 0;
  std::uint32_t childCount = 0;
  // Position among the parent's children.
  std::uint32_t indexInParent = 0;
  // Held by the tree's name store (one copy per distinct name) or a literal.
  std::u16string_view name;
  // The node's value is m_values[valueBegin, valueBegin + valueLength) of its tree (see
  // XmlTree::Value): one buffer for the whole tree rather than a string per node.
  std::size_t valueBegin = 0;
  std::size_t valueLength = 0;
};

class XmlTree {
 public:
  // The document node: index 0.
  static constexpr std::uint32_t kDocument = 0;

  XmlTree() = default;
  // Node names point into the tree's own store: a copy would point into the original.
  XmlTree(const XmlTree&) = delete;
  XmlTree& operator=(const XmlTree&) = delete;

  // A tree holding only the document node, as an empty or failed document has.
  static std::shared_ptr<const XmlTree> Empty();

  // `index` must be a node of this tree.
  const TreeNode& Node(std::uint32_t index) const { return m_nodes[index]; }
  std::size_t NodeCount() const { return m_nodes.size(); }
  // The value of `index` (text, comment, processing instruction or CDATA section; empty for
  // anything else).
  std::u16string_view Value(std::uint32_t index) const {
    const TreeNode& n = m_nodes[index];
    return std::u16string_view(m_values).substr(n.valueBegin, n.valueLength);
  }
  // The child at `position` of `index`, or kNoNode when it has no such child.
  std::uint32_t Child(std::uint32_t index, std::uint32_t position) const;
  // The children of `index`, in document order.
  std::span<const std::uint32_t> Children(std::uint32_t index) const {
    const TreeNode& n = m_nodes[index];
    return std::span<const std::uint32_t>(m_children).subspan(n.childBegin, n.childCount);
  }
  std::uint32_t NextSibling(std::uint32_t index) const;
  // The first element child of the document, or kNoNode.
  std::uint32_t DocumentElement() const;
  // The text property of a node (see IXMLDOMNode::get_text).
  std::u16string Text(std::uint32_t index) const;

 private:
  friend class TreeBuilder;
  std::vector<TreeNode> m_nodes;
  std::vector<std::uint32_t> m_children;
  std::deque<std::u16string> m_names;  // never moves an element once added
  std::u16string m_values;
};

// What went wrong in a load; errorCode 0 means nothing did.
struct LoadError {
  LONG errorCode = 0;
  LONG line = 0;
  LONG linepos = 0;
  std::u16string reason;
  std::u16string srcText;
};

struct LoadResult {
  std::shared_ptr<const XmlTree> tree;  // never null: the empty tree when the load failed
  LoadError error;
};

// Files larger than this are refused as malformed rather than read into memory.
inline constexpr std::size_t kMaxFileBytes = 64u << 20;

// Reads and parses the local file that `location` names (mapped with norrik::MapPath).
LoadResult LoadXmlFile(std::u16string_view location);

// Parses a whole document held in memory.
LoadResult ParseXml(std::string_view bytes);

}  // namespace norrik::xmldom
