/*
 * Composes section names such as "Unit1.Slot0" and parses them back to list the units and slots a
 * document holds. CountedModules joins those lists with slot counts and widths to decide which
 * modules count. ModifyFile holds one folder lock from load to save; the functions that take an
 * IniDocument work in memory and leave locking to their caller. Record bytes are escaped on the
 * way into a document and unescaped on the way out. ChangeWatch stands apart and compares file
 * stamps without reading contents.
 */
#include "platform/hardware/hardware.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>

#include "platform/win32/file_replace.h"
#include "platform/win32/platform_root.h"

namespace norrik::hardware {

namespace {

// How long a writer waits for another one's read-change-write of the description.
constexpr std::chrono::milliseconds kLockWait{5000};

// Reads at most six digits, so the value fits an int. A longer number leaves its further digits in
// `rest`, which the callers refuse: "Unit1234567" gives 123456 and "7".
bool ParseNumberAfter(std::string_view text, std::string_view prefix, int* number, std::string_view* rest) {
  if (text.size() <= prefix.size() || !SameName(text.substr(0, prefix.size()), prefix)) return false;
  text.remove_prefix(prefix.size());
  std::size_t digits = 0;
  long value = 0;
  while (digits < text.size() && digits < 6 && text[digits] >= '0' && text[digits] <= '9')
    value = value * 10 + (text[digits++] - '0');
  if (digits == 0) return false;
  *number = static_cast<int>(value);
  *rest = text.substr(digits);
  return true;
}

}  // namespace

std::string HardwareFolder() { return PlatformFolder("hardware"); }

std::string HardwarePath(std::string_view name) { return HardwareFolder() + "/" + std::string(name); }

IniDocument LoadFile(std::string_view name, FileError* error) {
  return IniDocument::Load(HardwarePath(name), error);
}

bool ModifyFile(std::string_view name, const std::function<bool(IniDocument&)>& change, FileError* error) {
  // One lock for the folder: "hardware/.lock".
  MakePlatformFoldersFor(HardwarePath(".lock"));
  // Taken before the load, as a change saved by another writer between load and save would be
  // overwritten. If the lock is not held in time, `error` stays as it was.
  FileLock lock(HardwarePath(".lock"), kLockWait);
  if (!lock.Held()) return false;
  const std::string path = HardwarePath(name);
  FileError failure;
  IniDocument document = IniDocument::Load(path, &failure);
  if (failure) {
    if (error) *error = std::move(failure);
    return false;
  }
  if (!change(document)) return false;
  return document.Save(path, error);
}

std::string UnitSection(int unit) { return "Unit" + std::to_string(unit); }
std::string SlotSection(int unit, int slot) { return UnitSection(unit) + ".Slot" + std::to_string(slot); }
std::string BatterySection(int battery) { return "Battery" + std::to_string(battery); }
std::string ControllerSection(int index) { return "Controller" + std::to_string(index); }

// "Unit2.Slot10" gives 2 and the rest ".Slot10", then 10 and an empty end. A refused name leaves
// both outputs as they were.
bool ParseSlotSection(std::string_view section, int* unit, int* slot) {
  std::string_view rest;
  int u = 0, s = 0;
  if (!ParseNumberAfter(section, "Unit", &u, &rest)) return false;
  std::string_view end;
  if (!ParseNumberAfter(rest, ".Slot", &s, &end) || !end.empty()) return false;
  *unit = u;
  *slot = s;
  return true;
}

std::vector<SlotPosition> PluggedSlots(const IniDocument& units) {
  std::vector<SlotPosition> slots;
  for (const auto& section : units.Sections()) {
    SlotPosition position;
    if (ParseSlotSection(section, &position.unit, &position.slot)) slots.push_back(position);
  }
  // Orders by number, not by spelling: unit 10 comes after unit 2. CountedModules relies on this
  // order.
  std::sort(slots.begin(), slots.end(), [](const SlotPosition& a, const SlotPosition& b) {
    return a.unit != b.unit ? a.unit < b.unit : a.slot < b.slot;
  });
  return slots;
}

std::vector<int> UnitNumbers(const IniDocument& units) {
  std::vector<int> numbers;
  for (const auto& section : units.Sections()) {
    int unit = 0;
    std::string_view rest;
    if (ParseNumberAfter(section, "Unit", &unit, &rest) && rest.empty()) numbers.push_back(unit);
  }
  std::sort(numbers.begin(), numbers.end());
  // "Unit1" and "Unit01" name one unit: every reader sees it once.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

std::vector<PluggedModule> CountedModules(const IniDocument& units,
                                          const std::function<void(const std::string&)>& leftOut) {
  const auto tell = [&](const std::string& what) {
    if (leftOut) leftOut(what + "; left out");
  };
  const std::vector<SlotPosition> plugged = PluggedSlots(units);
  std::vector<PluggedModule> modules;
  // Units and slots both ascend: one walk through the slots serves every unit.
  auto next = plugged.begin();
  for (const int unit : UnitNumbers(units)) {
    while (next != plugged.end() && next->unit < unit) ++next;
    // The loop above stepped over slots whose unit has no section. `next` moves past this unit's
    // slots even if the unit is then left out.
    const auto begin = next;
    while (next != plugged.end() && next->unit == unit) ++next;
    const long long slots = units.GetInt(UnitSection(unit), kUnitSlots, 0);
    if (!UnitSlotsCount(slots)) {
      tell("unit " + std::to_string(unit) + " has " + std::to_string(slots) + " slots");
      continue;
    }
    // The count is checked before this cast, which would turn a negative one into a huge size.
    std::vector<bool> taken(static_cast<std::size_t>(slots), false);
    for (auto it = begin; it != next; ++it) {
      const SlotPosition& position = *it;
      const long long width = units.GetInt(SlotSection(unit, position.slot), kModuleWidth, 1);
      const std::string where = "unit " + std::to_string(unit) + " slot " + std::to_string(position.slot);
      // Must come before the flags are touched, as slot and width index them. In a unit of 4
      // slots, slot 3 with width 2 is refused because 2 is more than 4 - 3.
      if (!ModuleFitsUnit(position.slot, width, slots)) {
        tell(where + " lies outside the unit");
        continue;
      }
      const auto first = taken.begin() + position.slot, last = first + width;
      // Once slot 1 with width 2 is accepted, a module in slot 2 is refused. A refused module
      // marks nothing, so it does not block those after it.
      if (std::find(first, last, true) != last) {
        tell(where + " overlaps another module");
        continue;
      }
      std::fill(first, last, true);
      modules.push_back({unit, position.slot, static_cast<int>(width)});
    }
  }
  return modules;
}

IdentificationFields ReadIdentificationFields(const IniDocument& document, std::string_view section) {
  IdentificationFields fields;
  // The cast keeps the low 16 bits, so "-2" reads as 65534.
  fields.moduleId = static_cast<std::uint16_t>(document.GetInt(section, kModuleId, 0));
  fields.secondValue = static_cast<std::uint16_t>(document.GetInt(section, kSecondValue, 0));
  fields.firstText = UnescapeBytes(document.Get(section, kFirstText).value_or(""));
  fields.secondText = UnescapeBytes(document.Get(section, kSecondText).value_or(""));
  return fields;
}

void WriteIdentificationFields(IniDocument& document, std::string_view section, const IdentificationFields& fields) {
  // No text parses to this value: ParseInteger reads the digits without their sign, and those of
  // LLONG_MIN overflow, which gives the fallback as well.
  constexpr long long kNotANumber = LLONG_MIN;
  const long long current = document.GetInt(section, kModuleId, kNotANumber);
  if (current == kNotANumber || static_cast<std::uint16_t>(current) != fields.moduleId)
    document.Set(section, kModuleId, std::to_string(fields.moduleId));
  document.Set(section, kSecondValue, std::to_string(fields.secondValue));
  document.Set(section, kFirstText, EscapeBytes(fields.firstText));
  document.Set(section, kSecondText, EscapeBytes(fields.secondText));
}

std::string LinkLogName(int unit, int slot) {
  return "links/unit" + std::to_string(unit) + "-slot" + std::to_string(slot) + ".log";
}

std::string EscapeBytes(std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const bool atEnd = i == 0 || i + 1 == bytes.size();
    // The backslash is escaped too, so that bytes which look like an escape survive: "\x41" is
    // stored as "\x5Cx41" and reads back as the same four characters.
    const bool plain = byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"' && byte != '\'' &&
                       byte != ';' && !(atEnd && byte == ' ');
    if (plain) {
      text += static_cast<char>(byte);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      text += escaped;
    }
  }
  return text;
}

std::string UnescapeBytes(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The length test comes first, so "\x4" at the end of the text is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 &&
        hex(text[i + 3]) >= 0) {
      bytes += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
      i += 3;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

ChangeWatch::ChangeWatch() : seen_(Look()) {}

// Several writes between two calls give a single true. The stamps that were compared are the ones
// kept; looking again here could swallow a write made in between.
bool ChangeWatch::Changed() {
  const auto now = Look();
  if (now == seen_) return false;
  seen_ = now;
  return true;
}

std::array<ChangeWatch::Stamp, 3> ChangeWatch::Look() {
  static const char* const kFiles[] = {kPlatformFile, kUnitsFile, kPowerFile};
  std::array<Stamp, 3> stamps;
  const std::string folder = PlatformRoot() + "/hardware/";
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    struct stat status;
    // A file that cannot be looked at keeps the default stamp. Its size of -1 differs from that of
    // an empty file, so creating or removing one shows as a change.
    if (stat((folder + kFiles[i]).c_str(), &status) != 0) continue;
    stamps[i].inode = status.st_ino;
    stamps[i].modified = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
    stamps[i].size = status.st_size;
  }
  return stamps;
}

}  // namespace norrik::hardware
