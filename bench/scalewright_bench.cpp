// Speed of the unit converter through its COM interface, side by side with udunits2 in one run:
// conversions against udunits2's prepared converter (cv_convert_double), symbol look-ups against
// ut_parse, symbols of codes against ut_format. The converter is registered with norrik-regsvr on
// a temporary platform root and created from its ProgID with CoCreateInstance, and every call
// goes through the interface pointer, as a client meets it. Prints the time of each case and the
// ratios against the goals: a conversion no slower than 1.5 times udunits2's, a look-up (a failing
// one included, with its error object) at least ten times faster than ut_parse, a symbol no slower
// than ut_format.
//
// The sides take turns in short batches over NORRIK_BENCH_ROUNDS rounds (default 501); see
// TakeTurns and Summarise for how the ratios are taken.
#include <benchmark/benchmark.h>
#include <udunits2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/com/combase.h"
#include "platform/com/oleauto.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"
#include "unitconv/conversion.h"
#include "unitconv/scalewright.h"
#include "unitconv/unit_symbols.h"

namespace {

using norrik::bench::Fail;
using norrik::bench::Quantile;

int Rounds() { return norrik::bench::Rounds(501); }

// Nanoseconds per call of `body(i)` over a batch of `calls` calls. The body is inlined into the
// loop: the batch, not each call, pays for reaching it.
template <class Body>
double TimeBatch(void* body, long calls) {
  Body& b = *static_cast<Body*>(body);
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) b(i);
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(calls);
}

template <std::size_t N>
using RoundTimes = std::vector<std::array<double, N>>;

// Each round runs one short batch of every body, one after the other, in turned order every
// other round (so that no side always runs first, after the other's use of the caches and the
// branch predictor). The batches of a round lie well within a millisecond of each other
// and so see the same clock rate and the same load from the rest of a shared machine. A few
// rounds before the counted ones warm caches and predictors.
template <class... Bodies>
RoundTimes<sizeof...(Bodies)> TakeTurns(long calls, Bodies... bodies) {
  constexpr std::size_t n = sizeof...(Bodies);
  const std::array<double (*)(void*, long), n> batch = {&TimeBatch<Bodies>...};
  const std::array<void*, n> state = {static_cast<void*>(&bodies)...};
  constexpr int kWarmUp = 32;
  const int rounds = Rounds();
  RoundTimes<n> times;
  times.reserve(static_cast<std::size_t>(rounds));
  for (int round = -kWarmUp; round < rounds; ++round) {
    std::array<double, n> t{};
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t j = round % 2 == 0 ? k : n - 1 - k;
      t[j] = batch[j](state[j], calls);
    }
    if (round >= 0) times.push_back(t);
  }
  return times;
}

// Side `a` against side `b`. The ratio is the median over the rounds of each round's a/b, with
// its quartiles for the spread. Not the ratio of each side's best time: at a few nanoseconds a
// call, a side's best comes from whichever moment the machine happened to be quickest for it
// (clock boost, a neighbour's build pausing), and the two bests need not come from the same
// moment; within a round both sides meet the same moment, so a round's ratio cancels it, and
// the median then drops the rounds an interruption hit on one side only. The best-of ratio is
// printed beside it as a cross-check.
struct Summary {
  double a, b;              // the median ns per call of each side
  double ratio, low, high;  // median of a/b per round, its first and third quartile
  double bestRatio;         // best a over best b
};

template <std::size_t N>
Summary Summarise(const RoundTimes<N>& times, std::size_t a, std::size_t b) {
  std::vector<double> ta, tb, ratios;
  for (const auto& t : times) {
    ta.push_back(t[a]);
    tb.push_back(t[b]);
    ratios.push_back(t[a] / t[b]);
  }
  return {Quantile(ta, 0.5),
          Quantile(tb, 0.5),
          Quantile(ratios, 0.5),
          Quantile(ratios, 0.25),
          Quantile(ratios, 0.75),
          *std::min_element(ta.begin(), ta.end()) / *std::min_element(tb.begin(), tb.end())};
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
    if (!u) Fail("udunits2 cannot parse ", text);
    return u;
  }
  cv_converter* Converter(const char* from, const char* to) {
    ut_unit* a = Parse(from);
    ut_unit* b = Parse(to);
    cv_converter* c = ut_get_converter(a, b);
    if (!c) Fail("udunits2 has no converter to ", to);
    ut_free(a);
    ut_free(b);
    return c;
  }
};

// Inputs vary from call to call so that nothing is computed once and reused; both sides take
// the same ones in the same order.
std::vector<double> Inputs() {
  std::vector<double> v(1024);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.5 + static_cast<double>(i) * 0.731;
  return v;
}

// Both sides must compute the same conversion, or the comparison means nothing: every input is
// converted by both before timing and the results must agree (to rounding: the two libraries
// fold their factors differently).
void CheckSameConversion(const char* name, IScalewright2* converter, cv_converter* prepared,
                         EUnits from, EUnits to, const std::vector<double>& in) {
  for (const double x : in) {
    double ours = 0;
    if (converter->Convert(x, from, to, &ours) != S_OK) Fail("Convert fails for ", name);
    const double theirs = cv_convert_double(prepared, x);
    if (!(std::fabs(ours - theirs) <= 1e-12 * std::fabs(theirs)))
      Fail("the two sides convert differently: ", name);
  }
}

void PrintHeader(const char* title, const char* ours, const char* theirs, const char* ratio) {
  std::printf("\n%-24s %12s %12s %8s %13s  %s\n", title, ours, theirs, ratio, "quartiles", "goal");
}

void PrintRow(const char* name, double ours, double theirs, const Summary& s, const char* goal,
              bool met) {
  std::printf("%-24s %12.2f %12.2f %8.2f %6.2f-%-6.2f  %s %s", name, ours, theirs, s.ratio,
              s.low, s.high, goal, met ? "met   " : "MISSED");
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
  std::printf("%d rounds; ns per call are medians over the rounds, ratios the median of the\n"
              "rounds' ratios (quartiles beside it), best-of the ratio of each side's best\n",
              Rounds());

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
  PrintHeader("conversion (ns/call)", "IScalewright", "cv_convert", "ratio");
  for (const Conversion& c : conversions) {
    cv_converter* prepared = units.Converter(c.udFrom, c.udTo);
    CheckSameConversion(c.name, converter, prepared, c.from, c.to, in);
    // Each side takes its arguments as a client holds them, as values (captured by value, not
    // through references that the other side would not pay for alike), and keeps its result;
    // ours also keeps the HRESULT, which a client checks.
    const double* const values = in.data();
    const EUnits from = c.from, to = c.to;
    const auto times = TakeTurns(
        1L << 12,
        [converter, values, mask, from, to](long i) {
          double r;
          const HRESULT hr =
              converter->Convert(values[static_cast<std::size_t>(i) & mask], from, to, &r);
          benchmark::DoNotOptimize(hr);
          benchmark::DoNotOptimize(r);
        },
        [prepared, values, mask](long i) {
          double r = cv_convert_double(prepared, values[static_cast<std::size_t>(i) & mask]);
          benchmark::DoNotOptimize(r);
        },
        [values, mask, from = static_cast<LONG>(from), to = static_cast<LONG>(to)](long i) {
          double r;
          const HRESULT hr =
              scalewright::ConvertUnits(values[static_cast<std::size_t>(i) & mask], from, to, &r);
          benchmark::DoNotOptimize(hr);
          benchmark::DoNotOptimize(r);
        });
    const Summary s = Summarise(times, 0, 1);
    const Summary core = Summarise(times, 2, 1);
    const bool met = s.ratio <= 1.5;
    goalsMet = goalsMet && met;
    PrintRow(c.name, s.a, s.b, s, "<= 1.5", met);
    std::printf("  (best-of %.2f; core alone %.2f ns, ratio %.2f)\n", s.bestRatio, core.a,
                core.ratio);
    cv_free(prepared);
  }

  struct Lookup {
    const char* name;
    const char16_t* ours;
    const char* theirs;
    bool found;
  } lookups[] = {
      {"early hit  Ym", u"Ym", "Ym", true},
      {"late hit   rad", u"rad", "rad", true},
      {"case-blind KM", u"KM", "km", true},
      {"miss       flurb", u"flurb", "flurb", false},
  };
  PrintHeader("UnitFromName (ns/call)", "IScalewright", "ut_parse", "speed-up");
  for (const Lookup& l : lookups) {
    BSTR name = SysAllocString(l.ours);
    const std::u16string_view view(l.ours);
    EUnits unit = EUnits::m;
    ut_unit* parsed = ut_parse(units.system, l.theirs, UT_ASCII);
    if (SUCCEEDED(converter->UnitFromName(name, &unit)) != l.found || (parsed != nullptr) != l.found)
      Fail("the two sides disagree on finding ", l.theirs);
    ut_free(parsed);
    const auto times = TakeTurns(
        1L << 8,
        [&](long) {
          EUnits u = EUnits::m;
          const HRESULT hr = converter->UnitFromName(name, &u);
          benchmark::DoNotOptimize(hr);
          benchmark::DoNotOptimize(u);
        },
        [&](long) {
          ut_unit* u = ut_parse(units.system, l.theirs, UT_ASCII);
          benchmark::DoNotOptimize(u);
          ut_free(u);
        },
        [&](long) {
          LONG u = 0;
          const HRESULT hr = scalewright::FindUnitByName(view, &u);
          benchmark::DoNotOptimize(hr);
          benchmark::DoNotOptimize(u);
        });
    SysFreeString(name);
    const Summary s = Summarise(times, 1, 0);
    const Summary core = Summarise(times, 1, 2);
    const bool met = s.ratio >= 10;
    goalsMet = goalsMet && met;
    PrintRow(l.name, s.b, s.a, s, ">= 10", met);
    std::printf("  (best-of %.1f; look-up alone %.2f ns, %.0fx)\n", s.bestRatio, core.b,
                core.ratio);
  }
  // An impossible conversion formats the library's message with both symbols for its error
  // object; shown for its cost, udunits2 has nothing alike.
  {
    const auto times = TakeTurns(1L << 6, [&](long) {
      double r = 0;
      const HRESULT hr = converter->Convert(1.0, EUnits::m, EUnits::g, &r);
      benchmark::DoNotOptimize(hr);
    });
    std::printf("%-24s %12.2f\n", "failed Convert m -> g", Summarise(times, 0, 0).a);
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
  PrintHeader("NameFromUnit (ns/call)", "IScalewright", "ut_format", "speed-up");
  for (const Symbol& sym : symbols) {
    ut_unit* unit = units.Parse(sym.theirs);
    char text[64];
    BSTR name = nullptr;
    if (ut_format(unit, text, sizeof text, UT_ASCII) < 0 ||
        converter->NameFromUnit(sym.ours, &name) != S_OK)
      Fail("a side cannot name ", sym.theirs);
    SysFreeString(name);
    const auto times = TakeTurns(
        1L << 9,
        [&](long) {
          BSTR n = nullptr;
          const HRESULT hr = converter->NameFromUnit(sym.ours, &n);
          benchmark::DoNotOptimize(hr);
          benchmark::DoNotOptimize(n);
          SysFreeString(n);
        },
        [&](long) {
          char buffer[64];
          const int n = ut_format(unit, buffer, sizeof buffer, UT_ASCII);
          benchmark::DoNotOptimize(n);
          benchmark::DoNotOptimize(buffer);
        });
    ut_free(unit);
    const Summary s = Summarise(times, 1, 0);
    const bool met = s.ratio >= 1;
    goalsMet = goalsMet && met;
    PrintRow(sym.name, s.b, s.a, s, ">= 1", met);
    std::printf("  (best-of %.2f)\n", s.bestRatio);
  }

  converter->Release();
  ut_free_system(units.system);
  CoUninitialize();
  std::printf("\n%s\n", goalsMet ? "all goals met" : "some goals missed");
  return 0;
}
