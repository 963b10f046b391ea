#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "modelserver/cadastre/server_registration.h"
#include "platform/com/atlbase.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "testing/environment.h"
#include "testing/program_runner.h"
#include "testing/registry_text.h"
#include "testing/root_processes.h"
#include "testing/temp_root.h"
#include "testing/trace_viewer_capture.h"

using norrik::testing::TempRoot;
using norrik::testing::TraceViewerCapture;

using namespace std::chrono_literals;

namespace {

std::string ProgramPath() { return norrik::testing::BinPath("Cadastre"); }

// Runs the program with `args` to its end, at most `bound`; the exit code, or -1 when it did
// not end in time (it is then killed).
int RunCadastre(const std::vector<std::string>& args, std::chrono::seconds bound) {
  return norrik::testing::RunProgram(ProgramPath(), args, static_cast<DWORD>(bound.count() * 1000));
}

// Waits at most `bound` for `pid` to end; kills it when it does not. True when it ended.
bool EndsWithin(pid_t pid, std::chrono::seconds bound) {
  return norrik::testing::AwaitEnded({pid}, static_cast<int>(std::chrono::milliseconds(bound).count()));
}

// Waits at most `bound` for a server process to publish its classes under `root`.
std::vector<pid_t> AwaitServerProcesses(const std::string& root, std::chrono::seconds bound) {
  std::vector<pid_t> servers;
  norrik::testing::WaitUntil(
      [&] {
        servers = norrik::testing::ServersForRoot(root);
        return !servers.empty();
      },
      static_cast<int>(std::chrono::milliseconds(bound).count()));
  return servers;
}

class CadastreProgramTest : public ::testing::Test {
 protected:
  // A viewer the server starts ends soon after the server.
  norrik::testing::ScopedEnvironment quiet_{"NORRIK_LOOMTRACE_QUIET_MS", "200"};
  TempRoot root_;
};

}  // namespace

TEST_F(CadastreProgramTest, RegistersAndUnregistersFromTheCommandLine) {
  EXPECT_EQ(RunCadastre({"/RegServer"}, 60s), 0);
  EXPECT_TRUE(norrik::testing::RegKeyExists(u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}\\LocalServer32"));
  EXPECT_TRUE(norrik::testing::RegKeyExists(u"AppID\\Cadastre.EXE"));
  EXPECT_EQ(RunCadastre({"-unregserver"}, 60s), 0);
  EXPECT_FALSE(norrik::testing::RegKeyExists(u"CLSID\\{7749D64E-A8BD-11D4-8560-00D0B7834D49}"));
  EXPECT_FALSE(norrik::testing::RegKeyExists(u"AppID\\Cadastre.EXE"));
  EXPECT_TRUE(norrik::testing::RegKeyExists(u"AppID"));
  EXPECT_TRUE(norrik::testing::RegKeyExists(u"CLSID"));
}

TEST_F(CadastreProgramTest, FailedRegistrationExitsNonZeroAndSaysWhyOnStandardError) {
  // A registry that cannot be written: its folder is a plain file.
  std::filesystem::remove_all(root_.path() + "/registry");
  std::ofstream(root_.path() + "/registry") << "not a folder\n";
  for (const char* line : {"/RegServer", "/UnregServer"}) {
    const norrik::testing::ProgramRun run = norrik::testing::RunProgramCapturing(ProgramPath(), {line}, 60000);
    EXPECT_EQ(run.exitCode, 1) << line;
    EXPECT_NE(run.err.find(std::string("Cadastre: ") +
                           (line[1] == 'R' ? "registration" : "unregistration") +
                           " failed: 0x8"),
              std::string::npos)
        << line << ": " << run.err;
  }
}

TEST_F(CadastreProgramTest, ServingEndsOnItsOwnAfterTheLastClientLeaves) {
  TraceViewerCapture viewer(root_.path() + "/trace.txt");
  ASSERT_EQ(RunCadastre({"/RegServer"}, 60s), 0);
  // The roots load from the configuration store: an empty store gives empty roots.
  ASSERT_EQ(norrik::testing::RunProgram(norrik::testing::BinPath("norrik-regsvr"),
                                        {norrik::testing::BinPath("libnorrik-knobstore.so")}),
            0);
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
    servers = norrik::testing::ServersForRoot(root_.path());
  }
  CoUninitialize();
  // Without the event log registered, every object that takes an event-log use during the load
  // wrote the failed creation as an exception log: the two roots and the product root's five
  // merged collections.
  std::size_t logs = 0;
  for (const auto& line : viewer.Lines())
    logs += line == "\tDevelopper's comment = 'tallyrecMacros_pEventLog.CoCreateInstance ( "
                    "__uuidof(TallyrecLib::EventLog), NULL, CLSCTX_ALL)'";
  EXPECT_EQ(logs, 7u);
  // The activation started the server; after the quiet period and the pause it ends by itself.
  ASSERT_FALSE(servers.empty());
  for (pid_t server : servers) EXPECT_TRUE(EndsWithin(server, 120s)) << "server " << server;
}

TEST_F(CadastreProgramTest, ServerStartedOnDemandAndLeftAloneEndsByItself) {
  // As COM starts it, with no client ever taking a lock: it ends after its quiet period.
  EXPECT_EQ(RunCadastre({"-Embedding"}, 120s), 0);
  // Started by hand it serves on until ended from outside.
  DWORD byHand = 0;
  HANDLE server = norrik::StartProgram(ProgramPath(), {}, &byHand);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(AwaitServerProcesses(root_.path(), 120s), std::vector<pid_t>{static_cast<pid_t>(byHand)});
  EXPECT_EQ(norrik::testing::WaitForProgram(server, 4000), -1) << "a server started by hand ended by itself";
}

TEST_F(CadastreProgramTest, ServerWhoseClientDiesDuringItsStartEndsByItself) {
  ASSERT_EQ(RunCadastre({"/RegServer"}, 60s), 0);
  // The client starts the server through the registry and is killed as soon as the server
  // runs, before it serves.
  HANDLE client = norrik::StartProgram(norrik::testing::BinPath("norrik-call"),
                                       {"Lumetra.Cadastre.InstalledProductCollection", "Count"});
  ASSERT_NE(client, nullptr);
  std::vector<pid_t> servers;
  // Looked for every millisecond: the server is to be caught between its start and its serving.
  norrik::testing::WaitUntil(
      [&] {
        servers = norrik::testing::ProgramsForRoot(ProgramPath(), root_.path());
        return !servers.empty();
      },
      120000, 1);
  TerminateProcess(client, 1);
  norrik::testing::WaitForProgram(client, 10000);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_TRUE(EndsWithin(servers[0], 120s)) << "server " << servers[0];
}

// A root removed under a serving server (its clients still holding objects) ends it as its last
// client's going would, and the server makes none of the root's folders again.
TEST_F(CadastreProgramTest, ServerWhoseRootIsRemovedEndsAndMakesNothingThere) {
  ASSERT_EQ(RunCadastre({"/RegServer"}, 60s), 0);
  ASSERT_EQ(norrik::testing::RunProgram(norrik::testing::BinPath("norrik-regsvr"),
                                        {norrik::testing::BinPath("libnorrik-knobstore.so")}),
            0);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    CComPtr<IUnknown> held;
    ASSERT_EQ(CoCreateInstance(CLSID_CadastreInstalledProducts, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&held)),
              S_OK);
    const std::vector<pid_t> servers = norrik::testing::ServersForRoot(root_.path());
    ASSERT_EQ(servers.size(), 1u);
    const std::string moved = root_.path() + ".moved";
    ASSERT_EQ(rename(root_.path().c_str(), moved.c_str()), 0);
    EXPECT_TRUE(EndsWithin(servers[0], 120s)) << "server " << servers[0];
    EXPECT_FALSE(std::filesystem::exists(root_.path()));
    ASSERT_EQ(rename(moved.c_str(), root_.path().c_str()), 0);
  }
  CoUninitialize();
}
