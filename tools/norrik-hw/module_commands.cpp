// show, plug, unplug, module, ident, link: the modules in their slots and their links.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>

#include "platform/corewell/corewell.h"
#include "platform/hardware/hardware.h"
#include "tools/norrik-hw/command_table.h"

namespace norrik::hwtool {

namespace {

using hardware::IniDocument;

std::string Quoted(std::string_view bytes) { return "\"" + hardware::EscapeBytes(bytes) + "\""; }

void ShowModule(const IniDocument& units, int unit, int slot, FILE* out) {
  const std::string section = hardware::SlotSection(unit, slot);
  if (!units.HasSection(section)) {
    std::fprintf(out, "unit %d slot %d: empty\n", unit, slot);
    return;
  }
  std::fprintf(out, "unit %d slot %d: module %lld model %s name %s\n", unit, slot,
               units.GetInt(section, hardware::kModuleId, 0),
               units.Get(section, hardware::kModuleModel).value_or("-").c_str(),
               Quoted(hardware::UnescapeBytes(units.Get(section, hardware::kModuleName).value_or(""))).c_str());
}

// The display, the audio and the unit's clock, as the shell's settings change them.
void ShowSettingsHardware(FILE* out) {
  const Hullplan::DisplayInfo d = corewell::Corewell::ReadDisplay();
  std::fprintf(out, "display: brightness %d, contrast %d, %s (controls %d)\n", static_cast<int>(d.brightness),
               static_cast<int>(d.contrast), d.adjustable ? "adjustable" : "not adjustable",
               static_cast<int>(d.adjustableControls));
  if (const auto volume = corewell::Corewell::ReadVolume())
    std::fprintf(out, "audio: volume %d\n", static_cast<int>(*volume));
  else
    std::fprintf(out, "audio: none\n");
  const Hullplan::LocalTime t = corewell::UnitClock()->Now();
  std::fprintf(out, "clock: %04d-%02d-%02d %02d:%02d:%02d\n", static_cast<int>(t.year), static_cast<int>(t.month),
               static_cast<int>(t.day), static_cast<int>(t.hour), static_cast<int>(t.minute), static_cast<int>(t.second));
}

int Show(const std::vector<std::string>&, FILE* out, FILE* err) {
  IniDocument platform, units, power;
  // The power file is looked at like the others: one that is there but no file to read (a named
  // pipe, a device, a folder) is an error, never the default state shown as if read.
  if (!LoadDescription(hardware::kPlatformFile, &platform, err) || !LoadDescription(hardware::kUnitsFile, &units, err) ||
      !LoadDescription(hardware::kPowerFile, &power, err))
    return kFailed;
  std::fprintf(out, "power: %s\n", corewell::Corewell::IsPoweredOff() ? "off" : "on");
  for (int index = 0; index < 2; ++index) {
    const std::string section = hardware::ControllerSection(index);
    if (platform.HasSection(section))
      std::fprintf(out, "controller %d: identifier %lld\n", index, platform.GetInt(section, hardware::kModuleId, 0));
  }
  const auto plugged = hardware::PluggedSlots(units);
  // The units with a section and those only a plugged slot names, each once, ascending; the
  // slots ascend with them, so one walk through them serves every unit.
  std::vector<int> numbers = hardware::UnitNumbers(units);
  for (const auto& position : plugged) numbers.push_back(position.unit);
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  auto next = plugged.begin();
  for (const int unit : numbers) {
    const std::string section = hardware::UnitSection(unit);
    const long long slots = units.GetInt(section, hardware::kUnitSlots, 0);
    std::fprintf(out, "unit %d: type %lld, %lld slots\n", unit, units.GetInt(section, hardware::kUnitTypeId, 0), slots);
    // Every slot the unit has, then any module plugged beyond them.
    for (int slot = 0; slot < slots && slot < 256; ++slot) ShowModule(units, unit, slot, out);
    for (; next != plugged.end() && next->unit == unit; ++next)
      if (next->slot >= slots) ShowModule(units, unit, next->slot, out);
  }
  ShowSettingsHardware(out);
  return kDone;
}

int Plug(const std::vector<std::string>& args, FILE*, FILE* err) {
  int unit = 0, slot = 0;
  long long moduleId = 0;
  if (!ParseUnitAndSlot(args[0], args[1], &unit, &slot, err) ||
      !ParseArgument(args[2], "MODULEID", INT32_MIN, INT32_MAX, &moduleId, err))
    return kFailed;
  // A module goes only where the shell counts it: into a slot its unit has that no wider module
  // in a lower slot covers. Anywhere else the shell would leave it out.
  bool looked = false, counted = false, inUnit = false;
  FileError error;
  const bool written = hardware::ModifyFile(hardware::kUnitsFile, [&](IniDocument& units) {
    looked = true;
    const std::string section = hardware::SlotSection(unit, slot);
    units.RemoveSection(section);
    units.Set(section, hardware::kModuleId, std::to_string(moduleId));
    units.Set(section, hardware::kModuleName, hardware::EscapeBytes(args[3]));
    const auto modules = hardware::CountedModules(units);
    counted = std::any_of(modules.begin(), modules.end(), [&](const hardware::PluggedModule& module) {
      return module.unit == unit && module.slot == slot;
    });
    if (!counted) {
      // Only to tell the user which of the two reasons it was.
      const std::string unitSection = hardware::UnitSection(unit);
      const long long slots = units.GetInt(unitSection, hardware::kUnitSlots, 0);
      inUnit = units.HasSection(unitSection) && hardware::UnitSlotsCount(slots) &&
               hardware::ModuleFitsUnit(slot, 1, slots);
    }
    return counted;
  }, &error);
  if (written) return kDone;
  if (looked && !counted && inUnit)
    std::fprintf(err, "norrik-hw: unit %d slot %d is taken\n", unit, slot);
  else if (looked && !counted)
    std::fprintf(err, "norrik-hw: unit %d has no slot %d\n", unit, slot);
  else
    TellNotWritten(hardware::kUnitsFile, error, err);
  return kFailed;
}

// Changes a slot that holds a module; a message and false when it holds none.
bool ChangeModule(const std::string& unitText, const std::string& slotText, FILE* err, int* exitCode,
                  const std::function<void(IniDocument&, const std::string&)>& change) {
  int unit = 0, slot = 0;
  if (!ParseUnitAndSlot(unitText, slotText, &unit, &slot, err)) {
    *exitCode = kFailed;
    return false;
  }
  bool looked = false, plugged = false;
  const std::string section = hardware::SlotSection(unit, slot);
  FileError error;
  const bool written = hardware::ModifyFile(hardware::kUnitsFile, [&](IniDocument& units) {
    looked = true;
    plugged = units.HasSection(section);
    if (plugged) change(units, section);
    return plugged;
  }, &error);
  if (looked && !plugged) {
    std::fprintf(err, "norrik-hw: no module in unit %d slot %d\n", unit, slot);
  } else if (!written) {
    TellNotWritten(hardware::kUnitsFile, error, err);
  }
  *exitCode = written ? kDone : kFailed;
  return written;
}

int Unplug(const std::vector<std::string>& args, FILE*, FILE* err) {
  int code = kFailed;
  ChangeModule(args[0], args[1], err, &code, [](IniDocument& units, const std::string& section) {
    units.RemoveSection(section);
  });
  return code;
}

// A key the file can hold as it is: letters, digits, "_" and ".", at least one. Anything else
// ("", "=", "A=B", a line break or a bracket) would break the file or add to it.
bool IsPlainKey(const std::string& key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  });
}

int SetModuleKey(const std::vector<std::string>& args, FILE*, FILE* err) {
  if (!IsPlainKey(args[2])) {
    std::fprintf(err, "norrik-hw: a key holds letters, digits, \"_\" and \".\" only, not %s\n", Quoted(args[2]).c_str());
    return kFailed;
  }
  int code = kFailed;
  ChangeModule(args[0], args[1], err, &code, [&](IniDocument& units, const std::string& section) {
    units.Set(section, args[2], hardware::EscapeBytes(args[3]));
  });
  return code;
}

int Ident(const std::vector<std::string>& args, FILE* out, FILE* err) {
  int unit = 0, slot = 0;
  if (!ParseUnitAndSlot(args[0], args[1], &unit, &slot, err)) return kFailed;
  IniDocument units;
  if (!LoadDescription(hardware::kUnitsFile, &units, err)) return kFailed;
  const std::string section = hardware::SlotSection(unit, slot);
  if (!units.HasSection(section)) {
    std::fprintf(err, "norrik-hw: no module in unit %d slot %d\n", unit, slot);
    return kFailed;
  }
  const auto fields = hardware::ReadIdentificationFields(units, section);
  std::fprintf(out, "ModuleId: %u\nSecondValue: %u\nFirstText: %s\nSecondText: %s\n", fields.moduleId,
               fields.secondValue, Quoted(fields.firstText).c_str(), Quoted(fields.secondText).c_str());
  return kDone;
}

int Link(const std::vector<std::string>& args, FILE* out, FILE* err) {
  int unit = 0, slot = 0;
  if (!ParseUnitAndSlot(args[0], args[1], &unit, &slot, err)) return kFailed;
  // No log yet is an empty one.
  std::string events;
  FileError error;
  if (!ReadPlatformFile(hardware::HardwarePath(hardware::LinkLogName(unit, slot)), PlatformFileKind::kLog, events,
                        &error) &&
      error.fault != FileFault::kMissing) {
    std::fprintf(err, "norrik-hw: %s\n", error.Text().c_str());
    return kFailed;
  }
  std::fwrite(events.data(), 1, events.size(), out);
  return kDone;
}

constexpr HwCommand kModuleCommands[] = {
    {"show", "", 0, 0, Show},
    {"plug", "UNIT SLOT MODULEID NAME", 4, 4, Plug},
    {"unplug", "UNIT SLOT", 2, 2, Unplug},
    {"module", "UNIT SLOT KEY VALUE", 4, 4, SetModuleKey},
    {"ident", "UNIT SLOT", 2, 2, Ident},
    {"link", "UNIT SLOT", 2, 2, Link},
};

}  // namespace

std::span<const HwCommand> ModuleCommands() { return kModuleCommands; }

}  // namespace norrik::hwtool
