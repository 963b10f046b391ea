#include "unitconv/unit_symbols.h"

#include <array>
#include <cstdint>

namespace scalewright {
namespace {

// Order matters: both look-ups stop at the first match (the case-blind one scanning backwards).
constexpr std::array kTable = std::to_array<UnitSymbol>({
    {1024, u"Ym"}, {1021, u"Zm"}, {1018, u"Em"}, {1018, u"EXm"}, {1015, u"Pm"}, {1015, u"PEm"},
    {1012, u"Tm"}, {1009, u"Gm"}, {1006, u"Mm"}, {1006, u"MAm"}, {1003, u"km"}, {1002, u"hm"},
    {1001, u"dam"}, {0, u"m"}, {1, u"dm"}, {2, u"cm"}, {3, u"mm"}, {6, u"µm"}, {9, u"nm"},
    {12, u"pm"}, {15, u"fm"}, {18, u"am"}, {21, u"zm"}, {24, u"ym"},
    {11024, u"Yg"}, {11021, u"Zg"}, {11018, u"Eg"}, {11018, u"EXg"}, {11015, u"Pg"},
    {11015, u"PEg"}, {11012, u"Tg"}, {11009, u"Gg"}, {11006, u"Mg"}, {11006, u"MAg"},
    {11003, u"kg"}, {11002, u"hg"}, {11001, u"dag"}, {10000, u"g"}, {10001, u"dg"},
    {10002, u"cg"}, {10003, u"mg"}, {10006, u"µg"}, {10009, u"ng"}, {10012, u"pg"},
    {10015, u"fg"}, {10018, u"ag"}, {10021, u"zg"}, {10024, u"yg"},
    {21024, u"Ys"}, {21021, u"Zs"}, {21018, u"Es"}, {21018, u"EXs"}, {21015, u"Ps"},
    {21015, u"PEs"}, {21012, u"Ts"}, {21009, u"Gs"}, {21006, u"Ms"}, {21006, u"MAs"},
    {21003, u"ks"}, {21002, u"hs"}, {21001, u"das"}, {20000, u"s"}, {20000, u"sec"},
    {20000, u"second"}, {20001, u"ds"}, {20002, u"cs"}, {20003, u"ms"}, {20006, u"µs"},
    {20009, u"ns"}, {20012, u"ps"}, {20015, u"fs"}, {20018, u"as"}, {20021, u"zs"},
    {20024, u"ys"},
    {31024, u"YA"}, {31021, u"ZA"}, {31018, u"EA"}, {31018, u"EXA"}, {31015, u"PA"},
    {31015, u"PEA"}, {31012, u"TA"}, {31009, u"GA"}, {31006, u"MA"}, {31006, u"MAA"},
    {31003, u"kA"}, {31002, u"hA"}, {31001, u"daA"}, {30000, u"A"}, {30000, u"amp"},
    {30000, u"ampere"}, {30001, u"dA"}, {30002, u"cA"}, {30003, u"mA"}, {30006, u"µA"},
    {30009, u"nA"}, {30012, u"pA"}, {30015, u"fA"}, {30018, u"aA"}, {30021, u"zA"},
    {30024, u"yA"},
    {40000, u"K"},
    {50000, u"mole"},
    {60000, u"cd"},
    {70000, u"in"},
    {80000, u"ft"}, {81003, u"kft"},
    {90000, u"mi"},
    {100000, u"F"}, {100000, u"FAR"},
    {110000, u"C"}, {110000, u"CEL"},
    {121024, u"YW"}, {121021, u"ZW"}, {121018, u"EW"}, {121018, u"EXW"}, {121015, u"PW"},
    {121015, u"PEW"}, {121012, u"TW"}, {121009, u"GW"}, {121006, u"MW"}, {121006, u"MAW"},
    {121003, u"kW"}, {121002, u"hW"}, {121001, u"daW"}, {120000, u"W"}, {120000, u"watt"},
    {120001, u"dW"}, {120002, u"cW"}, {120003, u"mW"}, {120006, u"µW"}, {120009, u"nW"},
    {120012, u"pW"}, {120015, u"fW"}, {120018, u"aW"}, {120021, u"zW"}, {120024, u"yW"},
    {131024, u"YB"}, {131021, u"ZB"}, {131018, u"EB"}, {131018, u"EXB"}, {131015, u"PB"},
    {131015, u"PEB"}, {131012, u"TB"}, {131009, u"GB"}, {131006, u"MB"}, {131006, u"MAB"},
    {131003, u"kB"}, {131002, u"hB"}, {131001, u"daB"}, {130000, u"B"}, {130000, u"bel"},
    {130001, u"dB"}, {130002, u"cB"}, {130003, u"mB"}, {130006, u"µB"}, {130009, u"nB"},
    {130012, u"pB"}, {130015, u"fB"}, {130018, u"aB"}, {130021, u"zB"}, {130024, u"yB"},
    {140000, u"dBm"}, {140000, u"dBmW"},
    {151024, u"YHz"}, {151021, u"ZHz"}, {151018, u"EHz"}, {151018, u"EXHz"}, {151015, u"PHz"},
    {151015, u"PEHz"}, {151012, u"THz"}, {151009, u"GHz"}, {151006, u"MHz"}, {151006, u"MAHz"},
    {151003, u"kHz"}, {151002, u"hHz"}, {151001, u"daHz"}, {150000, u"Hz"}, {150000, u"hertz"},
    {150001, u"dHz"}, {150002, u"cHz"}, {150003, u"mHz"}, {150006, u"µHz"}, {150009, u"nHz"},
    {150012, u"pHz"}, {150015, u"fHz"}, {150018, u"aHz"}, {150021, u"zHz"}, {150024, u"yHz"},
    {160000, u"min"}, {160000, u"minute"},
    {170000, u"hour"}, {170000, u"h"}, {170000, u"hr"},
    {180000, u"d"},
    {190000, u"y"}, {190000, u"yr"}, {190000, u"ANN"},
    {200000, u"cm_1"},
    {210000, u"W/W"}, {210002, u"%"}, {210002, u"PCT"},
    {220000, u"dBW"}, {221024, u"dBYW"}, {221021, u"dBZW"}, {221018, u"dBEW"},
    {221018, u"dBEXW"}, {221015, u"dBPW"}, {221015, u"dBPEW"}, {221012, u"dBTW"},
    {221009, u"dBGW"}, {221006, u"dBMW"}, {221006, u"dBMAW"}, {221003, u"dBkW"},
    {221002, u"dBhW"}, {221001, u"dBdaW"}, {220001, u"dBdW"}, {220002, u"dBcW"},
    {220003, u"dBmW"}, {220006, u"dBµW"}, {220009, u"dBnW"}, {220012, u"dBpW"},
    {220015, u"dBfW"}, {220018, u"dBaW"}, {220021, u"dBzW"}, {220024, u"dByW"},
    {230000, u"V"}, {231024, u"YV"}, {231021, u"ZV"}, {231018, u"EV"}, {231018, u"EXV"},
    {231015, u"PV"}, {231015, u"PEV"}, {231012, u"TV"}, {231009, u"GV"}, {231006, u"MV"},
    {231006, u"MAV"}, {231003, u"kV"}, {231002, u"hV"}, {231001, u"daV"}, {230001, u"dV"},
    {230002, u"cV"}, {230003, u"mV"}, {230006, u"µV"}, {230009, u"nV"}, {230012, u"pV"},
    {230015, u"fV"}, {230018, u"aV"}, {230021, u"zV"}, {230024, u"yV"},
    {240000, u"dBV"}, {241024, u"dBYV"}, {241021, u"dBZV"}, {241018, u"dBEV"},
    {241018, u"dBEXV"}, {241015, u"dBPV"}, {241015, u"dBPEV"}, {241012, u"dBTV"},
    {241009, u"dBGV"}, {241006, u"dBMV"}, {241006, u"dBMAV"}, {241003, u"dBkV"},
    {241002, u"dBhV"}, {241001, u"dBdaV"}, {240001, u"dBdV"}, {240002, u"dBcV"},
    {240003, u"dBmV"}, {240006, u"dBµV"}, {240009, u"dBnV"}, {240012, u"dBpV"},
    {240015, u"dBfV"}, {240018, u"dBaV"}, {240021, u"dBzV"}, {240024, u"dByV"},
    {250000, u"deg"},
    {260000, u"rad"},
});
static_assert(kTable.size() == 275);

constexpr char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

constexpr std::size_t kLongestSymbol = 6;

// ---- Name to code --------------------------------------------------------------------------
// Two hash tables built at compile time answer what the two passes over the table would: the
// exact one holds each symbol's first entry, the case-blind one each folded symbol's last entry.
// A look-up hashes the name once per table, so a name without symbol costs as little as one
// that has one. Open addressing, a slot holding entry + 1 (0 is free); kept under a third full
// so that probes stay short.
constexpr std::size_t kNameSlots = 1024;
static_assert(kTable.size() * 3 < kNameSlots);

struct SymbolText {
  char16_t c[kLongestSymbol] = {};
  std::size_t size = 0;
};

template <bool kFold>
constexpr SymbolText Text(std::u16string_view s) {
  SymbolText t;
  t.size = s.size();
  for (std::size_t i = 0; i < s.size(); ++i) t.c[i] = kFold ? FoldAscii(s[i]) : s[i];
  return t;
}

constexpr std::size_t Hash(const SymbolText& t) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < t.size; ++i) h = (h ^ t.c[i]) * 16777619u;
  return (h ^ (h >> 15)) & (kNameSlots - 1);
}

template <bool kFold>
constexpr bool SameText(const SymbolText& t, std::size_t entry) {
  const std::u16string_view s(kTable[entry].symbol);
  if (s.size() != t.size) return false;
  for (std::size_t i = 0; i < t.size; ++i)
    if ((kFold ? FoldAscii(s[i]) : s[i]) != t.c[i]) return false;
  return true;
}

template <bool kFold>
struct NameIndex {
  std::array<std::uint16_t, kNameSlots> slot{};

  consteval NameIndex() {
    for (std::size_t entry = 0; entry < kTable.size(); ++entry) {
      const std::u16string_view s(kTable[entry].symbol);
      if (s.empty() || s.size() > kLongestSymbol) throw "every symbol has 1 to 6 characters";
      const SymbolText t = Text<kFold>(s);
      std::size_t h = Hash(t);
      while (slot[h] != 0 && !SameText<kFold>(t, slot[h] - 1u)) h = (h + 1) & (kNameSlots - 1);
      // The exact table keeps the first entry of a symbol, the case-blind one the last.
      if (slot[h] == 0 || kFold) slot[h] = static_cast<std::uint16_t>(entry + 1);
    }
  }

  // The entry for `t`, or -1.
  long Find(const SymbolText& t) const {
    for (std::size_t h = Hash(t); slot[h] != 0; h = (h + 1) & (kNameSlots - 1))
      if (SameText<kFold>(t, slot[h] - 1u)) return slot[h] - 1;
    return -1;
  }
};

constexpr NameIndex<false> kExactNames;
constexpr NameIndex<true> kFoldedNames;

// ---- Code to symbol ------------------------------------------------------------------------
// Every symbol's code has a prefix code of 0 to 24 or 1000 to 1024: a table of the first entry
// of each (class, prefix code) pair answers at once for any code.
constexpr LONG kPrefixSlots = 25 + 25;

// The slot of a code's prefix, or -1 when no symbol can have it.
constexpr long PrefixSlot(LONG prefixCode) {
  if (prefixCode >= 0 && prefixCode <= 24) return prefixCode;
  if (prefixCode >= 1000 && prefixCode <= 1024) return 25 + (prefixCode - 1000);
  return -1;
}

struct CodeIndex {
  // entry + 1 of the code's first entry; 0 for a code without symbol.
  std::array<std::uint16_t, 27 * kPrefixSlots> first{};

  consteval CodeIndex() {
    for (std::size_t entry = 0; entry < kTable.size(); ++entry) {
      const LONG code = kTable[entry].code;
      const long slot = PrefixSlot(code % 10000);
      if (code < 0 || code / 10000 >= 27 || slot < 0) throw "a symbol's code the index cannot hold";
      std::uint16_t& cell = first[static_cast<std::size_t>(code / 10000 * kPrefixSlots + slot)];
      if (cell == 0) cell = static_cast<std::uint16_t>(entry + 1);
    }
  }

  // The code's first entry, or -1.
  long Find(LONG code) const {
    if (code < 0 || code / 10000 >= 27) return -1;
    const long slot = PrefixSlot(code % 10000);
    if (slot < 0) return -1;
    return static_cast<long>(first[static_cast<std::size_t>(code / 10000 * kPrefixSlots + slot)]) - 1;
  }
};

constexpr CodeIndex kCodes;

}  // namespace

std::span<const UnitSymbol> UnitSymbolTable() { return kTable; }

HRESULT FindUnitByName(std::u16string_view name, LONG* code) {
  if (!code) return E_POINTER;
  if (name.empty() || name.size() > kLongestSymbol) return E_INVALIDARG;
  long entry = kExactNames.Find(Text<false>(name));
  if (entry < 0) entry = kFoldedNames.Find(Text<true>(name));
  if (entry < 0) return E_INVALIDARG;
  *code = kTable[static_cast<std::size_t>(entry)].code;
  return S_OK;
}

HRESULT FindUnitName(LONG code, const char16_t** symbol) {
  if (!symbol) return E_POINTER;
  const long entry = kCodes.Find(code);
  if (entry < 0) {
    *symbol = nullptr;
    return E_INVALIDARG;
  }
  *symbol = kTable[static_cast<std::size_t>(entry)].symbol;
  return S_OK;
}

}  // namespace scalewright
