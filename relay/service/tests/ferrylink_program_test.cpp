// The Ferrylink program: its command line, the unit it installs and removes, "-debug" ended by
// SIGTERM, the service ended by its stop signals, a configuration error or ports it cannot serve
// failing the start, what its status file says of its ports and of a suspend, and
// the relay on loopback under load and under faults (garbage, a module unplugged, a host
// application killed, suspend and resume), with the pool whole at the end.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/process.h"
#include "platform/win32/service.h"
#include "relay/service/tests/relay_host.h"
#include "testing/environment.h"
#include "testing/notify_sink.h"
#include "testing/program_runner.h"
#include "testing/relay_root.h"
#include "testing/root_processes.h"
#include "testing/temp_root.h"

namespace relay::testing {
namespace {

using norrik::testing::BinPath;
using norrik::testing::FreePortBase;
using norrik::testing::HeldUdpPorts;
using norrik::testing::RootModule;
using norrik::testing::UdpPortFree;
using norrik::testing::WriteRelayRoot;
using norrik::testing::ProgramRun;
using norrik::testing::RunProgram;
using norrik::testing::RunProgramCapturing;
using norrik::testing::ScopedEnvironment;
using norrik::testing::TempRoot;
using norrik::testing::WaitUntil;


std::string LastLine(const std::string& text) {
  std::size_t end = text.size() > 0 && text.back() == '\n' ? text.size() - 1 : text.size();
  std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

// The last power value a module's link log shows ("00" off), or "" when none.
std::string LastPower(const std::string& log) {
  const std::size_t power = log.rfind("power ");
  return power == std::string::npos ? "" : log.substr(power + 6, 2);
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(FerrylinkCommandLine, ActionsAndTheirExitCodes) {
  TempRoot root;
  ScopedEnvironment units("NORRIK_SYSTEMD_DIR", (root.path() + "/units").c_str());
  const std::string program = BinPath("Ferrylink");
  const std::string unitFile = "units/lumetra-ferrylink.service";
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    bool unitAfter;
    std::string output;  // a part of what it printed
  };
  const std::vector<Case> cases = {
      {{"-Install"}, 2, false, "usage: Ferrylink"},
      {{"-install", "now"}, 2, false, "usage: Ferrylink"},
      {{"install"}, 2, false, "usage: Ferrylink"},
      {{"-uninstall"}, 1, false, "Lumetra Ferrylink is not installed"},
      {{"-install"}, 0, true, "Lumetra Ferrylink installed in " + root.path() + "/units"},
      {{"-install"}, 0, true, "Lumetra Ferrylink is already installed"},
      {{"-uninstall"}, 0, false, "Lumetra Ferrylink removed from"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " " + c.arguments[1] : ""));
    const ProgramRun run = RunProgramCapturing(program, c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_NE((run.out + run.err).find(c.output), std::string::npos) << run.out << run.err;
    EXPECT_EQ(root.Read(unitFile) != "<missing>", c.unitAfter);
  }

  // Installed, the unit runs this very program, quoted, on this root, with a stop time-out.
  ASSERT_EQ(RunProgramCapturing(program, {"-install"}).exitCode, 0);
  const std::string unit = root.Read(unitFile);
  EXPECT_NE(unit.find("ExecStart=\"" + program + "\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Environment=\"NORRIK_ROOT=" + root.path() + "\"\n"), std::string::npos);
  // systemctl shows the display name; the long text is the unit's first comment.
  EXPECT_NE(unit.find("\nDescription=Lumetra Ferrylink\n"), std::string::npos) << unit;
  EXPECT_EQ(unit.rfind("# Provides a communication bridge between a UDP channel and the physical module", 0), 0u)
      << unit;
  EXPECT_NE(unit.find("TimeoutStopSec=180\n"), std::string::npos);

  // A folder that cannot be written: the install says so and fails.
  root.Write("blocked", "a file, not a folder");
  ScopedEnvironment blocked("NORRIK_SYSTEMD_DIR", (root.path() + "/blocked/units").c_str());
  const ProgramRun failed = RunProgramCapturing(program, {"-install"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.err.find("Ferrylink: cannot write to the service folder"), std::string::npos) << failed.err;
}

// A root with the module driver registered and the relay configured, and the program running on
// it in another process.
class FerrylinkRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunProgramCapturing(BinPath("norrik-regsvr"), {BinPath("libnorrik-moduledriver.so")}).exitCode, 0);
  }
  void TearDown() override {
    if (run_.valid()) {
      // A test that failed half-way leaves its relay running: end it, so the capture returns.
      WaitUntil([&] {
        for (pid_t pid : norrik::testing::ProgramsForRoot(BinPath("Ferrylink"), root_.path())) kill(pid, SIGKILL);
        return run_.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
      }, 30000, 50);
      run_.wait();
    }
  }

  // Starts Ferrylink with `arguments`; its streams are captured until it ends.
  void Start(std::vector<std::string> arguments) {
    run_ = std::async(std::launch::async, [arguments] { return RunProgramCapturing(BinPath("Ferrylink"), arguments, 120000); });
  }
  // As a service (no argument): waits for its RUNNING report, which comes once the bridge is built.
  bool StartService() {
    Start({});
    if (!WaitUntil([&] { return root_.Read("run/ferrylink.status").find("STATE=RUNNING") != std::string::npos; },
                   60000, 20))
      return false;
    const std::string status = root_.Read("run/ferrylink.status");
    pid_ = std::stoi(status.substr(status.find("PID=") + 4));
    return pid_ > 0;
  }
  ProgramRun Stop(int sig = SIGTERM) {
    kill(pid_, sig);
    ProgramRun result = run_.get();
    pid_ = -1;
    return result;
  }
  bool RunTool(const std::vector<std::string>& arguments) { return RunProgram(BinPath("norrik-hw"), arguments) == 0; }

  TempRoot root_;
  std::future<ProgramRun> run_;
  pid_t pid_ = -1;
};

TEST_F(FerrylinkRun, DebugServesItsModulesAndSigtermStopsItWithThePoolWhole) {
  const WORD base = FreePortBase(1);
  ASSERT_NE(base, 0);
  WriteRelayRoot(root_, {{1, 2200, "Norrik-2200"}}, base);
  Start({"-debug"});
  // Serving: the relay answers a peer-id request itself.
  RelayHost probe(base + 1, 200);
  ASSERT_TRUE(WaitUntil([&] {
    probe.Send(PeerIdRequest(probe.Port()));
    auto answer = probe.Receive(200);
    return answer && answer->size() == 12 && (*answer)[6] == 1;
  }, 60000, 50));
  RelayHost host(base + 1);
  ASSERT_TRUE(host.Open()) << host.Why();
  ASSERT_TRUE(host.Echo(1, 0x42)) << host.Why();
  const auto pids = norrik::testing::ProgramsForRoot(BinPath("Ferrylink"), root_.path());
  ASSERT_EQ(pids.size(), 1u);
  pid_ = pids[0];
  const ProgramRun run = Stop();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("stack unit=1 slot=1 port=" + std::to_string(base + 1) + "\n"), std::string::npos) << run.err;
  EXPECT_EQ(LastLine(run.err), kPoolIntact) << run.err;
  // The session left open was ended with the stack: the module is off again.
  EXPECT_NE(root_.Read("hardware/links/unit1-slot1.log").rfind("power 00"), std::string::npos);
}

// SIGTERM and SIGHUP stop the service as a stop request does: the stacks go down (the module
// left in a session is off again), the pool line comes last and the status file says stopped.
TEST_F(FerrylinkRun, StopSignalsTakeTheServiceDownWhole) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const WORD base = FreePortBase(1);
    ASSERT_NE(base, 0);
    WriteRelayRoot(root_, {{1, 2200, "Norrik-2200"}}, base);
    ASSERT_TRUE(StartService());
    RelayHost host(base + 1);
    ASSERT_TRUE(host.Open()) << host.Why();
    ASSERT_TRUE(host.Echo(0, 0x42)) << host.Why();
    EXPECT_EQ(LastPower(root_.Read("hardware/links/unit1-slot1.log")), "07");
    const ProgramRun run = Stop(sig);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(LastLine(run.err), kPoolIntact) << run.err;
    EXPECT_NE(root_.Read("run/ferrylink.status").find("STATE=STOPPED\n"), std::string::npos)
        << root_.Read("run/ferrylink.status");
    EXPECT_EQ(LastPower(root_.Read("hardware/links/unit1-slot1.log")), "00");
  }
}

// A configuration the relay cannot serve fails its start: no READY for systemd, the status file
// stopped with the error, exit code 1 and no port bound. "-debug" ends the same way.
TEST_F(FerrylinkRun, AConfigurationErrorFailsTheStart) {
  struct Case {
    std::vector<std::string> arguments;
    std::string from, to;  // the change made to the good configuration
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "UDP_PORT_BASE=", "UDP_PORT_BASE=65536\n;",
       "Invalid value provided for UDP_PORT_BASE field in Ferrylink.ini configuration file"},
      {{}, "IDLE_V3_3=", "IDLE_V3_3=lots\n;",
       "Value(s) in section Norrik-2200 of Ferrylink.ini configuration file are invalid"},
      {{"-debug"}, "\nID=", "\nID=67736\n;", "Value(s) in section Norrik-2200 of Ferrylink.ini configuration file are invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const WORD base = FreePortBase(1);
    ASSERT_NE(base, 0);
    WriteRelayRoot(root_, {{1, 2200, "Norrik-2200"}}, base);
    std::string ini = root_.Read("drive_c/Relay/Ferrylink.ini");
    ASSERT_NE(ini.find(c.from), std::string::npos) << ini;
    ini.replace(ini.find(c.from), c.from.size(), c.to);
    root_.Write("drive_c/Relay/Ferrylink.ini", ini);
    std::remove((root_.path() + "/run/ferrylink.status").c_str());
    norrik::testing::NotifySink systemd(root_.path() + "/notify");
    ASSERT_TRUE(systemd.IsOpen());

    const ProgramRun run = RunProgramCapturing(BinPath("Ferrylink"), c.arguments, 120000);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Lumetra Ferrylink: " + c.message + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(LastLine(run.err), kPoolIntact) << run.err;
    EXPECT_EQ(run.err.find("stack unit="), std::string::npos) << run.err;
    EXPECT_TRUE(UdpPortFree(static_cast<WORD>(base + 1)));
    const std::vector<std::string> told = systemd.Pending();
    if (c.arguments.empty()) {
      EXPECT_EQ(root_.Read("run/ferrylink.status").rfind("STATE=STOPPED\n", 0), 0u) << root_.Read("run/ferrylink.status");
      EXPECT_NE(root_.Read("run/ferrylink.status").find("EXIT_CODE=1610\n"), std::string::npos);
      ASSERT_FALSE(told.empty());
      EXPECT_EQ(told.back(), "STATUS=STOPPED\n");
    } else {
      EXPECT_EQ(root_.Read("run/ferrylink.status"), "<missing>") << "-debug reports to nobody";
    }
    for (const std::string& message : told) EXPECT_EQ(message.find("READY=1"), std::string::npos) << message;
  }
}

bool Told(const std::vector<std::string>& messages, const std::string& part) {
  for (const std::string& message : messages)
    if (message.find(part) != std::string::npos) return true;
  return false;
}

// A relay that can build no stack serves nothing: its start fails as a configuration error's
// does, with its own exit code, and the status file names the ports it could not serve.
TEST_F(FerrylinkRun, ARelayThatCanServeNothingFailsItsStart) {
  struct Case {
    const char* what;
    std::string common;  // the extra lines of "Common"
    bool holdPorts;      // every module's port taken by another program
  };
  const Case cases[] = {{"an address that is not this computer's", "BIND_ADDRESS=192.0.2.1\n", false},
                        {"every port taken", "BIND_ADDRESS=127.0.0.1\n", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WORD base = FreePortBase(2);
    ASSERT_NE(base, 0);
    WriteRelayRoot(root_, {{1, 2200, "Norrik-2200"}, {2, 2210, "Norrik-2210"}}, base, c.common);
    HeldUdpPorts held;
    if (c.holdPorts) {
      ASSERT_TRUE(held.Hold(static_cast<WORD>(base + 1)) && held.Hold(static_cast<WORD>(base + 2)));
    }
    std::remove((root_.path() + "/run/ferrylink.status").c_str());
    norrik::testing::NotifySink systemd(root_.path() + "/notify");
    ASSERT_TRUE(systemd.IsOpen());

    // A relay that went on running would be killed after the bound (exit code -1).
    const ProgramRun run = RunProgramCapturing(BinPath("Ferrylink"), {}, 60000);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Count(run.err, "Unable to instantiate the communication stack for the module at position"), 2) << run.err;
    EXPECT_NE(run.err.find("Lumetra Ferrylink: No communication stack could be instantiated: there is nothing to serve\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(LastLine(run.err), kPoolIntact) << run.err;
    const std::string status = root_.Read("run/ferrylink.status");
    EXPECT_EQ(status.rfind("STATE=STOPPED\n", 0), 0u) << status;
    EXPECT_NE(status.find("EXIT_CODE=1222\n"), std::string::npos) << status;
    EXPECT_NE(status.find("SERVED_PORTS=\nUNSERVED_PORTS=" + std::to_string(base + 1) + "," + std::to_string(base + 2) +
                          "\n"),
              std::string::npos)
        << status;
    const std::vector<std::string> told = systemd.Pending();
    EXPECT_FALSE(Told(told, "READY=1")) << "systemd was told the relay is ready";
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), "STATUS=STOPPED\n");
  }
}

// With some ports taken the relay serves the others and names both in its status file. A
// suspend shows in the status once the stacks are down; a resume that can build nothing fails
// as a start would.
TEST_F(FerrylinkRun, SomePortsTakenItServesTheOthersAndSaysWhichAndASuspendShows) {
  const WORD base = FreePortBase(3);
  ASSERT_NE(base, 0);
  WriteRelayRoot(root_, {{1, 2200, "Norrik-2200"}, {2, 2210, "Norrik-2210"}, {3, 2220, "Norrik-2220"}}, base);
  const std::string first = std::to_string(base + 1), second = std::to_string(base + 2), third = std::to_string(base + 3);
  auto held = std::make_unique<HeldUdpPorts>();
  ASSERT_TRUE(held->Hold(static_cast<WORD>(base + 2)));
  norrik::testing::NotifySink systemd(root_.path() + "/notify");
  ASSERT_TRUE(systemd.IsOpen());
  ASSERT_TRUE(StartService());
  std::string status = root_.Read("run/ferrylink.status");
  EXPECT_NE(status.find("SERVED_PORTS=" + first + "," + third + "\nUNSERVED_PORTS=" + second + "\n"), std::string::npos)
      << status;
  EXPECT_TRUE(WaitUntil([&] { return Told({systemd.Next(100)}, "READY=1"); }, 30000)) << "no READY for systemd";
  RelayHost host(static_cast<WORD>(base + 3));
  ASSERT_TRUE(host.Open()) << host.Why();
  ASSERT_TRUE(host.Echo(0, 0x33)) << host.Why();
  ASSERT_TRUE(host.Close()) << host.Why();

  // The suspend is told once the stacks are down: from then on the ports are free.
  kill(pid_, SIGUSR1);
  ASSERT_TRUE(WaitUntil([&] { return root_.Read("run/ferrylink.status").rfind("STATE=PAUSED\n", 0) == 0; }, 30000))
      << root_.Read("run/ferrylink.status");
  EXPECT_TRUE(UdpPortFree(static_cast<WORD>(base + 1)));
  EXPECT_TRUE(UdpPortFree(static_cast<WORD>(base + 3)));
  EXPECT_NE(root_.Read("run/ferrylink.status").find("SERVED_PORTS=\n"), std::string::npos);

  // Resumed with the port free again: all three are served.
  held.reset();
  kill(pid_, SIGUSR2);
  ASSERT_TRUE(WaitUntil([&] { return root_.Read("run/ferrylink.status").rfind("STATE=RUNNING\n", 0) == 0; }, 60000));
  status = root_.Read("run/ferrylink.status");
  EXPECT_NE(status.find("SERVED_PORTS=" + first + "," + second + "," + third + "\nUNSERVED_PORTS=\n"),
            std::string::npos)
      << status;

  // Suspended again, every port taken meanwhile: the resume builds nothing and the service ends.
  kill(pid_, SIGUSR1);
  ASSERT_TRUE(WaitUntil([&] { return root_.Read("run/ferrylink.status").rfind("STATE=PAUSED\n", 0) == 0; }, 30000));
  held = std::make_unique<HeldUdpPorts>();
  for (int slot = 1; slot <= 3; ++slot) ASSERT_TRUE(held->Hold(static_cast<WORD>(base + slot)));
  kill(pid_, SIGUSR2);
  ASSERT_EQ(run_.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  const ProgramRun run = run_.get();
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(LastLine(run.err), kPoolIntact) << run.err;
  status = root_.Read("run/ferrylink.status");
  EXPECT_EQ(status.rfind("STATE=STOPPED\n", 0), 0u) << status;
  EXPECT_NE(status.find("EXIT_CODE=1222\n"), std::string::npos) << status;
  EXPECT_NE(status.find("UNSERVED_PORTS=" + first + "," + second + "," + third + "\n"), std::string::npos) << status;
}

// A root removed under the running service stops it as a stop request does, and the relay makes
// nothing there again.
TEST_F(FerrylinkRun, RemovingTheRootStopsTheService) {
  const WORD base = FreePortBase(1);
  ASSERT_NE(base, 0);
  WriteRelayRoot(root_, {{1, 2200, "Norrik-2200"}}, base);
  ASSERT_TRUE(StartService());
  const std::string moved = root_.path() + ".moved";
  ASSERT_EQ(rename(root_.path().c_str(), moved.c_str()), 0);
  ASSERT_EQ(run_.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const ProgramRun run = run_.get();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("Ferrylink: the platform root " + root_.path() + " is gone; stopping\n"), std::string::npos)
      << run.err;
  EXPECT_EQ(LastLine(run.err), kPoolIntact) << run.err;
  EXPECT_FALSE(std::filesystem::exists(root_.path()));
  ASSERT_EQ(rename(moved.c_str(), root_.path().c_str()), 0);
  EXPECT_NE(root_.Read("run/ferrylink.status").find("STATE=RUNNING"), std::string::npos);  // the last it wrote
}

// 8 modules, 8 hosts each: every host opens a session, echoes 50 packets of its own pattern and
// closes; each module's channel closes (the module goes off) after its last session.
TEST_F(FerrylinkRun, EightModulesEightHostsEachGetExactlyTheirOwnEchoes) {
  const WORD base = FreePortBase(8);
  ASSERT_NE(base, 0);
  const std::vector<RootModule> modules = {{0, 2200, "Norrik-2200"}, {1, 2210, "Norrik-2210"}, {2, 2220, "Norrik-2220"},
                                           {3, 2230, "Norrik-2230"}, {4, 2710, "Norrik-2710"}, {5, 2715, "Norrik-2715"},
                                           {6, 2720, "Norrik-2720"}, {7, 2711, "Tarvo-2710"}};
  WriteRelayRoot(root_, modules, base);
  ASSERT_TRUE(StartService());

  std::vector<std::unique_ptr<RelayHost>> hosts;
  for (int m = 0; m < 8; ++m)
    for (int h = 0; h < 8; ++h) hosts.push_back(std::make_unique<RelayHost>(static_cast<WORD>(base + m)));
  std::vector<std::thread> threads;
  std::vector<std::string> failures(hosts.size());
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    threads.emplace_back([&, i] {
      RelayHost& host = *hosts[i];
      const BYTE pattern = static_cast<BYTE>(i + 1);
      bool ok = host.Open();
      for (WORD n = 0; ok && n < 50; ++n) ok = host.Echo(n, pattern);
      ok = ok && host.Close();
      if (!ok) failures[i] = host.Why();
      else if (host.Foreign() != 0)
        failures[i] = std::to_string(host.Foreign()) + " answers that were not its own came, the first: " +
                      host.FirstForeign() + "(session " + std::to_string(host.Session()) + ")";
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < failures.size(); ++i) EXPECT_EQ(failures[i], "") << "host " << i;

  for (int slot = 0; slot < 8; ++slot) {
    const std::string log = "hardware/links/unit1-slot" + std::to_string(slot) + ".log";
    EXPECT_TRUE(WaitUntil([&] {
      const std::string text = root_.Read(log);
      const std::size_t power = text.rfind("power ");
      return power != std::string::npos && text.compare(power, 8, "power 00") == 0;
    }, 10000)) << "the module in slot " << slot << " was not switched off after its last session";
  }
  const ProgramRun run = Stop();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Count(run.err, "stack unit=1 slot="), 8) << run.err;
  EXPECT_EQ(LastLine(run.err), kPoolIntact) << run.err;
}

// Datagrams no host should send. Each is built so that whatever the relay might read as an
// address lies in 127.0.0.0/8: garbage never carries identifier 1 or 3 except over bytes of 127.
std::vector<std::vector<BYTE>> Garbage(WORD ownPort, std::mt19937& random) {
  std::vector<std::vector<BYTE>> out;
  std::uniform_int_distribution<int> length(1, 1520), byte(0, 255);
  const BYTE safeIds[] = {0, 2, 4, 5, 9, 200, 255};
  for (int i = 0; i < 60; ++i) {
    std::vector<BYTE> d(static_cast<std::size_t>(length(random)));
    for (BYTE& b : d) b = static_cast<BYTE>(byte(random));
    if (d.size() > 1) d[1] = safeIds[byte(random) % 7];
    out.push_back(d);
  }
  for (BYTE hdrLen = 0; hdrLen < 4; ++hdrLen)
    for (BYTE id : {1, 2, 3}) {
      std::vector<BYTE> d(40, 127);
      d[0] = hdrLen;
      d[1] = id;
      out.push_back(d);
    }
  const std::vector<BYTE> open = OpenRequest(ownPort);
  for (std::size_t size = 2; size < open.size(); size += 3) out.emplace_back(open.begin(), open.begin() + size);
  std::vector<BYTE> tooLong(1521, 127);
  tooLong[0] = 4;
  tooLong[1] = 2;
  out.push_back(tooLong);
  for (BYTE id : {5, 77, 255}) {
    std::vector<BYTE> d = OpcodePacket(1, 32);
    d[1] = id;
    out.push_back(d);
  }
  out.push_back(OpenRequest(ownPort, AddressBytes(127, 0, 0, 2)));        // another host's address
  out.push_back(PeerIdRequest(ownPort, AddressBytes(127, 0, 0, 9)));
  out.push_back(Command(0, 255, {1, 0, 0, 127, 0, 0}, 4, 7));               // a short command 0
  return out;
}

TEST_F(FerrylinkRun, FaultsLeaveAGoodHostWholeAndTheRelayServing) {
  const WORD base = FreePortBase(3);
  ASSERT_NE(base, 0);
  WriteRelayRoot(root_, {{1, 2200, "Norrik-2200"}, {2, 2210, "Norrik-2210"}, {3, 2220, "Norrik-2220"}}, base);
  ASSERT_TRUE(StartService());

  // The good host echoes on module 1 until told to stop; it must lose nothing.
  std::atomic<bool> stopGood{false};
  std::atomic<int> goodEchoes{0};
  std::string goodFailure;
  RelayHost good(base + 1);
  ASSERT_TRUE(good.Open()) << good.Why();
  std::thread goodThread([&] {
    for (WORD n = 0; !stopGood.load(); ++n) {
      if (!good.Echo(n, 0xA5)) {
        goodFailure = good.Why();
        return;
      }
      ++goodEchoes;
    }
  });

  // Garbage to every module's port.
  std::mt19937 random(20261217);
  RelayHost spoofer(base + 1);
  for (int m = 0; m < 3; ++m) {
    RelayHost sender(static_cast<WORD>(base + 1 + m));
    for (const std::vector<BYTE>& d : Garbage(sender.Port(), random)) sender.Send(d);
  }
  spoofer.Send(OpenRequest(spoofer.Port(), AddressBytes(127, 0, 0, 3)));

  // A module unplugged mid-session: its host times out cleanly; once it is back a new session works.
  RelayHost unplugged(base + 2);
  ASSERT_TRUE(unplugged.Open()) << unplugged.Why();
  ASSERT_TRUE(unplugged.Echo(0, 0x11)) << unplugged.Why();
  ASSERT_TRUE(RunTool({"unplug", "1", "2"}));
  // The relay learns of the unplug at its next look at the hardware: its identification record
  // cannot be read from then on, and the module takes no frame.
  RelayHost watcher(base + 2);
  ASSERT_TRUE(watcher.TakePeerId()) << watcher.Why();
  const auto recordStatus = [&] { return watcher.CommandStatus(15, {0, 0, 0, 0, 0, 0}); };
  EXPECT_TRUE(WaitUntil([&] { return recordStatus() == 9; }, 30000, 50)) << "the relay still reads the unplugged module";
  // No echo is to come: the wait only bounds how long the host looks for one.
  unplugged.SetWait(1500);
  EXPECT_FALSE(unplugged.Echo(1, 0x11));
  unplugged.Send(CloseRequest(unplugged.Session()));  // the module cannot answer; the host just leaves
  ASSERT_TRUE(RunTool({"plug", "1", "2", "2210", "Norrik-2210"}));
  // It learns of the module's return the same way; until then an open has no module to reach.
  EXPECT_TRUE(WaitUntil([&] { return recordStatus() == 0; }, 30000, 50)) << "the relay does not read the module back";
  // The relay still holds the session the unplugged host left, and the module's first open reply
  // after its return (that session's number again) goes to that host: a host asks again after
  // its open went unanswered.
  bool reopened = false;
  std::string why;
  for (int attempt = 0; attempt < 3 && !reopened; ++attempt) {
    RelayHost again(base + 2);
    reopened = again.Open() && again.Echo(0, 0x22) && again.Close();
    why = again.Why();
  }
  EXPECT_TRUE(reopened) << why << ": no session worked on the module once it was back";

  // A host application killed mid-session, its echoes still on their way.
  {
    const std::string log = "hardware/links/unit1-slot3.log";
    HANDLE host = norrik::StartProgram(BinPath("ferrylink-host"), {"--port", std::to_string(base + 3), "echo", "100000"});
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return Count(root_.Read(log), "frame from relay, flags 01, 64 bytes") >= 5; }, 30000));
    TerminateProcess(host, 9);
    EXPECT_EQ(norrik::testing::WaitForProgram(host, 10000), 9);
  }
  RelayHost after(base + 3);
  EXPECT_TRUE(after.Open() && after.Echo(0, 0x44) && after.Close()) << after.Why();

  const int before = goodEchoes.load();
  ASSERT_TRUE(WaitUntil([&] { return goodEchoes.load() >= before + 20 || !goodFailure.empty(); }, 30000));
  stopGood = true;
  goodThread.join();
  EXPECT_EQ(goodFailure, "");
  EXPECT_TRUE(good.Close()) << good.Why();
  // The spoofed open request was dropped: its sender never got a session reply.
  while (auto d = spoofer.Receive(0)) EXPECT_NE((*d)[1], 1) << "a spoofed open request was answered";

  // Suspend takes the stacks down (the ports are free again), resume builds them anew: the
  // relay answers at the port again (a request sent before the stack is up is lost, so the probe
  // asks again), and a session works there.
  kill(pid_, SIGUSR1);
  ASSERT_TRUE(WaitUntil([&] { return UdpPortFree(static_cast<WORD>(base + 1)); }, 30000));
  kill(pid_, SIGUSR2);
  RelayHost probe(base + 1);
  ASSERT_TRUE(WaitUntil([&] {
    probe.Send(PeerIdRequest(probe.Port()));
    auto answer = probe.Receive(200);
    return answer && answer->size() == 12 && (*answer)[6] == 1;
  }, 60000, 50)) << "the relay does not serve the port after the resume";
  RelayHost resumed(base + 1);
  EXPECT_TRUE(resumed.Open() && resumed.Echo(0, 0x55) && resumed.Close()) << resumed.Why();

  const ProgramRun run = Stop();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Count(run.err, "stack unit=1 slot=1 port="), 2) << run.err;
  EXPECT_EQ(LastLine(run.err), kPoolIntact) << run.err;
}

// The next datagram `host` gets after sending `request`: for a host alone on its socket, the
// answer (or nothing, when the request was dropped).
std::optional<std::vector<BYTE>> Ask(RelayHost& host, const std::vector<BYTE>& request, int waitMs = 10000) {
  if (!host.Send(request)) return std::nullopt;
  return host.Receive(waitMs);
}

// A relay command's answer code and status, or "none".
std::string Answered(const std::optional<std::vector<BYTE>>& d) {
  if (!d) return "none";
  if (d->size() < 8 || (*d)[1] != 3) return "not a relay answer";
  return std::to_string((*d)[6]) + "/" + std::to_string((*d)[7]);
}

// A second host on the same computer attacks what a good host holds on the same port: session
// messages behind a longer identifier header, injection into its session, its peer id given
// back and used to read its answers, its session closed, the module's identification record
// written by a stranger (once and in a flood), and the peer-id list filled from one socket.
// The good host loses nothing, and every drop is counted in the status file and the last lines.
TEST_F(FerrylinkRun, AHostileHostTakesNothingFromAGoodOneAndEachDropIsCounted) {
  const WORD base = FreePortBase(1);
  ASSERT_NE(base, 0);
  WriteRelayRoot(root_, {{1, 2200, "Norrik-2200"}}, base);
  ASSERT_TRUE(StartService());
  const WORD port = static_cast<WORD>(base + 1);
  RelayHost good(port);
  RelayHost hostile(port, 300);
  std::size_t malformed = 0, notOwner = 0;

  // Behind an 8-byte identifier header the module reads its code at byte 4, not at byte 8: an
  // open request the module ignores (code 9), and eight the module takes for opens while the
  // router would read a close (code 2).
  std::vector<BYTE> shifted = {8, 1, 0, 0, 9, 0, 0, 0};
  const std::vector<BYTE> open = OpenRequest(hostile.Port());
  shifted.insert(shifted.end(), open.begin() + 4, open.end());
  ASSERT_TRUE(hostile.Send(shifted));
  std::vector<BYTE> opensForTheModule(40, 0);
  opensForTheModule[0] = 8;
  opensForTheModule[1] = 1;
  opensForTheModule[8] = 2;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(hostile.Send(opensForTheModule));
  malformed += 9;
  ASSERT_TRUE(good.Open()) << good.Why() << ": the good host's open reply went elsewhere";

  const auto peer = Ask(good, PeerIdRequest(good.Port()));
  ASSERT_EQ(Answered(peer), "1/0");
  const BYTE goodPeer = (*peer)[5];
  const std::vector<BYTE> readRecord = Command(15, goodPeer, {0, 0, 0, 0, 0, 0});
  // An answer 16 without its identifier header, whose sequence number moves on.
  auto recordRead = [&] {
    const auto answer = Ask(good, readRecord);
    return Answered(answer) == "16/0" ? std::vector<BYTE>(answer->begin() + 4, answer->end()) : std::vector<BYTE>{};
  };
  const std::vector<BYTE> record = recordRead();
  ASSERT_GE(record.size(), 9u);
  ASSERT_EQ(record[7] << 8 | record[8], 2200);
  const auto hostilePeer = Ask(hostile, PeerIdRequest(hostile.Port()));
  ASSERT_EQ(Answered(hostilePeer), "1/0") << "a host of its own may take a peer id";
  ASSERT_NE((*hostilePeer)[5], goodPeer);

  // Each attack, then the good host's own work: it must go on as before.
  std::vector<BYTE> identity = {0, 0x0F, 0, 0, 1, 1, 0x6B, 0xFD, 0x12, 0x34};
  identity.resize(identity.size() + 10, 'X');
  identity.push_back(0);
  const struct {
    const char* what;
    std::vector<BYTE> datagram;
  } attacks[] = {
      {"injection into its session", OpcodePacket(good.Session(), 64, 0xEE)},
      {"giving back its peer id", Command(2, goodPeer)},
      {"reading its record", readRecord},
      {"writing the record for its peer id", Command(17, goodPeer, identity)},
      {"writing the record without a peer id", Command(17, 255, identity)},
      {"closing its session", CloseRequest(good.Session())},
  };
  for (const auto& attack : attacks) {
    SCOPED_TRACE(attack.what);
    EXPECT_EQ(Answered(Ask(hostile, attack.datagram, 300)), "none");
    ++notOwner;
    ASSERT_TRUE(good.Echo(static_cast<WORD>(notOwner), 0xA5)) << good.Why();
    EXPECT_EQ(Answered(Ask(good, Command(21, goodPeer))), "22/0");
  }

  // A flood of command 17 from a socket that holds no peer id, paced by the good host's round
  // trips so that no datagram is lost before the relay reads it.
  RelayHost stranger(port, 300);
  std::mt19937 random(1217);
  std::uniform_int_distribution<int> byte(0, 255), length(0, 140);
  for (int batch = 0; batch < 40; ++batch) {
    for (int i = 0; i < 50; ++i) {
      std::vector<BYTE> body(static_cast<std::size_t>(length(random)));
      for (BYTE& b : body) b = static_cast<BYTE>(byte(random));
      ASSERT_TRUE(stranger.Send(Command(17, static_cast<BYTE>(byte(random)), body)));
      ++notOwner;
    }
    ASSERT_EQ(Answered(Ask(good, Command(21, goodPeer))), "22/0") << "batch " << batch;
  }
  EXPECT_FALSE(stranger.Receive(0).has_value()) << "a stranger's command 17 was answered";
  EXPECT_EQ(recordRead(), record) << "the identification record changed";

  // One socket naming 64 reply ports gets its share of peer ids and then, on every port, the
  // answer that no id is left; a host that comes afterwards is served.
  RelayHost filler(port, 300);
  std::vector<std::unique_ptr<RelayHost>> replyPorts;
  for (int i = 0; i < 64; ++i) {
    replyPorts.push_back(std::make_unique<RelayHost>(port));
    ASSERT_TRUE(filler.Send(PeerIdRequest(replyPorts.back()->Port())));
  }
  int served = 0, refused = 0;
  for (auto& reply : replyPorts) {
    const std::string answer = Answered(reply->Receive(10000));
    if (answer == "1/0") ++served;
    else if (answer == "1/2") ++refused;
    else ADD_FAILURE() << "a reply port heard " << answer;
  }
  EXPECT_EQ(served, 4);
  EXPECT_EQ(refused, 60);
  RelayHost later(port);
  EXPECT_EQ(Answered(Ask(later, PeerIdRequest(later.Port()))), "1/0");

  // The good host lost nothing and heard nothing meant for another.
  EXPECT_EQ(recordRead(), record);
  EXPECT_TRUE(good.Echo(1000, 0x5A)) << good.Why();
  EXPECT_TRUE(good.Close()) << good.Why();
  EXPECT_EQ(Answered(Ask(good, Command(2, goodPeer))), "3/0");
  EXPECT_EQ(good.Foreign(), 0) << good.FirstForeign();
  EXPECT_FALSE(hostile.Receive(0).has_value()) << "the hostile host heard something";

  // The status file shows the drops, as the last lines do.
  const std::string counts = "DROPPED_MALFORMED=" + std::to_string(malformed) + "\nDROPPED_TOO_LONG=0\n" +
                             "DROPPED_NOT_OWNER=" + std::to_string(notOwner) + "\nDROPPED_LIST_FULL=60\n";
  EXPECT_TRUE(WaitUntil([&] { return root_.Read("run/ferrylink.status").find(counts) != std::string::npos; }, 30000))
      << root_.Read("run/ferrylink.status") << "expected " << counts;
  const ProgramRun run = Stop();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("dropped: malformed " + std::to_string(malformed) + ", too long 0, not the owner " +
                         std::to_string(notOwner) + ", list full 60, unknown session "),
            std::string::npos)
      << run.err;
  EXPECT_EQ(LastLine(run.err), kPoolIntact) << run.err;
}

}  // namespace
}  // namespace relay::testing
