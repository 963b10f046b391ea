// Speed of the unit converter through its COM interface, side by side with udunits2 in one run:
// conversions against udunits2's prepared converter (cv_convert_double), symbol look-ups against
// ut_parse, symbols of codes against ut_format. The converter is registered with norrik-regsvr on
// a temporary platform root and created with CoCreateInstance, as a client meets it. Prints the
// time of each case and the ratios against the goals: a conversion no slower than 1.5 times
// udunits2's, a look-up (a failing one included, with its error object) at least ten times
// faster than ut_parse, a symbol no slower than ut_format.
#include <udunits2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/combase.h"
#include "platform/com/oleauto.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"
#include "unitconv/conversion.h"
#include "unitconv/scalewright.h"
#include "unitconv/unit_symbols.h"

namespace {

template <class T>
inline void KeepAlive(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

// Nanoseconds per call of `body(i)` over `calls` calls.
template <class Body>
double TimeRound(Body& body, long calls) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) body(i);
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(calls);
}

// The best round of each body, the rounds taking turns so that both sides see the same moments
// of a busy machine; the best, so that a stray interruption does not count.
template <class... Bodies>
std::array<double, sizeof...(Bodies)> BestOf(long calls, Bodies... bodies) {
  constexpr int kRounds = 31;
  std::array<double, sizeof...(Bodies)> best;
  best.fill(1e300);
  for (int round = 0; round < kRounds; ++round) {
    std::size_t k = 0;
    ((best[k] = std::min(best[k], TimeRound(bodies, calls)), ++k), ...);
  }
  return best;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "scalewright_bench: %s\n", what);
  std::exit(1);
}

// Registers the library on the current platform root and creates the converter by its ProgID.
IScalewright2* CreateConverter() {
  if (norrik::testing::RunProgram(norrik::testing::BinPath("norrik-regsvr"), {SCALEWRIGHT_LIBRARY}) != 0)
    Fail("norrik-regsvr cannot register the converter");
  CLSID clsid{};
  if (FAILED(CLSIDFromProgID(u"Lumetra.Scalewright.1", &clsid))) Fail("the ProgID is not registered");
  IScalewright2* converter = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IScalewright2,
                              reinterpret_cast<void**>(&converter))))
    Fail("cannot create the converter");
  return converter;
}

struct Units {
  ut_system* system;
  ut_unit* Parse(const char* text) {
    ut_unit* u = ut_parse(system, text, UT_ASCII);
    if (!u) Fail(text);
    return u;
  }
  cv_converter* Converter(const char* from, const char* to) {
    ut_unit* a = Parse(from);
    ut_unit* b = Parse(to);
    cv_converter* c = ut_get_converter(a, b);
    if (!c) Fail("udunits2 has no converter");
    ut_free(a);
    ut_free(b);
    return c;
  }
};

// Inputs vary from call to call so that nothing is computed once and reused.
std::vector<double> Inputs() {
  std::vector<double> v(1024);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.5 + static_cast<double>(i) * 0.731;
  return v;
}

void PrintHeader(const char* title, const char* ours, const char* theirs, const char* ratio) {
  std::printf("\n%-30s %14s %14s %10s  %s\n", title, ours, theirs, ratio, "goal");
}

}  // namespace

int main() {
  const norrik::testing::TempRoot root;
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) Fail("CoInitializeEx failed");
  ut_set_error_message_handler(ut_ignore);
  Units units{ut_read_xml(nullptr)};
  if (!units.system) Fail("cannot read the udunits2 database");
  IScalewright2* converter = CreateConverter();
  const std::vector<double> in = Inputs();
  const std::size_t mask = in.size() - 1;
  bool goalsMet = true;

  struct Conversion {
    const char* name;
    EUnits from, to;
    const char* udFrom;
    const char* udTo;
  } conversions[] = {
      {"linear    km -> m", EUnits::km, EUnits::m, "km", "m"},
      {"linear    km -> ft", EUnits::km, EUnits::ft, "km", "ft"},
      {"linear    ft -> m", EUnits::ft, EUnits::m, "ft", "m"},
      {"logarithm W -> dBm", EUnits::W, EUnits::dBm, "W", "0.1 lg(re 1 mW)"},
      {"logarithm dBm -> W", EUnits::dBm, EUnits::W, "0.1 lg(re 1 mW)", "W"},
      {"temperature C -> F", EUnits::C, EUnits::F, "degC", "degF"},
  };
  PrintHeader("conversion (ns per call)", "IScalewright", "cv_convert", "ratio");
  for (const Conversion& c : conversions) {
    cv_converter* prepared = units.Converter(c.udFrom, c.udTo);
    const auto [ours, core, theirs] = BestOf(
        1L << 16,
        [&](long i) {
          double r;
          converter->Convert(in[static_cast<std::size_t>(i) & mask], c.from, c.to, &r);
          KeepAlive(r);
        },
        [&](long i) {
          double r;
          scalewright::ConvertUnits(in[static_cast<std::size_t>(i) & mask],
                                    static_cast<LONG>(c.from), static_cast<LONG>(c.to), &r);
          KeepAlive(r);
        },
        [&](long i) {
          const double r = cv_convert_double(prepared, in[static_cast<std::size_t>(i) & mask]);
          KeepAlive(r);
        });
    const double ratio = ours / theirs;
    goalsMet = goalsMet && ratio <= 1.5;
    std::printf("%-30s %14.2f %14.2f %10.2f  <= 1.5 %s  (core alone %.2f ns, %.0f M/s via COM)\n",
                c.name, ours, theirs, ratio, ratio <= 1.5 ? "met" : "MISSED", core,
                1e3 / ours);
    cv_free(prepared);
  }

  struct Lookup {
    const char* name;
    const char16_t* ours;
    const char* theirs;
  } lookups[] = {
      {"early hit  Ym", u"Ym", "Ym"},
      {"late hit   rad", u"rad", "rad"},
      {"case-blind KM", u"KM", "km"},
      {"miss       flurb", u"flurb", "flurb"},
  };
  PrintHeader("UnitFromName (ns per call)", "IScalewright", "ut_parse", "speed-up");
  for (const Lookup& l : lookups) {
    BSTR name = SysAllocString(l.ours);
    const std::u16string_view view(l.ours);
    const auto [ours, core, theirs] = BestOf(
        1L << 10,
        [&](long) {
          EUnits unit = EUnits::m;
          const HRESULT hr = converter->UnitFromName(name, &unit);
          KeepAlive(hr);
          KeepAlive(unit);
        },
        [&](long) {
          LONG unit = 0;
          const HRESULT hr = scalewright::FindUnitByName(view, &unit);
          KeepAlive(hr);
          KeepAlive(unit);
        },
        [&](long) {
          ut_unit* u = ut_parse(units.system, l.theirs, UT_ASCII);
          KeepAlive(u);
          ut_free(u);
        });
    SysFreeString(name);
    const double speedup = theirs / ours;
    goalsMet = goalsMet && speedup >= 10;
    std::printf("%-30s %14.2f %14.2f %10.1f  >= 10 %s  (look-up alone %.2f ns, %.0fx)\n",
                l.name, ours, theirs, speedup, speedup >= 10 ? "met" : "MISSED", core,
                theirs / core);
  }
  // An impossible conversion formats the library's message with both symbols for its error
  // object; shown for its cost, udunits2 has nothing alike.
  {
    const auto [failed] = BestOf(1L << 10, [&](long) {
      double r = 0;
      const HRESULT hr = converter->Convert(1.0, EUnits::m, EUnits::g, &r);
      KeepAlive(hr);
    });
    std::printf("%-30s %14.2f\n", "failed Convert m -> g", failed);
  }
  // A miss reports an error object through the COM layer; clear what the last one left.
  SetErrorInfo(0, nullptr);

  struct Symbol {
    const char* name;
    EUnits ours;
    const char* theirs;
  } symbols[] = {
      {"first entry Ym", EUnits::Ym_, "Ym"},
      {"middle      kHz", EUnits::kHz, "kHz"},
      {"late        mV", EUnits::mV, "mV"},
      {"last entry  rad", EUnits::rad, "rad"},
  };
  PrintHeader("NameFromUnit (ns per call)", "IScalewright", "ut_format", "speed-up");
  for (const Symbol& sym : symbols) {
    ut_unit* unit = units.Parse(sym.theirs);
    const auto [ours, theirs] = BestOf(
        1L << 12,
        [&](long) {
          BSTR name = nullptr;
          const HRESULT hr = converter->NameFromUnit(sym.ours, &name);
          KeepAlive(hr);
          KeepAlive(name);
          SysFreeString(name);
        },
        [&](long) {
          char buffer[64];
          const int n = ut_format(unit, buffer, sizeof buffer, UT_ASCII);
          KeepAlive(n);
          KeepAlive(buffer);
        });
    ut_free(unit);
    const double speedup = theirs / ours;
    goalsMet = goalsMet && speedup >= 1;
    std::printf("%-30s %14.2f %14.2f %10.2f  >= 1 %s\n", sym.name, ours, theirs, speedup,
                speedup >= 1 ? "met" : "MISSED");
  }

  converter->Release();
  ut_free_system(units.system);
  CoUninitialize();
  std::printf("\n%s\n", goalsMet ? "all goals met" : "some goals missed");
  return 0;
}
