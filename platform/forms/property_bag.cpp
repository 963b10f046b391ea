/*
 * Keeps named values and converts them to and from text, one "name=type:value" line each.
 * WriteProperty drops a value equal to its default and accepts another only if ValueText can write
 * it, so ToText can rely on what is stored. FromText goes the other way through ParseValue and
 * fills a separate bag, so a bad line leaves the caller's bag as it was. The writing and parsing
 * helpers form pairs (Escape and Unescape, FontText and ParseFont, PictureText and ParsePicture):
 * a format change on one side needs the same change on the other.
 */
#include "platform/forms/property_bag.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "platform/forms/std_objects.h"
#include "platform/win32/text.h"

namespace norrik::forms {

namespace {

// Brings the numeric types to one double so that values of different types can be compared. True
// counts as -1, so it equals an I2 of -1. Integers of 64 bits beyond 2^53 may be rounded.
std::optional<double> NumberOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1: return v.cVal;
    case VT_UI1: return v.bVal;
    case VT_I2: return v.iVal;
    case VT_UI2: return v.uiVal;
    case VT_I4: return v.lVal;
    case VT_UI4: return v.ulVal;
    case VT_INT: return v.intVal;
    case VT_UINT: return v.uintVal;
    case VT_I8: return static_cast<double>(v.llVal);
    case VT_UI8: return static_cast<double>(v.ullVal);
    case VT_R4: return v.fltVal;
    case VT_R8: return v.dblVal;
    case VT_BOOL: return v.boolVal ? -1.0 : 0.0;
    default: return std::nullopt;
  }
}

bool IsObject(const VARIANT& v) { return v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN; }

// The identity of an object: its IUnknown. Null for a null object.
IUnknown* Identity(const VARIANT& v) {
  if (!v.punkVal) return nullptr;
  IUnknown* unknown = nullptr;
  // COM promises the same IUnknown pointer for one object however it is reached, while pointers to
  // its other interfaces may differ.
  if (FAILED(v.punkVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)))) return nullptr;
  unknown->Release();  // only the address is compared; the variant keeps the object alive
  return unknown;
}

// Only a to z are folded, so the result doesn't depend on a locale and accented letters must match
// exactly.
bool EqualNames(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// ---- text form ----

std::u16string Escape(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      out += c;
      out += s[++i];
    } else if (c == u'\\') {
      out += u"\\\\";
    } else if (c == u'\n') {
      out += u"\\n";
    } else if (c == u'\r') {
      out += u"\\r";
    } else if (c < 0x20 || c == 0x7F || high || low) {
      char buffer[8];
      // The backslash, the u, four digits and the terminator take 7 of the 8 bytes; a 16-bit unit
      // never needs more digits.
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
      for (const char* p = buffer; *p; ++p) out += static_cast<char16_t>(*p);
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::u16string> Unescape(std::u16string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != u'\\') {
      out += s[i];
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    switch (s[i]) {
      case u'\\': out += u'\\'; break;
      case u'n': out += u'\n'; break;
      case u'r': out += u'\r'; break;
      case u'u': {
        if (s.size() - i - 1 < 4) return std::nullopt;
        unsigned value = 0;
        for (int k = 1; k <= 4; ++k) {
          const char16_t h = s[i + k];
          value <<= 4;
          if (h >= u'0' && h <= u'9') value |= h - u'0';
          else if (h >= u'A' && h <= u'F') value |= h - u'A' + 10;
          else if (h >= u'a' && h <= u'f') value |= h - u'a' + 10;
          else return std::nullopt;
        }
        out += static_cast<char16_t>(value);
        // Leaves i on the last digit; the loop's own increment moves past it.
        i += 4;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

// Without a precision, to_chars writes the shortest text that reads back as the same number. It
// ignores the locale, so a decimal comma can't appear and upset the comma-separated font fields.
template <class T>
std::string NumberText(T value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The number must fill the whole text: "12x", " 12" and an empty text give nullopt, as does a
// value out of T's range.
template <class T>
std::optional<T> ParseNumber(std::string_view s) {
  T value{};
  const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || result.ec != std::errc() || result.ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// The name goes last because it may hold commas, which Escape leaves alone. An object that is no
// font gives nullopt, and ValueText then tries it as a picture.
std::optional<std::string> FontText(IDispatch* object) {
  CComQIPtr<IFontDisp> font(object);
  FontDesc d;
  if (!font || FAILED(ReadFont(font, &d))) return std::nullopt;
  return NumberText(d.size) + "," + NumberText(d.weight) + "," + NumberText(d.charset) + "," +
         (d.bold ? "1" : "0") + "," + (d.italic ? "1" : "0") + "," + (d.underline ? "1" : "0") +
         "," + (d.strikethrough ? "1" : "0") + "," + Utf16ToUtf8(Escape(d.name));
}

// A single opaque red pixel becomes "1x1:FFFF0000". An empty picture becomes an empty text, which
// ParsePicture accepts as a case of its own.
std::optional<std::string> PictureText(IDispatch* object) {
  CComQIPtr<IPictureDisp> picture(object);
  Bitmap b;
  if (!picture || FAILED(picture->GetBitmap(&b))) return std::nullopt;
  if (b.Empty()) return std::string();
  std::string out = NumberText(b.width) + "x" + NumberText(b.height) + ":";
  char buffer[16];
  for (std::uint32_t p : b.pixels) {
    std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(p));
    out += buffer;
  }
  return out;
}

// "type:value" of a value the bag can keep; nullopt for any other.
std::optional<std::string> ValueText(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return std::string("Empty:");
    case VT_I2: return "I2:" + NumberText(v.iVal);
    case VT_I4: return "I4:" + NumberText(v.lVal);
    case VT_R4: return "R4:" + NumberText(v.fltVal);
    case VT_R8: return "R8:" + NumberText(v.dblVal);
    case VT_BOOL: return std::string(v.boolVal ? "Bool:True" : "Bool:False");
    case VT_BSTR:
      return "String:" + Utf16ToUtf8(Escape(std::u16string_view(v.bstrVal ? v.bstrVal : u"",
                                                                SysStringLen(v.bstrVal))));
    case VT_DISPATCH: {
      if (!v.pdispVal) return std::nullopt;
      if (auto font = FontText(v.pdispVal)) return "Font:" + *font;
      if (auto picture = PictureText(v.pdispVal)) return "Picture:" + *picture;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// The last part keeps any further separators: "a,b,c" with maxParts 2 gives "a" and "b,c". An
// empty text gives one empty part, so the result is never empty.
std::vector<std::string_view> Split(std::string_view s, char separator, std::size_t maxParts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < maxParts) {
    const std::size_t at = s.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(s.substr(0, at));
    s.remove_prefix(at + 1);
  }
  parts.push_back(s);
  return parts;
}

std::optional<bool> ParseFlag(std::string_view s) {
  if (s == "1") return true;
  if (s == "0") return false;
  return std::nullopt;
}

// Checks each field before the font is made and writes to out only on success, so a caller has
// nothing to release after a failure.
HRESULT ParseFont(std::string_view s, VARIANT* out) {
  const auto parts = Split(s, ',', 8);
  if (parts.size() != 8) return E_INVALIDARG;
  FontDesc d;
  const auto size = ParseNumber<double>(parts[0]);
  const auto weight = ParseNumber<SHORT>(parts[1]);
  const auto charset = ParseNumber<SHORT>(parts[2]);
  const auto bold = ParseFlag(parts[3]), italic = ParseFlag(parts[4]),
             underline = ParseFlag(parts[5]), strike = ParseFlag(parts[6]);
  const auto name = Unescape(Utf8ToUtf16(parts[7]));
  // The size test is written as a negation so that NaN, which from_chars can read, is refused too.
  if (!size || !(*size > 0) || !weight || !charset || !bold || !italic || !underline || !strike ||
      !name)
    return E_INVALIDARG;
  d.size = *size;
  d.weight = *weight;
  d.charset = *charset;
  d.bold = *bold;
  d.italic = *italic;
  d.underline = *underline;
  d.strikethrough = *strike;
  d.name = *name;
  IFontDisp* font = nullptr;
  const HRESULT hr = CreateStdFont(d, &font);
  if (FAILED(hr)) return hr;
  out->vt = VT_DISPATCH;
  out->pdispVal = font;
  return S_OK;
}

HRESULT ParsePicture(std::string_view s, VARIANT* out) {
  Bitmap b;
  if (!s.empty()) {
    const auto parts = Split(s, ':', 2);
    if (parts.size() != 2) return E_INVALIDARG;
    const auto extent = Split(parts[0], 'x', 2);
    if (extent.size() != 2) return E_INVALIDARG;
    const auto w = ParseNumber<int>(extent[0]);
    const auto h = ParseNumber<int>(extent[1]);
    // A cursor or icon picture is small; the limit keeps a damaged file from asking for gigabytes.
    if (!w || !h || *w <= 0 || *h <= 0 || *w > 1024 || *h > 1024) return E_INVALIDARG;
    // Eight digits a pixel: 2 by 3 needs exactly 48. This check comes before the bitmap is
    // allocated, and it keeps each eight-digit slice below within the text.
    if (parts[1].size() != static_cast<std::size_t>(*w) * *h * 8) return E_INVALIDARG;
    b = Bitmap(*w, *h);
    for (std::size_t i = 0; i < b.pixels.size(); ++i) {
      std::uint32_t value = 0;
      const std::string_view digits = parts[1].substr(i * 8, 8);
      const auto result = std::from_chars(digits.data(), digits.data() + 8, value, 16);
      // from_chars stops quietly at the first character that is no hex digit: "00FF00G0" reads six
      // digits without an error, and only the end pointer shows it.
      if (result.ec != std::errc() || result.ptr != digits.data() + 8) return E_INVALIDARG;
      b.pixels[i] = value;
    }
  }
  IPictureDisp* picture = nullptr;
  const HRESULT hr = CreateStdPicture(b, &picture);
  if (FAILED(hr)) return hr;
  out->vt = VT_DISPATCH;
  out->pdispVal = picture;
  return S_OK;
}

// Builds the result in a plain VARIANT and touches the holder only once parsing has succeeded. A
// branch that allocates does so as its last step, so the early returns leave nothing to free.
HRESULT ParseValue(std::string_view type, std::string_view text, CComVariant* value) {
  VARIANT v;
  VariantInit(&v);
  if (type == "Empty") {
    if (!text.empty()) return E_INVALIDARG;
  } else if (type == "I2" || type == "I4") {
    // Both integer types are read as LONG and I2 is then checked before narrowing: 40000 is valid
    // as I4 but refused as I2.
    const auto n = ParseNumber<LONG>(text);
    if (!n) return E_INVALIDARG;
    if (type == "I2") {
      if (*n < -32768 || *n > 32767) return E_INVALIDARG;
      v.vt = VT_I2;
      v.iVal = static_cast<SHORT>(*n);
    } else {
      v.vt = VT_I4;
      v.lVal = *n;
    }
  } else if (type == "R4") {
    const auto n = ParseNumber<float>(text);
    if (!n) return E_INVALIDARG;
    v.vt = VT_R4;
    v.fltVal = *n;
  } else if (type == "R8") {
    const auto n = ParseNumber<double>(text);
    if (!n) return E_INVALIDARG;
    v.vt = VT_R8;
    v.dblVal = *n;
  } else if (type == "Bool") {
    if (text != "True" && text != "False") return E_INVALIDARG;
    v.vt = VT_BOOL;
    v.boolVal = text == "True" ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (type == "String") {
    const auto s = Unescape(Utf8ToUtf16(text));
    if (!s) return E_INVALIDARG;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(s->data(), static_cast<UINT>(s->size()));
    if (!v.bstrVal) return E_OUTOFMEMORY;
  } else if (type == "Font") {
    const HRESULT hr = ParseFont(text, &v);
    if (FAILED(hr)) return hr;
  } else if (type == "Picture") {
    const HRESULT hr = ParsePicture(text, &v);
    if (FAILED(hr)) return hr;
  } else {
    return E_INVALIDARG;
  }
  // The assignment below copies raw fields and releases nothing, so the old content must go first.
  // As v is a plain VARIANT without a destructor, what it owns isn't freed a second time on
  // return.
  value->Clear();
  *static_cast<VARIANT*>(value) = v;  // the holder takes over what v owns
  return S_OK;
}

// A name is written without escapes, so an equals sign or a line break in it would change how
// FromText splits the text.
bool ValidName(std::u16string_view name) {
  return !name.empty() && name.find_first_of(u"=\r\n") == std::u16string_view::npos;
}

}  // namespace

// Numbers compare by value across types, so an I2 of 5 equals an R8 of 5.0, but a number never
// equals a string. A null BSTR equals an empty one. Objects compare by identity: two separate
// fonts with the same settings count as different.
bool SameAsDefault(const VARIANT& value, const VARIANT& defaultValue) {
  const auto a = NumberOf(value), b = NumberOf(defaultValue);
  if (a || b) return a && b && *a == *b;
  if (value.vt == VT_BSTR || defaultValue.vt == VT_BSTR) {
    if (value.vt != VT_BSTR || defaultValue.vt != VT_BSTR) return false;
    const UINT n = SysStringLen(value.bstrVal);
    return n == SysStringLen(defaultValue.bstrVal) &&
           std::u16string_view(value.bstrVal ? value.bstrVal : u"", n) ==
               std::u16string_view(defaultValue.bstrVal ? defaultValue.bstrVal : u"", n);
  }
  if (IsObject(value) || IsObject(defaultValue))
    return IsObject(value) && IsObject(defaultValue) && Identity(value) == Identity(defaultValue);
  return value.vt == defaultValue.vt && (value.vt == VT_EMPTY || value.vt == VT_NULL);
}

// The result points into m_entries, so it must be used before the bag is next changed.
const CComVariant* PropertyBag::Find(std::u16string_view name) const {
  for (const auto& [n, v] : m_entries)
    if (EqualNames(n, name)) return &v;
  return nullptr;
}

bool PropertyBag::Contains(std::u16string_view name) const { return Find(name) != nullptr; }

HRESULT PropertyBag::ReadProperty(std::u16string_view name, const VARIANT& defaultValue,
                                  VARIANT* value) const {
  if (!value) return E_POINTER;
  // VariantInit releases nothing, so the caller must pass a variant that owns nothing, and must
  // clear the copy it gets back.
  VariantInit(value);
  const CComVariant* stored = Find(name);
  return VariantCopy(value, stored ? static_cast<const VARIANT*>(stored) : &defaultValue);
}

HRESULT PropertyBag::WriteProperty(std::u16string_view name, const VARIANT& value,
                                   const VARIANT& defaultValue) {
  if (!ValidName(name)) return E_INVALIDARG;
  auto it = m_entries.begin();
  while (it != m_entries.end() && !EqualNames(it->first, name)) ++it;
  // Tested before ValueText, so a default of a type the bag can't keep, such as a null object,
  // still succeeds. Erasing an older entry lets a later read fall back to the default given there.
  if (SameAsDefault(value, defaultValue)) {
    if (it != m_entries.end()) m_entries.erase(it);
    return S_OK;
  }
  // The text is thrown away; it only shows whether the value can be kept. A VT_UI1, for example,
  // can be compared with a default but not stored.
  if (!ValueText(value)) return E_INVALIDARG;
  CComVariant copy;
  const HRESULT hr = copy.Copy(&value);
  if (FAILED(hr)) return hr;
  // An existing entry keeps its place and the spelling its name was first given.
  if (it != m_entries.end())
    it->second = copy;
  else
    m_entries.emplace_back(std::u16string(name), copy);
  return S_OK;
}

std::string PropertyBag::ToText() const {
  std::string out;
  for (const auto& [name, value] : m_entries) {
    // Every stored value passed ValueText when it was written.
    out += Utf16ToUtf8(name) + "=" + ValueText(value).value_or("Empty:") + "\n";
  }
  return out;
}

HRESULT PropertyBag::FromText(std::string_view text, PropertyBag* bag) {
  if (!bag) return E_POINTER;
  PropertyBag decoded;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a further line break, end is npos: substr takes all that is left and the next step
    // empties text, which ends the loop.
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Accepts CRLF line ends. A carriage return inside a string value is written as \r by Escape,
    // so a raw one here isn't part of the value.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // The first equals sign ends the name and the first colon after it ends the type; the value
    // may hold more of both.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) return E_INVALIDARG;
    const std::string_view rest = line.substr(equals + 1);
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return E_INVALIDARG;
    CComVariant value;
    const HRESULT hr = ParseValue(rest.substr(0, colon), rest.substr(colon + 1), &value);
    if (FAILED(hr)) return hr;
    const std::u16string name = Utf8ToUtf16(line.substr(0, equals));
    // A repeated name refuses the whole text, even when the two differ only in ASCII case.
    if (!ValidName(name) || decoded.Contains(name)) return E_INVALIDARG;
    decoded.m_entries.emplace_back(name, value);
  }
  *bag = std::move(decoded);
  return S_OK;
}

}  // namespace norrik::forms
