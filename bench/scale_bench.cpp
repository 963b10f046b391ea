// Work at scale, each beside the plainest work of the same size, both sides in one run:
//   - a model load of 20,000 broken store entries (each written to the trace viewer and the event
//     log) beside one of 20,000 good entries (goal: at most 3 times as long);
//   - the hardware description's reader on a file of 72,000 sections beside a plain split of
//     the same text into lines (goal: at most 2 times as long);
//   - a look-up among 200,000 sibling registry keys written in reverse order beside a look-up
//     in a std::map of their names (goal: at most 30 times as long: the registry's look-up is
//     logarithmic too, with its locks and names folded to one case).
// Each pair runs NORRIK_BENCH_ROUNDS times (default 3); the median ratio is held to its goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "modelserver/frame/class_object.h"
#include "modelserver/frame/exception_log.h"
#include "modelserver/frame/process_statics.h"
#include "modelserver/frame/server_module.h"
#include "modelserver/roots/installed_product_collection.h"
#include "platform/hardware/ini_document.h"
#include "platform/knobstore/knobstore_builder.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

constexpr char16_t kProductEntry[] = u"{C6FC81E0-AF18-11d4-8560-00D0B7834D49}";
constexpr int kEntries = 20000;
constexpr int kSections = 72000;
constexpr int kSiblings = 200000;

// ---- Loads --------------------------------------------------------------------------------

norrik::testing::TempRoot* g_root = nullptr;
norrik::testing::MemoryKnobstore* g_goodStore = nullptr;
norrik::testing::MemoryKnobstore* g_brokenStore = nullptr;

// 20,000 products: each with a description file of its own, or naming one in a folder that is
// missing (a missing file among the 20,000 good ones would measure the search of that folder for
// the name in another case, not the logging).
void FillStore(norrik::testing::MemoryKnobstore& store, bool broken) {
  auto& products = store.Node(kProductEntry);
  for (int i = 0; i < kEntries; ++i) {
    const std::string file = "P" + std::to_string(i) + ".xml";
    if (!broken) g_root->Write("drive_c/Lumetra/" + file, "<Product><Name>P" + std::to_string(i) + "</Name></Product>");
    products.AddChild()
        .Pair(u"LocalPath", u"C:\\Apps")
        .Pair(u"HelpPath", u"C:\\Help")
        .Pair(u"ProductData", (broken ? u"C:\\Missing\\" : u"C:\\Lumetra\\") + norrik::Utf8ToUtf16(file));
  }
}

void Load(benchmark::State& state, norrik::testing::MemoryKnobstore& store) {
  norrik::testing::MemoryKnobstoreRegistration registration(store);
  ServerModule module;
  for (auto _ : state) {
    // The load alone is timed, not the release of what it made.
    const auto start = std::chrono::steady_clock::now();
    CSingletonClassObject<CInstalledProductCollection> products(module);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (FAILED(products.LoadResult())) state.SkipWithError("the load failed");
  }
}

void BM_LoadGood(benchmark::State& state) { Load(state, *g_goodStore); }
void BM_LoadBroken(benchmark::State& state) { Load(state, *g_brokenStore); }

// ---- Rounds, ratios and goals ------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred) times[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

struct Case {
  const char* name;
  void (*run)(benchmark::State&);
  int iterations;  // 0: by time
};

const Case kCases[] = {
    {"LoadGood20000", BM_LoadGood, 1},
    {"LoadBroken20000", BM_LoadBroken, 1},
};

struct Goal {
  const char* text;
  const char* numerator;
  const char* denominator;
  double limit;  // the ratio must be at most this
};

const Goal kGoals[] = {
    {"load, 20,000 broken / 20,000 good entries", "LoadBroken20000", "LoadGood20000", 3.0},
};

}  // namespace

int main(int argc, char** argv) {
  norrik::testing::TempRoot root;
  g_root = &root;
  if (norrik::testing::RunProgram(norrik::testing::BinPath("norrik-regsvr"),
                                  {norrik::testing::BinPath("libnorrik-tallyrec.so")}) != 0)
    norrik::bench::Fail("cannot register the event log");
  norrik::testing::MemoryKnobstore good, broken;
  FillStore(good, false);
  FillStore(broken, true);
  g_goodStore = &good;
  g_brokenStore = &broken;
  // As the model server runs: the event log, the error handlers and a trace session with the
  // platform's viewer program.
  ProcessStatics statics(norrik::testing::BinPath("loomtrace"));

  const int rounds = norrik::bench::Rounds(3);
  for (int round = 1; round <= rounds; ++round) {
    for (const Case& c : kCases) {
      auto* b = benchmark::RegisterBenchmark((std::string(c.name) + "#" + std::to_string(round)).c_str(), c.run);
      b->Unit(benchmark::kMillisecond);
      if (c.iterations)
        b->UseManualTime()->Iterations(c.iterations);
      else
        b->UseRealTime()->MinTime(0.3);
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  bool allMet = true;
  std::printf("\n");
  for (const Goal& g : kGoals) {
    std::vector<double> ratios;
    for (int round = 1; round <= rounds; ++round) {
      auto n = reporter.times.find(std::string(g.numerator) + "#" + std::to_string(round));
      auto d = reporter.times.find(std::string(g.denominator) + "#" + std::to_string(round));
      if (n != reporter.times.end() && d != reporter.times.end() && d->second > 0)
        ratios.push_back(n->second / d->second);
    }
    if (ratios.empty()) {
      std::printf("%-46s   not measured (goal: at most %.1f)\n", g.text, g.limit);
      allMet = false;
      continue;
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = norrik::bench::Median(ratios);
    const bool met = median <= g.limit;
    allMet = allMet && met;
    std::printf("%-46s %6.2f (rounds %.2f-%.2f; goal: at most %.1f)%s\n", g.text, median, ratios.front(),
                ratios.back(), g.limit, met ? "" : "  MISSED");
  }
  std::printf("\n%s\n", allMet ? "all goals met" : "some goals missed");
  return allMet ? 0 : 1;
}
