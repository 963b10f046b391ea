// Work at scale, each beside the plainest work of the same size, both sides in one run:
//   - a model load of 20,000 broken store entries (each written to the trace viewer and the event
//     log) beside one of 20,000 good entries (goal: at most 3 times as long);
//   - the hardware description's reader on a file of 72,000 sections, and on one whose one
//     section holds 72,000 keys (a controller's registers), each beside a plain split of the
//     same file into lines (goal: at most 2 times as long), and one look-up in that section
//     through the profile functions (which read the file on each call) beside the same split;
//   - the registry's reader on a hive of 200,000 sibling keys beside a plain split of its text
//     into lines (goal: at most 2 times as long), and those keys written in one batch in reverse
//     order beside the same names put into a std::map in that order (goal: at most 30 times).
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
#include "bench/ratio_reporter.h"
#include "modelserver/frame/class_object.h"
#include "modelserver/frame/exception_log.h"
#include "modelserver/frame/process_statics.h"
#include "modelserver/frame/server_module.h"
#include "modelserver/roots/installed_product_collection.h"
#include "platform/hardware/hardware.h"
#include "platform/knobstore/knobstore_builder.h"
#include "platform/win32/ini.h"
#include "platform/win32/registry.h"
#include "platform/win32/registry_tree.h"
#include "platform/win32/text.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

constexpr char16_t kProductEntry[] = u"{C6FC81E0-AF18-11d4-8560-00D0B7834D49}";
constexpr int kEntries = 20000;
constexpr int kSections = 72000;
constexpr int kKeys = 72000;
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

// ---- The hardware description ---------------------------------------------------------------

// The plainest reading there is: the text split into lines, each kept as a string.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text, at, end - at);
    at = end + 1;
  }
  return lines;
}

std::string g_unitsPath;

// 8,000 units of 8 slots, each slot holding a module: 72,000 sections.
void WriteUnits() {
  std::string text;
  for (int unit = 1; unit <= kSections / 9; ++unit) {
    text += "[Unit" + std::to_string(unit) + "]\nTypeId=5100\nSlots=8\n";
    for (int slot = 0; slot < 8; ++slot)
      text += "[Unit" + std::to_string(unit) + ".Slot" + std::to_string(slot) + "]\nModuleId=" +
              std::to_string(2200 + slot) + "\nName=Module " + std::to_string(slot) + "\n";
  }
  g_root->Write("hardware/units.ini", text);
  g_unitsPath = g_root->path() + "/hardware/units.ini";
}

void BM_HardwareRead(benchmark::State& state) {
  for (auto _ : state) {
    norrik::hardware::IniDocument units = norrik::hardware::LoadFile(norrik::hardware::kUnitsFile);
    if (!units.HasSection("Unit8000.Slot7")) state.SkipWithError("the description was not read");
    norrik::bench::KeepAlive(units);
  }
}

// Reads a file and splits it into lines.
void LineSplit(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    norrik::bench::KeepAlive(SplitLines(text));
  }
}

void BM_HardwareLineSplit(benchmark::State& state) { LineSplit(state, g_unitsPath); }

std::string g_platformPath;

// One controller's section of 72,000 registers.
void WriteRegisters() {
  std::string text = "[" + norrik::hardware::ControllerSection(0) + "]\n";
  for (int i = 0; i < kKeys; ++i) text += "Register" + std::to_string(i) + "=" + std::to_string(i % 256) + "\n";
  g_root->Write("hardware/platform.ini", text);
  g_platformPath = g_root->path() + "/hardware/platform.ini";
  g_root->Write("drive_c/registers.ini", text);
}

void BM_HardwareKeysRead(benchmark::State& state) {
  const std::string section = norrik::hardware::ControllerSection(0);
  const std::string last = "Register" + std::to_string(kKeys - 1);
  for (auto _ : state) {
    norrik::hardware::IniDocument platform = norrik::hardware::LoadFile(norrik::hardware::kPlatformFile);
    if (platform.GetInt(section, last, -1) != (kKeys - 1) % 256) state.SkipWithError("the registers were not read");
    norrik::bench::KeepAlive(platform);
  }
}

void BM_HardwareKeysLineSplit(benchmark::State& state) { LineSplit(state, g_platformPath); }

// The same section through the profile functions, which read the file on each call.
void BM_ProfileKeyRead(benchmark::State& state) {
  const std::string last = "Register" + std::to_string(kKeys - 1);
  for (auto _ : state) {
    char value[16];
    GetPrivateProfileStringA("Controller0", last.c_str(), "", value, sizeof value, "C:\\registers.ini");
    if (std::string(value) != std::to_string((kKeys - 1) % 256)) state.SkipWithError("the profile was not read");
  }
}

// ---- The registry -------------------------------------------------------------------------

std::string g_hiveText;

std::u16string KeyName(int i) { return u"K" + norrik::Utf8ToUtf16(std::to_string(i)); }

// 200,000 sibling keys, written in one batch from the last name to the first.
bool WriteSiblingsInReverse() {
  HKEY parent = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Siblings", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parent,
                      nullptr) != ERROR_SUCCESS)
    return false;
  bool written = true;
  norrik::RegistryBatch batch;
  for (int i = kSiblings - 1; written && i >= 0; --i) {
    HKEY key = nullptr;
    written = RegCreateKeyExW(parent, KeyName(i).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
              ERROR_SUCCESS;
    if (written) RegCloseKey(key);
  }
  written = batch.Commit() == ERROR_SUCCESS && written;
  RegCloseKey(parent);
  return written;
}

void BM_RegistryWriteReverse(benchmark::State& state) {
  for (auto _ : state) {
    if (!WriteSiblingsInReverse()) state.SkipWithError("cannot write the keys");
    state.PauseTiming();
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Siblings");
    state.ResumeTiming();
  }
}

// The same names into an ordered map, in the same order.
void BM_MapInsertReverse(benchmark::State& state) {
  for (auto _ : state) {
    std::map<std::u16string, int> names;
    for (int i = kSiblings - 1; i >= 0; --i) names.emplace(KeyName(i), i);
    norrik::bench::KeepAlive(names);
  }
}

// What a process does on its first read: the whole hive parsed.
void BM_RegistryRead(benchmark::State& state) {
  for (auto _ : state) {
    norrik::RegNode root;
    std::string error;
    if (!norrik::ParseRegText(g_hiveText, u"HKEY_CURRENT_USER", root, &error)) state.SkipWithError(error.c_str());
    norrik::bench::KeepAlive(root);
  }
}

void BM_RegistryLineSplit(benchmark::State& state) {
  for (auto _ : state) {
    norrik::bench::KeepAlive(SplitLines(g_hiveText));
  }
}

// ---- Rounds, ratios and goals ------------------------------------------------------------

struct Case {
  const char* name;
  void (*run)(benchmark::State&);
  int iterations;  // 0: by time
};

const Case kCases[] = {
    {"LoadGood20000", BM_LoadGood, 1},
    {"LoadBroken20000", BM_LoadBroken, 1},
    {"HardwareRead72000", BM_HardwareRead, 0},
    {"HardwareLineSplit72000", BM_HardwareLineSplit, 0},
    {"HardwareKeysRead72000", BM_HardwareKeysRead, 0},
    {"HardwareKeysLineSplit72000", BM_HardwareKeysLineSplit, 0},
    {"ProfileKeyRead72000", BM_ProfileKeyRead, 0},
    {"RegistryWriteReverse200000", BM_RegistryWriteReverse, 0},
    {"MapInsertReverse200000", BM_MapInsertReverse, 0},
    {"RegistryRead200000", BM_RegistryRead, 0},
    {"RegistryLineSplit200000", BM_RegistryLineSplit, 0},
};

struct Goal {
  const char* text;
  const char* numerator;
  const char* denominator;
  double limit;  // the ratio must be at most this
};

const Goal kGoals[] = {
    {"load, 20,000 broken / 20,000 good entries", "LoadBroken20000", "LoadGood20000", 3.0},
    {"hardware read / line split, 72,000 sections", "HardwareRead72000", "HardwareLineSplit72000", 2.0},
    {"hardware read / line split, 72,000 keys", "HardwareKeysRead72000", "HardwareKeysLineSplit72000", 2.0},
    {"profile look-up / line split, 72,000 keys", "ProfileKeyRead72000", "HardwareKeysLineSplit72000", 2.0},
    {"registry read / line split, 200,000 keys", "RegistryRead200000", "RegistryLineSplit200000", 2.0},
    {"200,000 keys in reverse / std::map", "RegistryWriteReverse200000", "MapInsertReverse200000", 30.0},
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
  WriteUnits();
  WriteRegisters();
  if (!WriteSiblingsInReverse() || norrik::RegExportKey(HKEY_CURRENT_USER, u"Software\\Siblings", g_hiveText) != ERROR_SUCCESS)
    norrik::bench::Fail("cannot write the sibling keys");
  RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Siblings");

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
  norrik::bench::RatioReporter reporter;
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
