#include "platform/com/registrar.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/registry.h"
#include "platform/win32/registry_tree.h"
#include "platform/win32/text.h"

namespace norrik {

namespace {

// ---- Script parsing -------------------------------------------------------------------------

struct ScriptValue {
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
};

struct ScriptKey {
  enum class Mark { None, ForceRemove, NoRemove, Delete } mark = Mark::None;
  std::u16string name;
  std::optional<ScriptValue> defaultValue;
  std::vector<std::pair<std::u16string, ScriptValue>> values;  // val entries
  std::vector<ScriptKey> subkeys;
};

struct ScriptRoot {
  HKEY hive;
  std::vector<ScriptKey> keys;
};

struct Token {
  enum class Kind { Word, Quoted, Open, Close, Equals } kind;
  std::u16string text;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Replaces %NAME% from the map (%% is one %). Done per token, so a replacement can never
// change the script's structure, whatever characters it holds.
bool Substitute(std::u16string_view in, std::span<const RegistrarReplacement> map, std::u16string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != u'%') {
      out += in[i];
      continue;
    }
    std::size_t close = in.find(u'%', i + 1);
    if (close == std::u16string_view::npos) return false;
    std::u16string_view name = in.substr(i + 1, close - i - 1);
    if (name.empty()) {
      out += u'%';
    } else {
      const RegistrarReplacement* found = nullptr;
      for (const auto& r : map)
        if (r.key && EqualsNoCase(name, r.key)) found = &r;
      if (!found) return false;
      if (found->value) out += found->value;
    }
    i = close;
  }
  return true;
}

bool Tokenize(std::u16string_view s, std::span<const RegistrarReplacement> map, std::vector<Token>& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (IsBlank(s[i])) {
      ++i;
      continue;
    }
    char16_t c = s[i];
    bool single = i + 1 == s.size() || IsBlank(s[i + 1]) || s[i + 1] == u'{' || s[i + 1] == u'}';
    if ((c == u'{' || c == u'}') && single) {
      out.push_back({c == u'{' ? Token::Kind::Open : Token::Kind::Close, {}});
      ++i;
    } else if (c == u'=') {
      out.push_back({Token::Kind::Equals, {}});
      ++i;
    } else if (c == u'\'') {
      std::u16string raw;
      ++i;
      for (;;) {
        if (i >= s.size()) return false;  // unterminated
        if (s[i] == u'\'') {
          if (i + 1 < s.size() && s[i + 1] == u'\'') {
            raw += u'\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        raw += s[i++];
      }
      Token t{Token::Kind::Quoted, {}};
      if (!Substitute(raw, map, t.text)) return false;
      out.push_back(std::move(t));
    } else {
      std::size_t start = i;
      while (i < s.size() && !IsBlank(s[i]) && s[i] != u'=' && s[i] != u'\'') ++i;
      Token t{Token::Kind::Word, {}};
      if (!Substitute(s.substr(start, i - start), map, t.text)) return false;
      out.push_back(std::move(t));
    }
  }
  return true;
}

std::vector<BYTE> WideBytes(std::u16string_view s) {
  std::vector<BYTE> out;
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

int Hex(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool MakeValue(std::u16string_view type, std::u16string_view text, ScriptValue& v) {
  if (EqualsNoCase(type, u"s") || EqualsNoCase(type, u"e")) {
    v.type = EqualsNoCase(type, u"s") ? REG_SZ : REG_EXPAND_SZ;
    v.data = WideBytes(text);
    return true;
  }
  if (EqualsNoCase(type, u"d")) {
    std::uint64_t n = 0;
    bool hex = text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X');
    std::u16string_view digits = hex ? text.substr(2) : text;
    if (digits.empty()) return false;
    for (char16_t c : digits) {
      int d = hex ? Hex(c) : (c >= u'0' && c <= u'9' ? c - u'0' : -1);
      if (d < 0) return false;
      n = n * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
      if (n > 0xFFFFFFFFu) return false;
    }
    v.type = REG_DWORD;
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<BYTE>(n >> (8 * i)));
    return true;
  }
  if (EqualsNoCase(type, u"b")) {
    if (text.size() % 2) return false;
    v.type = REG_BINARY;
    for (std::size_t i = 0; i < text.size(); i += 2) {
      int hi = Hex(text[i]), lo = Hex(text[i + 1]);
      if (hi < 0 || lo < 0) return false;
      v.data.push_back(static_cast<BYTE>(hi * 16 + lo));
    }
    return true;
  }
  if (EqualsNoCase(type, u"m")) {
    v.type = REG_MULTI_SZ;
    std::size_t pos = 0;
    for (;;) {
      std::size_t sep = text.find(u"\\0", pos);
      std::u16string_view part = text.substr(pos, sep == std::u16string_view::npos ? sep : sep - pos);
      if (!part.empty()) {
        std::vector<BYTE> bytes = WideBytes(part);
        v.data.insert(v.data.end(), bytes.begin(), bytes.end());
      }
      if (sep == std::u16string_view::npos) break;
      pos = sep + 2;
    }
    v.data.push_back(0);
    v.data.push_back(0);
    return true;
  }
  return false;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  bool ParseScript(std::vector<ScriptRoot>& roots) {
    while (pos_ < t_.size()) {
      if (t_[pos_].kind != Token::Kind::Word) return false;
      HKEY hive = RegHiveFromName(t_[pos_].text);
      if (!hive) return false;
      ++pos_;
      ScriptRoot root{hive, {}};
      if (!Expect(Token::Kind::Open) || !ParseKeys(root.keys)) return false;
      roots.push_back(std::move(root));
    }
    return true;
  }

 private:
  bool Expect(Token::Kind kind) {
    if (pos_ >= t_.size() || t_[pos_].kind != kind) return false;
    ++pos_;
    return true;
  }
  bool Name(std::u16string& out) {
    if (pos_ >= t_.size()) return false;
    const Token& t = t_[pos_];
    if (t.kind != Token::Kind::Word && t.kind != Token::Kind::Quoted) return false;
    if (t.text.empty() || !IsStorableName(t.text)) return false;
    out = t.text;
    ++pos_;
    return true;
  }
  bool Value(ScriptValue& v) {
    if (pos_ + 1 >= t_.size() || t_[pos_].kind != Token::Kind::Word) return false;
    const Token& text = t_[pos_ + 1];
    if (text.kind != Token::Kind::Quoted && text.kind != Token::Kind::Word) return false;
    if (!MakeValue(t_[pos_].text, text.text, v)) return false;
    pos_ += 2;
    return true;
  }
  bool At(Token::Kind kind) const { return pos_ < t_.size() && t_[pos_].kind == kind; }

  // Keys up to and including the closing brace.
  bool ParseKeys(std::vector<ScriptKey>& keys) {
    for (;;) {
      if (pos_ >= t_.size()) return false;
      if (At(Token::Kind::Close)) {
        ++pos_;
        return true;
      }
      const Token& t = t_[pos_];
      if (t.kind == Token::Kind::Word && EqualsNoCase(t.text, u"val")) {
        ++pos_;
        return false;  // a named value outside a key
      }
      ScriptKey key;
      if (!ParseKey(key)) return false;
      keys.push_back(std::move(key));
    }
  }

  bool ParseKey(ScriptKey& key) {
    // A mark is a word of its own before the key's name; a key with one of these names
    // must be quoted.
    bool nameFollows = pos_ + 1 < t_.size() && (t_[pos_ + 1].kind == Token::Kind::Word ||
                                                t_[pos_ + 1].kind == Token::Kind::Quoted);
    if (At(Token::Kind::Word) && nameFollows) {
      const std::u16string& w = t_[pos_].text;
      if (EqualsNoCase(w, u"ForceRemove"))
        key.mark = ScriptKey::Mark::ForceRemove;
      else if (EqualsNoCase(w, u"NoRemove"))
        key.mark = ScriptKey::Mark::NoRemove;
      else if (EqualsNoCase(w, u"Delete"))
        key.mark = ScriptKey::Mark::Delete;
      if (key.mark != ScriptKey::Mark::None) ++pos_;
    }
    if (!Name(key.name)) return false;
    if (At(Token::Kind::Equals)) {
      ++pos_;
      ScriptValue v;
      if (!Value(v)) return false;
      key.defaultValue = std::move(v);
    }
    if (!At(Token::Kind::Open)) return true;
    ++pos_;
    for (;;) {
      if (pos_ >= t_.size()) return false;
      if (At(Token::Kind::Close)) {
        ++pos_;
        return true;
      }
      if (t_[pos_].kind == Token::Kind::Word && EqualsNoCase(t_[pos_].text, u"val")) {
        ++pos_;
        std::u16string name;
        ScriptValue v;
        if (!Name(name) || !Expect(Token::Kind::Equals) || !Value(v)) return false;
        key.values.emplace_back(std::move(name), std::move(v));
        continue;
      }
      ScriptKey sub;
      if (!ParseKey(sub)) return false;
      key.subkeys.push_back(std::move(sub));
    }
  }

  std::vector<Token> t_;
  std::size_t pos_ = 0;
};

// ---- Running --------------------------------------------------------------------------------

HRESULT FromStatus(LSTATUS st) { return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(st); }

class KeyRef {
 public:
  KeyRef() = default;
  ~KeyRef() {
    if (h_) RegCloseKey(h_);
  }
  KeyRef(const KeyRef&) = delete;
  KeyRef& operator=(const KeyRef&) = delete;
  HKEY* Out() { return &h_; }
  HKEY Get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};


// Runs a parsed script. The caller runs it inside a registry batch, so that a failed
// registration can be dropped whole.
class Runner {
 public:
  explicit Runner(bool bRegister) : register_(bRegister) {}

  HRESULT Run(const std::vector<ScriptRoot>& roots) {
    HRESULT first = S_OK;
    for (const ScriptRoot& root : roots) {
      for (const ScriptKey& key : root.keys) {
        HRESULT hr = register_ ? Register(root.hive, u"", key) : Unregister(root.hive, u"", key);
        if (FAILED(hr)) {
          if (register_) return hr;
          if (SUCCEEDED(first)) first = hr;
        }
      }
    }
    return first;
  }

 private:
  static std::u16string Join(const std::u16string& parent, const std::u16string& name) {
    return parent.empty() ? name : parent + u'\\' + name;
  }

  static HRESULT DeleteTree(HKEY hive, const std::u16string& path) {
    LSTATUS st = RegDeleteTreeW(hive, path.c_str());
    return st == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(st);
  }

  static HRESULT SetValue(HKEY key, const std::u16string& name, const ScriptValue& v) {
    return FromStatus(
        RegSetValueExW(key, name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size())));
  }

  HRESULT Register(HKEY hive, const std::u16string& parent, const ScriptKey& k) {
    std::u16string path = Join(parent, k.name);
    if (k.mark == ScriptKey::Mark::Delete) return DeleteTree(hive, path);
    if (k.mark == ScriptKey::Mark::ForceRemove)
      if (HRESULT hr = DeleteTree(hive, path); FAILED(hr)) return hr;
    KeyRef key;
    if (LSTATUS st = RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Out(),
                                     nullptr);
        st != ERROR_SUCCESS)
      return FromStatus(st);
    if (k.defaultValue)
      if (HRESULT hr = SetValue(key.Get(), u"", *k.defaultValue); FAILED(hr)) return hr;
    for (const auto& [name, value] : k.values)
      if (HRESULT hr = SetValue(key.Get(), name, value); FAILED(hr)) return hr;
    for (const ScriptKey& sub : k.subkeys)
      if (HRESULT hr = Register(hive, path, sub); FAILED(hr)) return hr;
    return S_OK;
  }

  HRESULT Unregister(HKEY hive, const std::u16string& parent, const ScriptKey& k) {
    std::u16string path = Join(parent, k.name);
    if (k.mark != ScriptKey::Mark::NoRemove) return DeleteTree(hive, path);
    if (!RegKeyExists(hive, path)) return S_OK;
    HRESULT first = S_OK;
    if (!k.values.empty()) {
      KeyRef key;
      if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_ALL_ACCESS, key.Out()) == ERROR_SUCCESS) {
        for (const auto& [name, value] : k.values) {
          LSTATUS st = RegDeleteValueW(key.Get(), name.c_str());
          if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND && SUCCEEDED(first)) first = FromStatus(st);
        }
      }
    }
    for (const ScriptKey& sub : k.subkeys) {
      HRESULT hr = Unregister(hive, path, sub);
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    return first;
  }

  bool register_;
};

// The path of the main program when `address` lies in one of its loaded segments.
struct MainProgramSearch {
  std::uintptr_t address;
  bool inMain = false;
};

int FindInMainProgram(struct dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<MainProgramSearch*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (search->address >= start && search->address < start + ph.p_memsz) search->inMain = true;
  }
  return 1;  // the first object listed is the main program: stop after it
}

std::string RealPath(const char* path) {
  char buf[PATH_MAX];
  if (realpath(path, buf)) return buf;
  return path;
}

std::string ProgramPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

HRESULT RegistrarRun(const char* script, bool bRegister, std::span<const RegistrarReplacement> replacements) {
  if (!script) return E_INVALIDARG;
  std::vector<Token> tokens;
  if (!Tokenize(Utf8ToUtf16(script), replacements, tokens)) return DISP_E_EXCEPTION;
  std::vector<ScriptRoot> roots;
  if (!Parser(std::move(tokens)).ParseScript(roots)) return DISP_E_EXCEPTION;
  RegistryBatch batch;
  HRESULT hr = Runner(bRegister).Run(roots);
  if (FAILED(hr) && bRegister) {
    batch.Discard();
    return hr;
  }
  HRESULT stored = FromStatus(batch.Commit());
  return FAILED(hr) ? hr : stored;
}

std::u16string ModuleFileName(HMODULE module) {
  if (!module) return Utf8ToUtf16(ProgramPath());
  MainProgramSearch search{reinterpret_cast<std::uintptr_t>(module)};
  dl_iterate_phdr(FindInMainProgram, &search);
  if (search.inMain) return Utf8ToUtf16(ProgramPath());
  Dl_info info{};
  if (!dladdr(module, &info) || !info.dli_fname || !*info.dli_fname) return {};
  return Utf8ToUtf16(RealPath(info.dli_fname));
}

HRESULT UpdateRegistryFromScript(HMODULE module, const char* script, bool bRegister,
                                 std::span<const RegistrarReplacement> extra) {
  std::u16string path = ModuleFileName(module);
  if (path.empty()) return E_FAIL;
  std::vector<RegistrarReplacement> map{{u"MODULE", path.c_str()}};
  map.insert(map.end(), extra.begin(), extra.end());
  return RegistrarRun(script, bRegister, map);
}

}  // namespace norrik
