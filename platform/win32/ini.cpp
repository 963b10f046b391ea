#include "platform/win32/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/paths.h"
#include "platform/win32/platform_file.h"
#include "platform/win32/text.h"

namespace {

template <class Ch>
bool IsBlank(Ch c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

template <class Ch>
std::basic_string_view<Ch> Trim(std::basic_string_view<Ch> s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

template <class Ch>
void ReadLines(std::basic_string_view<Ch> text, const norrik::IniTextReader<Ch>& reader) {
  using View = std::basic_string_view<Ch>;
  bool inSection = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find(Ch('\n'), pos);
    if (eol == View::npos) eol = text.size();
    View line = Trim(text.substr(pos, eol - pos));
    pos = eol + 1;
    if (line.empty() || line.front() == Ch(';')) continue;
    if (line.front() == Ch('[')) {
      std::size_t close = line.find(Ch(']'));
      inSection = true;
      if (reader.section) reader.section(Trim(line.substr(1, close == View::npos ? View::npos : close - 1)));
      continue;
    }
    if (!inSection || !reader.entry) continue;
    std::size_t eq = line.find(Ch('='));
    if (eq == View::npos) {
      reader.entry(line, false, View());
      continue;
    }
    View value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == Ch('"') || value.front() == Ch('\'')) && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    reader.entry(Trim(line.substr(0, eq)), true, value);
  }
}

bool ValidUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    if (b < 0x80) extra = 0;
    else if (b >= 0xC2 && b <= 0xDF) extra = 1;
    else if ((b & 0xF0) == 0xE0) extra = 2;
    else if (b >= 0xF0 && b <= 0xF4) extra = 3;
    else return false;
    for (std::size_t k = 1; k <= extra; ++k)
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

std::u16string Decode(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string out;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return out;
  }
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return norrik::Utf8ToUtf16(std::string_view(bytes).substr(3));
  if (ValidUtf8(bytes)) return norrik::Utf8ToUtf16(bytes);
  return norrik::AnsiToUtf16(bytes);
}

// The file's text, or nothing (with the last error set) when it cannot be read.
std::optional<std::u16string> ReadFile(std::u16string_view fileName) {
  std::u16string name(fileName);
  if (name.find(u'\\') == std::u16string::npos && name.find(u'/') == std::u16string::npos)
    name = u"C:\\WINDOWS\\" + name;
  std::string bytes;
  norrik::FileError error;
  if (!norrik::ReadPlatformFile(norrik::MapPath(name), norrik::PlatformFileKind::kProfile, bytes, &error)) {
    // A file that is no regular file or too large reads as one that is not there.
    SetLastError(error.fault == norrik::FileFault::kDenied ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  try {
    return Decode(bytes);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return std::nullopt;
  }
}

// Reads the file's first section named `app` (later ones of that name do not count), calling
// `entry` for each of its lines; whether there was such a section. Nothing of the file is
// copied but the decoded text: a look-up costs one pass, however large the file.
template <class Entry>
bool ReadSection(std::u16string_view text, std::u16string_view app, const Entry& entry) {
  enum { kBefore, kIn, kAfter } state = kBefore;
  norrik::ReadIniText(text, {[&](std::u16string_view name) {
                               if (state == kIn) state = kAfter;
                               else if (state == kBefore && norrik::EqualsNoCase(name, app)) state = kIn;
                             },
                             [&](std::u16string_view key, bool hasValue, std::u16string_view value) {
                               if (state == kIn) entry(key, hasValue, value);
                             }});
  return state != kBefore;
}

// The value of the first key named `key` in the first section named `app`.
std::optional<std::u16string> FindValue(std::u16string_view text, std::u16string_view app, std::u16string_view key) {
  std::optional<std::u16string> found;
  ReadSection(text, app, [&](std::u16string_view k, bool, std::u16string_view value) {
    if (!found && norrik::EqualsNoCase(k, key)) found.emplace(value);
  });
  return found;
}

// Where the answer goes: UTF-16 or, for the "ANSI" forms, Windows-1252.
template <class Ch>
std::basic_string<Ch> Encode(const std::u16string& s);
template <>
std::u16string Encode<char16_t>(const std::u16string& s) {
  return s;
}
template <>
std::string Encode<char>(const std::u16string& s) {
  return norrik::Utf16ToAnsi(s);
}

template <class Ch>
DWORD CopyValue(const std::u16string& value, Ch* out, DWORD size) {
  if (!out || size == 0) return 0;
  std::basic_string<Ch> s = Encode<Ch>(value);
  DWORD n = static_cast<DWORD>(s.size());
  if (n > size - 1) n = size - 1;
  s.copy(out, n);
  out[n] = 0;
  return n;
}

// `items` each end with a NUL already.
template <class Ch>
DWORD CopyList(const std::u16string& items, Ch* out, DWORD size) {
  if (!out || size == 0) return 0;
  std::basic_string<Ch> s = Encode<Ch>(items);
  if (s.size() + 1 <= size) {
    s.copy(out, s.size());
    out[s.size()] = 0;
    if (s.empty() && size >= 2) out[1] = 0;
    return static_cast<DWORD>(s.size());
  }
  if (size < 2) {
    out[0] = 0;
    return 0;
  }
  s.copy(out, size - 2);
  out[size - 2] = 0;
  out[size - 1] = 0;
  return size - 2;
}

std::u16string Wide(LPCSTR s) { return norrik::AnsiToUtf16(s); }

template <class Ch>
DWORD GetString(const char16_t* app, const char16_t* key, const char16_t* def, Ch* out, DWORD size, std::u16string_view file) {
  const std::u16string text = ReadFile(file).value_or(std::u16string());
  if (!app) {
    std::u16string list;
    norrik::ReadIniText(std::u16string_view(text), {[&](std::u16string_view name) { (list += name) += u'\0'; }, {}});
    return CopyList(list, out, size);
  }
  if (!key) {
    std::u16string list;
    ReadSection(text, app, [&](std::u16string_view k, bool, std::u16string_view) { (list += k) += u'\0'; });
    return CopyList(list, out, size);
  }
  if (const std::optional<std::u16string> value = FindValue(text, app, key)) return CopyValue(*value, out, size);
  std::u16string fallback = def ? def : u"";
  while (!fallback.empty() && fallback.back() == u' ') fallback.pop_back();
  return CopyValue(fallback, out, size);
}

template <class Ch>
DWORD GetSection(const char16_t* app, Ch* out, DWORD size, std::u16string_view file) {
  if (!app) return CopyList(std::u16string(), out, size);
  const std::u16string text = ReadFile(file).value_or(std::u16string());
  std::u16string list;
  ReadSection(text, app, [&](std::u16string_view key, bool hasValue, std::u16string_view value) {
    list += key;
    if (hasValue) (list += u'=') += value;
    list += u'\0';
  });
  return CopyList(list, out, size);
}

UINT GetInt(const char16_t* app, const char16_t* key, INT def, std::u16string_view file) {
  if (!app || !key) return static_cast<UINT>(def);
  const std::u16string text = ReadFile(file).value_or(std::u16string());
  const std::optional<std::u16string> value = FindValue(text, app, key);
  if (!value || value->empty()) return static_cast<UINT>(def);
  std::u16string_view v = *value;
  std::size_t i = (!v.empty() && (v[0] == u'-' || v[0] == u'+')) ? 1 : 0;
  bool hex = v.size() > i + 1 && v[i] == u'0' && (v[i + 1] == u'x' || v[i + 1] == u'X');
  return static_cast<UINT>(norrik::WcsToLong(v, nullptr, hex ? 16 : 10, nullptr));
}

}  // namespace

namespace norrik {

void ReadIniText(std::u16string_view text, const IniTextReader<char16_t>& reader) { ReadLines(text, reader); }

void ReadIniText(std::string_view text, const IniTextReader<char>& reader) { ReadLines(text, reader); }

}  // namespace norrik

extern "C" {

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
  if (!lpFileName) return static_cast<UINT>(nDefault);
  return GetInt(lpAppName, lpKeyName, nDefault, lpFileName);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
  if (!lpAppName || !lpKeyName || !lpFileName) return static_cast<UINT>(nDefault);
  return GetInt(Wide(lpAppName).c_str(), Wide(lpKeyName).c_str(), nDefault, Wide(lpFileName));
}

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName) {
  if (!lpFileName) return CopyValue(std::u16string(), lpReturnedString, nSize);
  return GetString(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize, lpFileName);
}

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
  if (!lpFileName) return CopyValue(std::u16string(), lpReturnedString, nSize);
  std::u16string app = lpAppName ? Wide(lpAppName) : u"", key = lpKeyName ? Wide(lpKeyName) : u"",
                 def = lpDefault ? Wide(lpDefault) : u"";
  return GetString(lpAppName ? app.c_str() : nullptr, lpKeyName ? key.c_str() : nullptr,
                   lpDefault ? def.c_str() : nullptr, lpReturnedString, nSize, Wide(lpFileName));
}

DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
  if (!lpFileName) return CopyList(std::u16string(), lpReturnedString, nSize);
  return GetSection(lpAppName, lpReturnedString, nSize, lpFileName);
}

DWORD GetPrivateProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
  if (!lpFileName) return CopyList(std::u16string(), lpReturnedString, nSize);
  std::u16string app = lpAppName ? Wide(lpAppName) : u"";
  return GetSection(lpAppName ? app.c_str() : nullptr, lpReturnedString, nSize, Wide(lpFileName));
}

}  // extern "C"
