// System message texts for HRESULTs and modules' own message tables (FormatMessage).
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/types.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))

using HLOCAL = void*;

extern "C" {

// Formats message `dwMessageId`, looked up in the message table of the module `lpSource`
// (FROM_HMODULE) and then among the system's texts (FROM_SYSTEM); or formats `lpSource` itself
// (FROM_STRING). System texts end in "\r\n", as the platform's do.
// Inserts "%1" to "%99", with an optional printf form "%1!s!" / "%1!d!", are taken from
// `Arguments`, which is always an array: one pointer-sized entry per insert, a `const char*` for
// !s! in the A form, a `const WCHAR*` in the W form, an integer for !d!, !u!, !x!. The caller
// gives an entry for every insert the text uses; a null string entry shows as "(null)".
// Escapes: "%0" ends the text without a line break, "%%" is a percent sign, "%n" a line break.
// With ALLOCATE_BUFFER, `lpBuffer` is really a pointer to a pointer that receives a buffer the
// caller frees with LocalFree. Returns the characters written without the NUL, or 0 when no
// text is found, the buffer is too small, an insert is needed but `Arguments` is null, or an
// insert's form is not understood. FROM_HMODULE with a null `lpSource` looks in the table
// registered for a null module handle. The low byte of `dwFlags` is the line width: 0 keeps the
// text's line breaks, FORMAT_MESSAGE_MAX_WIDTH_MASK turns them into blanks (so a system text then
// ends in a blank), any other value also wraps lines at blanks to that width; "%n" breaks are
// always kept. Every language is answered with the one text there is.
NORRIK_API DWORD FormatMessageA(DWORD dwFlags, const void* lpSource, DWORD dwMessageId,
                                DWORD dwLanguageId, LPSTR lpBuffer, DWORD nSize,
                                const void* const* Arguments);
NORRIK_API DWORD FormatMessageW(DWORD dwFlags, const void* lpSource, DWORD dwMessageId,
                                DWORD dwLanguageId, LPWSTR lpBuffer, DWORD nSize,
                                const void* const* Arguments);
NORRIK_API HLOCAL LocalFree(HLOCAL hMem);

}  // extern "C"

namespace norrik {

// The one way to get the system's text of a code: the text of `code` (an HRESULT, or a Win32
// error number) as FormatMessageW finds it among the system's texts, without the line break and
// blanks that end it; empty when the system has no text for the code.
NORRIK_API std::u16string SystemMessageText(HRESULT code);

struct MessageEntry {
  DWORD id;
  const char* text;  // Windows-1252 text, as a message table resource holds it
};

// Makes `entries` the message table of `module` (which keeps the array alive until it calls
// UnregisterMessageTable, as a resource lives with its module).
NORRIK_API void RegisterMessageTable(HMODULE module, const MessageEntry* entries, std::size_t n);
NORRIK_API void UnregisterMessageTable(HMODULE module);

}  // namespace norrik
