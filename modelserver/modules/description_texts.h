// Readers of the number texts in module description files: module and EEPROM identifiers
// (hexadecimal), bit ranges and the values that the EEPROM value tables carry in their element
// names. Each reads a whole text into a checked value and never fails; none keeps state.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/com/interfaces.h"

// A hexadecimal identifier as the "%X" input conversion reads it: leading blanks, an optional
// "0x" or "0X", then hexadecimal digits of either case up to the first other character. An
// empty text, one without a digit and one that starts with a sign give 0. Beyond eight digits
// the low 32 bits stay ("FFFFFFFFF" gives -1).
LONG HexTextToLong(std::u16string_view text);

// A bit range "low-high" of an EEPROM field, each bound kept as its low 16 bits (signed) and
// the two ordered so that low <= high.
struct EepromBitRange {
  SHORT low = 0;
  SHORT high = 0;
};
// Reads "N-M" as two unsigned decimal numbers joined by one hyphen (blanks allowed before each
// number, an optional sign taken modulo 2^32, as "%u-%u" reads them). A number the text does
// not reach stays 0, so "5" gives 0-5 and "x" gives 0-0.
EepromBitRange ScanBitRange(std::u16string_view text);

// The value a child of an EEPROM Values element stands for, read from its node name: a name
// that begins with 'B' is the base-2 number after the B, any other name the decimal number of
// the whole name (0 for an element name, which cannot begin with a digit). Read as the C
// library's text-to-long conversion reads (blanks, sign, digits up to the first other
// character, clamped to the 32-bit range); the low 16 bits are kept, signed.
SHORT ValueOfNodeName(std::u16string_view name);
