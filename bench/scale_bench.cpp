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
// The two sides of each pair take turns, one call each, over NORRIK_BENCH_ROUNDS rounds (default
// 15; the loads a third as many); the median of the rounds' ratios is held to its goal.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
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

// The time of one load; the release of what it made is not counted.
double TimeLoad(norrik::testing::MemoryKnobstore& store) {
  norrik::testing::MemoryKnobstoreRegistration registration(store);
  ServerModule module;
  std::optional<CSingletonClassObject<CInstalledProductCollection>> products;
  const double start = norrik::bench::NowNs();
  products.emplace(module);
  const double elapsed = norrik::bench::NowNs() - start;
  if (FAILED(products->LoadResult())) norrik::bench::Fail("the load failed");
  return elapsed;
}

// The time of one call of `work`.
template <class Work>
double TimeOnce(Work work) {
  const double start = norrik::bench::NowNs();
  work();
  return norrik::bench::NowNs() - start;
}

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

void HardwareRead() {
  norrik::hardware::IniDocument units = norrik::hardware::LoadFile(norrik::hardware::kUnitsFile);
  if (!units.HasSection("Unit8000.Slot7")) norrik::bench::Fail("the description was not read");
  norrik::bench::KeepAlive(units);
}

// Reads a file and splits it into lines.
void LineSplit(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  norrik::bench::KeepAlive(SplitLines(text));
}

std::string g_platformPath;

// One controller's section of 72,000 registers.
void WriteRegisters() {
  std::string text = "[" + norrik::hardware::ControllerSection(0) + "]\n";
  for (int i = 0; i < kKeys; ++i) text += "Register" + std::to_string(i) + "=" + std::to_string(i % 256) + "\n";
  g_root->Write("hardware/platform.ini", text);
  g_platformPath = g_root->path() + "/hardware/platform.ini";
  g_root->Write("drive_c/registers.ini", text);
}

const std::string kLastRegister = "Register" + std::to_string(kKeys - 1);

void HardwareKeysRead() {
  norrik::hardware::IniDocument platform = norrik::hardware::LoadFile(norrik::hardware::kPlatformFile);
  if (platform.GetInt(norrik::hardware::ControllerSection(0), kLastRegister, -1) != (kKeys - 1) % 256)
    norrik::bench::Fail("the registers were not read");
  norrik::bench::KeepAlive(platform);
}

// The same section through the profile functions, which read the file on each call.
void ProfileKeyRead() {
  char value[16];
  GetPrivateProfileStringA("Controller0", kLastRegister.c_str(), "", value, sizeof value, "C:\\registers.ini");
  if (std::string(value) != std::to_string((kKeys - 1) % 256)) norrik::bench::Fail("the profile was not read");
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

// The same names into an ordered map, in the same order.
void MapInsertReverse() {
  std::map<std::u16string, int> names;
  for (int i = kSiblings - 1; i >= 0; --i) names.emplace(KeyName(i), i);
  norrik::bench::KeepAlive(names);
}

// What a process does on its first read: the whole hive parsed.
void RegistryRead() {
  norrik::RegNode root;
  std::string error;
  if (!norrik::ParseRegText(g_hiveText, u"HKEY_CURRENT_USER", root, &error))
    norrik::bench::Fail("the hive was not read: ", error.c_str());
  norrik::bench::KeepAlive(root);
}

// ---- Rounds, ratios and goals ------------------------------------------------------------

struct Pair {
  const char* text;
  double (*timeA)();
  double (*timeB)();
  double limit;  // the ratio must be at most this
  bool load;     // a side takes seconds: a third as many rounds
};

const Pair kPairs[] = {
    {"load, 20,000 broken / 20,000 good entries", [] { return TimeLoad(*g_brokenStore); },
     [] { return TimeLoad(*g_goodStore); }, 3.0, true},
    {"hardware read / line split, 72,000 sections", [] { return TimeOnce(HardwareRead); },
     [] { return TimeOnce([] { LineSplit(g_unitsPath); }); }, 2.0, false},
    {"hardware read / line split, 72,000 keys", [] { return TimeOnce(HardwareKeysRead); },
     [] { return TimeOnce([] { LineSplit(g_platformPath); }); }, 2.0, false},
    {"profile look-up / line split, 72,000 keys", [] { return TimeOnce(ProfileKeyRead); },
     [] { return TimeOnce([] { LineSplit(g_platformPath); }); }, 2.0, false},
    {"registry read / line split, 200,000 keys", [] { return TimeOnce(RegistryRead); },
     [] { return TimeOnce([] { norrik::bench::KeepAlive(SplitLines(g_hiveText)); }); }, 2.0, false},
    {"200,000 keys in reverse / std::map",
     [] {
       const double elapsed = TimeOnce([] {
         if (!WriteSiblingsInReverse()) norrik::bench::Fail("cannot write the keys");
       });
       RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Siblings");
       return elapsed;
     },
     [] { return TimeOnce(MapInsertReverse); }, 30.0, false},
};

}  // namespace

int main() {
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

  const int rounds = norrik::bench::Rounds(15);
  std::printf("%d rounds (loads %d); times are medians over the rounds, ratios the median of the rounds' ratios\n"
              "(quartiles beside it)\n\n%-46s %10s %10s %7s %11s  %s\n",
              rounds, std::max(3, rounds / 3), "pair", "ms", "ms", "ratio", "quartiles", "goal");
  bool allMet = true;
  for (const Pair& pair : kPairs) {
    const norrik::bench::Summary s = norrik::bench::Compare(pair.load ? std::max(3, rounds / 3) : rounds, pair.timeA, pair.timeB);
    const bool met = s.ratio <= pair.limit;
    allMet = allMet && met;
    std::printf("%-46s %10.2f %10.2f %7.2f %5.2f-%-5.2f  <= %.1f %s\n", pair.text, s.a / 1e6, s.b / 1e6, s.ratio, s.low,
                s.high, pair.limit, met ? "met" : "MISSED");
    std::fflush(stdout);
  }
  std::printf("\n%s\n", allMet ? "all goals met" : "some goals missed");
  return allMet ? 0 : 1;
}
