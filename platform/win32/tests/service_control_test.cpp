// The service control manager over systemd: units written and removed in a given folder, the
// dispatcher turning signals into controls, status reports to the file and to systemd's socket,
// the fake manager, and message boxes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/message_box.h"
#include "platform/win32/module_file.h"
#include "platform/win32/service.h"
#include "testing/environment.h"
#include "testing/notify_sink.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

using norrik::testing::ScopedEnvironment;
using norrik::testing::TempRoot;
using norrik::testing::WaitUntil;

class ServiceUnits : public ::testing::Test {
 protected:
  std::string Folder() const { return root_.path() + "/units"; }
  std::string Unit() const { return root_.Read("units/lumetra-ferrylink.service"); }
  bool LinkExists() const {
    struct stat st {};
    return lstat((Folder() + "/" + Wants() + ".wants/lumetra-ferrylink.service").c_str(), &st) == 0 &&
           S_ISLNK(st.st_mode);
  }
  static std::string Wants() { return geteuid() == 0 ? "multi-user.target" : "default.target"; }

  // What the relay's installer does: create, describe, close.
  DWORD Install(const char* command, DWORD startType = SERVICE_AUTO_START) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    if (!manager) return GetLastError();
    SC_HANDLE service = CreateServiceA(manager, "Lumetra Ferrylink", "Lumetra Ferrylink", SERVICE_CHANGE_CONFIG,
                                       SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_IGNORE, command,
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    DWORD error = service ? ERROR_SUCCESS : GetLastError();
    if (service) {
      char text[] = "Relays datagrams";
      SERVICE_DESCRIPTIONA description{text};
      EXPECT_TRUE(ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &description));
      SERVICE_PRESHUTDOWN_INFO stop{120500};
      EXPECT_TRUE(ChangeServiceConfig2A(service, SERVICE_CONFIG_PRESHUTDOWN_INFO, &stop));
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return error;
  }

  TempRoot root_;
  ScopedEnvironment folder_{"NORRIK_SYSTEMD_DIR", (root_.path() + "/units").c_str()};
};

TEST_F(ServiceUnits, InstallWritesTheUnitAndItsWantsLinkAndRemovalTakesBoth) {
  ASSERT_EQ(Install(R"("/opt/My Tools/Ferrylink" -x)"), static_cast<DWORD>(ERROR_SUCCESS));
  const std::string unit = Unit();
  // systemctl shows Description=: the display name; the long text is the unit's first comment.
  EXPECT_EQ(unit.rfind("# Relays datagrams\n[Unit]\nDescription=Lumetra Ferrylink\n", 0), 0u) << unit;
  EXPECT_EQ(unit.find("Relays datagrams"), unit.rfind("Relays datagrams")) << "the text is there once: " << unit;
  EXPECT_NE(unit.find("ExecStart=\"/opt/My Tools/Ferrylink\" \"-x\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Environment=\"NORRIK_ROOT=" + root_.path() + "\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
  EXPECT_NE(unit.find("Restart=no\n"), std::string::npos);
  EXPECT_NE(unit.find("TimeoutStopSec=121\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("WantedBy=" + Wants() + "\n"), std::string::npos);
  EXPECT_TRUE(LinkExists());

  // A second install leaves the unit as it is and says why.
  EXPECT_EQ(Install("/other/Ferrylink"), static_cast<DWORD>(ERROR_SERVICE_EXISTS));
  EXPECT_EQ(Unit(), unit);

  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = OpenServiceA(manager, "Lumetra Ferrylink", DELETE);
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(DeleteService(service));
  CloseServiceHandle(service);
  EXPECT_EQ(Unit(), "<missing>");
  EXPECT_FALSE(LinkExists());
  EXPECT_EQ(OpenServiceA(manager, "Lumetra Ferrylink", DELETE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  CloseServiceHandle(manager);
}

TEST_F(ServiceUnits, CommandTextsAreQuotedForTheManagerAndUnsafeOnesRefused) {
  ASSERT_EQ(Install(R"("/opt/a$b%c\d/F" "say \"hi\"")", SERVICE_DEMAND_START), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_NE(Unit().find(R"(ExecStart="/opt/a$$b%%c\\d/F" "say \"hi\"")"), std::string::npos) << Unit();
  EXPECT_FALSE(LinkExists()) << "a demand start is not enabled";
  std::remove((Folder() + "/lumetra-ferrylink.service").c_str());

  EXPECT_EQ(Install("relative/Ferrylink"), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Install("\"/opt/F\" \"a\nExecStartPost=/bin/evil\""), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Unit(), "<missing>");
}

TEST_F(ServiceUnits, UnitNamesAndStatusFiles) {
  EXPECT_EQ(norrik::ServiceUnitName("Lumetra Ferrylink"), "lumetra-ferrylink");
  EXPECT_EQ(norrik::ServiceUnitName("  A..b  C "), "a-b-c");
  EXPECT_EQ(norrik::ServiceStatusPath("Lumetra Ferrylink"), root_.path() + "/run/ferrylink.status");
}

// A service main function for the dispatcher: registers, reports a start that goes on past its
// first report, runs until a second STOP (so that every stop signal can be seen), notes every
// control.
struct SampleService {
  static inline std::mutex lock;
  static inline std::vector<std::pair<DWORD, DWORD>> controls;
  static inline std::atomic<bool> stop{false};
  static inline int stops = 0;
  static inline SERVICE_STATUS_HANDLE handle = nullptr;
  static inline DWORD registrationError = 0;

  static DWORD Handler(DWORD control, DWORD eventType, LPVOID, LPVOID) {
    std::lock_guard<std::mutex> guard(lock);
    controls.emplace_back(control, eventType);
    if (control == SERVICE_CONTROL_STOP && ++stops == 2) stop = true;
    return NO_ERROR;
  }
  static void Report(DWORD state, DWORD checkPoint = 0, DWORD waitHint = 0) {
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP, 0, 0, checkPoint, waitHint};
    SetServiceStatus(handle, &status);
  }
  static void Main(DWORD, LPSTR*) {
    handle = RegisterServiceCtrlHandlerExA("Lumetra Ferrylink", Handler, nullptr);
    registrationError = handle ? 0 : GetLastError();
    if (!handle) return;
    Report(SERVICE_START_PENDING, 0, 500);
    Report(SERVICE_START_PENDING, 1, 40000);
    Report(SERVICE_RUNNING);
    WaitUntil([] { return stop.load(); }, 120000, 2);
    Report(SERVICE_STOPPED);
  }
};

TEST(ServiceDispatcher, SignalsBecomeControlsAndReportsReachTheFileAndTheNotifySocket) {
  TempRoot root;
  norrik::testing::NotifySink sink(root.path() + "/notify");
  ASSERT_TRUE(sink.IsOpen());

  char name[] = "Lumetra Ferrylink";
  SERVICE_TABLE_ENTRYA table[] = {{name, SampleService::Main}, {nullptr, nullptr}};
  std::atomic<BOOL> dispatched{FALSE};
  std::thread dispatcher([&] { dispatched = StartServiceCtrlDispatcherA(table); });
  ASSERT_TRUE(WaitUntil([&] { return root.Read("run/ferrylink.status").find("STATE=RUNNING") != std::string::npos; }));
  // A pending start with a checkpoint extends systemd's start time by its wait hint.
  for (const char* expected : {"STATUS=START_PENDING\n", "EXTEND_TIMEOUT_USEC=40000000\nSTATUS=START_PENDING\n",
                               "READY=1\nSTATUS=RUNNING\n"})
    EXPECT_EQ(sink.Next(60000), expected);

  std::size_t sent = 0;
  for (int sig : {SIGUSR1, SIGUSR2, SIGHUP}) {
    kill(getpid(), sig);
    ++sent;
    ASSERT_TRUE(WaitUntil([sent] {
      std::lock_guard<std::mutex> guard(SampleService::lock);
      return SampleService::controls.size() == sent;
    }));
  }
  kill(getpid(), SIGTERM);
  dispatcher.join();
  EXPECT_TRUE(dispatched.load());
  EXPECT_NE(root.Read("run/ferrylink.status").find("STATE=STOPPED"), std::string::npos);
  std::vector<std::pair<DWORD, DWORD>> expected = {{SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND},
                                                   {SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC},
                                                   {SERVICE_CONTROL_STOP, 0},
                                                   {SERVICE_CONTROL_STOP, 0}};
  EXPECT_EQ(SampleService::controls, expected);

  // Without a dispatcher nobody can register.
  EXPECT_EQ(RegisterServiceCtrlHandlerExA("Lumetra Ferrylink", SampleService::Handler, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
}

TEST(ServiceManagerFake, TakesTheRegistrationInjectsControlsAndRecordsReports) {
  norrik::ServiceManagerFake fake;
  EXPECT_EQ(fake.Control(SERVICE_CONTROL_STOP), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExA("Any Name", SampleService::Handler, nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(fake.RegisteredName(), "Any Name");
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0x41, 0, 0, 0, 500};
  EXPECT_TRUE(SetServiceStatus(handle, &status));
  status.dwCurrentState = SERVICE_RUNNING;
  EXPECT_TRUE(SetServiceStatus(handle, &status));
  EXPECT_EQ(fake.WaitForReport(SERVICE_RUNNING, 0), 1);
  EXPECT_EQ(fake.WaitForReport(SERVICE_STOPPED, 0), -1);
  ASSERT_EQ(fake.Reports().size(), 2u);
  EXPECT_EQ(fake.Reports()[0].dwWaitHint, 500u);
  EXPECT_EQ(fake.Control(SERVICE_CONTROL_INTERROGATE), static_cast<DWORD>(NO_ERROR));
}

TEST(MessageBox, WritesToStandardErrorOrToTheHook) {
  std::vector<std::string> seen;
  norrik::SetMessageBoxHook([&](const std::string& text, const std::string& caption, UINT type) {
    seen.push_back(caption + "|" + text + "|" + std::to_string(type));
    return IDCANCEL;
  });
  EXPECT_EQ(MessageBoxA(nullptr, "Disk full", "Tool", MB_OKCANCEL | MB_ICONERROR), IDCANCEL);
  norrik::SetMessageBoxHook(nullptr);
  EXPECT_EQ(seen, std::vector<std::string>{"Tool|Disk full|17"});

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "Line one\nLine two", "Lumetra Ferrylink", MB_ICONERROR | MB_SERVICE_NOTIFICATION), IDOK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Lumetra Ferrylink: Line one\nLine two\n");
}

TEST(ModuleFile, NamesTheRunningProgramAndCutsToTheBuffer) {
  char path[4096];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(path[0], '/');
  EXPECT_NE(std::string(path).find("win32_tests"), std::string::npos);
  char small[5];
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(small), std::string(path, 4));
}

}  // namespace
