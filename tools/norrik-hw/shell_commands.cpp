// unit add, battery, power, platform, raise, password: the shell's side of the instrument.
#include <iostream>
#include <string>

#include "platform/com/comdef.h"
#include "platform/corewell/corewell.h"
#include "platform/hardware/hardware.h"
#include "platform/hullplan/real_model.h"
#include "platform/win32/text.h"
#include "tools/norrik-hw/command_table.h"

namespace norrik::hwtool {

namespace {

using hardware::IniDocument;

// Both ends of the range are allowed. The key is spelled as it goes into the file, whatever case
// the user typed.
struct KeyRule {
  const char* key;
  long long low;
  long long high;
};

// Index counts from 0, while the N that selects a battery on the command line counts from 1.
constexpr KeyRule kBatteryKeys[] = {{"Capacity", 0, 100}, {"Index", 0, 3}, {"Present", 0, 1}, {"Status", 0, 255}};
// The texts a battery reports.
constexpr const char* kBatteryTexts[] = {"Manufacturer", "Model", "Type"};
constexpr KeyRule kPowerKeys[] = {{"ACLineIn", 0, 1}, {"Temperature", -100, 200}, {"CriticalTemperature", -100, 200}};
constexpr KeyRule kPlatformKeys[] = {
    {"PCMode", 0, 1}, {"InstrumentMode", 0, 1}, {"Portable", 0, 1}, {"CanExit", 0, 1}, {"PoweredOff", 0, 1}};

// The rule of `key` (case ignored) among `rules`; null, with the keys listed on `err`, for
// a key that is none of them.
template <std::size_t N>
const KeyRule* FindKey(const KeyRule (&rules)[N], const std::string& key, FILE* err) {
  // The table comes by reference to keep its length N. The pointer returned points into that
  // table, which lasts as long as the program, so callers may keep it.
  for (const KeyRule& r : rules)
    if (hardware::SameName(r.key, key)) return &r;
  std::fprintf(err, "norrik-hw: unknown key \"%s\"; one of:", key.c_str());
  for (const KeyRule& r : rules) std::fprintf(err, " %s", r.key);
  std::fprintf(err, "\n");
  return nullptr;
}

// Checks the key, then the value, and opens the file only when both hold, so a refused command
// changes nothing. For example, "power Temperature 201" finds the rule -100 to 200, fails in
// ParseArgument and never reaches ModifyFile.
template <std::size_t N>
int SetKey(const char* file, const std::string& section, const KeyRule (&rules)[N], const std::string& key,
           const std::string& text, FILE* err) {
  const KeyRule* rule = FindKey(rules, key, err);
  if (!rule) return kFailed;
  long long value = 0;
  if (!ParseArgument(text, rule->key, rule->low, rule->high, &value, err)) return kFailed;
  FileError error;
  // The change itself accepts every document, so a false result here can only mean that the file
  // was not read or written.
  if (!hardware::ModifyFile(file, [&](IniDocument& doc) {
        // Writes the rule's spelling and the parsed number, not the user's texts: "capacity" sets
        // the existing Capacity.
        doc.Set(section, rule->key, std::to_string(value));
        return true;
      }, &error)) {
    TellNotWritten(file, error, err);
    return kFailed;
  }
  return kDone;
}

// main has checked that there are three arguments, so they are used here without a test of the
// count.
int UnitAdd(const std::vector<std::string>& args, FILE* out, FILE* err) {
  // main selects by the first word alone, so "unit remove 1 1" also arrives here with the right
  // count and must be refused.
  if (args[0] != "add") {
    std::fprintf(err, "usage: norrik-hw unit add TYPEID SLOTS\n");
    return kFailed;
  }
  long long typeId = 0, slots = 0;
  // The lowest type is -2147483647, one above the lowest module identifier that plug takes.
  if (!ParseArgument(args[1], "TYPEID", INT32_MIN + 1LL, INT32_MAX, &typeId, err) ||
      !ParseArgument(args[2], "SLOTS", 1, hardware::kMaxSlots, &slots, err))
    return kFailed;
  int number = 0;
  FileError error;
  if (!hardware::ModifyFile(hardware::kUnitsFile, [&](IniDocument& doc) {
        // The number is chosen inside the change, from the same document that gets the new
        // section. It follows the last unit and fills no gap: with units 1 and 3 the new one is 4.
        const auto numbers = hardware::UnitNumbers(doc);
        number = numbers.empty() ? 1 : numbers.back() + 1;
        doc.Set(hardware::UnitSection(number), hardware::kUnitTypeId, std::to_string(typeId));
        doc.Set(hardware::UnitSection(number), hardware::kUnitSlots, std::to_string(slots));
        return true;
      }, &error)) {
    TellNotWritten(hardware::kUnitsFile, error, err);
    return kFailed;
  }
  // Printed only after the write succeeded, so a script that reads a number can use it for plug.
  std::fprintf(out, "unit %d\n", number);
  return kDone;
}

// Tries the text keys first and leaves every other key to SetKey, which checks it as a number or
// refuses it.
int Battery(const std::vector<std::string>& args, FILE*, FILE* err) {
  long long n = 0;
  if (!ParseArgument(args[0], "N", 1, 8, &n, err)) return kFailed;
  const std::string section = hardware::BatterySection(static_cast<int>(n));
  // Each path through a matching key returns. The bytes are compared unsigned, so those of UTF-8
  // letters (0x80 and above) pass, where a signed char would be negative and count as a control
  // character.
  for (const char* key : kBatteryTexts) {
    if (!hardware::SameName(key, args[1])) continue;
    // One line of printable text: a line break or control character would change the file.
    for (unsigned char c : args[2])
      if (c < 0x20 || c == 0x7F) {
        std::fprintf(err, "norrik-hw: %s must be one line of printable characters\n", key);
        return kFailed;
      }
    FileError error;
    if (!hardware::ModifyFile(hardware::kPowerFile, [&](IniDocument& doc) {
          doc.Set(section, key, hardware::EscapeBytes(args[2]));
          return true;
        }, &error)) {
      TellNotWritten(hardware::kPowerFile, error, err);
      return kFailed;
    }
    return kDone;
  }
  return SetKey(hardware::kPowerFile, hardware::BatterySection(static_cast<int>(n)), kBatteryKeys, args[1],
                args[2], err);
}

int Power(const std::vector<std::string>& args, FILE*, FILE* err) {
  return SetKey(hardware::kPowerFile, hardware::kPowerSection, kPowerKeys, args[0], args[1], err);
}

int Platform(const std::vector<std::string>& args, FILE*, FILE* err) {
  return SetKey(hardware::kPlatformFile, hardware::kPlatformSection, kPlatformKeys, args[0], args[1], err);
}

// The event's name and its values go to ParseEvent together; main only limits them to three, and
// which count suits which event is decided there.
int Raise(const std::vector<std::string>& args, FILE*, FILE* err) {
  const auto event = corewell::ParseEvent(args);
  if (!event) {
    std::fprintf(err,
                 "norrik-hw: unknown event or arguments; one of: BeforeSleep, CloseDenied ACTION, "
                 "PlatformUsageModeChanged OLD NEW, Sleep, WaitForCloseProcess PERCENT, WakeUp\n");
    return kFailed;
  }
  // An event goes to a running shell and is not kept for a later one, so without a listener the
  // command fails.
  if (!corewell::RaiseEvent(*event)) {
    std::fprintf(err, "norrik-hw: no shell is running\n");
    return kFailed;
  }
  return kDone;
}

// The most a password line may hold.
constexpr std::size_t kMaxPasswordInput = 4096;

// The password comes from standard input, never from the command line, where others could
// read it.
int Password(const std::vector<std::string>& args, FILE*, FILE* err) {
  // The role is checked before standard input is touched, so a wrong one fails at once and does
  // not wait for a line.
  const bool admin = args[0] == "admin";
  if (!admin && args[0] != "standard") {
    std::fprintf(err, "usage: norrik-hw password admin|standard\n");
    return kFailed;
  }
  // One line, read a bounded chunk at a time: a password is short, and standard input may be
  // anything (an endless stream included).
  std::string password;
  char c;
  // The end of the input ends the password as a line break does, so a file without a final line
  // break works too.
  while (std::cin.get(c) && c != '\n') {
    // Tested before the byte is added: 4096 bytes are accepted and the 4097th is refused. A
    // carriage return at the end counts as one of them.
    if (password.size() == kMaxPasswordInput) {
      std::fprintf(err, "norrik-hw: the password is longer than %zu bytes\n", kMaxPasswordInput);
      return kFailed;
    }
    password += c;
  }
  // A line that ends in "\r\n" leaves one carriage return, which is not part of the password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  try {
    // A failure to store arrives as an exception. It is turned into a message and exit code 1
    // here, since main catches nothing.
    Hullplan::StorePassword(admin, Utf8ToUtf16(password));
  } catch (const _com_error& e) {
    std::fprintf(err, "norrik-hw: the password could not be stored: %s\n", Utf16ToUtf8(e.Description()).c_str());
    return kFailed;
  }
  return kDone;
}

// The counts are what lets each command index its arguments unchecked, so they must change
// together with the functions. A new command that only reads must also be named in main's list of
// reading commands, or it will make a missing root.
constexpr HwCommand kCommands[] = {
    {"unit", "add TYPEID SLOTS", 3, 3, UnitAdd},
    {"battery", "N KEY VALUE", 3, 3, Battery},
    {"power", "KEY VALUE", 2, 2, Power},
    {"platform", "KEY VALUE", 2, 2, Platform},
    {"raise", "EVENT [ARGS]", 1, 3, Raise},
    {"password", "admin|standard (the password on standard input)", 1, 1, Password},
};

}  // namespace

std::span<const HwCommand> ShellCommands() { return kCommands; }

}  // namespace norrik::hwtool
