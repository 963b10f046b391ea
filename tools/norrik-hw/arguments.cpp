#include <climits>
#include <cstring>

#include "platform/hardware/hardware.h"
#include "tools/norrik-hw/command_table.h"

namespace norrik::hwtool {

bool ParseArgument(const std::string& text, const char* what, long long low, long long high, long long* value,
                   FILE* err) {
  const long long missing = low - 1;
  const long long number = hardware::ParseInteger(text, missing);
  if (number < low || number > high) {
    std::fprintf(err, "norrik-hw: %s must be a number from %lld to %lld, not \"%s\"\n", what, low, high,
                 text.c_str());
    return false;
  }
  *value = number;
  return true;
}

bool ParseUnitAndSlot(const std::string& unit, const std::string& slot, int* unitNumber, int* slotNumber,
                      FILE* err) {
  long long u = 0, s = 0;
  if (!ParseArgument(unit, "UNIT", 1, 255, &u, err) || !ParseArgument(slot, "SLOT", 0, 255, &s, err)) return false;
  *unitNumber = static_cast<int>(u);
  *slotNumber = static_cast<int>(s);
  return true;
}

bool LoadDescription(const char* file, hardware::IniDocument* document, FILE* err) {
  FileError error;
  *document = hardware::LoadFile(file, &error);
  if (!error) return true;
  std::fprintf(err, "norrik-hw: %s\n", error.Text().c_str());
  return false;
}

void TellNotWritten(const char* file, const FileError& error, FILE* err) {
  if (error.fault == FileFault::kUnwritable && error.errnum)
    std::fprintf(err, "norrik-hw: cannot write %s: %s\n", hardware::HardwarePath(file).c_str(),
                 std::strerror(error.errnum));
  else if (error)
    std::fprintf(err, "norrik-hw: %s\n", error.Text().c_str());
  else
    std::fprintf(err, "norrik-hw: cannot write %s\n", hardware::HardwarePath(file).c_str());
}

}  // namespace norrik::hwtool
