// norrik-reg: reads and changes the registry from the command line.
//
//   norrik-reg query  KEY [/v NAME | /ve] [/s]
//   norrik-reg add    KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   norrik-reg delete KEY [/v NAME | /ve | /va] [/f]
//   norrik-reg export KEY FILE [/y]
//
// KEY begins with HKCR, HKLM, HKCU or their long names. Exit code 0 on success, 1 on failure
// with the reason on stderr. Questions (overwrite? delete?) are asked only on a terminal; a
// script passes /f (or /y) instead.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/platform_root.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

namespace {

using norrik::Utf16ToUtf8;
using norrik::Utf8ToUtf16;

constexpr const char* kUsage =
    "norrik-reg query  KEY [/v NAME | /ve] [/s]\n"
    "norrik-reg add    KEY [/v NAME | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_MULTI_SZ|REG_DWORD|REG_BINARY|REG_NONE]\n"
    "                      [/d DATA] [/f]\n"
    "norrik-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "norrik-reg export KEY FILE [/y]\n"
    "\n"
    "KEY is HKCR, HKLM or HKCU (or HKEY_CLASSES_ROOT, HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER)\n"
    "followed by \\subkey. REG_MULTI_SZ data separates its strings with \\0; REG_DWORD data is\n"
    "decimal or 0x hexadecimal; REG_BINARY data is hexadecimal digits.\n";

// One text serves a missing key and a missing value, because the registry calls report both as
// ERROR_FILE_NOT_FOUND.
constexpr const char* kNotFound = "The system was unable to find the specified registry key or value.";

int Fail(const std::string& message) {
  std::cerr << "ERROR: " << message << "\n";
  return 1;
}

int Syntax(const std::string& message) {
  return Fail(message + "\nType \"norrik-reg /?\" for usage.");
}

std::string StatusText(LSTATUS st) {
  switch (st) {
    case ERROR_FILE_NOT_FOUND:
      return kNotFound;
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_CANTWRITE:
      // The cause, when a file write failed: a full disk, a folder the user may not write.
      if (const int cause = norrik::LastHiveWriteErrno())
        return std::string("The registry could not be written: ") + std::strerror(cause) + ".";
      return "The registry could not be written.";
    case ERROR_BADDB:
      return "The registry hive file is damaged.";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    default:
      return "The registry call failed with error " + std::to_string(st) + ".";
  }
}

struct KeyName {
  HKEY hive = nullptr;
  std::u16string hiveName;  // long form
  std::u16string sub;       // without leading or trailing backslashes
  std::u16string Full() const { return sub.empty() ? hiveName : hiveName + u'\\' + sub; }
};

// HKCU\A\B gives the hive HKCU and the sub A\B. Without a backslash the whole text is taken as the
// hive, and sub stays empty, which means the hive itself. The case of sub is kept as typed, so
// headings show the user's spelling. An unknown hive gives nullopt.
std::optional<KeyName> ParseKey(const std::string& text) {
  std::u16string wide = Utf8ToUtf16(text);
  std::size_t sep = wide.find(u'\\');
  KeyName key;
  key.hive = norrik::RegHiveFromName(std::u16string_view(wide).substr(0, sep));
  if (!key.hive) return std::nullopt;
  // Taken from the handle, not from the text, so output shows HKEY_CURRENT_USER even when HKCU was
  // typed.
  key.hiveName = norrik::RegHiveName(key.hive);
  if (sep != std::u16string::npos) key.sub = wide.substr(sep + 1);
  while (!key.sub.empty() && key.sub.back() == u'\\') key.sub.pop_back();
  while (!key.sub.empty() && key.sub.front() == u'\\') key.sub.erase(0, 1);
  return key;
}

// Options: a switch is "/x" or "-x", compared ignoring case.
struct Options {
  std::vector<std::string> positional;
  // Unset and empty differ: /v with an empty string names the default value, while unset means
  // that /v was not given.
  std::optional<std::string> valueName;  // /v
  bool defaultValue = false;             // /ve
  bool allValues = false;                // /va
  bool recurse = false;                  // /s
  bool force = false;                    // /f
  bool overwriteFile = false;            // /y
  std::optional<std::string> type;       // /t
  std::optional<std::string> data;       // /d
};

// Compares the whole word after the dash or slash, so /v does not match /ve and ParseOptions may
// test the names in any order.
bool IsSwitch(const std::string& arg, const char* name) {
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
  return norrik::EqualsNoCase(Utf8ToUtf16(arg.substr(1)), Utf8ToUtf16(name));
}

// "-x" always, "/x" only when short and made of letters: "/tmp/out.reg" is a file name.
bool LooksLikeSwitch(const std::string& arg) {
  if (arg.size() < 2) return false;
  if (arg[0] == '-') return true;
  // Three characters is the length of the longest switches, /ve and /va. So /q is refused as an
  // unknown switch, while /tmp has four characters and passes as a name.
  if (arg[0] != '/' || arg.size() > 3) return false;
  for (std::size_t i = 1; i < arg.size(); ++i)
    if (!std::isalpha(static_cast<unsigned char>(arg[i])) && arg[i] != '?') return false;
  return true;
}

// Returns the error text, so nullopt means success. The loop starts at 2 because argv[1] is the
// operation. When a switch with an argument is repeated, the last one counts.
std::optional<std::string> ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i on, so the loop does not look at that argument again. It is taken as it stands, even
    // when it looks like a switch: "/d -5" stores -5.
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (IsSwitch(a, "v")) {
      if (!(o.valueName = next())) return "/v needs a value name.";
    } else if (IsSwitch(a, "ve")) {
      o.defaultValue = true;
    } else if (IsSwitch(a, "va")) {
      o.allValues = true;
    } else if (IsSwitch(a, "s")) {
      o.recurse = true;
    } else if (IsSwitch(a, "f")) {
      o.force = true;
    } else if (IsSwitch(a, "y")) {
      o.overwriteFile = true;
    } else if (IsSwitch(a, "t")) {
      if (!(o.type = next())) return "/t needs a type.";
    } else if (IsSwitch(a, "d")) {
      if (!(o.data = next())) return "/d needs data.";
    } else if (LooksLikeSwitch(a)) {
      return "Unknown switch " + a + ".";
    } else {
      o.positional.push_back(a);
    }
  }
  if (o.valueName && o.defaultValue) return "/v and /ve exclude each other.";
  if ((o.valueName || o.defaultValue) && o.allValues) return "/va excludes /v and /ve.";
  return std::nullopt;
}

// Asks on the terminal; without one the answer is no.
bool Confirm(const std::string& question) {
  // Keeps a script from hanging on a question nobody will answer; the callers then fail and name
  // the switch that skips the question.
  if (!isatty(STDIN_FILENO)) return false;
  std::cout << question << " (Yes/No)? " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Owns one key handle and closes it at the end of its life, so the early returns in the callers
// need no cleanup. An object must not be copied, since both would close the same handle; PrintKey
// holds its keys by unique_ptr so that its levels can move.
class OpenKey {
 public:
  ~OpenKey() {
    if (h_) RegCloseKey(h_);
  }
  // Callers must see ERROR_SUCCESS before they use Get. An empty sub opens the parent itself,
  // which is how a hive root is reached.
  LSTATUS Open(HKEY parent, const std::u16string& sub) {
    return RegOpenKeyExW(parent, sub.c_str(), 0, KEY_READ, &h_);
  }
  // Opens the key when it exists and otherwise makes it, with the parents it lacks. The caller is
  // not told which of the two happened.
  LSTATUS Create(HKEY parent, const std::u16string& sub) {
    return RegCreateKeyExW(parent, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h_, nullptr);
  }
  HKEY Get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

// ---- query ----------------------------------------------------------------------------------

std::string TypeName(DWORD type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    // A type outside the list is printed as its number, for example 11 as 0xb. TypeFromName does
    // not take that form back.
    default: {
      char buf[24];
      std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(type));
      return buf;
    }
  }
}

std::optional<DWORD> TypeFromName(const std::string& name) {
  for (DWORD t : {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ})
    if (norrik::EqualsNoCase(Utf8ToUtf16(name), Utf8ToUtf16(TypeName(t)))) return t;
  return std::nullopt;
}

// Joins the bytes in pairs, low byte first: 41 00 gives "A". An odd byte at the end is dropped.
// The bound is written as i + 1 < size because size - 1 would wrap for empty data.
std::u16string WideText(const std::vector<BYTE>& data) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  return text;
}

std::string FormatData(DWORD type, const std::vector<BYTE>& data) {
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::u16string text = WideText(data);
    // Cuts at the first zero unit, so the stored terminator and whatever follows it are not
    // printed.
    return Utf16ToUtf8(text.substr(0, norrik::WideLength(text.c_str())));
  }
  if (type == REG_MULTI_SZ) {
    // The closing zeros are removed first, so that the loop prints separators only between
    // strings: the list of "one" and "two" gives one\0two.
    std::u16string text = WideText(data);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    std::string out;
    std::size_t pos = 0;
    for (;;) {
      std::size_t nul = text.find(u'\0', pos);
      out += Utf16ToUtf8(text.substr(pos, nul == std::u16string::npos ? nul : nul - pos));
      if (nul == std::u16string::npos) break;
      out += "\\0";
      pos = nul + 1;
    }
    return out;
  }
  char buf[16];
  if (type == REG_DWORD && data.size() == 4) {
    // The top byte is made unsigned before the shift, because 0x80 or more shifted by 24 does not
    // fit a signed int.
    std::snprintf(buf, sizeof buf, "0x%x",
                  static_cast<unsigned>(data[0] | (data[1] << 8) | (data[2] << 16) | (unsigned(data[3]) << 24)));
    return buf;
  }
  std::string out;
  for (BYTE b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

// Query prints its "(value not set)" line in this same layout by hand, so the two must change
// together.
void PrintValue(const std::u16string& name, DWORD type, const std::vector<BYTE>& data) {
  std::cout << "    " << (name.empty() ? "(Default)" : Utf16ToUtf8(name)) << "    " << TypeName(type) << "    "
            << FormatData(type, data) << "\n";
}

struct Value {
  std::u16string name;
  DWORD type;
  std::vector<BYTE> data;
};

// Copies the values out first, so a caller such as Delete may change the key while it goes through
// the list. Any status other than success ends the list.
std::vector<Value> Values(HKEY key) {
  std::vector<Value> out;
  for (DWORD i = 0;; ++i) {
    char16_t name[16384];
    DWORD cch = 16384, type = 0, size = 0;
    // The first call passes no data buffer and learns the size; the second fills a buffer of that
    // size.
    if (RegEnumValueW(key, i, name, &cch, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    Value v{std::u16string(name, cch), type, std::vector<BYTE>(size)};
    // cch goes in as the size of the buffer and comes back as the length of the name, so without
    // this reset the second call would have no room for the terminator.
    cch = 16384;
    if (RegEnumValueW(key, i, name, &cch, nullptr, &type, v.data.data(), &size) != ERROR_SUCCESS) break;
    v.data.resize(size);
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<std::u16string> Subkeys(HKEY key) {
  std::vector<std::u16string> out;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD cch = 256;
    if (RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(name, cch);
  }
  return out;
}

// Prints one key: its name, then its values (only `only` when given; then the name only when
// one matches). Returns how many values were printed.
int PrintOneKey(HKEY key, const std::u16string& fullName, const std::optional<std::u16string>& only) {
  // An empty string in `only` is a real filter, the one for the default value; only nullopt lets
  // every value through.
  int printed = 0;
  bool headed = false;
  auto head = [&] {
    if (!headed) std::cout << "\n" << Utf16ToUtf8(fullName) << "\n";
    headed = true;
  };
  for (const Value& v : Values(key)) {
    if (only && !norrik::EqualsNoCase(*only, v.name)) continue;
    head();
    PrintValue(v.name, v.type, v.data);
    ++printed;
  }
  if (!only) head();
  return printed;
}

// Prints the key and, with `recurse`, every key below it depth first in name order; without
// it, the names of its subkeys. Returns how many values were printed. The walk keeps its own
// list of open keys, so a tree as deep as the registry allows costs no stack.
int PrintKey(HKEY key, const std::u16string& fullName, const std::optional<std::u16string>& only, bool recurse) {
  int printed = PrintOneKey(key, fullName, only);
  std::vector<std::u16string> subkeys = Subkeys(key);
  if (!recurse) {
    if (!only) {
      if (!subkeys.empty()) std::cout << "\n";
      for (const auto& s : subkeys) std::cout << Utf16ToUtf8(fullName + u'\\' + s) << "\n";
    }
    return printed;
  }
  struct Level {
    std::unique_ptr<OpenKey> key;  // null for the caller's key
    std::vector<std::u16string> subkeys;
    std::size_t next = 0;
    std::size_t nameLength = 0;
  };
  std::u16string name = fullName;  // grows and shrinks with the walk
  std::vector<Level> levels;
  // The caller's key gets no OpenKey here, because Query still owns it. The others close when
  // their level is popped, so at most one key per level of depth is open.
  levels.push_back({nullptr, std::move(subkeys), 0, name.size()});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.subkeys.size()) {
      levels.pop_back();
      continue;
    }
    // next moves on before the open, so a subkey that cannot be opened is skipped, with all that
    // lies below it, and not tried again.
    const std::u16string& subName = level.subkeys[level.next++];
    HKEY parent = level.key ? level.key->Get() : key;
    auto sub = std::make_unique<OpenKey>();
    if (sub->Open(parent, subName) != ERROR_SUCCESS) continue;
    // Cuts the name back to the parent before the child is added. HKEY_CURRENT_USER\A has length
    // 19; \B makes it 21, and it is cut to 19 again before \C is added.
    name.resize(level.nameLength);
    name += u'\\';
    name += subName;
    printed += PrintOneKey(sub->Get(), name, only);
    std::vector<std::u16string> below = Subkeys(sub->Get());
    // push_back can move the levels in memory and leave `level` dangling, so this has to come
    // after its last use in the loop.
    levels.push_back({std::move(sub), std::move(below), 0, name.size()});
  }
  return printed;
}

int Query(const KeyName& name, const Options& o) {
  OpenKey key;
  if (LSTATUS st = key.Open(name.hive, name.sub); st != ERROR_SUCCESS) return Fail(StatusText(st));
  if (o.valueName || o.defaultValue) {
    std::u16string valueName = o.valueName ? Utf8ToUtf16(*o.valueName) : std::u16string();
    if (o.recurse) {
      int found = PrintKey(key.Get(), name.Full(), valueName, true);
      std::cout << "End of search: " << found << " match(es) found.\n";
      return found > 0 ? 0 : 1;
    }
    DWORD type = 0, size = 0;
    LSTATUS st = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, nullptr, &size);
    std::vector<BYTE> data(size);
    if (st == ERROR_SUCCESS) st = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, data.data(), &size);
    // With /ve, a default value that was never set is no error: the line is made up here and the
    // exit code is 0. A missing name given with /v fails below.
    if (st == ERROR_FILE_NOT_FOUND && o.defaultValue) {
      std::cout << "\n" << Utf16ToUtf8(name.Full()) << "\n    (Default)    REG_SZ    (value not set)\n\n";
      return 0;
    }
    if (st != ERROR_SUCCESS) return Fail(StatusText(st));
    data.resize(size);
    std::cout << "\n" << Utf16ToUtf8(name.Full()) << "\n";
    PrintValue(valueName, type, data);
    std::cout << "\n";
    return 0;
  }
  PrintKey(key.Get(), name.Full(), std::nullopt, o.recurse);
  std::cout << "\n";
  return 0;
}

// ---- add ------------------------------------------------------------------------------------

std::vector<BYTE> WideBytes(std::u16string_view s) {
  // Writes UTF-16 low byte first and always adds a zero unit: "A" becomes 41 00 00 00 and empty
  // text becomes 00 00.
  std::vector<BYTE> out;
  for (char16_t c : s) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// nullopt means the text does not fit the type. An empty vector is valid data: it is what
// REG_BINARY and REG_NONE make of empty text.
std::optional<std::vector<BYTE>> EncodeData(DWORD type, const std::string& text) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return WideBytes(Utf8ToUtf16(text));
    case REG_MULTI_SZ: {
      std::vector<BYTE> out;
      std::size_t pos = 0;
      for (;;) {
        std::size_t sep = text.find("\\0", pos);
        std::string part = text.substr(pos, sep == std::string::npos ? sep : sep - pos);
        // An empty string inside the list would look like its end, so empty parts are left out:
        // a\0\0b is stored as a and b.
        if (!part.empty()) {
          std::vector<BYTE> bytes = WideBytes(Utf8ToUtf16(part));
          out.insert(out.end(), bytes.begin(), bytes.end());
        }
        if (sep == std::string::npos) break;
        pos = sep + 2;
      }
      // WideBytes has closed each string, and this extra zero unit closes the list. one\0two makes
      // 8 + 8 + 2 = 18 bytes; empty text leaves just the last 2.
      out.insert(out.end(), {0, 0});
      return out;
    }
    case REG_DWORD: {
      // Lets /t REG_DWORD without /d store 0.
      std::string digits = text.empty() ? "0" : text;
      bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
      if (hex) digits = digits.substr(2);
      if (digits.empty()) return std::nullopt;
      unsigned long long n = 0;
      for (char c : digits) {
        int d = hex ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0) return std::nullopt;
        n = n * (hex ? 16 : 10) + static_cast<unsigned>(d);
        // Testing after each digit keeps n within 32 bits before the next step, so the 64-bit
        // number cannot wrap however long the text is. 4294967295 passes, and 4294967296 is
        // refused at its last digit.
        if (n > 0xFFFFFFFFull) return std::nullopt;
      }
      // Low byte first, as FormatData reads it back: 0x1F is stored as 1F 00 00 00.
      return std::vector<BYTE>{static_cast<BYTE>(n), static_cast<BYTE>(n >> 8), static_cast<BYTE>(n >> 16),
                               static_cast<BYTE>(n >> 24)};
    }
    default: {
      // Two digits make a byte, so 014aff gives 01 4A FF and 123 is refused. Spaces and a 0x
      // prefix are refused too, by HexDigit.
      if (text.size() % 2) return std::nullopt;
      std::vector<BYTE> out;
      for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<BYTE>(hi * 16 + lo));
      }
      return out;
    }
  }
}

int Add(const KeyName& name, const Options& o) {
  if (name.sub.empty()) return Fail("A hive root cannot be added to.");
  DWORD type = REG_SZ;
  if (o.type) {
    auto t = TypeFromName(*o.type);
    if (!t) return Syntax("Unknown value type " + *o.type + ".");
    type = *t;
  }
  // The data is converted before Create runs, so data that cannot be read leaves no new key
  // behind.
  std::optional<std::vector<BYTE>> data = EncodeData(type, o.data.value_or(""));
  if (!data) return Fail("Invalid data for " + TypeName(type) + ".");
  // With none of the four, the call just makes the key. With /d or /t but no name, the default
  // value is written.
  bool setsValue = o.valueName || o.defaultValue || o.type || o.data;
  std::u16string valueName = o.valueName ? Utf8ToUtf16(*o.valueName) : std::u16string();

  OpenKey key;
  if (LSTATUS st = key.Create(name.hive, name.sub); st != ERROR_SUCCESS) return Fail(StatusText(st));
  if (setsValue) {
    DWORD size = 0;
    bool exists = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
    if (exists && !o.force &&
        !Confirm("Value " + (valueName.empty() ? std::string("(Default)") : Utf16ToUtf8(valueName)) +
                 " exists, overwrite"))
      return Fail("The value exists; /f overwrites it.");
    if (LSTATUS st = RegSetValueExW(key.Get(), valueName.c_str(), 0, type, data->data(),
                                    static_cast<DWORD>(data->size()));
        st != ERROR_SUCCESS)
      return Fail(StatusText(st));
  }
  std::cout << "The operation completed successfully.\n";
  return 0;
}

// ---- delete ---------------------------------------------------------------------------------

int Delete(const KeyName& name, const Options& o) {
  OpenKey key;
  // Opened before the question is asked, so a missing key fails at once and nobody confirms a
  // deletion that cannot happen.
  if (LSTATUS st = key.Open(name.hive, name.sub); st != ERROR_SUCCESS) return Fail(StatusText(st));
  std::string full = Utf16ToUtf8(name.Full());
  if (o.valueName || o.defaultValue) {
    std::u16string valueName = o.valueName ? Utf8ToUtf16(*o.valueName) : std::u16string();
    if (!o.force && !Confirm("Delete the registry value " +
                             (valueName.empty() ? std::string("(Default)") : Utf16ToUtf8(valueName))))
      return Fail("Not confirmed; /f deletes without asking.");
    if (LSTATUS st = RegDeleteValueW(key.Get(), valueName.c_str()); st != ERROR_SUCCESS) return Fail(StatusText(st));
  } else if (o.allValues) {
    if (!o.force && !Confirm("Delete all values under the registry key " + full))
      return Fail("Not confirmed; /f deletes without asking.");
    // Values has already copied the names, so removing one does not shift the index of those still
    // to come. The first failure stops the loop, with the earlier values already gone.
    for (const Value& v : Values(key.Get()))
      if (LSTATUS st = RegDeleteValueW(key.Get(), v.name.c_str()); st != ERROR_SUCCESS) return Fail(StatusText(st));
  } else {
    // Only this branch refuses a root; values directly under a hive may be deleted.
    if (name.sub.empty()) return Fail("A hive root cannot be deleted.");
    if (!o.force && !Confirm("Permanently delete the registry key " + full))
      return Fail("Not confirmed; /f deletes without asking.");
    if (LSTATUS st = RegDeleteTreeW(name.hive, name.sub.c_str()); st != ERROR_SUCCESS) return Fail(StatusText(st));
  }
  std::cout << "The operation completed successfully.\n";
  return 0;
}

// ---- export ---------------------------------------------------------------------------------

int Export(const KeyName& name, const std::string& file, const Options& o) {
  std::string text;
  // The text is complete before the file is opened with trunc, so a failed registry export leaves
  // an existing file untouched.
  if (LSTATUS st = norrik::RegExportKey(name.hive, name.sub.c_str(), text); st != ERROR_SUCCESS)
    return Fail(StatusText(st));
  if (!o.overwriteFile && access(file.c_str(), F_OK) == 0 &&
      !Confirm("File " + file + " already exists. Overwrite"))
    return Fail("The file exists; /y overwrites it.");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // close writes out what is still buffered and marks the stream as failed if it cannot, so the
  // test has to come after it.
  out.close();
  if (!out) return Fail("Cannot write " + file + ".");
  std::cout << "The operation completed successfully.\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Syntax("An operation is needed.");
  std::string op = argv[1];
  if (op == "/?" || op == "-?" || op == "--help" || op == "-h") {
    std::cout << kUsage;
    return 0;
  }
  Options o;
  if (auto error = ParseOptions(argc, argv, o)) return Syntax(*error);
  std::size_t wanted = norrik::EqualsNoCase(Utf8ToUtf16(op), u"export") ? 2 : 1;
  if (o.positional.size() != wanted) return Syntax("Wrong number of arguments.");
  auto key = ParseKey(o.positional[0]);
  if (!key) return Syntax("The key must begin with HKCR, HKLM or HKCU.");
  std::u16string wop = Utf8ToUtf16(op);
  // Comes after the argument checks, so a syntax error found above ends the run before this call.
  // Only add passes true.
  if (!norrik::PlatformRootReadyForTool("norrik-reg", norrik::EqualsNoCase(wop, u"add"))) return 1;
  if (norrik::EqualsNoCase(wop, u"query")) return Query(*key, o);
  if (norrik::EqualsNoCase(wop, u"add")) return Add(*key, o);
  if (norrik::EqualsNoCase(wop, u"delete")) return Delete(*key, o);
  if (norrik::EqualsNoCase(wop, u"export")) return Export(*key, o.positional[1], o);
  return Syntax("Unknown operation " + op + ".");
}
