#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "modelserver/frame/server_registration.h"
#include "platform/com/atlbase.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "platform/win32/tests/run_program.h"
#include "platform/win32/tests/temp_root.h"
#include "trace_viewer_capture.h"

using norrik::testing::TempRoot;

using namespace std::chrono_literals;

namespace {

std::string ProgramPath() {
  const char* bin = std::getenv("NORRIK_BIN");
  return bin ? std::string(bin) + "/Cadastre" : std::string();
}

pid_t Start(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ProgramPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(raw[0], raw.data());
    _exit(127);
  }
  return pid;
}

// The exit code, or -1 when the process did not end within `bound` (it is then killed).
int WaitForExit(pid_t pid, std::chrono::seconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

bool KeyExists(const char16_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Processes that serve classes under this root (they keep "p<pid>.sock" in run/com), other
// than this one.
std::vector<pid_t> ServerProcesses(const std::string& root) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/run/com", ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() > 6 && name[0] == 'p' && name.ends_with(".sock")) {
      pid_t pid = static_cast<pid_t>(std::atoi(name.c_str() + 1));
      if (pid > 0 && pid != getpid()) pids.push_back(pid);
    }
  }
  return pids;
}

class CadastreProgramTest : public ::testing::Test {
 protected:
  // A viewer the server starts ends soon after the server.
  CadastreProgramTest() { setenv("NORRIK_LOOMTRACE_QUIET_MS", "200", 1); }
  ~CadastreProgramTest() override { unsetenv("NORRIK_LOOMTRACE_QUIET_MS"); }
  TempRoot root_;
};

}  // namespace

TEST_F(CadastreProgramTest, RegistersAndUnregistersFromTheCommandLine) {
  EXPECT_EQ(WaitForExit(Start({"/RegServer"}), 60s), 0);
  EXPECT_TRUE(KeyExists(u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}\\LocalServer32"));
  EXPECT_TRUE(KeyExists(u"AppID\\Cadastre.EXE"));
  EXPECT_EQ(WaitForExit(Start({"-unregserver"}), 60s), 0);
  EXPECT_FALSE(KeyExists(u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}"));
  EXPECT_FALSE(KeyExists(u"AppID\\Cadastre.EXE"));
  EXPECT_TRUE(KeyExists(u"AppID"));
  EXPECT_TRUE(KeyExists(u"CLSID"));
}

TEST_F(CadastreProgramTest, ServingEndsOnItsOwnAfterTheLastClientLeaves) {
  TraceViewerCapture viewer(root_.path() + "/trace.txt");
  ASSERT_EQ(WaitForExit(Start({"/RegServer"}), 60s), 0);
  // The roots load from the configuration store: an empty store gives empty roots.
  const std::string bin = std::getenv("NORRIK_BIN");
  ASSERT_EQ(norrik::testing::RunProgram(bin + "/norrik-regsvr", {bin + "/libnorrik-knobstore.so"}), 0);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::vector<pid_t> servers;
  {
    CComPtr<IUnknown> root;
    ASSERT_EQ(CoCreateInstance(CLSID_CadastreInstalledProducts, nullptr, CLSCTX_LOCAL_SERVER,
                               IID_IUnknown, reinterpret_cast<void**>(&root)),
              S_OK);
    CComPtr<IUnknown> second;
    ASSERT_EQ(CoCreateInstance(CLSID_CadastreInstalledProducts, nullptr, CLSCTX_LOCAL_SERVER,
                               IID_IUnknown, reinterpret_cast<void**>(&second)),
              S_OK);
    servers = ServerProcesses(root_.path());
  }
  CoUninitialize();
  // Without the event log registered, each root's load wrote the failed creation as an
  // exception log.
  std::size_t logs = 0;
  for (const auto& line : viewer.Lines())
    logs += line == "\tDevelopper's comment = 'tallyrecMacros_pEventLog.CoCreateInstance ( "
                    "__uuidof(TallyrecLib::EventLog), NULL, CLSCTX_ALL)'";
  EXPECT_GE(logs, 1u);
  // The activation started the server; after the quiet period and the pause it ends by itself.
  ASSERT_FALSE(servers.empty());
  for (pid_t server : servers) {
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
      gone = kill(server, 0) != 0;
      if (!gone) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(gone) << "server " << server << " still runs";
    if (!gone) kill(server, SIGKILL);
  }
}
