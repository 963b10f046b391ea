// The registry: hives HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER kept as text
// files under $NORRIK_ROOT/registry/ ("HKCR.reg", "HKLM.reg", "HKCU.reg"), one per hive, in the
// registry editor's export form (UTF-8). A process keeps the tree it parsed last for each file
// and parses again only when the file's identity (inode, size, modification time) changes.
//
// Key and value names ignore case and keep the case they were created with; subkeys and values
// are enumerated in a stable order (by name, ignoring case). Every change is written atomically
// (a new file renamed over the old one) under an exclusive lock of the hive, so several
// processes may use the registry at once; reads see the last complete write. The new file is
// named "HKLM.reg.<pid>.tmp" (for HKLM) until the rename; each write removes those left behind
// by writers that no longer exist.
//
// A section of a hive file that the registry could not hold (a key nested deeper than 512
// levels, a key name longer than 255 characters) is left out when the file is read, and
// reported through the debug output; the rest of the file is read, and the next write of the
// hive drops the section.
//
// A key handle names a path; it does not pin the key. Operations on a handle whose key was
// deleted fail with ERROR_KEY_DELETED.
#pragma once

#include <cstdint>

#include "platform/win32/wintypes.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using LSTATUS = LONG;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

extern "C" {

// Results are Win32 error numbers: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (no such key or value),
// ERROR_MORE_DATA (buffer too small; the size needed is written back), ERROR_NO_MORE_ITEMS,
// ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, ERROR_ACCESS_DENIED (deleting a key that has
// subkeys with RegDeleteKeyW), ERROR_CANTWRITE (the hive file could not be written).
NORRIK_API LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                 PHKEY phkResult);
NORRIK_API LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                   DWORD dwOptions, REGSAM samDesired, void* lpSecurityAttributes,
                                   PHKEY phkResult, DWORD* lpdwDisposition);
NORRIK_API LSTATUS RegCloseKey(HKEY hKey);
// Strings are returned with their terminating NUL; sizes are in bytes. With lpData null only
// the size is reported.
NORRIK_API LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* lpReserved,
                                    DWORD* lpType, BYTE* lpData, DWORD* lpcbData);
NORRIK_API LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                  const BYTE* lpData, DWORD cbData);
NORRIK_API LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// Deletes a key without subkeys (hKey itself when lpSubKey is empty; never a hive root).
NORRIK_API LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Deletes a key with everything below it (a null lpSubKey deletes what is below hKey).
NORRIK_API LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
// Names are written with their NUL; *lpcchName (characters, NUL included) becomes the length
// without the NUL, or the room needed with ERROR_MORE_DATA. The index runs in name order.
// Key and value names holding a line break or an unpaired UTF-16 surrogate are refused
// (ERROR_INVALID_PARAMETER), as are key names longer than 255 characters and paths nesting
// deeper than 512 levels below the hive.
NORRIK_API LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD* lpcchName,
                                 DWORD* lpReserved, LPWSTR lpClass, DWORD* lpcchClass,
                                 void* lpftLastWriteTime);
NORRIK_API LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName,
                                 DWORD* lpcchValueName, DWORD* lpReserved, DWORD* lpType,
                                 BYTE* lpData, DWORD* lpcbData);
NORRIK_API LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, DWORD* lpcchClass,
                                    DWORD* lpReserved, DWORD* lpcSubKeys,
                                    DWORD* lpcbMaxSubKeyLen, DWORD* lpcbMaxClassLen,
                                    DWORD* lpcValues, DWORD* lpcbMaxValueNameLen,
                                    DWORD* lpcbMaxValueLen, DWORD* lpcbSecurityDescriptor,
                                    void* lpftLastWriteTime);
// The "ANSI" forms, for code that uses them: names and string data in Windows-1252.
NORRIK_API LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                 PHKEY phkResult);
NORRIK_API LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, DWORD* lpReserved,
                                    DWORD* lpType, BYTE* lpData, DWORD* lpcbData);
NORRIK_API LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD* lpcchName,
                                 DWORD* lpReserved, LPSTR lpClass, DWORD* lpcchClass,
                                 void* lpftLastWriteTime);
NORRIK_API LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName,
                                 DWORD* lpcchValueName, DWORD* lpReserved, DWORD* lpType,
                                 BYTE* lpData, DWORD* lpcbData);

}  // extern "C"

#include <optional>
#include <string>
#include <string_view>

namespace norrik {

// The one way to read a text from the registry. The text of value `valueName` (the key's default
// value when null or empty) of hKey\subKey (hKey itself when `subKey` is empty): a REG_SZ or
// REG_EXPAND_SZ value (not expanded), up to its first NUL, of any length. Nothing when the key
// or the value does not exist, the value holds another type, or the registry cannot be read.
// Sees this thread's pending batch as every read does; opens no handle.
NORRIK_API std::optional<std::u16string> RegReadText(HKEY hKey, std::u16string_view subKey,
                                                     const char16_t* valueName = nullptr);
// Whether hKey\subKey exists (what RegOpenKeyExW would open for reading).
NORRIK_API bool RegKeyExists(HKEY hKey, std::u16string_view subKey);

// Holds this thread's registry writes until the batch ends, then stores each changed hive once
// (each hive file still changes atomically, one after the other). While it lives the thread
// holds the lock of every hive it has written, so other writers wait: keep batches short.
// Reads on this thread see the pending changes; other threads and processes see them only
// after the commit. A batch opened inside another joins it; the outermost one commits.
class NORRIK_API RegistryBatch {
 public:
  RegistryBatch();
  ~RegistryBatch();  // commits what Commit or Discard has not settled
  RegistryBatch(const RegistryBatch&) = delete;
  RegistryBatch& operator=(const RegistryBatch&) = delete;
  // Stores the pending changes now (outermost batch only; inner ones return ERROR_SUCCESS).
  // ERROR_CANTWRITE when a hive could not be written (the hives written before it stay
  // written), or when an inner batch discarded.
  LSTATUS Commit();
  // Drops the pending changes; inside another batch, the outer batch's commit will fail.
  void Discard();
};

// Why this thread's last write of a hive file failed (the last ERROR_CANTWRITE of a Reg*
// function or a batch's commit): the system's errno (ENOSPC for no space left, EACCES, ...), or
// 0 when no file write failed (a hive's lock not had in time, say).
NORRIK_API int LastHiveWriteErrno();

// Appends hKey\lpSubKey and everything below it to `text` in the export form, header included.
NORRIK_API LSTATUS RegExportKey(HKEY hKey, LPCWSTR lpSubKey, std::string& text);
// u"HKEY_CLASSES_ROOT" ... for a hive handle; empty for any other handle.
NORRIK_API std::u16string RegHiveName(HKEY hKey);
// The hive handle of a long or short name ("HKEY_LOCAL_MACHINE", "HKLM"; case ignored), or null.
NORRIK_API HKEY RegHiveFromName(std::u16string_view name);

}  // namespace norrik
