// The main window's Components list filled offscreen from a generated tree (20 000 files in
// 2 000 folders, 3 000 of them program components), beside the floor: a bare std::filesystem
// walk of the same tree that reads 4 KiB of each component. The fill lets pending events run
// after every row; the longest time between two such runs is kept as a counter. Prints the
// ratio of the medians; asserts nothing.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/hullplan/fake_model.h"
#include "shell/startup/component_list.h"
#include "shell/startup/mod_main.h"
#include "shell/startup/shell_host.h"
#include "testing/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Tree derives its layout from these by integer division, so the totals hold only while kFiles is
// a multiple of both kFolders and 1000, and kComponents a multiple of 1000: 3500 components would
// still yield 3 in every 20 files, that is 3000.
constexpr int kFolders = 2000;
constexpr int kFiles = 20000;
constexpr int kComponents = 3000;

// Pumps Qt's events and keeps the longest gap between two pumps.
class PumpingHost : public IShellHost {
 public:
  // Must come before the first pump of a run: otherwise the first gap would be counted from the
  // clock's epoch or from the previous run.
  void Start() {
    m_last = Clock::now();
    longestGapMs = 0;
  }
  // Closes the last gap, from the final pump to the end of the work. With pumps 4 and 9 ms after
  // Start and Stop at 20 ms, the gaps are 4, 5 and 11, and 11 is kept.
  void Stop() { Gap(); }
  void SetScreenBusy(bool) override {}
  void DoEvents() override {
    // Measured before the events run, so the time they take counts towards the next gap.
    Gap();
    QApplication::processEvents();
  }
  void Beep() override {}
  void SetTaskBarVisible(bool) override {}
  void ShowExclamation(const std::u16string&) override {}
  void ShowInformation(const std::u16string&) override {}
  void ShowErrorTrap(const std::u16string&, const std::u16string&) override {}
  void ShowHideWindows() override {}
  void UnloadHideWindows() override {}
  // A reference has to be returned and there is no window to refer to, so a call ends the program;
  // MainWindow can answer with a null pointer instead.
  CSplash& LoadSplash() override { norrik::bench::Fail("no start-up screen here"); }
  void UnloadSplash() override {}
  IMainWindow* MainWindow() override { return nullptr; }
  IMainWindow& LoadMainWindow() override { norrik::bench::Fail("no main window here"); }
  void UnloadMainWindow() override {}
  std::u16string OnScreenKeyboard(const KeyboardRequest&) override { return {}; }
  void ShowHelpPage(const std::u16string&) override {}
  void ShowHelpMissing() override {}
  void CloseHelp() override {}
  [[noreturn]] void EndProgram(int status) override { std::exit(status); }
  void ShowExitDialog(CExitDialog&) override {}
  void ShowPasswordDialog(CPasswordDialog&) override {}
  void CloseDialogs() override {}
  void DismissErrorTrap() override {}
  CSleepWindow& LoadSleepWindow() override { norrik::bench::Fail("no idle window here"); }
  void UnloadSleepWindow() override {}

  double longestGapMs = 0;

 private:
  void Gap() {
    const auto now = Clock::now();
    longestGapMs = std::max(longestGapMs, std::chrono::duration<double, std::milli>(now - m_last).count());
    m_last = now;
  }
  Clock::time_point m_last;
};

struct Tree {
  norrik::testing::TempRoot root;
  std::string start;  // ComponentListFolder2's Linux path
  Tree() {
    start = root.path() + "/drive_c/Program Files/Lumetra";
    const std::string component(8192, 'c');
    const char* kinds[] = {".dll", ".exe", ".ocx"};
    int file = 0;
    for (int f = 0; f < kFolders; ++f) {
      // Fifty parts to a product: folder 123 becomes Product2/Part23.
      const std::string folder = start + "/Product" + std::to_string(f / 50) + "/Part" + std::to_string(f % 50);
      fs::create_directories(folder);
      for (int i = 0; i < kFiles / kFolders; ++i, ++file) {
        // Folders hold ten files each, so the remainders 0 to 2 fall in even-numbered folders
        // only: folder 0 gets components 0, 1 and 2, folder 1 (files 10 to 19) gets none.
        const bool isComponent = file % (kFiles / 1000) < kComponents / 1000;  // 3 in every 20
        std::ofstream out(folder + "/file" + std::to_string(file) + (isComponent ? kinds[file % 3] : ".txt"));
        // The version text starts at byte 100, well inside the first 4 KiB, and the 8192 bytes of
        // filler make each component longer than the bare walk's buffer.
        if (isComponent) out << std::string(100, '\0') << "FileVersion=6.0." << file << '\0' << component;
        else out << "data " << file;
      }
    }
  }
};

// Built on the first call and shared from then on, so both benchmarks read the same files; each
// calls it ahead of its timed loop, which keeps the building out of the figures.
Tree& SharedTree() {
  static Tree tree;
  return tree;
}

// One entry per iteration, timed by the benchmarks themselves so that main can compare the two
// sides. With five entries the median is the third smallest.
std::vector<double> g_fillMs, g_walkMs;

void BM_ComponentListFill(benchmark::State& state) {
  Tree& tree = SharedTree();
  PumpingHost host;
  CShell shell(host, [] { return std::make_shared<Hullplan::FakeModel>(); });
  auto model = std::make_shared<Hullplan::FakeModel>();
  auto config = model->Config();
  config->put_ComponentListFolder1(u"");
  config->put_ComponentListFolder2(u"C:\\Program Files\\Lumetra");
  double longest = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // Created inside the timed part but destroyed after the time is stored: freeing the rows
    // counts in the library's own figure, not in g_fillMs.
    QTreeWidget list;
    list.setColumnCount(4);
    host.Start();
    const std::vector<ComponentRow> components = ListAllComponents(shell, *config);
    // This loop does not pump, so adding the rows, sorting them and selecting the first all fall
    // into the gap that Stop closes.
    for (const ComponentRow& row : components) {
      auto* item = new QTreeWidgetItem(
          {QString::fromStdU16String(row.name), QString::fromStdU16String(row.version),
           QString::fromStdU16String(row.type), QString::fromStdU16String(row.folder)});
      list.addTopLevelItem(item);
    }
    // Column 2 is the type. Sorting once after the last row avoids keeping the list in order
    // during the inserts.
    list.sortItems(2, Qt::AscendingOrder);
    if (list.topLevelItemCount() > 0) list.setCurrentItem(list.topLevelItem(0));
    host.Stop();
    rows = components.size();
    longest = std::max(longest, host.longestGapMs);
    g_fillMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  (void)tree;
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["longest_gap_ms"] = longest;
}

void BM_BareWalk(benchmark::State& state) {
  Tree& tree = SharedTree();
  std::size_t components = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // Reset for each pass, so the counter shows one walk's components and not the sum of five.
    components = 0;
    char buffer[4096];
    for (const auto& entry : fs::recursive_directory_iterator(tree.start)) {
      if (!entry.is_regular_file()) continue;
      const std::string ext = entry.path().extension().string();
      if (ext != ".dll" && ext != ".exe" && ext != ".ocx") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      in.read(buffer, sizeof(buffer));
      // Nothing else uses the bytes read; this keeps the compiler from treating them as unneeded.
      benchmark::DoNotOptimize(buffer);
      ++components;
    }
    g_walkMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["components"] = static_cast<double>(components);
}

BENCHMARK(BM_ComponentListFill)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareWalk)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // The list is filled offscreen: no display is needed.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt picks its platform while this is constructed, so the variable has to be set by now, and the
  // widgets of the fill need the application to exist first.
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // A benchmark filter on the command line can leave one side without samples; Median must not get
  // an empty vector, so no ratio is printed then.
  if (!g_fillMs.empty() && !g_walkMs.empty()) {
    const double fill = norrik::bench::Median(g_fillMs);
    const double walk = norrik::bench::Median(g_walkMs);
    std::printf("component list fill %.1f ms, bare walk %.1f ms: ratio %.2f (goal at most 2.00)\n", fill, walk,
                fill / walk);
  }
  benchmark::Shutdown();
  return 0;
}
