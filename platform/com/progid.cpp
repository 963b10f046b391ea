// ProgIDs, GUID strings and task memory.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/com/combase.h"
#include "platform/com/guid.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

namespace {

// A version-independent ProgID names its current version through CurVer; chains are followed
// this far at most, so a loop in the registry cannot hang the look-up.
constexpr int kMaxCurVerHops = 8;

// The default value of HKCR\<path> as text, or nothing.
bool ReadDefault(const std::u16string& path, std::u16string& out) {
  std::optional<std::u16string> text = norrik::RegReadText(HKEY_CLASSES_ROOT, path);
  if (text) out = std::move(*text);
  return text.has_value();
}

bool KeyExists(const std::u16string& path) { return norrik::RegKeyExists(HKEY_CLASSES_ROOT, path); }

LPOLESTR TaskMemCopy(std::u16string_view text) {
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size() * sizeof(OLECHAR));
  out[text.size()] = u'\0';
  return out;
}

}  // namespace

extern "C" {

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  std::u16string progId = lpszProgID;
  if (progId.empty() || progId.find(u'\\') != std::u16string::npos || !KeyExists(progId))
    return CO_E_CLASSSTRING;
  // Follow CurVer to the current version; each step must name an existing ProgID.
  std::u16string current = progId;
  for (int hop = 0; hop < kMaxCurVerHops; ++hop) {
    std::u16string next;
    if (!ReadDefault(current + u"\\CurVer", next) || next.empty() ||
        next.find(u'\\') != std::u16string::npos || !KeyExists(next))
      break;
    current = next;
  }
  std::u16string text;
  if (!ReadDefault(current + u"\\CLSID", text) && !ReadDefault(progId + u"\\CLSID", text))
    return CO_E_CLASSSTRING;
  auto clsid = norrik::ParseGuid(text);
  if (!clsid) return CO_E_CLASSSTRING;
  *lpclsid = *clsid;
  return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (!lplpszProgID) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  std::u16string progId;
  if (!ReadDefault(u"CLSID\\" + norrik::FormatGuid(clsid) + u"\\ProgID", progId) || progId.empty())
    return REGDB_E_CLASSNOTREG;
  *lplpszProgID = TaskMemCopy(progId);
  return *lplpszProgID ? S_OK : E_OUTOFMEMORY;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) {
  if (!pclsid) return E_INVALIDARG;
  if (!lpsz || !*lpsz) {
    *pclsid = CLSID{};
    return S_OK;
  }
  if (lpsz[0] == u'{') {
    auto g = norrik::ParseGuid(std::u16string_view(lpsz));
    if (!g) return CO_E_CLASSSTRING;
    *pclsid = *g;
    return S_OK;
  }
  return CLSIDFromProgID(lpsz, pclsid);
}

HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid) {
  if (!lpiid) return E_INVALIDARG;
  if (!lpsz) {
    *lpiid = IID{};
    return S_OK;
  }
  auto g = norrik::ParseGuid(std::u16string_view(lpsz));
  if (!g) return E_INVALIDARG;
  *lpiid = *g;
  return S_OK;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  if (!lplpsz) return E_INVALIDARG;
  *lplpsz = TaskMemCopy(norrik::FormatGuid(rclsid));
  return *lplpsz ? S_OK : E_OUTOFMEMORY;
}

HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) { return StringFromCLSID(rclsid, lplpsz); }

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  std::u16string text = norrik::FormatGuid(rguid);
  if (!lpsz || cchMax < static_cast<int>(text.size() + 1)) return 0;
  std::memcpy(lpsz, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  return static_cast<int>(text.size() + 1);
}

LPVOID CoTaskMemAlloc(std::size_t cb) { return std::malloc(cb ? cb : 1); }

LPVOID CoTaskMemRealloc(LPVOID pv, std::size_t cb) {
  if (!pv) return CoTaskMemAlloc(cb);
  if (cb == 0) {
    std::free(pv);
    return nullptr;
  }
  return std::realloc(pv, cb);
}

void CoTaskMemFree(LPVOID pv) { std::free(pv); }

}  // extern "C"
