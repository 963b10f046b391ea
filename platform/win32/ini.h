// Reading ini files: GetPrivateProfileInt, GetPrivateProfileString, GetPrivateProfileSection.
//
// A file is "[section]" lines, each followed by "key=value" lines; lines starting with ';' are
// comments. Section and key names ignore case; names and values are trimmed of blanks, and a
// value enclosed in matching single or double quotes loses them. The first section of a name and
// the first key of a name in it count. A line without '=' is a key with no value.
//
// File names are Windows path texts mapped by MapPath; a bare file name is looked for in the
// Windows folder (C:\WINDOWS). Files are read as UTF-16 or UTF-8 when they start with a byte
// order mark, as UTF-8 when they are valid UTF-8, and as Windows-1252 otherwise. A missing or
// unreadable file reads as empty (the last error is then the file error).
#pragma once

#include <functional>
#include <string_view>

#include "platform/win32/errors.h"
#include "platform/win32/wintypes.h"

extern "C" {

// The key's value as an integer: decimal, or hexadecimal after "0x", with an optional sign,
// read up to the first other character ("55zz" gives 55, "zz" gives 0), clamped to 32 bits.
// A key that is missing or has an empty value gives nDefault.
NORRIK_API UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault,
                                      LPCWSTR lpFileName);
NORRIK_API UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault,
                                      LPCSTR lpFileName);

// Copies the key's value, or lpDefault (null: empty; trailing blanks dropped) when the key is
// missing, into lpReturnedString (nSize characters, terminated). Returns the characters copied
// without the NUL; a value that does not fit is cut and gives nSize - 1. With a null
// lpAppName: every section name; with a null lpKeyName: every key of the section; each followed
// by a NUL, the list by a second NUL; a list that does not fit is cut and gives nSize - 2.
NORRIK_API DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault,
                                          LPWSTR lpReturnedString, DWORD nSize,
                                          LPCWSTR lpFileName);
NORRIK_API DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                                          LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);

// Every entry of the section as "key=value" (or the key alone for a line without '='), each
// followed by a NUL, the list by a second NUL. Returns the characters copied without the final
// NUL; a list that does not fit is cut and gives nSize - 2. A missing section gives 0.
NORRIK_API DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize,
                                           LPCWSTR lpFileName);
NORRIK_API DWORD GetPrivateProfileSectionA(LPCSTR lpAppName, LPSTR lpReturnedString, DWORD nSize,
                                           LPCSTR lpFileName);

}  // extern "C"

namespace norrik {

// Reads ini text line by line as the functions above do, for readers that keep the file's content
// themselves. `section` is called with the trimmed name of each "[name]" line; `entry`, for each
// other line below a section, with the trimmed key, whether the line has '=' and the trimmed
// value without its matching quotes. Blank lines, ';' lines and lines before the first section
// are skipped; repeated names are reported as they come (the first of a name is the one that
// counts). Lines end at '\n'; the blanks trimmed are ASCII, so UTF-8 text may be read as its
// bytes.
template <class Ch>
struct IniTextReader {
  std::function<void(std::basic_string_view<Ch> name)> section;
  std::function<void(std::basic_string_view<Ch> key, bool hasValue, std::basic_string_view<Ch> value)> entry;
};
NORRIK_API void ReadIniText(std::u16string_view text, const IniTextReader<char16_t>& reader);
NORRIK_API void ReadIniText(std::string_view text, const IniTextReader<char>& reader);

}  // namespace norrik
