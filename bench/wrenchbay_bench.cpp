// The shell beside the bare tools it is built on: a login check beside libxcrypt's own yescrypt
// check at the same (default) cost, and the time from exec to the main frame on the screen
// (the demo root, offscreen) beside a bare Qt program's first window; then the shell on the demo
// root beside the same root with 255 units of 8 slots, by start time and peak resident size.
// Prints the figures; asserts nothing.
#include <crypt.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/hullplan/fake_model.h"
#include "platform/win32/process.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

using norrik::bench::Median;

template <class F>
double MedianMs(F&& f) {
  std::vector<double> times;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return Median(times);
}

void LoginBesideCrypt() {
  auto model = std::make_shared<Hullplan::FakeModel>();
  auto config = model->Config();
  config->put_AdministratorPassword(u"admin-password");
  config->put_StandardPassword(u"standard-password");
  // A refused attempt checks both stored hashes: the slowest answer the login gives.
  const double login = MedianMs([&] { model->Login(u"wrong-password"); });

  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof(salt));
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const std::string hash = crypt_rn("admin-password", salt, data.get(), sizeof(crypt_data));
  const double bare = MedianMs([&] { crypt_rn("wrong-password", hash.c_str(), data.get(), sizeof(crypt_data)); });
  std::printf("login check (refused, two hashes): %.1f ms; one yescrypt check: %.1f ms; ratio %.2f\n",
              login, bare, login / bare);
  std::fflush(stdout);
}

// The peak resident size of process `pid` so far (VmHWM), in KiB; -1 when unknown.
long PeakResidentKiB(DWORD pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Runs `program` with `picture` as the file it writes once its window shows; the time until
// the file exists, or -1. With `peakKiB`, the process's peak resident size once it has shown
// its window.
double ExecToPicture(const std::string& program, const std::vector<std::string>& args,
                     const std::string& picture, long* peakKiB = nullptr) {
  std::filesystem::remove(picture);
  DWORD pid = 0;
  const auto start = Clock::now();
  HANDLE process = norrik::StartProgram(program, args, &pid);
  if (!process) return -1;
  double ms = -1;
  // A start that builds too much may take seconds: it is measured, not cut short.
  while (Clock::now() - start < std::chrono::seconds(30)) {
    if (std::filesystem::exists(picture)) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (peakKiB) *peakKiB = PeakResidentKiB(pid);
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  norrik::testing::WaitForProgram(process, 10000);
  return ms;
}

void StartBesideBareQt() {
  // TempRoot sets NORRIK_ROOT to its folder and removes the folder at the end.
  const norrik::testing::TempRoot temp;
  const std::string& root = temp.path();
  std::filesystem::copy(NORRIK_DEMO_ROOT, root, std::filesystem::copy_options::recursive);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("NORRIK_UNATTENDED", "1", 1);
  const std::string shots = root + "/shots";
  setenv("NORRIK_SCREENSHOTS", shots.c_str(), 1);
  setenv("NORRIK_DEBUG_LOG", (root + "/debug.log").c_str(), 1);
  setenv("QT_LOGGING_RULES", "*=false", 1);
  std::vector<double> shell, bare;
  for (int i = 0; i < kRounds; ++i) {
    shell.push_back(ExecToPicture(WRENCHBAY6_PROGRAM, {}, shots + "/frmMain.png"));
    bare.push_back(ExecToPicture(BARE_QT_WINDOW_PROGRAM, {shots + "/bare.png"}, shots + "/bare.png"));
  }
  const double s = Median(shell) - 150.0;  // the start-up screen's timer is a wait, not work
  const double b = Median(bare);
  std::printf("exec to main frame shown: %.1f ms (less the 150 ms timer); bare Qt first window: %.1f ms; ratio %.2f\n",
              s, b, s / b);
}

// The shell on the demo root, then on the same root with 255 units of 8 slots each: the time to
// its main frame and its peak resident size. What a unit costs is built when the unit is shown,
// so the two should stay close.
void ManyUnitsBesideTheDemo() {
  const norrik::testing::TempRoot temp;
  const std::string& root = temp.path();
  std::filesystem::copy(NORRIK_DEMO_ROOT, root, std::filesystem::copy_options::recursive);
  const std::string shots = root + "/shots";
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("NORRIK_UNATTENDED", "1", 1);
  setenv("NORRIK_SCREENSHOTS", shots.c_str(), 1);
  setenv("NORRIK_DEBUG_LOG", (root + "/debug.log").c_str(), 1);
  setenv("QT_LOGGING_RULES", "*=false", 1);
  auto measure = [&](double& ms, long& kib) {
    std::vector<double> times, peaks;
    for (int i = 0; i < kRounds; ++i) {
      long peak = -1;
      times.push_back(ExecToPicture(WRENCHBAY6_PROGRAM, {}, shots + "/frmMain.png", &peak));
      peaks.push_back(static_cast<double>(peak));
    }
    ms = Median(times);
    kib = static_cast<long>(Median(peaks));
  };
  double demoMs = 0, manyMs = 0;
  long demoKiB = 0, manyKiB = 0;
  measure(demoMs, demoKiB);
  {
    std::ofstream units(root + "/hardware/units.ini", std::ios::trunc);
    for (int u = 1; u <= 255; ++u) {
      units << "[Unit" << u << "]\nTypeId=" << (u == 1 ? 5100 : 5104) << "\nSlots=8\nName=Unit " << u << "\n";
      for (int slot = 1; slot <= 8; ++slot)
        units << "[Unit" << u << ".Slot" << slot << "]\nModuleId=2200\nName=Lightwave Source\nModel=Norrik-2200\n"
              << "State=0\n";
    }
  }
  measure(manyMs, manyKiB);
  std::printf("demo root: main frame after %.1f ms, peak %.1f MiB; 255 units of 8 slots: %.1f ms, peak %.1f MiB\n",
              demoMs, demoKiB / 1024.0, manyMs, manyKiB / 1024.0);
}

}  // namespace

int main() {
  LoginBesideCrypt();
  StartBesideBareQt();
  ManyUnitsBesideTheDemo();
  return 0;
}
