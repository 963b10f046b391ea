// The description of the simulated instrument under $NORRIK_ROOT/hardware/ (see README.md in
// this folder for the files, sections and keys).
//
// Every program that simulates part of the instrument reads the same files: the module
// driver, the shell's hardware access, the norrik-hw tool. Writers change a file through
// ModifyFile, which holds the folder's lock around the read-change-write and replaces the file
// atomically, so two writers never lose each other's change and a reader never sees half a file.
// A running process notices changes with a ChangeWatch, which costs a few stat calls.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hardware/ini_document.h"
#include "platform/win32/wintypes.h"

namespace norrik::hardware {

// The files of the description.
inline constexpr const char* kPlatformFile = "platform.ini";
inline constexpr const char* kUnitsFile = "units.ini";
inline constexpr const char* kPowerFile = "power.ini";

// Sections and keys every reader shares. Units and batteries count from 1, slots from 0.
inline constexpr const char* kPlatformSection = "Platform";
inline constexpr const char* kPowerSection = "Power";
inline constexpr const char* kUnitTypeId = "TypeId";
inline constexpr const char* kUnitSlots = "Slots";
inline constexpr const char* kModuleId = "ModuleId";
inline constexpr const char* kModuleName = "Name";
inline constexpr const char* kModuleModel = "Model";
inline constexpr const char* kSecondValue = "SecondValue";
inline constexpr const char* kFirstText = "FirstText";
inline constexpr const char* kSecondText = "SecondText";
inline constexpr const char* kAccessMode = "AccessMode";
inline constexpr const char* kModuleWidth = "Width";

// The most slots a unit has.
inline constexpr int kMaxSlots = 8;
// The highest unit number: a module's position holds its unit in a byte.
inline constexpr int kMaxUnit = 255;
// Whether a unit of `slots` slots is one the instrument can have (0 to kMaxSlots); any other
// is left out whole.
constexpr bool UnitSlotsCount(long long slots) { return slots >= 0 && slots <= kMaxSlots; }
// Whether a module in `slot` that covers `width` slots from there upwards lies within a unit
// of `unitSlots` slots. Says nothing of whether the unit counts: ask UnitSlotsCount for that.
constexpr bool ModuleFitsUnit(long long slot, long long width, long long unitSlots) {
  return slot >= 0 && width >= 1 && width <= unitSlots - slot;
}

// $NORRIK_ROOT/hardware, created when missing.
NORRIK_API std::string HardwareFolder();
// The Linux path of a file of the description ("units.ini", "links/unit1-slot2.log").
NORRIK_API std::string HardwarePath(std::string_view name);
// The file as it is now; empty when missing, and empty with `error` set (when given) when it
// cannot be read (IniDocument::Load).
NORRIK_API IniDocument LoadFile(std::string_view name, FileError* error = nullptr);
// Reads the file, lets `change` edit it, and writes it back atomically, all under the folder's
// lock (taken within a few seconds or not at all). `change` answers false to write nothing.
// True when `change` answered true and the file was written. A file that is there but cannot
// be read is left alone (false, `error` set when given), never replaced by a changed empty one;
// a write that fails sets `error` too (kUnwritable, with the system's errno).
NORRIK_API bool ModifyFile(std::string_view name, const std::function<bool(IniDocument&)>& change,
                           FileError* error = nullptr);

// Section names: "Unit1", "Unit1.Slot0", "Battery1", and the platform's own controllers
// "Controller0" and "Controller1".
NORRIK_API std::string UnitSection(int unit);
NORRIK_API std::string SlotSection(int unit, int slot);
NORRIK_API std::string BatterySection(int battery);
NORRIK_API std::string ControllerSection(int index);
// The unit and slot of a "UnitU.SlotS" section; false for any other name.
NORRIK_API bool ParseSlotSection(std::string_view section, int* unit, int* slot);

struct SlotPosition {
  int unit = 0;
  int slot = 0;
  friend bool operator==(const SlotPosition&, const SlotPosition&) = default;
};
// Every slot of units.ini that holds a module, ordered by unit, then slot.
NORRIK_API std::vector<SlotPosition> PluggedSlots(const IniDocument& units);
// The unit numbers of units.ini's "UnitN" sections, ascending, each once ("Unit1" and "Unit01"
// name the same unit).
NORRIK_API std::vector<int> UnitNumbers(const IniDocument& units);

struct PluggedModule {
  int unit = 0;
  int slot = 0;
  int width = 1;  // the module's Width: slots it covers from `slot` upwards
  friend bool operator==(const PluggedModule&, const PluggedModule&) = default;
};
// The modules of units.ini that the instrument has, ordered by unit, then slot: those of a
// "UnitN" section whose Slots counts (UnitSlotsCount) that fit the unit (ModuleFitsUnit) and
// overlap no module in a lower slot. Each unit and module left out for those rules is told to
// `leftOut`, when given, as a line ("unit 1 slot 9 lies outside the unit; left out"); a slot
// whose unit has no section is left out without a word.
NORRIK_API std::vector<PluggedModule> CountedModules(const IniDocument& units,
                                                     const std::function<void(const std::string&)>& leftOut = {});

// The four fields of a module's identification record as the description keeps them in the
// module's (or a controller's) section: ModuleId (the record holds its low 16 bits),
// SecondValue, FirstText and SecondText (escaped bytes, see EscapeBytes).
struct IdentificationFields {
  std::uint16_t moduleId = 0;
  std::uint16_t secondValue = 0;
  std::string firstText;   // the field's bytes, without its NUL padding
  std::string secondText;
};
NORRIK_API IdentificationFields ReadIdentificationFields(const IniDocument& document, std::string_view section);
// Writes the four keys. A ModuleId whose low 16 bits already equal the record's keeps its
// text, so a signed identifier the shell gave ("-2") survives a record written back unchanged.
NORRIK_API void WriteIdentificationFields(IniDocument& document, std::string_view section,
                                          const IdentificationFields& fields);

// The link log of the module in a slot, below the hardware folder.
NORRIK_API std::string LinkLogName(int unit, int slot);

// Bytes (a record field, which may hold NULs and any byte) as a value an ini file keeps
// exactly: printable ASCII stays, every other byte, '\', quotes and blanks at either end become
// "\xHH". Trailing NUL bytes are dropped (the field is NUL-padded on reading).
NORRIK_API std::string EscapeBytes(std::string_view bytes);
// The inverse; a malformed escape stays as it is.
NORRIK_API std::string UnescapeBytes(std::string_view text);

// Tells whether any file of the description was written, replaced or removed since the last
// look. Cheap enough to ask at every call of a simulated device.
class NORRIK_API ChangeWatch {
 public:
  // Takes the current state as seen.
  ChangeWatch();
  // True once for each change seen since the previous call (or construction).
  bool Changed();

 private:
  struct Stamp {
    ino_t inode = 0;
    long long modified = 0;
    long long size = -1;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  static std::array<Stamp, 3> Look();
  std::array<Stamp, 3> seen_;
};

}  // namespace norrik::hardware
