// How a client starts the local server registered for a class: the LocalServer32 command line
// read by the Windows rules, and platform roots whose paths are too long for a socket address.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/tests/localserver/ls_interfaces.h"
#include "platform/win32/registry.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

using norrik::testing::TempRoot;

std::string ServerProgram() { return norrik::testing::BinPath("norrik-test-localserver"); }

LONG ServerPid(IDispatch* d) {
  DISPID id = 0;
  LPOLESTR name = const_cast<LPOLESTR>(u"Pid");
  if (FAILED(d->GetIDsOfNames(IID_NULL, &name, 1, 0, &id))) return 0;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  CComVariant v;
  if (FAILED(d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr))) return 0;
  return v.lVal;
}

std::vector<std::string> CommandLineOf(LONG pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<std::string> args;
  std::string arg;
  for (char c : all.str()) {
    if (c == '\0') {
      args.push_back(arg);
      arg.clear();
    } else {
      arg += c;
    }
  }
  return args;
}

bool ProcessGone(LONG pid) {
  for (int i = 0; i < 500; ++i) {
    if (kill(static_cast<pid_t>(pid), 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void SetLocalServerCommand(const std::u16string& command) {
  HKEY key = nullptr;
  std::u16string path = u"CLSID\\" + norrik::FormatGuid(CLSID_LsTest) + u"\\LocalServer32";
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_WRITE, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                           static_cast<DWORD>((command.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Registers the test server in the current root, creates one object and gives back the
// server's process id and command line; the server ends once the object is released.
void CreateAndDescribe(LONG& pid, std::vector<std::string>& commandLine) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    CComPtr<IDispatch> d;
    ASSERT_EQ(CoCreateInstance(CLSID_LsTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&d)),
              S_OK);
    pid = ServerPid(d);
    ASSERT_GT(pid, 0);
    commandLine = CommandLineOf(pid);
  }
  CoUninitialize();
}

}  // namespace

TEST(LocalServerStart, QuotedProgramPathWithBlanksStartsWithItsArguments) {
  TempRoot root;
  ASSERT_EQ(norrik::testing::RunProgram(ServerProgram(), {"/RegServer"}), 0);
  root.MakeFolder("drive_c/Program Files/Norrik Test");
  std::string installed = root.path() + "/drive_c/Program Files/Norrik Test/norrik-test-localserver";
  std::filesystem::create_symlink(ServerProgram(), installed);
  SetLocalServerCommand(u"\"C:\\Program Files\\Norrik Test\\norrik-test-localserver\" -a \"two words\"");

  LONG pid = 0;
  std::vector<std::string> commandLine;
  CreateAndDescribe(pid, commandLine);
  std::vector<std::string> expected = {installed, "-a", "two words", "-Embedding"};
  EXPECT_EQ(commandLine, expected);
  EXPECT_TRUE(ProcessGone(pid));
}

TEST(LocalServerStart, ActivationRoundTripUnderARootOf200Characters) {
  TempRoot base;
  std::string deep = base.path() + "/";
  deep += std::string(200 - deep.size(), 'r');
  setenv("NORRIK_ROOT", deep.c_str(), 1);
  ASSERT_EQ(norrik::testing::RunProgram(ServerProgram(), {"/RegServer"}), 0);
  LONG pid = 0;
  std::vector<std::string> commandLine;
  CreateAndDescribe(pid, commandLine);
  EXPECT_NE(pid, static_cast<LONG>(getpid()));
  EXPECT_TRUE(ProcessGone(pid));
  setenv("NORRIK_ROOT", base.path().c_str(), 1);
}
