// How a client starts the local server registered for a class: the LocalServer32 command line
// read by the Windows rules, and platform roots whose paths are too long for a socket address.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/tests/com_test_support.h"
#include "platform/com/tests/local_server_support.h"
#include "platform/com/event_log_interface.h"
#include "testing/environment.h"
#include "testing/recording_event_log.h"
#include "testing/root_processes.h"

namespace {

using norrik::testing::GetLong;
using norrik::testing::ProcessGone;
using norrik::testing::ServerProgram;
using norrik::testing::TempRoot;

// How long a server may take to end once its last object is released.
constexpr std::chrono::seconds kEndBound{10};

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

void SetLocalServerCommand(const std::u16string& command) {
  ASSERT_TRUE(norrik::testing::SetClassesRootDefault(
      u"CLSID\\" + norrik::FormatGuid(CLSID_LsTest) + u"\\LocalServer32", command));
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
    pid = GetLong(d, u"Pid");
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
  EXPECT_TRUE(ProcessGone(static_cast<pid_t>(pid), kEndBound));
}

TEST(LocalServerStart, ActivationRoundTripUnderARootOf200Characters) {
  TempRoot base;
  std::string deep = base.path() + "/";
  deep += std::string(200 - deep.size(), 'r');
  norrik::testing::ScopedEnvironment deepRoot("NORRIK_ROOT", deep.c_str());
  ASSERT_EQ(norrik::testing::RunProgram(ServerProgram(), {"/RegServer"}), 0);
  LONG pid = 0;
  std::vector<std::string> commandLine;
  CreateAndDescribe(pid, commandLine);
  EXPECT_NE(pid, static_cast<LONG>(getpid()));
  EXPECT_TRUE(ProcessGone(static_cast<pid_t>(pid), kEndBound));
}

// A server that takes longer to start than a client waits is waited for by the clients that
// come later, even once its own client has given up: never a second one beside it.
TEST(LocalServerStart, ClientsWaitForTheServerThatIsStartingAndNeverStartASecond) {
  TempRoot root;
  ASSERT_EQ(norrik::testing::RunProgram(ServerProgram(), {"/RegServer"}), 0);
  norrik::testing::ScopedEnvironment slowStart("NORRIK_TEST_SERVER_START_DELAY_MS", "1500");
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    // Clients that give up early, as a client with a short bound would.
    norrik::testing::ScopedEnvironment impatient("NORRIK_SERVER_START_TIMEOUT_MS", "200");
    for (int attempt = 0; attempt < 2; ++attempt) {
      CComPtr<IDispatch> d;
      EXPECT_EQ(CoCreateInstance(CLSID_LsTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                 reinterpret_cast<void**>(&d)),
                CO_E_SERVER_EXEC_FAILURE);
    }
  }
  const std::vector<pid_t> starting = norrik::testing::ProgramsForRoot(ServerProgram(), root.path());
  EXPECT_EQ(starting.size(), 1u);
  // Clients with the normal bound, several at once, all reach that one server.
  std::vector<LONG> pids(4, 0);
  std::vector<std::thread> clients;
  for (LONG& pid : pids) {
    clients.emplace_back([&pid] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      {
        CComPtr<IDispatch> d;
        if (SUCCEEDED(CoCreateInstance(CLSID_LsTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                       reinterpret_cast<void**>(&d))))
          pid = GetLong(d, u"Pid");
      }
      CoUninitialize();
    });
  }
  for (auto& t : clients) t.join();
  CoUninitialize();
  ASSERT_EQ(starting.size(), 1u);
  for (LONG pid : pids) EXPECT_EQ(pid, static_cast<LONG>(starting[0]));
  EXPECT_TRUE(ProcessGone(starting[0], kEndBound));
}

// A server that ends before it publishes its class fails its client as it ends, not at the bound.
TEST(LocalServerStart, ServerThatEndsWhileStartingFailsItsClient) {
  TempRoot root;
  ASSERT_EQ(norrik::testing::RunProgram(ServerProgram(), {"/RegServer"}), 0);
  norrik::testing::ScopedEnvironment slowStart("NORRIK_TEST_SERVER_START_DELAY_MS", "200");
  norrik::testing::ScopedEnvironment fails("NORRIK_TEST_SERVER_START_FAILS", "1");
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    CComPtr<IDispatch> d;
    EXPECT_EQ(CoCreateInstance(CLSID_LsTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&d)),
              CO_E_SERVER_EXEC_FAILURE);
  }
  CoUninitialize();
}

// A link or a named pipe planted at a class's output log (run/com/{CLSID}.log) costs the server
// its output, not its start: the server starts and serves, the link is not followed nor the pipe
// waited on, and the client's event log names the file and says why.
TEST(LocalServerStart, AServerWhoseOutputLogCannotBeOpenedStartsWithoutItAndTheEventLogSaysWhy) {
  struct Case {
    const char* name;
    std::function<int(const std::string& log, const std::string& victim)> plant;
  };
  const Case cases[] = {
      {"named pipe", [](const std::string& log, const std::string&) { return mkfifo(log.c_str(), 0600); }},
      {"link", [](const std::string& log, const std::string& victim) { return symlink(victim.c_str(), log.c_str()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    ASSERT_EQ(norrik::testing::RunProgram(ServerProgram(), {"/RegServer"}), 0);
    const std::string victim = root.Write("outside/victim.txt", "kept\n");
    root.MakeFolder("run/com");
    ASSERT_EQ(chmod((root.path() + "/run").c_str(), 0700), 0);
    ASSERT_EQ(chmod((root.path() + "/run/com").c_str(), 0700), 0);
    const std::string log = root.path() + "/run/com/" + norrik::FormatGuidUtf8(CLSID_LsTest) + ".log";
    ASSERT_EQ(c.plant(log, victim), 0);
    norrik::testing::EventLogRecord record;
    LONG pid = 0;
    {
      norrik::testing::RecordingEventLogRegistration registration(record);
      ASSERT_EQ(registration.result(), S_OK);
      CComPtr<IDispatch> d;
      ASSERT_EQ(CoCreateInstance(CLSID_LsTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                 reinterpret_cast<void**>(&d)),
                S_OK);
      pid = GetLong(d, u"Pid");
      EXPECT_GT(pid, 0);
    }
    EXPECT_TRUE(ProcessGone(static_cast<pid_t>(pid), kEndBound));
    const auto entries = record.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, EVENTLOG_WARNING_TYPE);
    EXPECT_NE(entries[0].text.find(norrik::FormatGuidUtf8(CLSID_LsTest)), std::string::npos) << entries[0].text;
    EXPECT_NE(entries[0].text.find(log + " is not a regular file"), std::string::npos) << entries[0].text;
    EXPECT_EQ(root.Read("outside/victim.txt"), "kept\n");
    struct stat st;
    ASSERT_EQ(lstat(log.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));
  }
}

// A root near the system's limit on a path: a server starts and serves while the transport's
// files can be named in its socket folder (its socket reached through the folder, its class's
// link made there under a longer temporary name) and ends leaving no socket or link behind. One
// byte deeper the client fails at once saying why, no server starts, and a server started by
// hand fails to publish: neither makes anything.
TEST(LocalServerStart, RootNearThePathLimitIsServedOrRefusedSayingWhyWithNothingLeftBehind) {
  TempRoot base;
  // Below the root: "/run/com/" and the longest name kept there, a class's start record.
  constexpr std::size_t kDeepestServed = PATH_MAX - 1 - (9 + 44);
  const std::string clsid = norrik::FormatGuidUtf8(CLSID_LsTest);
  {
    const std::string root = base.MakeDeepFolder(kDeepestServed);
    norrik::testing::ScopedEnvironment deepRoot("NORRIK_ROOT", root.c_str());
    ASSERT_EQ(norrik::testing::RunProgram(ServerProgram(), {"/RegServer"}), 0);
    LONG pid = 0;
    std::vector<std::string> commandLine;
    CreateAndDescribe(pid, commandLine);
    EXPECT_NE(pid, static_cast<LONG>(getpid()));
    ASSERT_TRUE(ProcessGone(static_cast<pid_t>(pid), kEndBound));
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/run/com"))
      left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{clsid + ".log", clsid + ".start"}));
  }
  const std::string root = base.MakeDeepFolder(kDeepestServed + 1);
  norrik::testing::ScopedEnvironment deepRoot("NORRIK_ROOT", root.c_str());
  ASSERT_EQ(norrik::testing::RunProgram(ServerProgram(), {"/RegServer"}), 0);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    CComPtr<IDispatch> d;
    EXPECT_EQ(CoCreateInstance(CLSID_LsTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&d)),
              HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  }
  CoUninitialize();
  EXPECT_TRUE(norrik::testing::ProgramsForRoot(ServerProgram(), root).empty());
  EXPECT_EQ(norrik::testing::RunProgram(ServerProgram(), {"-Embedding"}), 3);  // it cannot register its class
  EXPECT_FALSE(std::filesystem::exists(root + "/run"));
}
