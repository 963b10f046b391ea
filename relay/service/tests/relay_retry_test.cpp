// The relay program beside host applications that ask again: one socket repeating command 0 or
// its open request (its answers lost) holds one peer id or session at a time and can give back
// or close what it holds, so every other host is still served; a suspend and resume finds the
// module free of the sessions the relay had opened; and one sender repeating its open request
// (evenly, or in bursts as fast as it can) leaves another host's session whole, its excess
// dropped and counted.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "relay/service/tests/relay_host.h"
#include "testing/program_runner.h"
#include "testing/relay_root.h"
#include "testing/root_processes.h"
#include "testing/temp_root.h"

namespace relay::testing {
namespace {

using norrik::testing::BinPath;
using norrik::testing::FreePortBase;
using norrik::testing::ProgramRun;
using norrik::testing::RunProgramCapturing;
using norrik::testing::TempRoot;
using norrik::testing::UdpPortFree;
using norrik::testing::WaitUntil;
using norrik::testing::WriteRelayRoot;


bool IsPeerIdAnswer(const std::vector<BYTE>& d) { return d.size() == 12 && d[1] == 3 && d[6] == 1; }
bool IsOpenReply(const std::vector<BYTE>& d) { return d.size() == 36 && d[1] == 1 && d[4] == 1; }

// The next datagram `host` gets that `match` takes, skipping others, within `ms` for each.
template <class Match>
std::optional<std::vector<BYTE>> Next(RelayHost& host, Match match, int ms = 10000) {
  while (auto d = host.Receive(ms))
    if (match(*d)) return d;
  return std::nullopt;
}

// Sends an open request naming the host's own port and waits for its reply, sending it again
// every second meanwhile as a host whose reply was lost does (the first open of a module also
// powers it up: a generous wait in all).
std::optional<std::vector<BYTE>> AskToOpen(RelayHost& host) {
  for (int tries = 0; tries < 60; ++tries) {
    if (!host.Send(OpenRequest(host.Port()))) return std::nullopt;
    if (auto reply = Next(host, IsOpenReply, 1000)) return reply;
  }
  return std::nullopt;
}

// One module, Norrik-2200 in slot 1, served as a service; the Ferrylink process ended at the end.
class FerrylinkRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunProgramCapturing(BinPath("norrik-regsvr"), {BinPath("libnorrik-moduledriver.so")}).exitCode, 0);
  }
  void TearDown() override {
    if (!run_.valid()) return;
    // A test that failed half-way leaves its relay running: end it, so the capture returns.
    WaitUntil([&] {
      for (pid_t pid : norrik::testing::ProgramsForRoot(BinPath("Ferrylink"), root_.path())) kill(pid, SIGKILL);
      return run_.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }, 30000, 50);
    run_.wait();
  }

  // Writes the root for a port free this moment (on a Norrik platform, or on another one, which
  // leaves a module on when its link closes), starts the service and waits for its RUNNING report.
  bool StartService(bool norrikPlatform = true) {
    const WORD base = FreePortBase(1);
    if (base == 0) return false;
    port_ = static_cast<WORD>(base + 1);
    WriteRelayRoot(root_, {{1, 2200, "Norrik-2200"}}, base);
    if (!norrikPlatform) {
      root_.Write("hardware/platform.ini", "[Controller0]\nModuleId=1\n[Controller1]\nModuleId=1\n");
      // Any other platform reads the models of both platforms' sections.
      root_.Write("drive_c/Relay/Ferrylink.ini", root_.Read("drive_c/Relay/Ferrylink.ini") + "[Tarvo]\nModels=Norrik-2200\n");
    }
    run_ = std::async(std::launch::async, [] { return RunProgramCapturing(BinPath("Ferrylink"), {}, 120000); });
    if (!WaitUntil([&] { return root_.Read("run/ferrylink.status").find("STATE=RUNNING") != std::string::npos; },
                   60000, 20))
      return false;
    const std::string status = root_.Read("run/ferrylink.status");
    pid_ = std::stoi(status.substr(status.find("PID=") + 4));
    return pid_ > 0;
  }
  ProgramRun Stop() {
    kill(pid_, SIGTERM);
    return run_.get();
  }
  // Suspends the service, waits until its port is free, resumes it and waits until a host is
  // served again (a peer id taken and given back: the module's sessions stay untouched).
  bool SuspendAndResume() {
    kill(pid_, SIGUSR1);
    if (!WaitUntil([&] { return UdpPortFree(port_); }, 30000)) {
      ADD_FAILURE() << "the port was not given up at the suspend";
      return false;
    }
    kill(pid_, SIGUSR2);
    return WaitUntil([&] {
      RelayHost probe(port_, 300);
      probe.Send(PeerIdRequest(probe.Port()));
      const auto answer = Next(probe, IsPeerIdAnswer, 300);
      if (!answer || (*answer)[7] != 0) return false;
      probe.Send(Command(2, (*answer)[5]));
      return Next(probe, [](const std::vector<BYTE>& d) { return d.size() == 12 && d[6] == 3; }, 300).has_value();
    }, 60000, 50);
  }
  // One socket asking to open `times` times, each reply awaited: the session ids it was given.
  std::vector<BYTE> Reopen(RelayHost& host, int times) {
    std::vector<BYTE> sessions;
    for (int n = 0; n < times; ++n) {
      const auto reply = AskToOpen(host);
      if (!reply) {
        ADD_FAILURE() << "open request " << n << " was not answered";
        break;
      }
      if ((*reply)[15] != 7) {
        ADD_FAILURE() << "open request " << n << " was refused";
        break;
      }
      sessions.push_back((*reply)[16]);
    }
    return sessions;
  }

  TempRoot root_;
  WORD port_ = 0;
  std::future<ProgramRun> run_;
  pid_t pid_ = -1;
};

// Command 0 from one socket, again and again, as a host whose answers get lost asks: it is never
// refused, and of all it was answered it gives back the one it holds; then another host and the
// same socket again are given ids.
TEST_F(FerrylinkRetry, ASocketAskingAgainForAPeerIdHoldsOneAndCanGiveItBack) {
  ASSERT_TRUE(StartService()) << root_.Read("run/ferrylink.status");
  RelayHost retry(port_);
  std::vector<BYTE> answered;
  for (int n = 0; n < 300; ++n) {
    ASSERT_TRUE(retry.Send(PeerIdRequest(retry.Port())));
    const auto answer = Next(retry, IsPeerIdAnswer);
    ASSERT_TRUE(answer.has_value()) << "request " << n << " was not answered";
    ASSERT_EQ((*answer)[7], 0) << "refused after " << answered.size() << " ids";
    answered.push_back((*answer)[5]);
  }
  // Every id it was answered goes back, the one it holds last: only that one is still its own
  // and is answered, once the others have been read.
  std::vector<BYTE> giveBack;
  for (BYTE id : answered)
    if (id != answered.back() && std::find(giveBack.begin(), giveBack.end(), id) == giveBack.end()) giveBack.push_back(id);
  giveBack.push_back(answered.back());
  for (BYTE id : giveBack) ASSERT_TRUE(retry.Send(Command(2, id)));
  const auto back = Next(retry, [](const std::vector<BYTE>& d) { return d.size() == 12 && d[1] == 3 && d[6] == 3; });
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)[5], answered.back());
  EXPECT_EQ((*back)[7], 0);
  RelayHost other(port_);
  EXPECT_TRUE(other.TakePeerId()) << other.Why();
  EXPECT_TRUE(retry.TakePeerId()) << retry.Why();
  const ProgramRun run = Stop();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find(kPoolIntact), std::string::npos) << run.err;
}

// An open request from one socket, 12 times over (answered from the reply the relay holds within
// the open wait, with a session anew after it): each is accepted; closing every session it was
// answered closes the one it holds; another host opens.
TEST_F(FerrylinkRetry, ASocketReopeningHoldsOneSessionAndCanCloseIt) {
  ASSERT_TRUE(StartService()) << root_.Read("run/ferrylink.status");
  RelayHost reopener(port_);
  const std::vector<BYTE> sessions = Reopen(reopener, 12);
  ASSERT_EQ(sessions.size(), 12u);
  RelayHost meanwhile(port_);
  EXPECT_TRUE(meanwhile.Open() && meanwhile.Close()) << meanwhile.Why();
  // Every session it was answered, the one it holds last.
  std::vector<BYTE> closes;
  for (BYTE id : sessions)
    if (id != sessions.back() && std::find(closes.begin(), closes.end(), id) == closes.end()) closes.push_back(id);
  closes.push_back(sessions.back());
  for (BYTE id : closes) ASSERT_TRUE(reopener.Send(CloseRequest(id)));
  const BYTE held = sessions.back();
  EXPECT_TRUE(Next(reopener, [&](const std::vector<BYTE>& d) { return d.size() >= 17 && d[1] == 1 && d[4] == 3 && d[16] == held; })
                  .has_value())
      << "the session it holds was not closed";
  RelayHost after(port_);
  EXPECT_TRUE(after.Open() && after.Close()) << after.Why();
  EXPECT_EQ(Stop().exitCode, 0);
}

// Sessions the relay opened (a reopening socket's and a good host's) end with the stacks at a
// suspend, whether or not the platform switches the module off at a close: after the resume the
// module has all its 8 sessions for new hosts.
TEST_F(FerrylinkRetry, ASuspendAndResumeFindsTheModuleFree) {
  // A Norrik platform switches a module off when its link closes; any other leaves it on.
  for (const bool norrikPlatform : {true, false}) {
    SCOPED_TRACE(norrikPlatform ? "Norrik platform" : "other platform");
    ASSERT_TRUE(StartService(norrikPlatform)) << root_.Read("run/ferrylink.status");
    RelayHost reopener(port_);
    ASSERT_EQ(Reopen(reopener, 12).size(), 12u);
    RelayHost good(port_);
    ASSERT_TRUE(good.Open()) << good.Why();
    ASSERT_TRUE(SuspendAndResume());
    std::vector<std::unique_ptr<RelayHost>> hosts;
    for (int i = 0; i < 8; ++i) {
      hosts.push_back(std::make_unique<RelayHost>(port_));
      EXPECT_TRUE(hosts.back()->Open()) << "host " << i << ": " << hosts.back()->Why();
    }
    for (auto& host : hosts) EXPECT_TRUE(host->Close()) << host->Why();
    const ProgramRun run = Stop();
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.err.find(kPoolIntact), std::string::npos) << run.err;
  }
}

// How many drops of a reason the status file shows, -1 before it shows any.
long long StatusCount(const std::string& status, const std::string& name) {
  const std::size_t at = status.find(name + "=");
  return at == std::string::npos ? -1 : std::stoll(status.substr(at + name.size() + 1));
}

// One socket repeats the same open request while a good host echoes through its own session on
// the same module: evenly (about 150 a second), and in bursts sent as fast as the socket takes
// them (paced by the good host's round trips only so that no datagram is lost before the relay
// reads it). Every echo arrives, byte for byte and in order; the repeater gets its session and
// an answer to some repeats, and every repeat it was not answered is dropped and counted as
// list full; afterwards another host opens.
TEST_F(FerrylinkRetry, ARepeatedOpenRequestLeavesAnotherHostsSessionWholeAndItsExcessIsCounted) {
  ASSERT_TRUE(StartService()) << root_.Read("run/ferrylink.status");
  RelayHost good(port_);
  ASSERT_TRUE(good.Open()) << good.Why();
  long long counted = 0;
  for (const bool bursts : {false, true}) {
    SCOPED_TRACE(bursts ? "bursts as fast as it can" : "evenly, about 150 a second");
    RelayHost repeater(port_, 0);
    const std::vector<BYTE> open = OpenRequest(repeater.Port());
    std::atomic<bool> stop{false};
    std::atomic<long long> sent{0};
    std::atomic<long long> answers{0};
    auto readAnswers = [&] {
      while (auto d = repeater.Receive(0))
        if (IsOpenReply(*d)) ++answers;
    };
    std::string failure;
    if (!bursts) {
      std::thread flood([&] {
        while (!stop.load()) {
          if (repeater.Send(open)) ++sent;
          // The pace of a host retrying too eagerly, not a measurement.
          std::this_thread::sleep_for(std::chrono::microseconds(6700));
          readAnswers();
        }
      });
      EXPECT_TRUE(WaitUntil([&] { return sent.load() >= 100; }, 30000));
      for (WORD n = 0; n < 50 && failure.empty(); ++n)
        if (!good.Echo(n, 0xA5)) failure = good.Why();
      stop = true;
      flood.join();
    } else {
      for (WORD n = 0; n < 50 && failure.empty(); ++n) {
        for (int i = 0; i < 64; ++i)
          if (repeater.Send(open)) ++sent;
        readAnswers();
        if (!good.Echo(static_cast<WORD>(100 + n), 0x3C)) failure = good.Why();
      }
    }
    EXPECT_EQ(failure, "");
    // The last answers on their way (a session opened anew answers once the module has).
    while (auto d = repeater.Receive(3000))
      if (IsOpenReply(*d)) ++answers;
    EXPECT_GE(answers.load(), 1) << "the repeater got no session";
    EXPECT_LT(answers.load(), sent.load() / 4) << "most repeats were answered";
    counted += sent.load() - answers.load();
    std::string status;
    EXPECT_TRUE(WaitUntil([&] {
      status = root_.Read("run/ferrylink.status");
      return StatusCount(status, "DROPPED_LIST_FULL") == counted;
    }, 30000)) << status << "expected DROPPED_LIST_FULL=" << counted << " (" << sent.load() << " sent, "
               << answers.load() << " answered)";
    counted = StatusCount(status, "DROPPED_LIST_FULL");
  }
  EXPECT_EQ(good.Foreign(), 0) << good.FirstForeign();
  EXPECT_TRUE(good.Close()) << good.Why();
  RelayHost after(port_);
  EXPECT_TRUE(after.Open() && after.Close()) << after.Why();
  const ProgramRun run = Stop();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find(kPoolIntact), std::string::npos) << run.err;
}

}  // namespace
}  // namespace relay::testing
