#include "platform/win32/registry_tree.h"

#include <algorithm>
#include <cstdio>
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

RegNode* RegNode::FindSubkey(std::u16string_view name) const {
  const RegSubkeys::Tree& tree = subkeys_.Read();
  auto it = tree.find(std::u16string(name));
  return it != tree.end() ? it->second : nullptr;
}

const RegValue* RegNode::FindValue(std::u16string_view name) const {
  auto it = LowerBound(values_, name, ValueName);
  return it != values_.end() && EqualsNoCase(it->name, name) ? &*it : nullptr;
}

RegNode& RegNode::AddSubkey(std::u16string_view name, bool* created) {
  // One walk down the index: the place is taken first and filled when it is new.
  RegSubkeys::Tree& tree = subkeys_.Write();
  auto [it, added] = tree.insert({std::u16string(name), nullptr});
  if (added) {
    try {
      it->second = new RegNode(std::u16string(name));  // owned by the index
    } catch (...) {
      tree.erase(it);
      throw;
    }
  }
  if (created) *created = added;
  return *it->second;
}

RegNode& RegNode::AdoptSubkey(std::unique_ptr<RegNode> node) {
  RegNode& adopted = *node;
  RegSubkeys::Tree& tree = subkeys_.Write();
  auto it = tree.find(node->Name());
  if (it != tree.end()) {
    // The index keeps the first spelling; names compare ignoring case, so it still finds this one.
    std::unique_ptr<RegNode> replaced(it->second);
    it->second = node.release();
  } else {
    std::u16string key = node->Name();
    tree.insert({std::move(key), node.get()});
    node.release();
  }
  return adopted;
}

std::unique_ptr<RegNode> RegNode::RemoveSubkey(std::u16string_view name) {
  if (!subkeys_.tree_) return nullptr;
  auto it = subkeys_.tree_->find(std::u16string(name));
  if (it == subkeys_.tree_->end()) return nullptr;
  std::unique_ptr<RegNode> removed(it->second);
  subkeys_.tree_->erase(it);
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

// Each node is emptied of its subkeys before it goes, so no destructor ever recurses.
RegNode::~RegNode() {
  std::vector<std::unique_ptr<RegNode>> pending;
  for (const auto& [name, sub] : subkeys_) pending.emplace_back(sub);
  subkeys_.tree_.reset();
  while (!pending.empty()) {
    std::unique_ptr<RegNode> node = std::move(pending.back());
    pending.pop_back();
    for (const auto& [name, sub] : node->subkeys_) pending.emplace_back(sub);
    node->subkeys_.tree_.reset();
  }
}

void RegNode::Clear() {
  values_.clear();
  RegNode doomed;
  doomed.subkeys_.tree_.swap(subkeys_.tree_);
}

std::unique_ptr<RegNode> RegNode::Clone() const {
  auto copy = std::make_unique<RegNode>(name_);
  // Pairs of (original, its copy) whose subkeys are still to be copied.
  std::vector<std::pair<const RegNode*, RegNode*>> pending{{this, copy.get()}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    to->values_ = from->values_;
    if (from->subkeys_.empty()) continue;
    RegSubkeys::Tree& into = to->subkeys_.Write();
    for (const auto& [name, sub] : from->subkeys_) {
      auto copied = std::make_unique<RegNode>(sub->name_);
      into.insert({name, copied.get()});
      pending.emplace_back(sub, copied.release());  // owned by the copy's index now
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

// Why the registry could not hold a key at this path (its parts as written, UTF-8); empty
// when it can. (Names read from UTF-8 hold no unpaired surrogate, and no line break reaches
// here.)
std::string SectionRefusal(const std::vector<std::string_view>& parts) {
  if (parts.size() > kMaxKeyDepth)
    return "key nested deeper than " + std::to_string(kMaxKeyDepth) + " levels, left out";
  for (std::string_view part : parts)
    // A part never has more UTF-16 characters than UTF-8 bytes: only a longer one is counted.
    if (part.size() > kMaxKeyNameLength && Utf8ToUtf16(part).size() > kMaxKeyNameLength)
      return "key name longer than " + std::to_string(kMaxKeyNameLength) + " characters, left out";
  return {};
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
  // The last section's path and its nodes, root excluded: each part as written (UTF-8) and as
  // the key's name. A part spelt as the one before is the same key without a conversion.
  std::vector<std::string> lastRaw;
  std::vector<std::u16string> lastPath;
  std::vector<RegNode*> lastNodes;
  std::optional<std::string> lastHead;  // the hive name of the last section, as written
  bool skipping = false;  // in a section the registry cannot hold: its values go with it
  bool seenContent = false;
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  // Kept across lines so that reading allocates per key, not per line.
  std::string logical;
  std::vector<std::string_view> parts;
  std::u16string name;
  while (pos < text.size()) {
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
      std::size_t sep = path.find('\\');
      std::string_view head = path.substr(0, sep);
      if (!lastHead || head != *lastHead) {
        if (!EqualsNoCase(Utf8ToUtf16(head), rootName)) return Fail(error, firstLine, "key outside the hive");
        lastHead.emplace(head);
      }
      parts.clear();
      while (sep != std::string_view::npos) {
        std::size_t next = path.find('\\', sep + 1);
        std::string_view part =
            path.substr(sep + 1, next == std::string_view::npos ? std::string_view::npos : next - sep - 1);
        if (part.empty()) return Fail(error, firstLine, "empty key name");
        parts.push_back(part);
        sep = next;
      }
      std::string refusal = SectionRefusal(parts);
      skipping = !refusal.empty();
      if (skipping) {
        if (skipped) skipped->push_back("line " + std::to_string(firstLine) + ": " + refusal);
        current = nullptr;
        continue;
      }
      // Sections follow one another in name order: the path they share with the one before
      // is not walked again.
      std::size_t shared = 0;
      bool converted = false;  // name holds parts[shared]
      while (shared < parts.size() && shared < lastPath.size()) {
        if (parts[shared] != lastRaw[shared]) {
          name = Utf8ToUtf16(parts[shared]);
          converted = true;
          if (!EqualsNoCase(name, lastPath[shared])) break;
          converted = false;
        }
        ++shared;
      }
      lastNodes.resize(shared);
      lastPath.resize(shared);
      lastRaw.resize(shared);
      current = shared ? lastNodes.back() : &root;
      for (std::size_t i = shared; i < parts.size(); ++i) {
        if (i != shared || !converted) name = Utf8ToUtf16(parts[i]);
        current = &current->AddSubkey(name);
        lastNodes.push_back(current);
        lastPath.push_back(name);
        lastRaw.emplace_back(parts[i]);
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
