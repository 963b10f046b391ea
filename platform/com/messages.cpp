// Message texts: the system's texts for HRESULTs and Win32 error numbers, modules' own message
// tables, and the formatting of inserts and escapes.
#include "platform/com/messages.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>

#include "platform/win32/text.h"

namespace {

// Turns a message id, or a text the caller supplies, into finished text in narrow or UTF-16 form.
// One template path serves both forms: Format finds the raw text, Expand replaces escapes and
// hands each insert to FormatInsert, Wrap breaks lines when a width is set, and Format delivers
// the result to the caller's buffer or to a new one. Failures come back as a length of 0. The
// modules' tables are the shared mutable state, reached under one lock; they hold references to
// the modules' own arrays, so a module must unregister its table before the array goes away.
struct SystemText {
  DWORD id;
  const char* text;
};

// Win32 error numbers. An HRESULT of the Win32 facility (0x8007xxxx) has the text of its number.
constexpr SystemText kWin32Texts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {14, "Not enough storage is available to complete this operation."},
    {32, "The process cannot access the file because it is being used by another process."},
    {87, "The parameter is incorrect."},
    {122, "The data area passed to a system call is too small."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {1009, "The configuration registry database is corrupt."},
    {1013, "The configuration registry key could not be written."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1723, "The RPC server is too busy to complete this operation."},
    {4336, "The message provided exceeds the maximum size allowed for this parameter."},
};

// HRESULTs of the other facilities.
constexpr SystemText kHresultTexts[] = {
    {0x8000FFFF, "Catastrophic failure"},
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004004, "Operation aborted"},
    {0x80004005, "Unspecified error"},
    {0x80010105, "The server threw an exception."},
    {0x80010106, "Cannot change thread mode after it is set."},
    {0x80010108, "The object invoked has disconnected from its clients."},
    {0x8001010F, "The data received was invalid."},
    {0x80020001, "Unknown interface."},
    {0x80020003, "Member not found."},
    {0x80020004, "Parameter not found."},
    {0x80020005, "Type mismatch."},
    {0x80020006, "Unknown name."},
    {0x80020007, "No named arguments."},
    {0x80020008, "Bad variable type."},
    {0x80020009, "Exception occurred."},
    {0x8002000A, "Out of present range."},
    {0x8002000B, "Invalid index."},
    {0x8002000C, "Unknown language."},
    {0x8002000D, "Memory is locked."},
    {0x8002000E, "Invalid number of parameters."},
    {0x8002000F, "Parameter not optional."},
    {0x80020011, "Does not support a collection."},
    {0x8002801C, "Error accessing the OLE registry."},
    {0x8002801D, "Library not registered."},
    {0x8002802B, "Element not found."},
    {0x80029C4A, "Error loading type library/DLL."},
    {0x80040110, "Class does not support aggregation (or class object is remote)"},
    {0x80040111, "ClassFactory cannot supply requested class"},
    {0x80040150, "Could not read key from registry"},
    {0x80040151, "Could not write key to registry"},
    {0x80040154, "Class not registered"},
    {0x80040155, "Interface not registered"},
    {0x800401F0, "CoInitialize has not been called."},
    {0x800401F3, "Invalid class string"},
    {0x800401F5, "Application not found"},
    {0x800401F8, "DLL for class not found"},
    {0x800401F9, "Error in the DLL"},
    {0x800401FD, "Object is not connected to server"},
    {0x80080005, "Server execution failed"},
    {0x80080008, "Object server is stopping when OLE service contacts it"},
};

// Reduces a 0x8007xxxx code to its low 16 bits before the first search, so 0x80070005 and plain 5
// both give "Access is denied." The second search compares the full id. Null means neither table
// has it.
const char* FindSystemText(DWORD id) {
  DWORD win32 = id;
  if ((id & 0xFFFF0000u) == 0x80070000u) win32 = id & 0xFFFFu;
  for (const auto& t : kWin32Texts)
    if (t.id == win32) return t.text;
  for (const auto& t : kHresultTexts)
    if (t.id == id) return t.text;
  return nullptr;
}

// Held for the whole of a lookup, not just the map access, because the entries scanned belong to
// the module.
std::mutex g_tablesLock;
std::map<HMODULE, std::span<const norrik::MessageEntry>>& Tables() {
  // Allocated on first use and never deleted, so modules can still unregister or look up texts
  // while static objects are being destroyed at exit.
  static auto* tables = new std::map<HMODULE, std::span<const norrik::MessageEntry>>();
  return *tables;
}

// Returns a copy, so the text stays valid after the lock is released and the module drops its
// table. The first entry with the id and a non-null text wins.
std::optional<std::string> FindModuleText(HMODULE module, DWORD id) {
  std::lock_guard<std::mutex> lock(g_tablesLock);
  auto it = Tables().find(module);
  if (it == Tables().end()) return std::nullopt;
  for (const auto& e : it->second)
    if (e.id == id && e.text) return std::string(e.text);
  return std::nullopt;
}

template <class Char>
std::basic_string<Char> FromAnsi(const std::string& s) {
  // The test must be made at compile time: each branch returns a different string type, and only
  // one fits Char.
  if constexpr (sizeof(Char) == 1)
    return s;
  else
    return norrik::AnsiToUtf16(s);
}

template <class Char>
std::basic_string<Char> Widen(const char* s) {
  return FromAnsi<Char>(std::string(s));
}

constexpr std::size_t kMaxFieldWidth = 4096;

// One "%n!form!" insert formatted from its argument slot.
template <class Char>
bool FormatInsert(const std::string& form, const void* arg, std::basic_string<Char>& out) {
  // A '*' would make printf take the width or precision from a further argument, but an insert has
  // just its one slot.
  if (form.empty() || form.find('*') != std::string::npos) return false;
  // The last character is the conversion and everything before it is modifiers: "08lX" gives 'X',
  // with "08" left in flags once the 'l' is taken out.
  char conv = form.back();
  std::string head = form.substr(0, form.size() - 1);
  // Length modifiers: 'h' names a narrow string, 'l'/'w' a wide one; 'I64' and 'll' a
  // 64-bit integer. The rest (flags, width, precision) is kept for printf.
  bool wide = false, narrow = false, is64 = false;
  std::string flags;
  std::size_t number = 0;
  for (std::size_t k = 0; k < head.size(); ++k) {
    char c = head[k];
    if (c == 'h') {
      narrow = true;
    } else if (c == 'l' || c == 'w') {
      // A single 'l' sets only `wide`, which the integer forms do not consult, so "ld" prints 32
      // bits and "lld" prints 64.
      if (c == 'l' && k + 1 < head.size() && head[k + 1] == 'l') {
        is64 = true;
        ++k;
      } else {
        wide = true;
      }
    } else if (c == 'I' && head.compare(k, 3, "I64") == 0) {
      is64 = true;
      // Two here and one from the loop step over the three characters of "I64".
      k += 2;
    } else if (c == 'I' && head.compare(k, 3, "I32") == 0) {
      k += 2;
    } else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == ' ' || c == '#' ||
               c == '.') {
      // Widths and precisions beyond any sensible text are refused rather than honoured.
      number = (c >= '0' && c <= '9') ? number * 10 + static_cast<std::size_t>(c - '0') : 0;
      if (number > kMaxFieldWidth) return false;
      flags += c;
    } else {
      return false;
    }
  }
  if (conv == 's' || conv == 'S') {
    // 's' is the call's own string type (narrow in the A form, wide in the W form), 'S' the other.
    bool argWide = (sizeof(Char) == 2) != (conv == 'S');
    if (narrow) argWide = false;
    // Applied after 'h', so a wide modifier wins when a form has both.
    if (wide) argWide = true;
    std::u16string text;
    if (!arg) {
      text = u"(null)";
    } else if (argWide) {
      text = static_cast<const char16_t*>(arg);
    } else if constexpr (sizeof(Char) == 1) {
      // A narrow insert into a narrow text is copied byte for byte.
      std::string bytes(static_cast<const char*>(arg));
      text.assign(bytes.begin(), bytes.end());
      // Where char is signed, a byte such as 0xE9 would arrive as 0xFFE9; this brings each unit
      // back to the byte's own value, 0 to 255.
      for (auto& c : text) c = static_cast<unsigned char>(c);
    } else {
      text = norrik::AnsiToUtf16(static_cast<const char*>(arg));
    }
    // Width and precision count characters; '-' pads on the right.
    bool left = flags.find('-') != std::string::npos;
    std::size_t dot = flags.find('.');
    // Without a dot, `dot` is npos and the whole of flags is the width part. For "-10.5" the width
    // is 10 and the precision 5, so "abcdefgh" becomes "abcde" followed by five blanks.
    std::string widthText = flags.substr(0, dot);
    std::size_t width = 0;
    for (char c : widthText)
      if (c >= '0' && c <= '9') width = width * 10 + static_cast<std::size_t>(c - '0');
    if (dot != std::string::npos) {
      // A dot with no digits after it reads as precision 0 and gives an empty text, as in printf.
      std::size_t precision = static_cast<std::size_t>(std::atoi(flags.c_str() + dot + 1));
      if (text.size() > precision) text.resize(precision);
    }
    std::basic_string<Char> value;
    if constexpr (sizeof(Char) == 1) {
      if (argWide) {
        value = norrik::Utf16ToAnsi(text);
      } else {
        for (char16_t c : text) value += static_cast<char>(c);
      }
    } else {
      value = text;
    }
    // Padding is measured on the converted value, after precision has cut the text. The comparison
    // comes first because the unsigned subtraction would wrap for a value longer than the width.
    std::basic_string<Char> pad(width > value.size() ? width - value.size() : 0, Char(' '));
    out += left ? value + pad : pad + value;
    return true;
  }
  // The slot is read as an integer from here on, so floating-point, pointer and other conversions
  // are refused.
  if (std::strchr("diuxXoc", conv) == nullptr) return false;
  // The slot's own bits are the number; it is not an address to read from.
  auto raw = reinterpret_cast<std::uintptr_t>(arg);
  // Integer forms go through printf, whose digits do not depend on the locale.
  std::string fmt = "%" + flags;
  // Rebuilds the length modifier in printf's own spelling: "I64d" becomes "%lld". A character is
  // passed as an int and takes none.
  if (is64 && conv != 'c') fmt += "ll";
  fmt += conv;
  // Runs printf twice: once without a buffer to learn the length, then into a string with room for
  // the NUL, which is cut off again.
  auto print = [&](auto value) {
    int n = std::snprintf(nullptr, 0, fmt.c_str(), value);
    if (n < 0) return false;
    std::string buf(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(buf.data(), buf.size(), fmt.c_str(), value);
    buf.resize(static_cast<std::size_t>(n));
    out += FromAnsi<Char>(buf);
    return true;
  };
  if (conv == 'c') return print(static_cast<int>(raw & 0xFF));
  if (is64) return print(static_cast<long long>(raw));
  // Keeps the low 32 bits and reads them as signed: a slot of 0xFFFFFFFF prints -1 with 'd' and,
  // on the line below, 4294967295 with 'u'.
  if (conv == 'd' || conv == 'i') return print(static_cast<int>(static_cast<std::int32_t>(raw)));
  return print(static_cast<unsigned>(static_cast<std::uint32_t>(raw)));
}

// Wraps each line (lines end at hard breaks) at blanks so that none exceeds `width`.
template <class Char>
std::basic_string<Char> Wrap(const std::basic_string<Char>& text, std::size_t width) {
  // Looks ahead at each run of blanks to see whether it and the next word still fit. With width
  // 10, "alpha beta gamma" keeps the first blank (5 + 5 = 10) and breaks at the second (10 + 6 =
  // 16), giving "alpha beta" and "gamma".
  std::basic_string<Char> out;
  std::size_t column = 0;
  std::size_t k = 0;
  while (k < text.size()) {
    if (text[k] == Char('\r') && k + 1 < text.size() && text[k + 1] == Char('\n')) {
      out += text.substr(k, 2);
      k += 2;
      column = 0;
      continue;
    }
    if (text[k] == Char(' ')) {
      std::size_t e = k;
      while (e < text.size() && text[e] == Char(' ')) ++e;
      std::size_t w = e;
      while (w < text.size() && text[w] != Char(' ') && text[w] != Char('\r')) ++w;
      // A line that is still empty is never broken, so leading blanks cannot produce an empty
      // line. When a break is made, it replaces the whole run of blanks.
      if (column > 0 && column + (w - k) > width) {
        out += Char('\r');
        out += Char('\n');
        column = 0;
      } else {
        out.append(text, k, e - k);
        column += e - k;
      }
      k = e;
      continue;
    }
    // Lines are broken only at blanks, so a word longer than the width stays in one piece.
    out += text[k++];
    ++column;
  }
  return out;
}

// Expands inserts and escapes. False when an insert is needed but no argument array was given,
// or an insert's form is not understood.
template <class Char>
bool Expand(const std::basic_string<Char>& text, DWORD flags, const void* const* args,
            std::basic_string<Char>& out) {
  // Affects only the numbered inserts; "%n", "%0", "%%" and the other escapes are still expanded.
  const bool ignoreInserts = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;
  const DWORD width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
  out.clear();
  std::size_t k = 0;
  while (k < text.size()) {
    Char c = text[k];
    if (c == Char('\r') || c == Char('\n')) {
      // A line break of the text itself: kept as it is, or folded to a blank when the caller
      // sets a width.
      std::size_t n = (c == Char('\r') && k + 1 < text.size() && text[k + 1] == Char('\n')) ? 2 : 1;
      if (width == 0)
        out.append(text, k, n);
      else
        out += Char(' ');
      k += n;
      continue;
    }
    // A '%' that is the last character has nothing to escape and is copied as it is.
    if (c != Char('%') || k + 1 >= text.size()) {
      out += c;
      ++k;
      continue;
    }
    Char e = text[k + 1];
    if (e == Char('0')) return true;  // ends the text, without a line break
    if (e >= Char('1') && e <= Char('9')) {
      std::size_t start = k;
      std::size_t p = k + 1;
      unsigned index = static_cast<unsigned>(text[p++] - Char('0'));
      // Takes at most two digits: "%10" is insert 10, and "%123" is insert 12 followed by a '3'.
      if (p < text.size() && text[p] >= Char('0') && text[p] <= Char('9'))
        index = index * 10 + static_cast<unsigned>(text[p++] - Char('0'));
      std::string form = "s";
      if (p < text.size() && text[p] == Char('!')) {
        // A '!' right after an insert always opens a form, and one that is never closed fails the
        // whole call. A text that wants an exclamation mark there writes "%1%!".
        std::size_t close = text.find(Char('!'), p + 1);
        if (close == std::basic_string<Char>::npos) return false;
        form.clear();
        for (std::size_t q = p + 1; q < close; ++q) {
          // Narrowing a UTF-16 unit to char could turn it into a valid letter: U+0164 would become
          // 0x64, 'd'.
          if (text[q] > 0x7E) return false;
          form += static_cast<char>(text[q]);
        }
        p = close + 1;
      }
      if (ignoreInserts) {
        // Copies the insert with its form unchanged, so the result can be expanded in a later
        // call.
        out.append(text, start, p - start);
      } else {
        // Checked only when an insert is reached, so a text without inserts works with a null
        // array. The array's length is unknown here; the index is at least 1, since the first
        // digit is not '0'.
        if (!args) return false;
        if (!FormatInsert<Char>(form, args[index - 1], out)) return false;
      }
      k = p;
      continue;
    }
    if (e == Char('n')) {
      // Added after the folding of the text's own breaks, so it survives any width, and Wrap then
      // treats it as a hard break.
      out += Char('\r');
      out += Char('\n');
    } else if (e == Char('r')) {
      out += Char('\r');
    } else if (e == Char('t')) {
      out += Char('\t');
    } else {
      out += e;  // "%%", "% ", "%.", "%!" and any other character stand for themselves
    }
    k += 2;
  }
  return true;
}

template <class Char>
DWORD Format(DWORD flags, const void* source, DWORD id, Char* buffer, DWORD size,
             const void* const* args) {
  std::basic_string<Char> text;
  bool found = false;
  // A caller's string takes precedence over both lookups, and the id is then unused. It must end
  // in a NUL and be of the call's own character type.
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    if (!source) return 0;
    text = static_cast<const Char*>(source);
    found = true;
  } else {
    if (flags & FORMAT_MESSAGE_FROM_HMODULE) {
      if (auto t = FindModuleText(const_cast<HMODULE>(source), id)) {
        text = FromAnsi<Char>(*t);
        found = true;
      }
    }
    // The system's texts are a fallback, used only when the module's table was not asked or had no
    // text for the id.
    if (!found && (flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
      if (const char* t = FindSystemText(id)) {
        text = Widen<Char>(t) + Widen<Char>("\r\n");
        found = true;
      }
    }
  }
  if (!found) return 0;

  std::basic_string<Char> out;
  // Expansion comes before wrapping so that the inserted values count towards the line width. A
  // failure leaves a partial `out`, which is dropped.
  if (!Expand(text, flags, args, out)) return 0;
  DWORD width = flags & FORMAT_MESSAGE_MAX_WIDTH_MASK;
  // The mask value itself (255) means no limit: Expand has already folded the breaks and no
  // wrapping follows.
  if (width != 0 && width != FORMAT_MESSAGE_MAX_WIDTH_MASK) out = Wrap(out, width);
  // Keeps the size in bytes within 31 bits, so the length also fits the DWORD returned.
  if (out.size() >= 0x7FFFFFFF / sizeof(Char)) return 0;

  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    if (!buffer) return 0;
    // With an allocated buffer, `size` is a minimum in characters: a text of 10 with size 64 gets
    // room for 64, and with size 0 gets 11.
    std::size_t n = std::max<std::size_t>(out.size() + 1, size);
    // Must stay paired with the std::free in LocalFree, which callers use to release this buffer.
    auto* mem = static_cast<Char*>(std::malloc(n * sizeof(Char)));
    if (!mem) return 0;
    std::memcpy(mem, out.data(), out.size() * sizeof(Char));
    mem[out.size()] = Char(0);
    *reinterpret_cast<Char**>(buffer) = mem;
    return static_cast<DWORD>(out.size());
  }
  // `size` counts characters including the NUL, so a text of 10 needs 11. A buffer that is too
  // small is left untouched rather than given a shortened text.
  if (!buffer || out.size() + 1 > size) return 0;
  std::memcpy(buffer, out.data(), out.size() * sizeof(Char));
  buffer[out.size()] = Char(0);
  return static_cast<DWORD>(out.size());
}

}  // namespace

extern "C" {

// Running out of memory while formatting is a failure like any other: no exception leaves.
DWORD FormatMessageA(DWORD dwFlags, const void* lpSource, DWORD dwMessageId, DWORD /*dwLanguageId*/,
                     LPSTR lpBuffer, DWORD nSize, const void* const* Arguments) {
  try {
    return Format<char>(dwFlags, lpSource, dwMessageId, lpBuffer, nSize, Arguments);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

DWORD FormatMessageW(DWORD dwFlags, const void* lpSource, DWORD dwMessageId, DWORD /*dwLanguageId*/,
                     LPWSTR lpBuffer, DWORD nSize, const void* const* Arguments) {
  try {
    return Format<char16_t>(dwFlags, lpSource, dwMessageId, lpBuffer, nSize, Arguments);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

HLOCAL LocalFree(HLOCAL hMem) {
  // Null is accepted, as std::free ignores it.
  std::free(hMem);
  return nullptr;
}

}  // extern "C"

namespace norrik {

std::u16string SystemMessageText(HRESULT code) {
  // Starts as null because a failed call does not set it, and the code below tests it.
  LPWSTR text = nullptr;
  // Inserts are ignored because no arguments are passed; an insert would otherwise make the call
  // fail.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&text), 0,
                           nullptr);
  std::u16string s;
  if (n && text) s.assign(text, n);
  // Tests the pointer and not the length, since an empty text also returns 0 yet comes with a
  // buffer to free.
  if (text) LocalFree(text);
  while (!s.empty() && (s.back() == u'\n' || s.back() == u'\r' || s.back() == u' ')) s.pop_back();
  // For 0x80070005 the call gives 19 characters, and 17 remain once the line break is trimmed.
  return s;
}

// Stores a view of the array, not a copy, and replaces any table the module registered before.
// Null entries give an empty table whatever `n` says.
void RegisterMessageTable(HMODULE module, const MessageEntry* entries, std::size_t n) {
  std::lock_guard<std::mutex> lock(g_tablesLock);
  Tables()[module] = std::span<const MessageEntry>(entries, entries ? n : 0);
}

// Waits for a lookup in progress, so once this returns no lookup is reading the module's array. A
// module without a table is ignored.
void UnregisterMessageTable(HMODULE module) {
  std::lock_guard<std::mutex> lock(g_tablesLock);
  Tables().erase(module);
}

}  // namespace norrik
