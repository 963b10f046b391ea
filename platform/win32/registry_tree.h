// The registry's in-memory tree and its text form (the registry editor's export form, UTF-8):
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CLASSES_ROOT\CLSID\{...}]
//   @="Cadastre"
//   "Count"=dword:00000001
//   "Bytes"=hex:01,4a,ff
//   "Path"=hex(2):25,00,...        REG_EXPAND_SZ, UTF-16LE bytes
//   "List"=hex(7):61,00,00,00,...  REG_MULTI_SZ, UTF-16LE bytes
//
// Every key has a section, so empty keys survive a round trip. The hive files and
// `norrik-reg export` share this reader and writer.
#pragma once

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/text.h"
#include "platform/win32/wintypes.h"

namespace norrik {

// The registry's own limits, as Windows keeps them: a key name (one part of a path) holds at
// most 255 characters, and keys nest at most 512 levels below their hive.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxKeyDepth = 512;

struct RegValue {
  std::u16string name;  // empty for the default value
  DWORD type = 0;
  std::vector<BYTE> data;
};

class RegNode;

// A key's subkeys: an ordered index by name ignoring case (a balanced tree that also counts
// its nodes), so that a look-up, an insertion and a removal are logarithmic in any order of
// writes, and so is the n-th subkey in name order, which enumeration by index asks for.
class RegSubkeys {
 public:
  // As CompareNoCase orders names. Every walk down the index compares a name at each level,
  // so the common case is done here: characters that are equal, or ASCII letters that differ in
  // case only, are passed over without a call; the rest of the names from the first other
  // character on is left to CompareNoCase (the parts before compared equal, so the order of
  // the rest is the order of the whole).
  struct NameLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const {
      const std::size_t n = a.size() < b.size() ? a.size() : b.size();
      for (std::size_t i = 0; i < n; ++i) {
        char16_t x = a[i], y = b[i];
        if (x == y) continue;
        if ((x | y) >= 0x80)
          return CompareNoCase(std::u16string_view(a).substr(i), std::u16string_view(b).substr(i)) < 0;
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return x < y;
      }
      return a.size() < b.size();
    }
  };
  // The subkeys are owned by their key (RegNode), which deletes them.
  using Tree = __gnu_pbds::tree<std::u16string, RegNode*, NameLess, __gnu_pbds::rb_tree_tag,
                                __gnu_pbds::tree_order_statistics_node_update>;

  RegSubkeys() = default;
  RegSubkeys(const RegSubkeys&) = delete;
  RegSubkeys& operator=(const RegSubkeys&) = delete;

  std::size_t size() const { return tree_ ? tree_->size() : 0; }
  bool empty() const { return size() == 0; }
  // The subkey at `index` in name order.
  const RegNode* operator[](std::size_t index) const { return tree_->find_by_order(index)->second; }
  // In name order: pairs of (name, subkey).
  Tree::const_iterator begin() const { return Read().begin(); }
  Tree::const_iterator end() const { return Read().end(); }

 private:
  friend class RegNode;
  const Tree& Read() const {
    static const Tree empty;
    return tree_ ? *tree_ : empty;
  }
  Tree& Write() {
    if (!tree_) tree_ = std::make_unique<Tree>();
    return *tree_;
  }
  // Made with the first subkey: most keys have none, and an index takes memory of its own even
  // when empty.
  std::unique_ptr<Tree> tree_;
};

// One key: its name as created, its values and subkeys, both kept sorted by name ignoring case.
// Not thread-safe; the registry shares a tree only as const. Copying, writing and destroying a
// tree walk it with a list of their own, never the call stack, whatever its depth.
class RegNode {
 public:
  RegNode() = default;
  explicit RegNode(std::u16string name) : name_(std::move(name)) {}
  ~RegNode();
  RegNode(const RegNode&) = delete;
  RegNode& operator=(const RegNode&) = delete;

  const std::u16string& Name() const { return name_; }
  const std::vector<RegValue>& Values() const { return values_; }
  const RegSubkeys& Subkeys() const { return subkeys_; }

  // Null when there is no such subkey / value (names compared ignoring case).
  RegNode* FindSubkey(std::u16string_view name) const;
  const RegValue* FindValue(std::u16string_view name) const;
  // The subkey with that name, added when missing (*created says which).
  RegNode& AddSubkey(std::u16string_view name, bool* created = nullptr);
  // Adds a whole subtree; replaces a subkey of the same name. Returns the stored node.
  RegNode& AdoptSubkey(std::unique_ptr<RegNode> node);
  // Returns the removed subtree, or null when there was none.
  std::unique_ptr<RegNode> RemoveSubkey(std::u16string_view name);
  // Replaces a value of the same name (keeping the new name's case).
  void SetValue(RegValue value);
  bool RemoveValue(std::u16string_view name);
  void Clear();
  std::unique_ptr<RegNode> Clone() const;

 private:
  std::u16string name_;
  std::vector<RegValue> values_;
  RegSubkeys subkeys_;
};

// Reads a text in the form above into `root`, whose sections must all begin with `rootName`
// (the long name, e.g. u"HKEY_CLASSES_ROOT", or its short form, ignoring case). Returns false
// with a message naming the line when the text is malformed; `root` is then partly filled.
// A section whose key the registry could not hold (nested deeper than kMaxKeyDepth, or a name
// longer than kMaxKeyNameLength or not storable) is left out with its values, and the rest is
// read: each such section adds "line N: reason" to *skipped (when given).
NORRIK_API bool ParseRegText(std::string_view text, std::u16string_view rootName, RegNode& root,
                             std::string* error, std::vector<std::string>* skipped = nullptr);
// Appends the header line (when `header`) and one section for `node` and each key below it,
// the first named `path`.
NORRIK_API void WriteRegText(const RegNode& node, const std::u16string& path, std::string& out,
                             bool header = true);
// Names that the text form cannot hold as written: line breaks, and UTF-16 surrogates that do
// not pair (UTF-8 has no form for them). The registry refuses them rather than keep a name that
// would read back as another.
NORRIK_API bool IsStorableName(std::u16string_view name);

}  // namespace norrik
