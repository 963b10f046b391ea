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

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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

// A key's subkeys in name order ignoring case, held in blocks: each block a sorted run of at
// most kBlock subkeys stored side by side, and beside the blocks the running count at the end of
// each. A look-up is two binary searches (the block, then the place in it), and so is the n-th
// subkey, which enumeration by index asks for. A subkey that sorts after all others is appended,
// as a hive's reader and a copy add every subkey; one added elsewhere moves at most a block's
// subkeys and the counts, whatever the order of writes. Holding the subkeys in their blocks
// rather than one allocation each keeps a large hive's read from paying the allocator per key,
// and its speed from hanging on how scattered the heap's free memory is. A subkey therefore
// moves when one is added or removed beside it: a pointer to a subkey holds only until its
// parent's subkeys change.
class RegSubkeys {
 public:
  // As CompareNoCase orders names. Every search compares names, so the common case is done
  // here: characters that are equal, or ASCII letters that differ in case only, are passed over
  // without a call; the rest of the names from the first other character on is left to
  // CompareNoCase (the parts before compared equal, so the order of the rest is the order of
  // the whole).
  static bool NameLess(std::u16string_view a, std::u16string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
      char16_t x = a[i], y = b[i];
      if (x == y) continue;
      if ((x | y) >= 0x80) return CompareNoCase(a.substr(i), b.substr(i)) < 0;
      if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
      if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }

  // In name order: pairs of (name, subkey).
  class const_iterator {
   public:
    using value_type = std::pair<const std::u16string&, const RegNode*>;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    value_type operator*() const;
    const_iterator& operator++();
    bool operator==(const const_iterator& o) const { return block_ == o.block_ && at_ == o.at_; }

   private:
    friend class RegSubkeys;
    const_iterator(const std::vector<std::vector<RegNode>>* blocks, std::size_t block)
        : blocks_(blocks), block_(block) {}
    const std::vector<std::vector<RegNode>>* blocks_ = nullptr;
    std::size_t block_ = 0;
    std::size_t at_ = 0;
  };

  RegSubkeys() = default;
  RegSubkeys(RegSubkeys&&) noexcept = default;
  RegSubkeys& operator=(RegSubkeys&&) noexcept = default;

  std::size_t size() const { return index_ ? index_->ends.back() : 0; }
  bool empty() const { return !index_; }
  // The subkey at `index` in name order.
  const RegNode* operator[](std::size_t index) const;
  const_iterator begin() const { return {index_ ? &index_->blocks : nullptr, 0}; }
  const_iterator end() const { return {nullptr, index_ ? index_->blocks.size() : 0}; }

 private:
  friend class RegNode;
  // Enough for two binary searches to beat one down a tree, small enough that a write in the
  // middle moves little.
  static constexpr std::size_t kBlock = 256;
  struct Index {
    std::vector<std::vector<RegNode>> blocks;  // never empty, none of them empty
    std::vector<std::size_t> ends;             // subkeys in blocks[0..i]
  };
  struct Place {
    std::size_t block;
    std::size_t at;
  };
  // Where `name` is or would go: the first subkey not before it.
  Place Find(std::u16string_view name) const;
  RegNode* At(Place p) const;  // null past the end
  // Stores `node`, which sorts at `p` (or after every subkey, for Append); returns it where it
  // now lies.
  RegNode& Insert(Place p, RegNode&& node);
  RegNode& Append(RegNode&& node);
  // Removes the subkey at `p` and hands it back.
  RegNode Erase(Place p);

  // Made with the first subkey: most keys have none.
  std::unique_ptr<Index> index_;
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
  // Subkeys move within their parent's blocks.
  RegNode(RegNode&&) noexcept = default;
  RegNode& operator=(RegNode&&) noexcept = default;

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

inline RegSubkeys::const_iterator::value_type RegSubkeys::const_iterator::operator*() const {
  const RegNode& node = (*blocks_)[block_][at_];
  return {node.Name(), &node};
}

inline RegSubkeys::const_iterator& RegSubkeys::const_iterator::operator++() {
  if (++at_ == (*blocks_)[block_].size()) {
    ++block_;
    at_ = 0;
  }
  return *this;
}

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
