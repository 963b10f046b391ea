#include "platform/win32/registry_tree.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/text.h"

namespace norrik {

namespace {

constexpr DWORD kSz = 1, kExpandSz = 2, kBinary = 3, kDword = 4, kMultiSz = 7;
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

template <class T, class Name>
auto LowerBound(T& items, std::u16string_view name, Name nameOf) {
  return std::lower_bound(items.begin(), items.end(), name, [&](const auto& item, std::u16string_view n) {
    return CompareNoCase(nameOf(item), n) < 0;
  });
}

const std::u16string& ValueName(const RegValue& v) { return v.name; }

}  // namespace

// ---- The subkey index ---------------------------------------------------------------------

const RegNode* RegSubkeys::operator[](std::size_t index) const {
  const auto& ends = index_->ends;
  const std::size_t block = std::upper_bound(ends.begin(), ends.end(), index) - ends.begin();
  return &index_->blocks[block][block ? index - ends[block - 1] : index];
}

RegSubkeys::Place RegSubkeys::Find(std::u16string_view name) const {
  if (!index_) return {0, 0};
  const auto& blocks = index_->blocks;
  // The first block whose last subkey is not before the name; past the last block when none.
  const std::size_t block =
      std::partition_point(blocks.begin(), blocks.end(),
                           [&](const std::vector<RegNode>& b) { return NameLess(b.back().Name(), name); }) -
      blocks.begin();
  if (block == blocks.size()) return {block - 1, blocks.back().size()};
  const auto& b = blocks[block];
  const std::size_t at =
      std::partition_point(b.begin(), b.end(), [&](const RegNode& n) { return NameLess(n.Name(), name); }) -
      b.begin();
  return {block, at};
}

RegNode* RegSubkeys::At(Place p) const {
  if (!index_ || p.at == index_->blocks[p.block].size()) return nullptr;
  return &index_->blocks[p.block][p.at];
}

RegNode& RegSubkeys::Append(RegNode&& node) {
  if (!index_) {
    auto index = std::make_unique<Index>();
    index->blocks.emplace_back();
    index->ends.push_back(0);
    index_ = std::move(index);
  }
  auto& blocks = index_->blocks;
  auto& ends = index_->ends;
  if (blocks.back().size() == kBlock) {
    // Everything that can fail to allocate first, so that nothing is left half done.
    std::vector<RegNode> fresh;
    fresh.reserve(kBlock);
    ends.reserve(ends.size() + 1);
    blocks.push_back(std::move(fresh));
    ends.push_back(ends.back());
  }
  try {
    blocks.back().push_back(std::move(node));
  } catch (...) {
    if (blocks.back().empty()) {
      blocks.pop_back();
      ends.pop_back();
    }
    if (blocks.empty()) index_.reset();
    throw;
  }
  ++ends.back();
  return blocks.back().back();
}

RegNode& RegSubkeys::Insert(Place p, RegNode&& node) {
  if (!index_ || (p.block + 1 == index_->blocks.size() && p.at == index_->blocks[p.block].size()))
    return Append(std::move(node));
  auto& blocks = index_->blocks;
  auto& ends = index_->ends;
  const auto offset = [](std::vector<RegNode>& b, std::size_t at) { return b.begin() + static_cast<std::ptrdiff_t>(at); };
  if (blocks[p.block].size() < kBlock) {
    RegNode& stored = *blocks[p.block].insert(offset(blocks[p.block], p.at), std::move(node));
    for (std::size_t i = p.block; i < ends.size(); ++i) ++ends[i];
    return stored;
  }
  // A full block: its upper half moves to a new block after it, and the subkey goes into the
  // half it sorts in. Everything that can fail to allocate is done before anything moves.
  blocks.reserve(blocks.size() + 1);
  ends.reserve(ends.size() + 1);
  std::vector<RegNode>& b = blocks[p.block];
  const std::size_t half = kBlock / 2;
  std::vector<RegNode> upper;
  upper.reserve(kBlock);
  upper.insert(upper.end(), std::make_move_iterator(offset(b, half)), std::make_move_iterator(b.end()));
  b.erase(offset(b, half), b.end());
  const bool lower = p.at <= half;
  std::vector<RegNode>& into = lower ? b : upper;
  const std::size_t at = lower ? p.at : p.at - half;
  into.insert(offset(into, at), std::move(node));
  const std::size_t lowerEnd = (p.block ? ends[p.block - 1] : 0) + b.size();
  blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(p.block + 1), std::move(upper));
  ends.insert(ends.begin() + static_cast<std::ptrdiff_t>(p.block), lowerEnd);
  for (std::size_t i = p.block + 1; i < ends.size(); ++i) ++ends[i];
  return blocks[lower ? p.block : p.block + 1][at];
}

RegNode RegSubkeys::Erase(Place p) {
  auto& blocks = index_->blocks;
  auto& ends = index_->ends;
  std::vector<RegNode>& b = blocks[p.block];
  RegNode node = std::move(b[p.at]);
  b.erase(b.begin() + static_cast<std::ptrdiff_t>(p.at));
  for (std::size_t i = p.block; i < ends.size(); ++i) --ends[i];
  if (b.empty()) {
    blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(p.block));
    ends.erase(ends.begin() + static_cast<std::ptrdiff_t>(p.block));
    if (blocks.empty()) index_.reset();
  }
  return node;
}

// ---- Keys -----------------------------------------------------------------------------------

RegNode* RegNode::FindSubkey(std::u16string_view name) const {
  RegNode* found = subkeys_.At(subkeys_.Find(name));
  return found && EqualsNoCase(found->name_, name) ? found : nullptr;
}

const RegValue* RegNode::FindValue(std::u16string_view name) const {
  auto it = LowerBound(values_, name, ValueName);
  return it != values_.end() && EqualsNoCase(it->name, name) ? &*it : nullptr;
}

RegNode& RegNode::AddSubkey(std::u16string_view name, bool* created) {
  if (created) *created = true;
  // A name after every subkey, as a hive's sections come, is appended without a search.
  if (subkeys_.empty() || RegSubkeys::NameLess(subkeys_.index_->blocks.back().back().name_, name))
    return subkeys_.Append(RegNode(std::u16string(name)));
  const RegSubkeys::Place p = subkeys_.Find(name);
  RegNode* node = subkeys_.At(p);
  if (node && EqualsNoCase(node->name_, name)) {
    if (created) *created = false;
    return *node;
  }
  return subkeys_.Insert(p, RegNode(std::u16string(name)));
}

RegNode& RegNode::AdoptSubkey(std::unique_ptr<RegNode> node) {
  const RegSubkeys::Place p = subkeys_.Find(node->name_);
  RegNode* old = subkeys_.At(p);
  // The same place in the order: names that differ in case only sort together.
  if (old && EqualsNoCase(old->name_, node->name_)) return *old = std::move(*node);
  return subkeys_.Insert(p, std::move(*node));
}

std::unique_ptr<RegNode> RegNode::RemoveSubkey(std::u16string_view name) {
  const RegSubkeys::Place p = subkeys_.Find(name);
  RegNode* found = subkeys_.At(p);
  if (!found || !EqualsNoCase(found->name_, name)) return nullptr;
  auto removed = std::make_unique<RegNode>();  // before anything moves, as it may fail
  *removed = subkeys_.Erase(p);
  return removed;
}

void RegNode::SetValue(RegValue value) {
  auto it = LowerBound(values_, value.name, ValueName);
  if (it != values_.end() && EqualsNoCase(it->name, value.name))
    *it = std::move(value);
  else
    values_.insert(it, std::move(value));
}

bool RegNode::RemoveValue(std::u16string_view name) {
  auto it = LowerBound(values_, name, ValueName);
  if (it == values_.end() || !EqualsNoCase(it->name, name)) return false;
  values_.erase(it);
  return true;
}

// A tree goes an index at a time: each subkey's own index is taken out before the subkey goes
// with its block, so no destructor ever recurses.
RegNode::~RegNode() {
  if (!subkeys_.index_) return;
  std::vector<std::unique_ptr<RegSubkeys::Index>> pending;
  pending.push_back(std::move(subkeys_.index_));
  while (!pending.empty()) {
    std::unique_ptr<RegSubkeys::Index> index = std::move(pending.back());
    pending.pop_back();
    for (std::vector<RegNode>& block : index->blocks)
      for (RegNode& sub : block)
        if (sub.subkeys_.index_) pending.push_back(std::move(sub.subkeys_.index_));
  }
}

void RegNode::Clear() {
  values_.clear();
  RegNode doomed;
  doomed.subkeys_.index_.swap(subkeys_.index_);
}

std::unique_ptr<RegNode> RegNode::Clone() const {
  auto copy = std::make_unique<RegNode>(name_);
  // Pairs of (original, its copy) whose values and subkeys are still to be copied. A copy's
  // subkeys are all made before any is listed here, so none of them moves afterwards.
  std::vector<std::pair<const RegNode*, RegNode*>> pending{{this, copy.get()}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    to->values_ = from->values_;
    if (!from->subkeys_.index_) continue;
    const RegSubkeys::Index& source = *from->subkeys_.index_;
    auto index = std::make_unique<RegSubkeys::Index>();
    index->ends = source.ends;
    index->blocks.reserve(source.blocks.size());
    for (const std::vector<RegNode>& block : source.blocks) {
      std::vector<RegNode>& copied = index->blocks.emplace_back();
      copied.reserve(block.size());
      for (const RegNode& sub : block) copied.emplace_back(sub.name_);
    }
    to->subkeys_.index_ = std::move(index);
    auto& copiedBlocks = to->subkeys_.index_->blocks;
    for (std::size_t b = 0; b < source.blocks.size(); ++b)
      for (std::size_t i = 0; i < source.blocks[b].size(); ++i) {
        const RegNode& sub = source.blocks[b][i];
        if (!sub.values_.empty() || sub.subkeys_.index_)
          pending.emplace_back(&sub, &copiedBlocks[b][i]);
      }
  }
  return copy;
}

bool IsStorableName(std::u16string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c == u'\r' || c == u'\n') return false;
    if (c >= 0xDC00 && c <= 0xDFFF) return false;  // a low surrogate with no high one before it
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

// ---- Writer ---------------------------------------------------------------------------------

namespace {

void AppendQuoted(std::string& out, std::u16string_view text) {
  out += '"';
  for (char c : Utf16ToUtf8(text)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// A REG_SZ is written as a quoted text when it reads back to the same bytes: UTF-16 with one
// NUL at the end and none before it, and no line breaks.
bool QuotableString(const std::vector<BYTE>& data, std::u16string& text) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  text.clear();
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  if (text.back() != u'\0') return false;
  text.pop_back();
  if (text.find_first_of(std::u16string_view(u"\0\r\n", 3)) != std::u16string::npos) return false;
  // Unpaired surrogates would not survive UTF-8.
  return Utf8ToUtf16(Utf16ToUtf8(text)) == text;
}

void AppendHex(std::string& out, std::string_view prefix, const std::vector<BYTE>& data,
               std::size_t lineStart) {
  out += prefix;
  std::size_t column = out.size() - lineStart;
  char buf[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", data[i]);
    out += buf;
    column += 2;
    if (i + 1 < data.size()) {
      out += ',';
      ++column;
      if (column > 76) {
        out += "\\\n  ";
        column = 2;
      }
    }
  }
}

void WriteValue(const RegValue& v, std::string& out) {
  std::size_t lineStart = out.size();
  if (v.name.empty())
    out += '@';
  else
    AppendQuoted(out, v.name);
  out += '=';
  std::u16string text;
  if (v.type == kSz && QuotableString(v.data, text)) {
    AppendQuoted(out, text);
  } else if (v.type == kDword && v.data.size() == 4) {
    char buf[16];
    unsigned value = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (unsigned(v.data[3]) << 24);
    std::snprintf(buf, sizeof buf, "dword:%08x", value);
    out += buf;
  } else if (v.type == kBinary) {
    AppendHex(out, "hex:", v.data, lineStart);
  } else {
    char buf[24];
    std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
    AppendHex(out, buf, v.data, lineStart);
  }
  out += '\n';
}

void WriteSection(const RegNode& node, std::string_view path, std::string& out) {
  out += '[';
  out += path;
  out += "]\n";
  for (const RegValue& v : node.Values()) WriteValue(v, out);
  out += '\n';
}

}  // namespace

void WriteRegText(const RegNode& node, const std::u16string& path, std::string& out, bool header) {
  if (header) {
    out += kHeader;
    out += "\n\n";
  }
  // Depth first in name order, as the sections read back. One path text grows and shrinks with
  // the walk; each level remembers where its part of it begins.
  struct Level {
    const RegNode* node;
    std::size_t nextSubkey;
    std::size_t pathLength;
  };
  std::string current = Utf16ToUtf8(path);
  WriteSection(node, current, out);
  std::vector<Level> levels{{&node, 0, current.size()}};
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.nextSubkey == level.node->Subkeys().size()) {
      levels.pop_back();
      continue;
    }
    const RegNode& sub = *level.node->Subkeys()[level.nextSubkey++];
    current.resize(level.pathLength);
    current += '\\';
    current += Utf16ToUtf8(sub.Name());
    WriteSection(sub, current, out);
    levels.push_back({&sub, 0, current.size()});
  }
}

// ---- Reader ---------------------------------------------------------------------------------

namespace {

struct Cursor {
  std::string_view s;
  std::size_t pos = 0;
  bool AtEnd() const { return pos >= s.size(); }
  void SkipBlanks() {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  }
};

// Reads a quoted text at the cursor ('"' first), undoing the backslash escapes.
bool ReadQuoted(Cursor& c, std::u16string& out) {
  if (c.AtEnd() || c.s[c.pos] != '"') return false;
  ++c.pos;
  std::string raw;
  while (!c.AtEnd()) {
    char ch = c.s[c.pos++];
    if (ch == '"') {
      out = Utf8ToUtf16(raw);
      return true;
    }
    if (ch == '\\') {
      if (c.AtEnd()) return false;
      ch = c.s[c.pos++];
    }
    raw += ch;
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ReadHexBytes(Cursor& c, std::vector<BYTE>& out) {
  c.SkipBlanks();
  if (c.AtEnd()) return true;
  for (;;) {
    c.SkipBlanks();
    if (c.pos + 2 > c.s.size()) return false;
    int hi = HexDigit(c.s[c.pos]), lo = HexDigit(c.s[c.pos + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<BYTE>(hi * 16 + lo));
    c.pos += 2;
    c.SkipBlanks();
    if (c.AtEnd()) return true;
    if (c.s[c.pos] != ',') return false;
    ++c.pos;
  }
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool ParseValueData(Cursor& c, RegValue& v) {
  std::string_view rest = c.s.substr(c.pos);
  if (!rest.empty() && rest[0] == '"') {
    std::u16string text;
    if (!ReadQuoted(c, text)) return false;
    c.SkipBlanks();
    if (!c.AtEnd()) return false;
    v.type = kSz;
    for (char16_t ch : text) {
      v.data.push_back(static_cast<BYTE>(ch & 0xFF));
      v.data.push_back(static_cast<BYTE>(ch >> 8));
    }
    v.data.push_back(0);
    v.data.push_back(0);
    return true;
  }
  if (StartsWithNoCase(rest, "dword:")) {
    c.pos += 6;
    std::string_view digits = c.s.substr(c.pos);
    while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t value = 0;
    for (char d : digits) {
      int x = HexDigit(d);
      if (x < 0) return false;
      value = value * 16 + static_cast<std::uint32_t>(x);
    }
    v.type = kDword;
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<BYTE>(value >> (8 * i)));
    return true;
  }
  if (StartsWithNoCase(rest, "hex:")) {
    c.pos += 4;
    v.type = kBinary;
    return ReadHexBytes(c, v.data);
  }
  if (StartsWithNoCase(rest, "hex(")) {
    c.pos += 4;
    std::size_t close = c.s.find(')', c.pos);
    if (close == std::string_view::npos || close == c.pos || close - c.pos > 8) return false;
    std::uint32_t type = 0;
    for (std::size_t i = c.pos; i < close; ++i) {
      int x = HexDigit(c.s[i]);
      if (x < 0) return false;
      type = type * 16 + static_cast<std::uint32_t>(x);
    }
    c.pos = close + 1;
    if (c.AtEnd() || c.s[c.pos] != ':') return false;
    ++c.pos;
    v.type = type;
    return ReadHexBytes(c, v.data);
  }
  return false;
}

// Why the registry could not hold a key `depth` levels deep whose last `parts` are these (as
// written, UTF-8); empty when it can. (Names read from UTF-8 hold no unpaired surrogate, and no
// line break reaches here.)
std::string SectionRefusal(std::size_t depth, const std::vector<std::string_view>& parts) {
  if (depth > kMaxKeyDepth)
    return "key nested deeper than " + std::to_string(kMaxKeyDepth) + " levels, left out";
  for (std::string_view part : parts)
    // A part never has more UTF-16 characters than UTF-8 bytes: only a longer one is counted.
    if (part.size() > kMaxKeyNameLength && Utf8ToUtf16(part).size() > kMaxKeyNameLength)
      return "key name longer than " + std::to_string(kMaxKeyNameLength) + " characters, left out";
  return {};
}

// How many bytes two texts begin with alike: eight at a time while they last.
std::size_t CommonPrefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      const std::uint64_t diff = x ^ y;
      return i + static_cast<std::size_t>(
                     (std::endian::native == std::endian::little ? std::countr_zero(diff) : std::countl_zero(diff)) / 8);
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Where `part`, a piece of `path`, ends in it.
std::size_t EndIn(std::string_view path, std::string_view part) {
  return static_cast<std::size_t>(part.data() - path.data()) + part.size();
}

// A key's name from the text, in `ascii` when it is ASCII, as most names are (it then has no
// more characters than a key name may have), else in `other`.
std::u16string_view ToUtf16(std::string_view part, char16_t (&ascii)[kMaxKeyNameLength], std::u16string& other) {
  if (part.size() <= kMaxKeyNameLength) {
    std::size_t i = 0;
    for (; i < part.size() && static_cast<unsigned char>(part[i]) < 0x80; ++i) ascii[i] = static_cast<char16_t>(part[i]);
    if (i == part.size()) return {ascii, i};
  }
  other = Utf8ToUtf16(part);
  return other;
}

// EqualsNoCase, with ASCII compared here.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x == y) continue;
    if ((x | y) >= 0x80) return EqualsNoCase(a.substr(i), b.substr(i));
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool Fail(std::string* error, std::size_t line, const char* what) {
  if (error) *error = "line " + std::to_string(line) + ": " + what;
  return false;
}

}  // namespace

bool ParseRegText(std::string_view text, std::u16string_view rootName, RegNode& root,
                  std::string* error, std::vector<std::string>* skipped) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  RegNode* current = nullptr;
  // The last section read: its path as written (in `text`), where its head ends and where each
  // of its other parts ends in it, and the keys these name.
  std::string_view lastPath;
  std::size_t lastHeadEnd = std::string_view::npos;
  std::vector<std::size_t> lastEnds;
  std::vector<RegNode*> lastNodes;
  std::optional<std::string> lastHead;  // the hive name of the last section, as written
  bool skipping = false;  // in a section the registry cannot hold: its values go with it
  bool seenContent = false;
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  // Kept across lines so that reading allocates per key, not per line.
  std::string logical;
  std::vector<std::string_view> parts;
  std::u16string_view name;  // the part being read, in one of:
  char16_t ascii[kMaxKeyNameLength];
  std::u16string other;
  while (pos < text.size()) {
    if (text[pos] == '\n') {  // an empty line, as between sections
      ++pos;
      ++lineNo;
      continue;
    }
    // One logical line: a line ending in a backslash goes on in the next one (long hex data).
    // A line that does not go on is read where it lies.
    logical.clear();
    std::string_view single;
    bool isSingle = false;
    std::size_t firstLine = lineNo + 1;
    for (;;) {
      std::size_t end = text.find('\n', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(pos, end - pos);
      pos = end + 1;
      ++lineNo;
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
      if (!logical.empty())
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      // Only hex data is ever continued: quoted data ends in a quote, a key line in ']'.
      bool more = !line.empty() && line.back() == '\\' &&
                  (!logical.empty() || (line.front() != '[' && line.front() != ';'));
      if (more) {
        logical.append(line.substr(0, line.size() - 1));
        if (pos >= text.size()) break;
        continue;
      }
      if (logical.empty()) {
        single = line;
        isSingle = true;
      } else {
        logical.append(line);
      }
      break;
    }
    std::string_view line = isSingle ? single : std::string_view(logical);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == ';') continue;
    if (!seenContent) {
      seenContent = true;
      if (line == kHeader || line == "REGEDIT4") continue;
    }
    if (line.front() == '[') {
      std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) return Fail(error, firstLine, "unclosed key name");
      // Split as written: a backslash is one byte in UTF-8 and never part of another character.
      std::string_view path = line.substr(1, close - 1);
      if (!path.empty() && path.front() == '-') return Fail(error, firstLine, "key deletion is not allowed here");
      // Sections follow one another in name order, so most of a path is the last one's: the
      // parts the two spell alike are the same keys, found without a split or a search.
      const std::size_t common = CommonPrefix(path, lastPath);
      std::size_t shared = 0;
      while (shared < lastEnds.size() && lastEnds[shared] < common) ++shared;
      // The last path whole, as the start of this one (a subkey's section after its key's).
      if (shared + 1 == lastEnds.size() && common == lastPath.size() &&
          (path.size() == common || path[common] == '\\'))
        ++shared;
      std::size_t sep;  // where the head ends
      if (lastHeadEnd < common) {
        sep = lastHeadEnd;
      } else {
        sep = path.find('\\');
        std::string_view head = path.substr(0, sep);
        if (!lastHead || head != *lastHead) {
          if (!EqualsNoCase(Utf8ToUtf16(head), rootName)) return Fail(error, firstLine, "key outside the hive");
          lastHead.emplace(head);
        }
      }
      // The other parts, split as written: a backslash is one byte in UTF-8 and never part of
      // another character. Parts are short: a loop over their bytes costs less than a search
      // call per part.
      parts.clear();
      if (sep != std::string_view::npos) {
        std::size_t begin = shared ? lastEnds[shared - 1] + 1 : sep + 1;
        for (std::size_t i = begin;; ++i) {
          if (i < path.size() && path[i] != '\\') continue;
          if (i == begin) return Fail(error, firstLine, "empty key name");
          parts.push_back(path.substr(begin, i - begin));
          if (i == path.size()) break;
          begin = i + 1;
        }
      }
      // The shared parts were held before.
      std::string refusal = SectionRefusal(shared + parts.size(), parts);
      skipping = !refusal.empty();
      if (skipping) {
        if (skipped) skipped->push_back("line " + std::to_string(firstLine) + ": " + refusal);
        current = nullptr;
        continue;
      }
      // A part spelt otherwise than the last path's may still name its key.
      std::size_t next = 0;  // parts[next] is the first part below the shared keys
      bool converted = false;  // name holds parts[next]
      while (next < parts.size() && shared < lastNodes.size()) {
        name = ToUtf16(parts[next], ascii, other);
        converted = true;
        if (!SameName(name, lastNodes[shared]->Name())) break;
        converted = false;
        lastEnds[shared] = EndIn(path, parts[next]);
        ++shared;
        ++next;
      }
      lastNodes.resize(shared);
      lastEnds.resize(shared);
      current = shared ? lastNodes.back() : &root;
      for (std::size_t i = next; i < parts.size(); ++i) {
        if (i != next || !converted) name = ToUtf16(parts[i], ascii, other);
        current = &current->AddSubkey(name);
        lastNodes.push_back(current);
        lastEnds.push_back(EndIn(path, parts[i]));
      }
      lastPath = path;
      lastHeadEnd = sep;
      if (!isSingle) {
        // A section line that went on in the next one (a stray backslash) lies in `logical`,
        // which the next line overwrites: the next section walks its path anew.
        lastPath = {};
        lastHeadEnd = std::string_view::npos;
        lastNodes.clear();
        lastEnds.clear();
      }
      continue;
    }
    if (skipping) continue;
    if (!current) return Fail(error, firstLine, "value outside a key");
    Cursor c{line};
    RegValue v;
    if (line.front() == '@') {
      ++c.pos;
    } else if (!ReadQuoted(c, v.name)) {
      return Fail(error, firstLine, "bad value name");
    }
    c.SkipBlanks();
    if (c.AtEnd() || c.s[c.pos] != '=') return Fail(error, firstLine, "missing '='");
    ++c.pos;
    c.SkipBlanks();
    if (!ParseValueData(c, v)) return Fail(error, firstLine, "bad value data");
    current->SetValue(std::move(v));
  }
  return true;
}

}  // namespace norrik
