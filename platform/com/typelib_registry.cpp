// The registry side of type libraries: HKCR\TypeLib and HKCR\Interface.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/typeinfo.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

namespace norrik {

namespace {

// Interfaces of automation type libraries are marshalled by the automation marshaler.
constexpr char16_t kOleAutomationProxy[] = u"{00020424-0000-0000-C000-000000000046}";

std::u16string Hex(unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", value);
  return Utf8ToUtf16(buf);
}

// Version keys are written in hexadecimal, "1.5", "1.a".
std::u16string VersionText(WORD major, WORD minor) { return Hex(major) + u"." + Hex(minor); }

std::u16string TypeLibPath(const GUID& libid) { return u"TypeLib\\" + FormatGuid(libid); }

class Key {
 public:
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  LSTATUS Create(const std::u16string& path) {
    return RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h_,
                           nullptr);
  }
  LSTATUS Open(const std::u16string& path) {
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &h_);
  }
  LSTATUS SetText(const char16_t* name, std::u16string_view text) {
    std::u16string copy(text);
    return RegSetValueExW(h_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(copy.c_str()),
                          static_cast<DWORD>((copy.size() + 1) * sizeof(char16_t)));
  }
  DWORD Subkeys() {
    DWORD n = 0;
    RegQueryInfoKeyW(h_, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr);
    return n;
  }

 private:
  HKEY h_ = nullptr;
};

// Creates HKCR\<path> with its default value set to `text`.
LSTATUS WriteKey(const std::u16string& path, std::u16string_view text) {
  Key key;
  if (LSTATUS st = key.Create(path); st != ERROR_SUCCESS) return st;
  return key.SetText(nullptr, text);
}

HRESULT Result(LSTATUS st) { return st == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS; }

}  // namespace

HRESULT CheckTypeLibRegistered(const GUID& libid, WORD major, WORD minor) {
  return RegKeyExists(HKEY_CLASSES_ROOT, TypeLibPath(libid) + u"\\" + VersionText(major, minor))
             ? S_OK
             : TYPE_E_LIBNOTREGISTERED;
}

HRESULT RegisterTypeLib(const TypeLibDesc& lib, const char16_t* modulePath) {
  if (!modulePath || !*modulePath) return E_INVALIDARG;
  std::u16string module = modulePath;
  std::u16string folder = module.substr(0, module.find_last_of(u"/\\") == std::u16string::npos
                                               ? 0
                                               : module.find_last_of(u"/\\"));
  std::u16string version = VersionText(lib.major, lib.minor);
  std::u16string libid = FormatGuid(lib.libid);
  std::u16string base = TypeLibPath(lib.libid) + u"\\" + version;
  RegistryBatch batch;  // one write of the hive for the whole library
  const char16_t* help = lib.helpString ? lib.helpString : (lib.name ? lib.name : u"");
  LSTATUS st = WriteKey(base, help);
  if (st == ERROR_SUCCESS) st = WriteKey(base + u"\\" + Hex(lib.lcid) + u"\\win32", module);
  if (st == ERROR_SUCCESS) st = WriteKey(base + u"\\FLAGS", u"0");
  if (st == ERROR_SUCCESS) st = WriteKey(base + u"\\HELPDIR", folder);
  for (UINT i = 0; st == ERROR_SUCCESS && i < lib.cInterfaces; ++i) {
    const InterfaceDesc* itf = lib.interfaces[i];
    std::u16string path = u"Interface\\" + FormatGuid(itf->iid);
    st = WriteKey(path, itf->name ? itf->name : u"");
    if (st == ERROR_SUCCESS) st = WriteKey(path + u"\\ProxyStubClsid", kOleAutomationProxy);
    if (st == ERROR_SUCCESS) st = WriteKey(path + u"\\ProxyStubClsid32", kOleAutomationProxy);
    if (st == ERROR_SUCCESS) {
      Key typeLib;
      st = typeLib.Create(path + u"\\TypeLib");
      if (st == ERROR_SUCCESS) st = typeLib.SetText(nullptr, libid);
      if (st == ERROR_SUCCESS) st = typeLib.SetText(u"Version", version);
    }
  }
  if (st != ERROR_SUCCESS) {
    batch.Discard();
    return Result(st);
  }
  return Result(batch.Commit());
}

HRESULT UnRegisterTypeLib(const TypeLibDesc& lib) {
  std::u16string libPath = TypeLibPath(lib.libid);
  std::u16string version = VersionText(lib.major, lib.minor);
  if (CheckTypeLibRegistered(lib.libid, lib.major, lib.minor) != S_OK) return TYPE_E_REGISTRYACCESS;
  RegistryBatch batch;
  LSTATUS st = RegDeleteTreeW(HKEY_CLASSES_ROOT, (libPath + u"\\" + version).c_str());
  if (st != ERROR_SUCCESS) return Result(st);
  {
    Key remaining;
    if (remaining.Open(libPath) == ERROR_SUCCESS && remaining.Subkeys() == 0)
      st = RegDeleteTreeW(HKEY_CLASSES_ROOT, libPath.c_str());
  }
  // An interface key goes only when it still names this library and version: another library
  // may have registered the same interface since.
  std::u16string libid = FormatGuid(lib.libid);
  for (UINT i = 0; i < lib.cInterfaces; ++i) {
    std::u16string path = u"Interface\\" + FormatGuid(lib.interfaces[i]->iid);
    std::optional<std::u16string> owner = RegReadText(HKEY_CLASSES_ROOT, path + u"\\TypeLib");
    if (!owner || !EqualsNoCase(*owner, libid)) continue;
    std::optional<std::u16string> ownerVersion =
        RegReadText(HKEY_CLASSES_ROOT, path + u"\\TypeLib", u"Version");
    if (ownerVersion && !EqualsNoCase(*ownerVersion, version)) continue;
    LSTATUS del = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    if (del != ERROR_SUCCESS && del != ERROR_FILE_NOT_FOUND && st == ERROR_SUCCESS) st = del;
  }
  LSTATUS stored = batch.Commit();
  return Result(st != ERROR_SUCCESS ? st : stored);
}

}  // namespace norrik
