#include "unitconv/conversion.h"

#include <array>
#include <cmath>
#include <cstdint>

namespace scalewright {
namespace {

// Time constants, derived in this order so that each one rounds exactly as it always has.
constexpr double kDaysPerYear = 365.2422;
constexpr double kSecondsPerHour = 60.0 * 60.0;
constexpr double kSecondsPerDay = kSecondsPerHour * 24.0;
constexpr double kSecondsPerYear = kSecondsPerDay * kDaysPerYear;
constexpr double kMinutesPerDay = 60.0 * 24.0;
constexpr double kMinutesPerYear = kMinutesPerDay * kDaysPerYear;
constexpr double kHoursPerYear = 24.0 * kDaysPerYear;

constexpr double kMetresPerInch = 0.0254;
constexpr double kMetresPerFoot = 0.3048;
constexpr double kMetresPerMile = 1609.344;
constexpr double kInchesPerFoot = 12.0;
constexpr double kFeetPerMile = 5280.0;
constexpr double kSpeedOfLight = 299792458.0;
constexpr double kZeroCelsius = 273.15;
constexpr double kFahrenheitOffset = 32.0;
constexpr double kFahrenheitPerKelvin = 1.8;
constexpr double kKelvinPerFahrenheit = 5.0 / 9.0;
constexpr double kWattsPerMilliwatt = 0.001;
constexpr double kPowerDecibel = 0.1;
constexpr double kVoltageDecibel = 0.05;
constexpr double kPi = 3.141592653589793;
constexpr double kTurnsPerDegree = 1.0 / 360.0;

// ---- Powers of ten -------------------------------------------------------------------------

constexpr int kPow10Limit = 400;

struct Pow10Table {
  std::array<double, 2 * kPow10Limit + 1> values{};
  // How many powers the table holds: zero until they are filled in (static storage starts at
  // zero), so one comparison both bounds a look-up and sends a call made before then to pow.
  unsigned count = 0;
  Pow10Table() {
    for (int i = -kPow10Limit; i <= kPow10Limit; ++i)
      values[static_cast<std::size_t>(i + kPow10Limit)] = std::pow(10.0, static_cast<double>(i));
    count = static_cast<unsigned>(values.size());
  }
};
// Filled when the library loads; a call made before that (from another static initialiser)
// falls back to pow, which gives the same doubles.
const Pow10Table g_pow10;

// x × 10^e and x / 10^e. A power of 0 is 1.0, by which multiplying or dividing is exact, so
// skipping it gives the same double and spares a division on the common unprefixed path. That
// path is also the one laid out without a jump: GCC moves the scaling out of line for
// __builtin_expect, not for the [[likely]]/[[unlikely]] attributes here.
inline double ScaleUp(double x, int e) {
  if (__builtin_expect(e != 0, 0)) x = Pow10(e) * x;
  return x;
}
inline double ScaleDown(double x, int e) {
  if (__builtin_expect(e != 0, 0)) x = x / Pow10(e);
  return x;
}

// ---- Cells ---------------------------------------------------------------------------------
// v is the value, fe and te the decoded exponents of the from and to codes; f = 10^fe and
// t = 10^te. The operations keep the order in which the results have always been computed, so
// they agree to the last bit.

HRESULT InchToMetre(double v, int, int te, double* r) {
  *r = ScaleDown(kMetresPerInch * v, te);
  return S_OK;
}
HRESULT MetreToInch(double v, int fe, int, double* r) {
  *r = ScaleUp(v, fe) / kMetresPerInch;
  return S_OK;
}
HRESULT FootToMetre(double v, int fe, int te, double* r) {
  *r = ScaleDown(ScaleUp(v, fe) * kMetresPerFoot, te);
  return S_OK;
}
HRESULT MetreToFoot(double v, int fe, int te, double* r) {
  *r = ScaleDown(ScaleUp(v, fe) / kMetresPerFoot, te);
  return S_OK;
}
HRESULT InchToFoot(double v, int, int te, double* r) {
  *r = ScaleDown(v / kInchesPerFoot, te);
  return S_OK;
}
HRESULT FootToInch(double v, int fe, int, double* r) {
  *r = ScaleUp(v, fe) * kInchesPerFoot;
  return S_OK;
}
HRESULT MileToMetre(double v, int, int te, double* r) {
  *r = ScaleDown(kMetresPerMile * v, te);
  return S_OK;
}
HRESULT MetreToMile(double v, int fe, int, double* r) {
  *r = ScaleUp(v, fe) / kMetresPerMile;
  return S_OK;
}
HRESULT MileToInch(double v, int, int, double* r) {
  *r = kInchesPerFoot * kFeetPerMile * v;
  return S_OK;
}
HRESULT InchToMile(double v, int, int, double* r) {
  *r = v / kInchesPerFoot / kFeetPerMile;
  return S_OK;
}
HRESULT MileToFoot(double v, int, int te, double* r) {
  *r = ScaleDown(kFeetPerMile * v, te);
  return S_OK;
}
HRESULT FootToMile(double v, int fe, int, double* r) {
  *r = ScaleUp(v, fe) / kFeetPerMile;
  return S_OK;
}

HRESULT FahrenheitToCelsius(double v, int, int, double* r) {
  *r = (v - kFahrenheitOffset) * kKelvinPerFahrenheit;
  return S_OK;
}
HRESULT CelsiusToFahrenheit(double v, int, int, double* r) {
  *r = v * kFahrenheitPerKelvin + kFahrenheitOffset;
  return S_OK;
}
HRESULT KelvinToCelsius(double v, int, int, double* r) {
  *r = v - kZeroCelsius;
  return S_OK;
}
HRESULT CelsiusToKelvin(double v, int, int, double* r) {
  *r = v + kZeroCelsius;
  return S_OK;
}
HRESULT KelvinToFahrenheit(double v, int, int, double* r) {
  *r = (v - kZeroCelsius) * kFahrenheitPerKelvin + kFahrenheitOffset;
  return S_OK;
}
HRESULT FahrenheitToKelvin(double v, int, int, double* r) {
  *r = (v - kFahrenheitOffset) * kKelvinPerFahrenheit + kZeroCelsius;
  return S_OK;
}

HRESULT DBmToWatt(double v, int, int te, double* r) {
  *r = ScaleDown(std::pow(10.0, v * kPowerDecibel) * kWattsPerMilliwatt, te);
  return S_OK;
}
HRESULT WattToDBm(double v, int fe, int, double* r) {
  const double x = ScaleUp(v, fe);
  *r = x <= 0.0 ? kLogFloor : 10.0 * std::log10(x * 1000.0);
  return S_OK;
}
HRESULT DBWToWatt(double v, int fe, int te, double* r) {
  *r = ScaleDown(ScaleUp(std::pow(10.0, v * kPowerDecibel), fe), te);
  return S_OK;
}
HRESULT WattToDBW(double v, int fe, int te, double* r) {
  const double x = ScaleUp(v, fe);
  *r = x <= 0.0 ? kLogFloor : 10.0 * std::log10(ScaleDown(x, te));
  return S_OK;
}
HRESULT DBWToDBW(double v, int fe, int te, double* r) {
  double watts = 0.0;
  DBWToWatt(v, fe, 0, &watts);
  return WattToDBW(watts, 0, te, r);
}
HRESULT DBmToDBW(double v, int, int te, double* r) {
  double watts = 0.0;
  DBWToWatt(v, -3, 0, &watts);
  return WattToDBW(watts, 0, te, r);
}
HRESULT DBWToDBm(double v, int fe, int, double* r) {
  double watts = 0.0;
  DBWToWatt(v, fe, 0, &watts);
  return WattToDBW(watts, 0, -3, r);
}
// A ratio of zero or below has no logarithm: it gets the floor like every other logarithmic
// conversion (rather than 0 B, which would claim a ratio of 1, or not-a-number).
HRESULT WattRatioToBel(double v, int fe, int te, double* r) {
  const double x = ScaleUp(v, fe);
  *r = x <= 0.0 ? kLogFloor : ScaleDown(std::log10(x), te);
  return S_OK;
}
HRESULT BelToWattRatio(double v, int fe, int te, double* r) {
  *r = ScaleDown(std::pow(10.0, ScaleUp(v, fe)), te);
  return S_OK;
}
HRESULT DBVToVolt(double v, int fe, int te, double* r) {
  *r = ScaleDown(ScaleUp(std::pow(10.0, v * kVoltageDecibel), fe), te);
  return S_OK;
}
HRESULT VoltToDBV(double v, int fe, int te, double* r) {
  const double x = ScaleUp(v, fe);
  *r = x <= 0.0 ? kLogFloor : 20.0 * std::log10(ScaleDown(x, te));
  return S_OK;
}
HRESULT DBVToDBV(double v, int fe, int te, double* r) {
  double volts = 0.0;
  DBVToVolt(v, fe, 0, &volts);
  return VoltToDBV(volts, 0, te, r);
}

// Wavelength and frequency are each other's reciprocal through c, in both directions.
HRESULT HertzToMetre(double v, int fe, int te, double* r) {
  *r = v == 0.0 ? 0.0 : ScaleDown(kSpeedOfLight / ScaleUp(v, fe), te);
  return S_OK;
}
HRESULT MetreToHertz(double v, int fe, int te, double* r) {
  *r = v == 0.0 ? 0.0 : ScaleDown(kSpeedOfLight / ScaleUp(v, fe), te);
  return S_OK;
}
HRESULT WavenumberToHertz(double v, int, int te, double* r) {
  if (v == 0.0) {
    *r = 0.0;
    return S_OK;
  }
  return MetreToHertz(1.0 / v, -2, te, r);
}
HRESULT HertzToWavenumber(double v, int fe, int, double* r) {
  if (v == 0.0) {
    *r = 0.0;
    return S_OK;
  }
  double centimetres = 0.0;
  HertzToMetre(v, fe, -2, &centimetres);
  *r = 1.0 / centimetres;
  return S_OK;
}
HRESULT WavenumberToMetre(double v, int, int te, double* r) {
  if (v == 0.0) {
    *r = 0.0;
    return S_OK;
  }
  return ScaleByPrefix(1.0 / v, -2, te, r);
}
HRESULT MetreToWavenumber(double v, int fe, int, double* r) {
  if (v == 0.0) {
    *r = 0.0;
    return S_OK;
  }
  double centimetres = 0.0;
  ScaleByPrefix(v, fe, -2, &centimetres);
  *r = 1.0 / centimetres;
  return S_OK;
}

template <const double& kSecondsPer>
HRESULT ToSecond(double v, int, int te, double* r) {
  *r = ScaleDown(kSecondsPer * v, te);
  return S_OK;
}
template <const double& kSecondsPer>
HRESULT FromSecond(double v, int fe, int, double* r) {
  *r = ScaleUp(v, fe) / kSecondsPer;
  return S_OK;
}
template <const double& kFactor>
HRESULT Times(double v, int, int, double* r) {
  *r = kFactor * v;
  return S_OK;
}
template <const double& kFactor>
HRESULT Over(double v, int, int, double* r) {
  *r = v / kFactor;
  return S_OK;
}
constexpr double kSixty = 60.0;
constexpr double kHoursPerDay = 24.0;

HRESULT DegreeToRadian(double v, int, int, double* r) {
  *r = (kPi + kPi) * kTurnsPerDegree * v;
  return S_OK;
}
HRESULT RadianToDegree(double v, int, int, double* r) {
  *r = 360.0 / (kPi + kPi) * v;
  return S_OK;
}

using Matrix = std::array<ConversionFunction, kUnitClassCount * kUnitClassCount>;

consteval Matrix BuildConversionMatrix() {
  Matrix m{};
  auto set = [&m](LONG fromBase, LONG toBase, ConversionFunction f) {
    m[static_cast<std::size_t>(fromBase / 10000 * kUnitClassCount + toBase / 10000)] = f;
  };
  for (LONG c = 0; c < kUnitClassCount; ++c) set(c * 10000, c * 10000, &ScaleByPrefix);

  set(kInch, kMetre, &InchToMetre);
  set(kMetre, kInch, &MetreToInch);
  set(kFoot, kMetre, &FootToMetre);
  set(kMetre, kFoot, &MetreToFoot);
  set(kInch, kFoot, &InchToFoot);
  set(kFoot, kInch, &FootToInch);
  set(kMile, kMetre, &MileToMetre);
  set(kMetre, kMile, &MetreToMile);
  set(kMile, kInch, &MileToInch);
  set(kInch, kMile, &InchToMile);
  set(kMile, kFoot, &MileToFoot);
  set(kFoot, kMile, &FootToMile);

  set(kFahrenheit, kCelsius, &FahrenheitToCelsius);
  set(kCelsius, kFahrenheit, &CelsiusToFahrenheit);
  set(kKelvin, kCelsius, &KelvinToCelsius);
  set(kCelsius, kKelvin, &CelsiusToKelvin);
  set(kKelvin, kFahrenheit, &KelvinToFahrenheit);
  set(kFahrenheit, kKelvin, &FahrenheitToKelvin);

  set(kDBm, kWatt, &DBmToWatt);
  set(kWatt, kDBm, &WattToDBm);
  set(kDBW, kWatt, &DBWToWatt);
  set(kWatt, kDBW, &WattToDBW);
  set(kDBW, kDBW, &DBWToDBW);
  set(kDBm, kDBW, &DBmToDBW);
  set(kDBW, kDBm, &DBWToDBm);
  set(kWattRatio, kBel, &WattRatioToBel);
  set(kBel, kWattRatio, &BelToWattRatio);
  set(kDBV, kVolt, &DBVToVolt);
  set(kVolt, kDBV, &VoltToDBV);
  set(kDBV, kDBV, &DBVToDBV);

  set(kHertz, kMetre, &HertzToMetre);
  set(kMetre, kHertz, &MetreToHertz);
  set(kWavenumber, kHertz, &WavenumberToHertz);
  set(kHertz, kWavenumber, &HertzToWavenumber);
  set(kWavenumber, kMetre, &WavenumberToMetre);
  set(kMetre, kWavenumber, &MetreToWavenumber);

  set(kMinute, kSecond, &ToSecond<kSixty>);
  set(kSecond, kMinute, &FromSecond<kSixty>);
  set(kHour, kSecond, &ToSecond<kSecondsPerHour>);
  set(kSecond, kHour, &FromSecond<kSecondsPerHour>);
  set(kDay, kSecond, &ToSecond<kSecondsPerDay>);
  set(kSecond, kDay, &FromSecond<kSecondsPerDay>);
  set(kYear, kSecond, &ToSecond<kSecondsPerYear>);
  set(kSecond, kYear, &FromSecond<kSecondsPerYear>);
  set(kHour, kMinute, &Times<kSixty>);
  set(kMinute, kHour, &Over<kSixty>);
  set(kDay, kMinute, &Times<kMinutesPerDay>);
  set(kMinute, kDay, &Over<kMinutesPerDay>);
  set(kYear, kMinute, &Times<kMinutesPerYear>);
  set(kMinute, kYear, &Over<kMinutesPerYear>);
  set(kDay, kHour, &Times<kHoursPerDay>);
  set(kHour, kDay, &Over<kHoursPerDay>);
  set(kYear, kHour, &Times<kHoursPerYear>);
  set(kHour, kYear, &Over<kHoursPerYear>);
  set(kYear, kDay, &Times<kDaysPerYear>);
  set(kDay, kYear, &Over<kDaysPerYear>);

  set(kDegree, kRadian, &DegreeToRadian);
  set(kRadian, kDegree, &RadianToDegree);
  return m;
}

constexpr Matrix kConversionMatrix = BuildConversionMatrix();

constexpr std::uint32_t kCodeLimit = kUnitClassCount * 10000;

// The exponent of every prefix code 0 to 9999, by the decoding rule of PrefixExponent.
constexpr auto kPrefixExponents = [] {
  std::array<std::int16_t, 10000> e{};
  for (int p = 0; p < 10000; ++p)
    e[static_cast<std::size_t>(p)] = static_cast<std::int16_t>(p <= 1000 ? -(p % 1000) : p % 1000);
  return e;
}();

bool IsScaledClass(LONG base) {
  switch (base) {
    case kMetre:
    case kGram:
    case kSecond:
    case kAmpere:
    case kWatt:
    case kBel:
    case kHertz:
    case kVolt:
      return true;
    default:
      return false;
  }
}

}  // namespace

int PrefixExponent(LONG code) {
  const LONG p = code % 10000;
  const int e = static_cast<int>(code % 1000);
  return p <= 1000 ? -e : e;
}

// Exponents beyond the table are rare (prefix codes up to 999 exist but no symbol names them):
// kept out of the way of the table look-up, which then needs no stack frame.
[[gnu::cold, gnu::noinline]] double Pow10Computed(int exponent) {
  return std::pow(10.0, static_cast<double>(exponent));
}

bool TabulatedPow10(int exponent, double* power) {
  const unsigned index = static_cast<unsigned>(exponent + kPow10Limit);
  if (index >= g_pow10.count) return false;
  *power = g_pow10.values[index];
  return true;
}

double Pow10(int exponent) {
  double power = 0.0;
  if (TabulatedPow10(exponent, &power)) [[likely]]
    return power;
  return Pow10Computed(exponent);
}

ConversionFunction ConversionCell(LONG fromClass, LONG toClass) {
  if (fromClass < 0 || fromClass >= kUnitClassCount || toClass < 0 || toClass >= kUnitClassCount)
    return nullptr;
  return kConversionMatrix[static_cast<std::size_t>(fromClass * kUnitClassCount + toClass)];
}

HRESULT ScaleByPrefix(double v, int fromExponent, int toExponent, double* result) {
  *result = fromExponent == toExponent ? v : v * Pow10(fromExponent - toExponent);
  return S_OK;
}

HRESULT PlanConversion(LONG fromCode, LONG toCode, ConversionPlan* plan) {
  // Negative codes wrap to large unsigned ones, so one comparison refuses both.
  const auto from = static_cast<std::uint32_t>(fromCode);
  const auto to = static_cast<std::uint32_t>(toCode);
  if (from >= kCodeLimit || to >= kCodeLimit) return E_INVALIDARG;
  const std::uint32_t fromClass = from / 10000;
  const std::uint32_t toClass = to / 10000;
  const ConversionFunction cell = kConversionMatrix[fromClass * kUnitClassCount + toClass];
  if (!cell) return E_FAIL;
  plan->cell = cell;
  plan->fromExponent = kPrefixExponents[from - fromClass * 10000];
  plan->toExponent = kPrefixExponents[to - toClass * 10000];
  return S_OK;
}

HRESULT ConvertUnits(double value, LONG fromCode, LONG toCode, double* result) {
  if (!result) return E_POINTER;
  ConversionPlan plan;
  const HRESULT hr = PlanConversion(fromCode, toCode, &plan);
  if (FAILED(hr)) return hr;
  return plan.Apply(value, result);
}

namespace {

template <class Unit>
HRESULT ConvertAndScale(double value, LONG fromCode, LONG toCode, Unit* newUnit,
                        double* newValue) {
  if (!newUnit || !newValue) return E_POINTER;
  if (toCode < 0) return E_INVALIDARG;
  const LONG base = toCode / 10000 * 10000;
  if (!IsScaledClass(base)) {
    *newUnit = static_cast<Unit>(toCode);
    return ConvertUnits(value, fromCode, toCode, newValue);
  }
  double x = 0.0;
  const HRESULT hr = ConvertUnits(value, fromCode, base, &x);
  if (FAILED(hr)) return hr;

  int step = 0;
  if (std::isfinite(x)) {
    int e = 0;
    std::frexp(x, &e);
    int n = static_cast<int>(e * 0.3010299956639812);
    // The signed value decides: a negative value always gets a smaller prefix.
    if (x < 1.0) n -= 3;
    step = 3 * (n / 3);
  }
  *newUnit = static_cast<Unit>(step > 0 ? base + 1000 + step : base - step);
  return ScaleByPrefix(x, 0, step, newValue);
}

}  // namespace

HRESULT ConvertAndScaleUnits(double value, LONG fromCode, LONG toCode, LONG* newUnit,
                             double* newValue) {
  return ConvertAndScale(value, fromCode, toCode, newUnit, newValue);
}

HRESULT ConvertAndScaleUnits(double value, LONG fromCode, LONG toCode, EUnits* newUnit,
                             double* newValue) {
  return ConvertAndScale(value, fromCode, toCode, newUnit, newValue);
}

}  // namespace scalewright
