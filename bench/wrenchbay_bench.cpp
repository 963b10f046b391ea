// The shell beside the bare tools it is built on: a login check beside libxcrypt's own yescrypt
// check at the same (default) cost, and the time from exec to the main frame on the screen
// (the demo root, offscreen) beside a bare Qt program's first window. Prints both; asserts
// nothing.
#include <crypt.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// Runs `program` with `picture` as the file it writes once its window shows; the time until
// the file exists, or -1.
double ExecToPicture(const std::string& program, const std::vector<std::string>& args,
                     const std::string& picture) {
  std::filesystem::remove(picture);
  DWORD pid = 0;
  const auto start = Clock::now();
  HANDLE process = norrik::StartProgram(program, args, &pid);
  if (!process) return -1;
  double ms = -1;
  for (int i = 0; i < 4000; ++i) {
    if (std::filesystem::exists(picture)) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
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

}  // namespace

int main() {
  LoginBesideCrypt();
  StartBesideBareQt();
  return 0;
}
