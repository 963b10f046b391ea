// The Reg* functions: key handles, paths and values over the trees of the hive store.
#include "platform/win32/registry.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/win32/hive_store.h"
#include "platform/win32/registry_tree.h"
#include "platform/win32/text.h"

namespace norrik {

namespace {

// Counted in UTF-16 units; a name of exactly this length is still accepted. RegSetValueExW checks
// it before it takes the hive's lock.
constexpr std::size_t kMaxValueNameLength = 16383;

// The hive index and the key names from the hive's root down, spelled as the caller gave them. It
// holds no pointer into a tree, so each operation walks the path again in the hive's current
// content. The same type serves as the heap object behind an open handle and as a local copy of a
// resolved target.
struct KeyHandle {
  int hive;
  std::vector<std::u16string> path;
};

// The open key handles; a handle is the address of its KeyHandle.
struct HandleTable {
  std::mutex mutex;  // guards `handles`
  // Membership is what makes a handle valid: the pointer is looked up by its address and
  // dereferenced only once it is found here.
  std::unordered_set<KeyHandle*> handles;
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable;  // never destroyed: handles may be closed during exit
  return *table;
}


// A name or path given as a C string; null reads as empty.
std::u16string_view NameOf(LPCWSTR name) {
  return name ? std::u16string_view(name) : std::u16string_view();
}

// Splits a subkey path at backslashes, ignoring empty parts, and appends the parts to `path`.
// A name the registry cannot hold, or a path that would nest deeper than it allows (counting
// what `path` holds already), is refused.
LSTATUS SplitPath(std::u16string_view sub, std::vector<std::u16string>& path) {
  std::size_t pos = 0;
  // With `<=`, the end of the text counts as one last part, and `pos` becomes size + 1 after it,
  // which ends the loop. For `A\\B\` (5 characters) the parts are "A", "", "B" and "", and only A
  // and B are appended.
  while (pos <= sub.size()) {
    std::size_t next = sub.find(u'\\', pos);
    if (next == std::u16string_view::npos) next = sub.size();
    std::u16string_view part = sub.substr(pos, next - pos);
    if (!part.empty()) {
      // The depth is tested before the append, so a path may reach kMaxKeyDepth parts but not pass
      // it. Parts accepted before a refusal stay in `path`, so a caller must not use it after an
      // error.
      if (part.size() > kMaxKeyNameLength || !IsStorableName(part) || path.size() == kMaxKeyDepth)
        return ERROR_INVALID_PARAMETER;
      path.emplace_back(part);
    }
    pos = next + 1;
  }
  return ERROR_SUCCESS;
}

// The hive and key path a handle names, with `sub` appended; *own (when given) receives the
// number of parts that are the handle's own.
LSTATUS Resolve(HKEY h, std::u16string_view sub, KeyHandle& out, std::size_t* own = nullptr) {
  // The predefined hive handles are numbers, not addresses, and are never in the table, so they
  // have to be recognised before the lookup.
  if (int hive = HiveIndex(h); hive >= 0) {
    out = {hive, {}};
  } else {
    HandleTable& table = Handles();
    // The lock covers both the lookup and the copy, so a RegCloseKey on another thread cannot free
    // the KeyHandle in between. The caller then works on its copy without the lock.
    std::lock_guard lock(table.mutex);
    auto* handle = reinterpret_cast<KeyHandle*>(h);
    if (!h || !table.handles.count(handle)) return ERROR_INVALID_HANDLE;
    out = *handle;
  }
  // Taken before SplitPath appends. For a handle on `Software\Tools` and the subkey `A\B`, *own is
  // 2 while the path ends with 4 parts; callers use the difference to tell a deleted key from a
  // missing subkey.
  if (own) *own = out.path.size();
  return SplitPath(sub, out.path);
}

// Follows the first `count` names of `path` from `root` and gives null at the first one missing; a
// count of 0 gives the root itself. `count` must not exceed path.size(). The cast lets readers and
// editors share the walk: the result may be modified only when the caller's own root is
// modifiable, as it is inside ModifyHive.
RegNode* Walk(const RegNode& root, const std::vector<std::u16string>& path, std::size_t count) {
  const RegNode* node = &root;
  for (std::size_t i = 0; i < count && node; ++i) node = node->FindSubkey(path[i]);
  return const_cast<RegNode*>(node);
}

// The key a handle names (plus `sub`) in the hive's current content. ERROR_KEY_DELETED when
// the handle's own key is gone, ERROR_FILE_NOT_FOUND when only the subkey is missing.
LSTATUS FindKey(HKEY h, std::u16string_view sub, std::shared_ptr<const RegNode>& hiveRoot, const RegNode*& key) {
  KeyHandle target;
  std::size_t own = 0;
  if (LSTATUS st = Resolve(h, sub, target, &own); st != ERROR_SUCCESS) return st;
  // `key` will point into this tree, so the caller must keep `hiveRoot` for as long as it uses
  // `key`.
  if (LSTATUS st = CurrentTree(target.hive, hiveRoot); st != ERROR_SUCCESS) return st;
  // The handle's own part is walked first and separately, because a gap there means
  // ERROR_KEY_DELETED while a gap further down means ERROR_FILE_NOT_FOUND.
  const RegNode* base = Walk(*hiveRoot, target.path, own);
  if (!base) return ERROR_KEY_DELETED;
  const RegNode* node = base;
  for (std::size_t i = own; i < target.path.size() && node; ++i) node = node->FindSubkey(target.path[i]);
  if (!node) return ERROR_FILE_NOT_FOUND;
  key = node;
  return ERROR_SUCCESS;
}

// Runs `edit` on the key a handle names, under the hive's lock.
LSTATUS EditKey(HKEY h, const std::function<LSTATUS(RegNode& root, RegNode& key, bool& changed)>& edit) {
  KeyHandle target;
  if (LSTATUS st = Resolve(h, {}, target); st != ERROR_SUCCESS) return st;
  return ModifyHive(target.hive, [&](RegNode& root, bool& changed) {
    // The walk happens inside the callback, on the tree being edited, since the key may have been
    // deleted after the handle was opened. `edit` reports through `changed` whether it altered
    // anything.
    RegNode* key = Walk(root, target.path, target.path.size());
    if (!key) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    return edit(root, *key, changed);
  });
}

// The table holds the allocation until RegCloseKey erases and deletes it. Each call makes a
// separate handle, even for the same key, and each needs its own close.
HKEY NewHandle(KeyHandle value) {
  auto* handle = new KeyHandle(std::move(value));
  HandleTable& table = Handles();
  std::lock_guard lock(table.mutex);
  table.handles.insert(handle);
  return reinterpret_cast<HKEY>(handle);
}

// Strings are kept with their terminating NUL, whatever size the caller gave.
std::vector<BYTE> StoredData(DWORD type, const BYTE* data, DWORD size) {
  std::vector<BYTE> bytes(data, data + size);
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    // An odd byte count is padded first, so that the NUL check looks at a whole UTF-16 unit. The 3
    // bytes 41 00 42 become 41 00 42 00 and then gain 00 00, making 6; an empty string value
    // becomes just 00 00.
    if (bytes.size() % 2) bytes.push_back(0);
    auto endsWithNul = [&] {
      return bytes.size() >= 2 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0;
    };
    if (!endsWithNul()) bytes.insert(bytes.end(), {0, 0});
  }
  return bytes;
}

// Copies `data` out as the registry calls do: the size is always written back, the bytes only
// when they fit.
LSTATUS CopyData(const std::vector<BYTE>& data, BYTE* out, DWORD* size) {
  // Without a size there is nowhere to report to and no way to know the buffer's room, so this
  // passes only when no buffer is given either.
  if (!size) return out ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  // Saved first because *size is overwritten before the fit is tested. With room for 4 and 6 bytes
  // of data, *size becomes 6, the buffer stays untouched and ERROR_MORE_DATA is returned.
  DWORD room = *size;
  *size = static_cast<DWORD>(data.size());
  if (!out) return ERROR_SUCCESS;
  if (room < data.size()) return ERROR_MORE_DATA;
  if (!data.empty()) std::memcpy(out, data.data(), data.size());
  return ERROR_SUCCESS;
}

// Copies a name with its NUL into a buffer of *cch characters; *cch becomes the length without
// the NUL, or, when it does not fit, the room needed with the NUL.
template <class Char>
LSTATUS CopyName(const std::basic_string<Char>& name, Char* out, DWORD* cch) {
  if (!out || !cch) return ERROR_INVALID_PARAMETER;
  // For "abc", a *cch of 3 is too small: it becomes 4 and nothing is copied. With 4 the name and
  // its NUL fit, and *cch becomes 3.
  if (*cch < name.size() + 1) {
    *cch = static_cast<DWORD>(name.size() + 1);
    return ERROR_MORE_DATA;
  }
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = Char(0);
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Data that is not a string passes through unchanged. String data is rebuilt from little-endian
// byte pairs, so AC 20 becomes 0x20AC, and a lone last byte is ignored.
std::vector<BYTE> AnsiData(const RegValue& v) {
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ && v.type != REG_MULTI_SZ) return v.data;
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < v.data.size(); i += 2)
    wide += static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8));
  std::string ansi = Utf16ToAnsi(wide);
  return std::vector<BYTE>(ansi.begin(), ansi.end());
}

}  // namespace

LSTATUS RegExportKey(HKEY hKey, LPCWSTR lpSubKey, std::string& text) {
  KeyHandle target;
  if (LSTATUS st = Resolve(hKey, NameOf(lpSubKey), target); st != ERROR_SUCCESS) return st;
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (LSTATUS st = FindKey(hKey, NameOf(lpSubKey), root, key); st != ERROR_SUCCESS) return st;
  // The path with the names as stored, as the registry shows them.
  std::u16string path = HiveLongName(target.hive);
  // Walks the tree FindKey returned instead of fetching it again, so the path and the exported
  // content come from the same state of the hive.
  const RegNode* node = root.get();
  for (const auto& part : target.path) {
    node = node->FindSubkey(part);
    path += u'\\';
    path += node->Name();
  }
  WriteRegText(*key, path, text);
  return ERROR_SUCCESS;
}

std::optional<std::u16string> RegReadText(HKEY hKey, std::u16string_view subKey,
                                          const char16_t* valueName) {
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (FindKey(hKey, subKey, root, key) != ERROR_SUCCESS) return std::nullopt;
  const RegValue* v = key->FindValue(NameOf(valueName));
  if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return std::nullopt;
  // The bytes are the characters as RegSetValueExW took them, NUL included.
  std::u16string text(v->data.size() / sizeof(char16_t), u'\0');
  // Copied as bytes, because the data is a byte vector and not an array of char16_t. The division
  // above has already dropped an odd last byte.
  if (!text.empty()) std::memcpy(text.data(), v->data.data(), text.size() * sizeof(char16_t));
  // Without a NUL, find gives npos, the largest size_t, and min keeps the whole text. For "AB",
  // NUL, "CD", NUL the result is "AB".
  text.resize(std::min(text.find(u'\0'), text.size()));
  return text;
}

// False stands for every failure of FindKey: an invalid handle, a deleted key or a hive that
// cannot be read, as well as a missing subkey.
bool RegKeyExists(HKEY hKey, std::u16string_view subKey) {
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  return FindKey(hKey, subKey, root, key) == ERROR_SUCCESS;
}

std::u16string RegHiveName(HKEY hKey) {
  int hive = HiveIndex(hKey);
  return hive >= 0 ? HiveLongName(hive) : std::u16string();
}

HKEY RegHiveFromName(std::u16string_view name) {
  // The handle is computed from the hive index, so the hive store's numbering must match the HKEY_
  // constants: index 2 gives 0x80000002, HKEY_LOCAL_MACHINE.
  for (int i = 0; i < kHiveCount; ++i)
    if (EqualsNoCase(name, HiveLongName(i)) || EqualsNoCase(name, HiveShortName(i)))
      return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u + i));
  return nullptr;
}

}  // namespace norrik

using namespace norrik;

extern "C" {

// The options and the access mask are not used or recorded, so a handle works the same whatever
// access was asked for. *phkResult is null after any failure past the first check.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  KeyHandle target;
  if (LSTATUS st = Resolve(hKey, NameOf(lpSubKey), target); st != ERROR_SUCCESS) return st;
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  // Only checks that the key exists now; the new handle keeps the path in `target`, not the node
  // found.
  if (LSTATUS st = FindKey(hKey, NameOf(lpSubKey), root, key); st != ERROR_SUCCESS) return st;
  *phkResult = NewHandle(std::move(target));
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM, void*,
                        PHKEY phkResult, DWORD* lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  KeyHandle target;
  std::size_t own = 0;
  // The whole path is checked before anything is edited, so a bad name in its last part leaves no
  // earlier parts created.
  if (LSTATUS st = Resolve(hKey, NameOf(lpSubKey), target, &own); st != ERROR_SUCCESS) return st;
  bool createdAny = false;
  // Edits from hKey's own key, not from the full target: if that key was deleted the call fails
  // with ERROR_KEY_DELETED instead of quietly creating it again. With `Software` as the handle and
  // `A\B` as the subkey, `own` is 1 and the loop adds parts 1 and 2.
  LSTATUS st = EditKey(hKey, [&](RegNode&, RegNode& key, bool& changed) {
    RegNode* node = &key;
    for (std::size_t i = own; i < target.path.size(); ++i) {
      bool created = false;
      node = &node->AddSubkey(target.path[i], &created);
      createdAny = createdAny || created;
    }
    // Stays false when every part existed already, so merely opening a key is not reported as a
    // change to the hive.
    changed = createdAny;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
  // Tested before the disposition and the handle are given out, since `createdAny` may be true
  // even though the change could not be stored.
  if (st != ERROR_SUCCESS) return st;
  if (lpdwDisposition) *lpdwDisposition = createdAny ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *phkResult = NewHandle(std::move(target));
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
  // Hive handles are not allocated, so closing one does nothing and it stays usable.
  if (HiveIndex(hKey) >= 0) return ERROR_SUCCESS;
  HandleTable& table = Handles();
  auto* handle = reinterpret_cast<KeyHandle*>(hKey);
  {
    std::lock_guard lock(table.mutex);
    // The erase is both the test and the removal, under one lock, so of two closes of the same
    // handle only one reaches the delete.
    if (!hKey || table.handles.erase(handle) == 0) return ERROR_INVALID_HANDLE;
  }
  delete handle;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD*, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData) {
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (LSTATUS st = FindKey(hKey, {}, root, key); st != ERROR_SUCCESS) return st;
  const RegValue* v = key->FindValue(NameOf(lpValueName));
  if (!v) return ERROR_FILE_NOT_FOUND;
  // Written before the data is copied, so the caller learns the type even when the result is
  // ERROR_MORE_DATA.
  if (lpType) *lpType = v->type;
  return CopyData(v->data, lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  std::u16string_view name = NameOf(lpValueName);
  if (name.size() > kMaxValueNameLength || !IsStorableName(name)) return ERROR_INVALID_PARAMETER;
  RegValue value{std::u16string(name), dwType, StoredData(dwType, lpData, cbData)};
  return EditKey(hKey, [&](RegNode&, RegNode& key, bool& changed) {
    const RegValue* old = key.FindValue(name);
    // Setting a value to what it already holds is no change. The name is compared exactly here,
    // although lookups ignore case, so setting `path` over `Path` does count as one.
    changed = !old || old->type != value.type || old->data != value.data || old->name != value.name;
    if (changed) key.SetValue(value);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  return EditKey(hKey, [&](RegNode&, RegNode& key, bool& changed) {
    changed = key.RemoveValue(NameOf(lpValueName));
    return static_cast<LSTATUS>(changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  });
}

namespace {

// Deletes hKey\lpSubKey (hKey itself when lpSubKey is empty), refusing a key with subkeys
// unless `tree`.
LSTATUS DeleteKey(HKEY hKey, LPCWSTR lpSubKey, bool tree) {
  KeyHandle target;
  std::size_t own = 0;
  if (LSTATUS st = Resolve(hKey, NameOf(lpSubKey), target, &own); st != ERROR_SUCCESS) return st;
  // Also protects the lines below, where back() and size() - 1 need at least one part.
  if (target.path.empty()) return ERROR_ACCESS_DENIED;  // a hive root
  return ModifyHive(target.hive, [&](RegNode& root, bool& changed) {
    // Checked apart from the rest, so that a deleted hKey is told from a missing subkey.
    if (!Walk(root, target.path, own)) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    // Removal goes through the parent, which is found by walking all parts but the last; it is
    // null when a part in between is missing.
    RegNode* parent = Walk(root, target.path, target.path.size() - 1);
    RegNode* key = parent ? parent->FindSubkey(target.path.back()) : nullptr;
    if (!key) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    if (!tree && !key->Subkeys().empty()) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    // `key` must not be used after this. Open handles to the removed key stay in the table and
    // give ERROR_KEY_DELETED, until a key is created at the same path again.
    parent->RemoveSubkey(target.path.back());
    changed = true;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
}

}  // namespace

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  // Null is refused, while an empty string goes on to DeleteKey and deletes hKey itself.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(hKey, lpSubKey, false);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
  if (lpSubKey && *lpSubKey) return DeleteKey(hKey, lpSubKey, true);
  // A null or empty subkey empties the key but keeps it, so unlike DeleteKey this also works on a
  // hive root.
  return EditKey(hKey, [&](RegNode&, RegNode& key, bool& changed) {
    // Has to be worked out before Clear, after which both lists are empty.
    changed = !key.Values().empty() || !key.Subkeys().empty();
    key.Clear();
    return static_cast<LSTATUS>(ERROR_SUCCESS);
  });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName, DWORD*,
                      LPWSTR lpClass, DWORD* lpcchClass, void* lpftLastWriteTime) {
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (LSTATUS st = FindKey(hKey, {}, root, key); st != ERROR_SUCCESS) return st;
  // The index refers to the hive's content at this call, so deleting while enumerating shifts it:
  // with A, B and C, deleting A after index 0 makes index 1 give C and skips B. Deleting from the
  // highest index down avoids this.
  if (dwIndex >= key->Subkeys().size()) return ERROR_NO_MORE_ITEMS;
  if (LSTATUS st = CopyName(key->Subkeys()[dwIndex]->Name(), lpName, lpcchName); st != ERROR_SUCCESS)
    return st;
  // Keys keep no class or write time, so the class is reported as empty and the time as zero (8
  // bytes, the size of a FILETIME).
  if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = u'\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) std::memset(lpftLastWriteTime, 0, 8);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, DWORD* lpcchValueName, DWORD*,
                      DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (LSTATUS st = FindKey(hKey, {}, root, key); st != ERROR_SUCCESS) return st;
  if (dwIndex >= key->Values().size()) return ERROR_NO_MORE_ITEMS;
  const RegValue& v = key->Values()[dwIndex];
  // The name comes first, so it is already written when the data turns out not to fit.
  // *lpcchValueName then holds the length without the NUL and must be set back to the buffer's
  // size before a retry: after "Path" it is 4, and 5 are needed.
  if (LSTATUS st = CopyName(v.name, lpValueName, lpcchValueName); st != ERROR_SUCCESS) return st;
  if (lpType) *lpType = v.type;
  return CopyData(v.data, lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, DWORD* lpcchClass, DWORD*, DWORD* lpcSubKeys,
                         DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen, DWORD* lpcValues,
                         DWORD* lpcbMaxValueNameLen, DWORD* lpcbMaxValueLen,
                         DWORD* lpcbSecurityDescriptor, void* lpftLastWriteTime) {
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (LSTATUS st = FindKey(hKey, {}, root, key); st != ERROR_SUCCESS) return st;
  if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = u'\0';
  if (lpcchClass) *lpcchClass = 0;
  // Name maxima are in characters without the NUL, so an enumeration buffer needs one more: for
  // "A" and "Long" the maximum is 4 and the buffer 5. The data maximum is in stored bytes, which
  // for strings include the NUL. All stay 0 for an empty key.
  DWORD maxSub = 0, maxName = 0, maxData = 0;
  for (const auto& [name, s] : key->Subkeys()) maxSub = std::max<DWORD>(maxSub, s->Name().size());
  for (const auto& v : key->Values()) {
    maxName = std::max<DWORD>(maxName, v.name.size());
    maxData = std::max<DWORD>(maxData, v.data.size());
  }
  if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(key->Subkeys().size());
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSub;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = static_cast<DWORD>(key->Values().size());
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime) std::memset(lpftLastWriteTime, 0, 8);
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult) {
  std::u16string sub = lpSubKey ? AnsiToUtf16(lpSubKey) : std::u16string();
  return RegOpenKeyExW(hKey, lpSubKey ? sub.c_str() : nullptr, ulOptions, samDesired, phkResult);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, DWORD*, DWORD* lpType, BYTE* lpData,
                         DWORD* lpcbData) {
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (LSTATUS st = FindKey(hKey, {}, root, key); st != ERROR_SUCCESS) return st;
  const RegValue* v = key->FindValue(lpValueName ? AnsiToUtf16(lpValueName) : std::u16string());
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (lpType) *lpType = v->type;
  // Converted before copying, so the size reported and the fit test count the converted bytes, not
  // the stored UTF-16 ones.
  return CopyData(AnsiData(*v), lpData, lpcbData);
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD* lpcchName, DWORD*,
                      LPSTR lpClass, DWORD* lpcchClass, void* lpftLastWriteTime) {
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (LSTATUS st = FindKey(hKey, {}, root, key); st != ERROR_SUCCESS) return st;
  if (dwIndex >= key->Subkeys().size()) return ERROR_NO_MORE_ITEMS;
  // The fit is tested on the converted name, so *lpcchName counts ANSI characters here.
  if (LSTATUS st = CopyName(Utf16ToAnsi(key->Subkeys()[dwIndex]->Name()), lpName, lpcchName);
      st != ERROR_SUCCESS)
    return st;
  if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = '\0';
  if (lpcchClass) *lpcchClass = 0;
  if (lpftLastWriteTime) std::memset(lpftLastWriteTime, 0, 8);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, DWORD* lpcchValueName, DWORD*,
                      DWORD* lpType, BYTE* lpData, DWORD* lpcbData) {
  std::shared_ptr<const RegNode> root;
  const RegNode* key = nullptr;
  if (LSTATUS st = FindKey(hKey, {}, root, key); st != ERROR_SUCCESS) return st;
  if (dwIndex >= key->Values().size()) return ERROR_NO_MORE_ITEMS;
  const RegValue& v = key->Values()[dwIndex];
  // As in RegEnumValueW, the name's size is already overwritten if the data then does not fit, so
  // it must be set again before a retry.
  if (LSTATUS st = CopyName(Utf16ToAnsi(v.name), lpValueName, lpcchValueName); st != ERROR_SUCCESS)
    return st;
  if (lpType) *lpType = v.type;
  return CopyData(AnsiData(v), lpData, lpcbData);
}

}  // extern "C"
