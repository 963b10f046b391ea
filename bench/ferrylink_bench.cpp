// The relay service on loopback, beside a bare UDP echo (the floor) and socat, in one run:
// (a) round trip of relay command 21 (answered by the relay itself) against the same datagram
//     through a bare echo and through socat relaying it to that echo: p50 within 1.5 times the
//     floor and below socat;
// (b) identifier-2 datagrams of 64 and 1472 bytes delivered to the simulated modules per second,
//     through 1 and 8 stacks (the modules' echoes held back, see below), against socat forwarding
//     them to a counting sink and against the sink alone: at least 0.8 times socat and 0.5 times
//     the floor;
// (c) session echoes through each of 8 modules at once (the module link takes one frame per
//     10 ms by design): p99 within 25 ms and at least 90 frames per second per module; and the
//     relay's CPU with 8 stacks and nothing to do;
// (d) a good host's session echoes through one module alone, beside a sender repeating the same
//     open request evenly 150 and 50,000 times a second and as fast as it can, and beside garbage
//     sent evenly 50,000 times a second and as fast as it can (sides taking turns in each round):
//     beside the even repeats p50 and p99 within 1.5 and 2 times alone, no echo lost beside 150
//     a second and at most 1 % more than beside garbage at 50,000; beside the floods, which
//     outrun what the relay reads whatever they carry, the repeat flood costs the good host no
//     more than garbage (p50 within 1.2 times, at most 2 % more echoes lost) and its requests are
//     dropped at least 0.7 times as fast as garbage.
// The stacks are the bridge's own, built from a configuration on a temporary root over the
// simulated module driver in this process. Sides take turns over NORRIK_BENCH_ROUNDS rounds
// (default 3); each ratio is the median of the rounds'.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/com/combase.h"
#include "platform/moduledriver/moduledriver_testing.h"
#include "platform/win32/process.h"
#include "relay/framework/drop_counts.h"
#include "relay/host/udp_channel.h"
#include "relay/module/module_channel.h"
#include "relay/service/bridge.h"
#include "testing/program_runner.h"
#include "testing/relay_root.h"
#include "testing/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;
using norrik::bench::Fail;
using norrik::bench::LoopbackSocket;
using norrik::bench::Median;
using norrik::bench::Quantile;

constexpr int kStacks = 8;

// A loopback datagram socket with large buffers; its port in *port.

sockaddr_in Loopback(WORD port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  return to;
}

void SendTo(int fd, WORD port, const std::vector<BYTE>& d) {
  const sockaddr_in to = Loopback(port);
  sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// The next datagram within `ms`, or an empty one.
std::vector<BYTE> Receive(int fd, int ms) {
  pollfd wait{fd, POLLIN, 0};
  if (poll(&wait, 1, ms) <= 0) return {};
  std::vector<BYTE> d(2048);
  const ssize_t n = recv(fd, d.data(), d.size(), MSG_DONTWAIT);
  d.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return d;
}

// A thread that answers every datagram to its sender, or only counts them.
class Responder {
 public:
  explicit Responder(bool echo) : fd_(LoopbackSocket(&port_)) {
    thread_ = std::thread([this, echo] {
      std::vector<BYTE> d(2048);
      while (!stop_) {
        pollfd wait{fd_, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0) continue;
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = recvfrom(fd_, d.data(), d.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &size);
        if (n <= 0) continue;
        count_.fetch_add(1, std::memory_order_relaxed);
        if (echo) sendto(fd_, d.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), size);
      }
    });
  }
  ~Responder() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  WORD Port() const { return port_; }
  long Count() const { return count_.load(); }

 private:
  WORD port_ = 0;
  int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<long> count_{0};
  std::thread thread_;
};

// The socat processes running, ended also when the benchmark gives up.
std::vector<pid_t> g_Socats;
void EndSocats() {
  for (pid_t pid : g_Socats) kill(pid, SIGTERM);
}

// socat relaying datagrams between the first peer of `listenPort` and `targetPort`.
class Socat {
 public:
  Socat(WORD listenPort, WORD targetPort) {
    static const bool registered = std::atexit(EndSocats) == 0;
    (void)registered;
    const std::string program = SOCAT_PROGRAM;
    process_ = norrik::StartProgram(program, {"-T", "600", "UDP4-LISTEN:" + std::to_string(listenPort) + ",bind=127.0.0.1,reuseaddr",
                                              "UDP4:127.0.0.1:" + std::to_string(targetPort)},
                                    &pid_);
    if (!process_) Fail("socat does not start: run bench/setup");
    g_Socats.push_back(static_cast<pid_t>(pid_));
  }
  ~Socat() {
    kill(static_cast<pid_t>(pid_), SIGTERM);
    norrik::testing::WaitForProgram(process_, 5000);
    g_Socats.erase(std::find(g_Socats.begin(), g_Socats.end(), static_cast<pid_t>(pid_)));
  }
  // Sends `datagram` from `fd` until an answer comes back (socat may still be starting): socat
  // then relays for that socket.
  static void Connect(int fd, WORD listenPort) {
    for (int i = 0; i < 100; ++i) {
      SendTo(fd, listenPort, {4, 2, 0, 0, 12, 1});
      if (!Receive(fd, 50).empty()) return;
    }
    Fail("socat does not relay");
  }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// A port nobody holds this moment.
WORD FreePort() {
  WORD port = 0;
  close(LoopbackSocket(&port));
  return port;
}

// Round trips of `request` to `port` (each answer matched by `isAnswer`), in microseconds.
std::vector<double> RoundTrips(int fd, WORD port, const std::vector<BYTE>& request, int count,
                               const std::function<bool(const std::vector<BYTE>&)>& isAnswer) {
  std::vector<double> us;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    SendTo(fd, port, request);
    for (;;) {
      const std::vector<BYTE> d = Receive(fd, 2000);
      if (d.empty()) Fail("no answer within 2 s");
      if (isAnswer(d)) break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return us;
}

std::vector<BYTE> Command(BYTE code, BYTE peer, const std::vector<BYTE>& body = {}) {
  std::vector<BYTE> d = {4, 3, 0, 0, 7, peer, code, 0, 0, 0, 7};
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

std::vector<BYTE> OpenRequest(WORD port) {
  std::vector<BYTE> d(36, 0);
  d[0] = 4;
  d[1] = 1;
  d[30] = 1;  // 127.0.0.1, last octet first
  d[33] = 127;
  d[34] = static_cast<BYTE>(port >> 8);
  d[35] = static_cast<BYTE>(port);
  return d;
}

std::vector<BYTE> CloseRequest(BYTE session) {
  std::vector<BYTE> d(17, 0);
  d[0] = 4;
  d[1] = 1;
  d[4] = 2;
  d[16] = session;
  return d;
}

std::vector<BYTE> SessionPacket(BYTE session, std::size_t size) {
  std::vector<BYTE> d(size, 0x5A);
  d[0] = 4;
  d[1] = 2;
  d[2] = d[3] = 0;
  d[4] = 12;
  d[5] = session;
  return d;
}

// A host of one module: its socket and session.
struct Host {
  int fd = -1;
  WORD port = 0;
  WORD relayPort = 0;
  BYTE session = 0;

  explicit Host(WORD relay) : relayPort(relay) { fd = LoopbackSocket(&port); }
  ~Host() { close(fd); }
  void Open() {
    SendTo(fd, relayPort, OpenRequest(port));
    for (;;) {
      const std::vector<BYTE> d = Receive(fd, 5000);
      if (d.empty()) Fail("no open reply");
      if (d.size() == 36 && d[1] == 1 && d[4] == 1) {
        session = d[16];
        return;
      }
    }
  }
  // Echoes still on their way may come first; the wait for the close reply is bounded as a whole.
  void Close() {
    SendTo(fd, relayPort, CloseRequest(session));
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
      const std::vector<BYTE> d = Receive(fd, 500);
      if (d.size() >= 17 && d[1] == 1 && d[4] == 3) return;
    }
  }
};

// Senders blasting datagrams at ports while they live.
class Blast {
 public:
  // Each stream from a socket of its own, or from `from[i]` when given: the relay takes a
  // session's datagrams only from the socket that opened it.
  Blast(const std::vector<WORD>& ports, const std::vector<std::vector<BYTE>>& datagrams,
        const std::vector<int>& from = {}) {
    for (std::size_t i = 0; i < ports.size(); ++i)
      threads_.emplace_back([this, port = ports[i], d = datagrams[i], given = i < from.size() ? from[i] : -1] {
        WORD own = 0;
        const int fd = given >= 0 ? given : LoopbackSocket(&own);
        const sockaddr_in to = Loopback(port);
        while (!stop_) sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (given < 0) close(fd);
      });
  }
  ~Blast() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// What `count` adds per second over a window of 400 ms, once it has begun to move (a socat
// still starting takes nothing) and 100 ms of warming up have passed.
double PerSecond(const std::function<long()>& count) {
  const long first = count();
  for (int i = 0; i < 500 && count() == first; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (count() == first) Fail("nothing arrives");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long before = count();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const long after = count();
  return static_cast<double>(after - before) / std::chrono::duration<double>(Clock::now() - start).count();
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool g_AllMet = true;

void Goal(const char* what, double value, bool met, const char* goal) {
  std::printf("  %-58s %8.2f  goal %s: %s\n", what, value, goal, met ? "met" : "MISSED");
  g_AllMet = g_AllMet && met;
}

// The root the bridge reads: 8 modules in unit 1 (slots 0 to 7) on a run of free ports.
WORD WriteRoot(const norrik::testing::TempRoot& root) {
  const char* models[kStacks] = {"Norrik-2200", "Norrik-2210", "Norrik-2220", "Norrik-2230",
                                 "Norrik-2710", "Norrik-2715", "Norrik-2720", "Tarvo-2710"};
  std::vector<norrik::testing::RootModule> modules;
  for (int i = 0; i < kStacks; ++i) modules.push_back({i, 3000 + i, models[i]});
  const WORD base = norrik::testing::FreePortBase(kStacks);
  if (base == 0) Fail("no run of free ports");
  norrik::testing::WriteRelayRoot(root, modules, base, "BIND_ADDRESS=127.0.0.1\nLOG_FOLDER=" + root.path() + "\n");
  return base;
}

// A new bridge on fresh simulated modules: a module echoes every identifier-2 packet, one frame
// per 10 ms, so a module that was sent thousands at once answers nothing else for a long while.
// The bridge's lines on standard error are not shown.
std::unique_ptr<CBridge> FreshBridge(std::unique_ptr<CBridge> old) {
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null, STDERR_FILENO);
  old.reset();
  norrik::moduledriver::ResetPlatform();
  auto bridge = std::make_unique<CBridge>();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(null);
  if (bridge->GetStacks().size() != kStacks) Fail("the bridge did not build its 8 stacks");
  return bridge;
}

long DeliveredToModules(const CBridge& bridge, int stacks) {
  long total = 0;
  for (int i = 0; i < stacks; ++i)
    if (auto transport = bridge.GetStacks()[static_cast<std::size_t>(i)].pModuleChannel->GetTransport())
      total += transport->GetCounters().packetsTx;
  return total;
}

// Session echoes of `h`, each packet numbered, in microseconds; an echo not back within 500 ms
// (50 times its usual round trip) is counted in *lost instead.
std::vector<double> EchoTrips(Host& h, int count, int* lost) {
  std::vector<double> us;
  for (int i = 0; i < count; ++i) {
    std::vector<BYTE> packet = SessionPacket(h.session, 64);
    packet[6] = static_cast<BYTE>(i >> 8);
    packet[7] = static_cast<BYTE>(i);
    const auto start = Clock::now();
    SendTo(h.fd, h.relayPort, packet);
    for (;;) {
      const std::vector<BYTE> d = Receive(h.fd, 500);
      if (d.empty()) {
        ++*lost;
        break;
      }
      if (d == packet) {
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        break;
      }
    }
  }
  return us;
}

// A sender repeating its open request at `port`: evenly `perSecond` times a second, or (0) as
// fast as its socket takes them; or garbage of the same length as fast as it can. At its end it
// closes the session it holds, so that the module's sessions last every round.
class Repeater {
 public:
  enum Kind { kEven, kFlood, kGarbage };
  Repeater(WORD port, Kind kind, int perSecond = 0, bool garbage = false) : port_(port), fd_(LoopbackSocket(&own_)) {
    std::vector<BYTE> d = OpenRequest(own_);
    if (kind == kGarbage || garbage) d[1] = 9;  // an identifier the relay does not read
    thread_ = std::thread([this, d, kind, perSecond] {
      const sockaddr_in to = Loopback(port_);
      auto next = Clock::now();
      while (!stop_) {
        sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (kind == kEven) {
          next += std::chrono::microseconds(1000000 / perSecond);
          std::this_thread::sleep_until(next);
        }
      }
    });
  }
  ~Repeater() {
    stop_ = true;
    thread_.join();
    // The last session it was answered (a reply may still be on its way).
    int session = -1;
    for (std::vector<BYTE> d = Receive(fd_, 500); !d.empty(); d = Receive(fd_, 500))
      if (d.size() == 36 && d[1] == 1 && d[4] == 1 && d[15] == 7) session = d[16];
    if (session >= 0) {
      SendTo(fd_, port_, CloseRequest(static_cast<BYTE>(session)));
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      while (Clock::now() < deadline) {
        const std::vector<BYTE> d = Receive(fd_, 500);
        if (d.size() >= 17 && d[1] == 1 && d[4] == 3) break;
      }
    }
    close(fd_);
  }

 private:
  WORD port_;
  WORD own_ = 0;
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main() {
  const int rounds = norrik::bench::Rounds(3);
  norrik::testing::TempRoot root;
  const WORD base = WriteRoot(root);
  if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) Fail("no apartment");
  norrik::moduledriver::UseInProcess();
  norrik::moduledriver::ResetPlatform();
  auto bridge = std::make_unique<CBridge>();
  if (bridge->GetStacks().size() != kStacks) Fail("the bridge did not build its 8 stacks");
  std::printf("ferrylink_bench: %d stacks on ports %u to %u, %d rounds\n", kStacks, base, base + kStacks - 1, rounds);

  // (a) Command round trips.
  {
    Responder echo(true);
    const WORD socatPort = FreePort();
    Socat socat(socatPort, echo.Port());
    WORD own = 0;
    const int fd = LoopbackSocket(&own);
    std::vector<BYTE> take = Command(0, 255, {1, 0, 0, 127, static_cast<BYTE>(own >> 8), static_cast<BYTE>(own)});
    std::vector<BYTE> answer;
    for (int i = 0; i < 50 && answer.empty(); ++i) {
      SendTo(fd, base, take);
      answer = Receive(fd, 200);
    }
    if (answer.size() < 12 || answer[6] != 1) Fail("no peer id from the relay");
    const std::vector<BYTE> alive = Command(21, answer[5]);
    auto any = [](const std::vector<BYTE>&) { return true; };
    auto relayAnswer = [](const std::vector<BYTE>& d) { return d.size() >= 11 && d[1] == 3 && d[6] == 22; };
    Socat::Connect(fd, socatPort);
    std::vector<double> relay, floor, viaSocat;
    for (int r = 0; r < rounds; ++r) {
      relay.push_back(Median(RoundTrips(fd, base, alive, 2000, relayAnswer)));
      floor.push_back(Median(RoundTrips(fd, echo.Port(), alive, 2000, any)));
      viaSocat.push_back(Median(RoundTrips(fd, socatPort, alive, 2000, any)));
    }
    SendTo(fd, base, Command(2, answer[5]));  // the peer id back
    Receive(fd, 2000);
    close(fd);
    std::printf("(a) command 21 round trip, p50: relay %.1f us, bare echo %.1f us, socat %.1f us\n", Median(relay),
                Median(floor), Median(viaSocat));
    std::vector<double> toFloor, toSocat;
    for (int r = 0; r < rounds; ++r) {
      toFloor.push_back(relay[r] / floor[r]);
      toSocat.push_back(relay[r] / viaSocat[r]);
    }
    Goal("relay / bare echo (p50)", Median(toFloor), Median(toFloor) <= 1.5, "<= 1.5");
    Goal("relay / socat (p50)", Median(toSocat), Median(toSocat) < 1.0, "< 1");
  }

  // (c) Session echoes through 8 modules at once, then the idle CPU.
  {
    std::vector<std::unique_ptr<Host>> hosts;
    for (int i = 0; i < kStacks; ++i) {
      hosts.push_back(std::make_unique<Host>(static_cast<WORD>(base + i)));
      hosts.back()->Open();
    }
    std::vector<std::vector<double>> trips(kStacks);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int i = 0; i < kStacks; ++i)
      threads.emplace_back([&, i] {
        Host& h = *hosts[static_cast<std::size_t>(i)];
        const std::vector<BYTE> packet = SessionPacket(h.session, 64);
        trips[static_cast<std::size_t>(i)] =
            RoundTrips(h.fd, h.relayPort, packet, 200 * rounds, [&](const std::vector<BYTE>& d) { return d == packet; });
      });
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (auto& t : trips) all.insert(all.end(), t.begin(), t.end());
    const double p99 = Quantile(all, 0.99) / 1000.0;
    const double perModule = static_cast<double>(200 * rounds) / seconds;
    std::printf("(c) session echo, 8 modules at once: p50 %.2f ms, p99 %.2f ms, %.1f frames/s per module\n",
                Quantile(all, 0.5) / 1000.0, p99, perModule);
    Goal("echo round trip p99 (ms)", p99, p99 <= 25.0, "<= 25");
    Goal("echo frames per second per module", perModule, perModule >= 90.0, ">= 90");
    for (auto& h : hosts) h->Close();

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpuBefore = CpuSeconds();
    const auto idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu = (CpuSeconds() - cpuBefore) / std::chrono::duration<double>(Clock::now() - idleStart).count();
    std::printf("    idle with 8 stacks: %.2f %% of one core\n", cpu * 100.0);
  }

  // (d) A good host's session echoes beside a sender repeating its open request.
  {
    Host good(base);
    good.Open();
    enum Side { kAlone, kEven, kFast, kFastGarbage, kFlood, kGarbage, kSides };
    const char* names[kSides] = {"alone",           "beside 150 repeats/s",  "beside 50000 repeats/s",
                                 "beside 50000 garbage/s", "beside a repeat flood", "beside a garbage flood"};
    std::vector<double> p50[kSides], p99[kSides], dropRate[kSides];
    int lost[kSides] = {};
    for (int r = 0; r < rounds; ++r)
      for (int side = 0; side < kSides; ++side) {
        std::unique_ptr<Repeater> repeater;
        if (side == kEven) repeater = std::make_unique<Repeater>(base, Repeater::kEven, 150);
        if (side == kFast) repeater = std::make_unique<Repeater>(base, Repeater::kEven, 50000);
        if (side == kFastGarbage) repeater = std::make_unique<Repeater>(base, Repeater::kEven, 50000, true);
        if (side == kFlood) repeater = std::make_unique<Repeater>(base, Repeater::kFlood);
        if (side == kGarbage) repeater = std::make_unique<Repeater>(base, Repeater::kGarbage);
        // The repeats under way (the first one answered) before the echoes begin.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::uint64_t droppedBefore =
            g_DropCounts.Get(DropReason::kListFull) + g_DropCounts.Get(DropReason::kMalformed);
        const auto start = Clock::now();
        const std::vector<double> trips = EchoTrips(good, 200, &lost[side]);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        dropRate[side].push_back(static_cast<double>(g_DropCounts.Get(DropReason::kListFull) +
                                                     g_DropCounts.Get(DropReason::kMalformed) - droppedBefore) /
                                 seconds);
        repeater.reset();
        if (trips.empty()) continue;
        p50[side].push_back(Quantile(trips, 0.5) / 1000.0);
        p99[side].push_back(Quantile(trips, 0.99) / 1000.0);
      }
    good.Close();
    if (p50[kAlone].empty()) Fail("no echo came back");
    std::printf("(d) session echo of a good host on one module, p50 / p99 (ms), lost of %d:\n", 200 * rounds);
    for (int side = 0; side < kSides; ++side)
      std::printf("    %-24s %6.2f / %6.2f, lost %d, relay drops %.0f/s\n", names[side],
                  p50[side].empty() ? 0.0 : Median(p50[side]), p99[side].empty() ? 0.0 : Median(p99[side]), lost[side],
                  Median(dropRate[side]));
    // The median over the rounds of side `a`'s quantile over side `b`'s.
    auto ratio = [](const std::vector<double>& a, const std::vector<double>& b) {
      std::vector<double> r;
      for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
      return r.empty() ? 99.0 : Median(r);
    };
    char what[80];
    for (int side : {kEven, kFast}) {
      const double m50 = ratio(p50[side], p50[kAlone]), m99 = ratio(p99[side], p99[kAlone]);
      std::snprintf(what, sizeof what, "echo p50 %s / alone", names[side]);
      Goal(what, m50, m50 <= 1.5, "<= 1.5");
      std::snprintf(what, sizeof what, "echo p99 %s / alone", names[side]);
      Goal(what, m99, m99 <= 2.0, "<= 2");
    }
    Goal("echoes lost beside 150 repeats/s", lost[kEven], lost[kEven] == 0, "0");
    const double fastLost = 100.0 * (lost[kFast] - lost[kFastGarbage]) / (200.0 * rounds);
    Goal("echoes lost beside 50000 repeats/s - garbage/s (%)", fastLost, fastLost <= 1.0, "<= 1");
    const double floodP50 = ratio(p50[kFlood], p50[kGarbage]);
    Goal("echo p50 beside a repeat flood / beside a garbage flood", floodP50, floodP50 <= 1.2, "<= 1.2");
    const double moreLost = 100.0 * (lost[kFlood] - lost[kGarbage]) / (200.0 * rounds);
    Goal("echoes lost beside a repeat flood - garbage flood (%)", moreLost, moreLost <= 2.0, "<= 2");
    const double cheap = Median(dropRate[kFlood]) / Median(dropRate[kGarbage]);
    Goal("repeat flood drops / garbage flood drops per second", cheap, cheap >= 0.7, ">= 0.7");
  }

  // (b) Host-to-module datagrams per second.
  for (std::size_t size : {std::size_t{64}, std::size_t{1472}}) {
    for (int stacks : {1, kStacks}) {
      std::vector<double> toSocat, toFloor;
      double lastRelay = 0, lastSocat = 0, lastFloor = 0;
      for (int r = 0; r < rounds; ++r) {
        // The relay: a session on each module, then datagrams of that session.
        std::vector<std::unique_ptr<Host>> hosts;
        std::vector<WORD> relayPorts;
        std::vector<std::vector<BYTE>> packets;
        std::vector<int> hostSockets;
        for (int i = 0; i < stacks; ++i) {
          hosts.push_back(std::make_unique<Host>(static_cast<WORD>(base + i)));
          hosts.back()->Open();
          relayPorts.push_back(static_cast<WORD>(base + i));
          packets.push_back(SessionPacket(hosts.back()->session, size));
          hostSockets.push_back(hosts.back()->fd);
        }
        // Each module would echo every packet back through its link, byte by byte, on the link the
        // relay writes to: its output is held, so what is measured is the way to the module.
        for (int i = 0; i < stacks; ++i)
          norrik::moduledriver::StallOutput(MakeModulePosition(0, 0, 1, static_cast<BYTE>(i)), 0);
        double relayRate;
        {
          Blast blast(relayPorts, packets, hostSockets);
          relayRate = PerSecond([&] { return DeliveredToModules(*bridge, stacks); });
        }
        hosts.clear();
        bridge = FreshBridge(std::move(bridge));

        // socat forwarding to a counting sink, one socat per stream.
        Responder sink(false);
        std::vector<WORD> socatPorts;
        std::vector<std::unique_ptr<Socat>> socats;
        for (int i = 0; i < stacks; ++i) {
          socatPorts.push_back(FreePort());
          socats.push_back(std::make_unique<Socat>(socatPorts.back(), sink.Port()));
        }
        double socatRate;
        {
          Blast blast(socatPorts, packets);
          socatRate = PerSecond([&] { return sink.Count(); });
        }
        socats.clear();
        // The floor: straight into the sink.
        double floorRate;
        {
          Blast blast(std::vector<WORD>(static_cast<std::size_t>(stacks), sink.Port()), packets);
          floorRate = PerSecond([&] { return sink.Count(); });
        }
        toSocat.push_back(relayRate / socatRate);
        toFloor.push_back(relayRate / floorRate);
        lastRelay = relayRate;
        lastSocat = socatRate;
        lastFloor = floorRate;
      }
      std::printf("(b) %zu-byte datagrams, %d stack%s: relay %.0f/s to the modules, socat %.0f/s, bare %.0f/s (last round)\n",
                  size, stacks, stacks == 1 ? "" : "s", lastRelay, lastSocat, lastFloor);
      char what[80];
      std::snprintf(what, sizeof what, "relay / socat, %zu bytes, %d stacks", size, stacks);
      Goal(what, Median(toSocat), Median(toSocat) >= 0.8, ">= 0.8");
      std::snprintf(what, sizeof what, "relay / bare sink, %zu bytes, %d stacks", size, stacks);
      Goal(what, Median(toFloor), Median(toFloor) >= 0.5, ">= 0.5");
    }
  }

  bridge.reset();
  norrik::moduledriver::ResetPlatform();
  CoUninitialize();
  std::printf("%s\n", g_AllMet ? "all goals met" : "some goals missed");
  return 0;
}
