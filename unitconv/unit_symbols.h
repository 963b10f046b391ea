// Unit symbols: the table that names unit codes, and the look-ups in both directions.
//
// The table holds 275 entries for 229 codes in a fixed order; a code may have several symbols
// (the first one is the code's symbol), and "dBmW" stands for both 140000 and 220003. The micro
// prefix is µ (U+00B5). The table is constant; both look-ups answer from indexes built from it
// at compile time, without allocating, and may run on any thread.
#pragma once

#include <span>
#include <string_view>

#include "platform/com/types.h"

namespace scalewright {

struct UnitSymbol {
  LONG code;
  const char16_t* symbol;
};

// The whole table, in its order.
std::span<const UnitSymbol> UnitSymbolTable();

// The code of the symbol `name`: first an exact pass from the first entry to the last; then a
// pass from the last entry back to the first in which only the ASCII letters ignore case (µ and
// every other character must be equal), so the smaller of two prefixes written with the same
// letter wins ("mw" is milliwatt). `name` is compared over its whole length.
// S_OK with *code set; E_POINTER when `code` is null; E_INVALIDARG when no symbol matches
// (*code untouched).
HRESULT FindUnitByName(std::u16string_view name, LONG* code);

// The symbol of `code` (its first entry). The text belongs to the table.
// S_OK with *symbol set; E_POINTER when `symbol` is null; E_INVALIDARG with *symbol null when
// the code has no symbol.
HRESULT FindUnitName(LONG code, const char16_t** symbol);

}  // namespace scalewright
