// The numeric core of the converter: unit codes, the table of conversions between unit classes,
// and the conversions themselves.
//
// A unit code is class × 10000 + prefix code. The class (code / 10000) is 0 to 26. A prefix code
// p = code mod 10000 decodes to the power of ten −(code mod 1000) when p ≤ 1000 and
// +(code mod 1000) when p > 1000: 3 is milli, 1003 kilo, 0 and 1000 no prefix. Any prefix code
// converts, whether or not a symbol names it.
//
// Everything here is a pure function of its arguments over tables that are fixed before the first
// call (the conversion table at compile time, the powers of ten when the library loads); any
// number of threads may convert at once without locks.
#pragma once

#include "platform/com/types.h"
#include "unitconv/eunits.h"

namespace scalewright {

inline constexpr LONG kUnitClassCount = 27;

// The base (unprefixed) code of each class.
enum UnitClassBase : LONG {
  kMetre = 0,
  kGram = 10000,
  kSecond = 20000,
  kAmpere = 30000,
  kKelvin = 40000,
  kMole = 50000,
  kCandela = 60000,
  kInch = 70000,
  kFoot = 80000,
  kMile = 90000,
  kFahrenheit = 100000,
  kCelsius = 110000,
  kWatt = 120000,
  kBel = 130000,
  kDBm = 140000,
  kHertz = 150000,
  kMinute = 160000,
  kHour = 170000,
  kDay = 180000,
  kYear = 190000,
  kWavenumber = 200000,
  kWattRatio = 210000,
  kDBW = 220000,
  kVolt = 230000,
  kDBV = 240000,
  kDegree = 250000,
  kRadian = 260000,
};

// The value every logarithmic conversion gives for a quantity that is zero or negative.
inline constexpr double kLogFloor = -100.0;

// One cell of the conversion table: converts `v` given the decoded prefix exponents of the two
// codes and writes the result. Every cell succeeds (S_OK).
using ConversionFunction = HRESULT (*)(double v, int fromExponent, int toExponent, double* result);

// The power of ten of a code's prefix (the decoding rule above). `code` must not be negative.
int PrefixExponent(LONG code);

// 10 to the power `exponent`: exactly the double the C library's pow gives (which for some
// exponents, 23 among them, is not the nearest double), taken from a table within ±400.
double Pow10(int exponent);
// Pow10 when the table holds the power (true, *power set); false otherwise.
bool TabulatedPow10(int exponent, double* power);

// The cell for a pair of classes (each 0 to 26), or null when no conversion exists.
ConversionFunction ConversionCell(LONG fromClass, LONG toClass);

// Same-class conversion: `v` unchanged when the exponents are equal, else v × 10^(from − to).
HRESULT ScaleByPrefix(double v, int fromExponent, int toExponent, double* result);

// A conversion between two codes, decoded: the cell of their classes and their prefixes' powers.
struct ConversionPlan {
  ConversionFunction cell;
  int fromExponent;
  int toExponent;

  // Converts `value` into *result (which must not be null). Always S_OK.
  HRESULT Apply(double value, double* result) const {
    // Most conversions stay within a class: scale without the indirect call, unless the power
    // must be computed (the cell does that; the same double either way).
    if (cell == &ScaleByPrefix) {
      double power = 1.0;
      // Converting between two prefixes is what this path is for, so it runs without a jump;
      // equal prefixes take one.
      if (fromExponent == toExponent) [[unlikely]] {
        *result = value;
        return S_OK;
      }
      if (TabulatedPow10(fromExponent - toExponent, &power)) [[likely]] {
        *result = value * power;
        return S_OK;
      }
    }
    return cell(value, fromExponent, toExponent, result);
  }
};

// Decodes a conversion from `fromCode` to `toCode` into *plan: S_OK; E_INVALIDARG for a negative
// code or a class of 27 or more; E_FAIL when the two classes do not convert into each other
// (*plan then untouched). A caller that reports failures checks them all before converting, so
// the conversion itself is the last thing its call does.
HRESULT PlanConversion(LONG fromCode, LONG toCode, ConversionPlan* plan);

// Converts `value` from `fromCode` to `toCode`.
// S_OK with *result set; E_POINTER when `result` is null (checked first); otherwise the failures
// of PlanConversion. *result is written only on success.
HRESULT ConvertUnits(double value, LONG fromCode, LONG toCode, double* result);

// Converts and then picks an engineering prefix (a multiple of three decades, without limit)
// for the classes metre, gram, second, ampere, watt, bel, hertz and volt; the prefix of `toCode`
// is ignored for them. For every other class *newUnit is `toCode` (set before converting, so also
// on failure) and the result is that of ConvertUnits.
// E_POINTER when an output is null; E_INVALIDARG for a negative `toCode` and as ConvertUnits;
// E_FAIL as ConvertUnits. A value that is infinite or not a number keeps the unprefixed unit.
HRESULT ConvertAndScaleUnits(double value, LONG fromCode, LONG toCode, LONG* newUnit,
                             double* newValue);
// The same, writing the unit as the enumeration the interface publishes.
HRESULT ConvertAndScaleUnits(double value, LONG fromCode, LONG toCode, EUnits* newUnit,
                             double* newValue);

}  // namespace scalewright
