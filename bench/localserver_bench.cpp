// Calls across processes through the local-server transport, beside the floor (a minimal
// Unix-socket ping-pong carrying the same bytes: one write and one read per side per message)
// and beside D-Bus (sd-bus through a private bus daemon):
//   - a late-bound property get;
//   - a 100 KB BSTR and a 1 MiB SAFEARRAY of UI1 passed in;
//   - eight threads sharing one proxy against one thread, and eight clients on connections of
//     their own against eight ping-pong pairs;
//   - the cold start: the first call on a registered class whose server is not running, beside
//     D-Bus activation of a minimal service through a service file.
// Every comparison runs in rounds, the two sides taking turns, so that the load of a shared
// machine falls on both alike (NORRIK_BENCH_ROUNDS, default 3). Prints each ratio (the median
// of the rounds, and their range) beside its goal, and whether every goal is met.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ratio_reporter.h"
#include "platform/com/com.h"
#include "platform/win32/process.h"
#include "platform/com/tests/localserver/ls_interfaces.h"
#include "testing/program_runner.h"
#include "testing/root_processes.h"
#include "testing/temp_root.h"

namespace {

std::string g_root;
std::string g_busAddress;

// What a late-bound property get puts on the wire: a request frame of 30 bytes and a reply
// frame of 29 (length prefixes included). The floor carries as many.
constexpr std::size_t kGetRequest = 30;
constexpr std::size_t kGetReply = 29;
constexpr std::size_t kTextChars = 50 * 1024;  // a 100 KB BSTR
constexpr std::size_t kArrayBytes = 1u << 20;  // a 1 MiB SAFEARRAY of UI1
constexpr int kColdStarts = 20;

// ---- The floor: one write and one read per side per message --------------------------------

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// One read for a small message; a large one takes as many as the socket hands it over in.
bool ReadAll(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = read(fd, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// A child process that answers every message of `requestSize` bytes with `replySize` bytes.
struct PingPongPeer {
  int fd = -1;
  pid_t child = -1;

  PingPongPeer(std::size_t requestSize, std::size_t replySize) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    std::vector<std::uint8_t> request(requestSize), reply(replySize, 7);
    child = fork();
    if (child == 0) {
      // Only its own end stays open: a copy of another pair's end would keep that pair alive.
      dup2(fds[1], 3);
      close_range(4, ~0u, 0);
      fds[1] = 3;
      while (ReadAll(fds[1], request.data(), request.size()) && WriteAll(fds[1], reply.data(), reply.size())) {
      }
      _exit(0);
    }
    close(fds[1]);
    fd = fds[0];
  }
  ~PingPongPeer() {
    if (fd >= 0) close(fd);
    if (child > 0) waitpid(child, nullptr, 0);
  }
};

void PingPong(benchmark::State& state, std::size_t requestSize, std::size_t replySize) {
  PingPongPeer peer(requestSize, replySize);
  if (peer.fd < 0 || peer.child < 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  std::vector<std::uint8_t> request(requestSize, 1), reply(replySize);
  for (auto _ : state) {
    if (!WriteAll(peer.fd, request.data(), request.size()) || !ReadAll(peer.fd, reply.data(), reply.size())) {
      state.SkipWithError("peer gone");
      break;
    }
  }
}

// ---- The transport -----------------------------------------------------------------------

// A proxy of the test object in the local test server, with the DISPIDs the benchmarks call.
struct TestObject {
  IDispatch* d = nullptr;
  explicit TestObject(REFCLSID clsid = CLSID_LsTest) {
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&d))))
      d = nullptr;
  }
  ~TestObject() {
    if (d) d->Release();
  }
  DISPID Id(const char16_t* name) const {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    DISPID id = DISPID_UNKNOWN;
    d->GetIDsOfNames(IID_NULL, &n, 1, 0, &id);
    return id;
  }
};

HRESULT GetLong(IDispatch* d, DISPID id, LONG& value) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT v;
  VariantInit(&v);
  HRESULT hr = d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr);
  value = v.lVal;
  VariantClear(&v);
  return hr;
}

void GetLoop(benchmark::State& state, IDispatch* d, DISPID id) {
  for (auto _ : state) {
    LONG value = 0;
    if (FAILED(GetLong(d, id, value))) {
      state.SkipWithError("call failed");
      break;
    }
    benchmark::DoNotOptimize(value);
  }
}

void BM_PropertyGet(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    TestObject o;
    if (!o.d)
      state.SkipWithError("the local test server did not start");
    else
      GetLoop(state, o.d, o.Id(u"Pid"));
  }
  CoUninitialize();
}

void BM_PingPong(benchmark::State& state) { PingPong(state, kGetRequest, kGetReply); }

// One proxy for every thread of the shared-proxy benchmark, in a server process of its own (the
// single-use class starts one): a server that has just answered a burst of eight threads was
// seen to answer the next burst, on other connections, at about half the rate, so each
// eight-thread case keeps to its own server.
TestObject* g_shared = nullptr;

void BM_SharedProxyGet(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (!g_shared || !g_shared->d)
    state.SkipWithError("the local test server did not start");
  else
    GetLoop(state, g_shared->d, g_shared->Id(u"Pid"));
  CoUninitialize();
}

// Passes `arg` (owned) to a member that answers its length, and checks the length.
void PassArgument(benchmark::State& state, const char16_t* member, VARIANT arg, LONG length) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    TestObject o;
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    DISPID id = o.d ? o.Id(member) : 0;
    for (auto _ : state) {
      VARIANT result;
      VariantInit(&result);
      if (!o.d || FAILED(o.d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, &result, nullptr, nullptr)) ||
          result.lVal != length) {
        state.SkipWithError("call failed");
        break;
      }
    }
  }
  VariantClear(&arg);
  CoUninitialize();
}

void BM_PassText(benchmark::State& state) {
  std::u16string text(kTextChars, u'x');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(u'a' + i % 26);
  VARIANT arg;
  arg.vt = VT_BSTR;
  arg.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  PassArgument(state, u"TextLength", arg, static_cast<LONG>(kTextChars));
}

void BM_PingPongText(benchmark::State& state) { PingPong(state, kTextChars * 2, kGetReply); }

void BM_PassByteArray(benchmark::State& state) {
  VARIANT arg;
  arg.vt = VT_ARRAY | VT_UI1;
  arg.parray = SafeArrayCreateVector(VT_UI1, 0, kArrayBytes);
  PassArgument(state, u"Length", arg, static_cast<LONG>(kArrayBytes));
}

void BM_PingPongArray(benchmark::State& state) { PingPong(state, kArrayBytes, kGetReply); }

void BM_OwnConnectionGet(benchmark::State& state) { BM_PropertyGet(state); }

// The first call on a registered class whose server is not running; the server is ended
// between calls, outside the measured time.
bool ProcessGone(pid_t pid, std::chrono::milliseconds bound) {
  return norrik::testing::WaitUntil([pid] { return !norrik::testing::ProcessRuns(pid); },
                                    static_cast<int>(bound.count()));
}

void BM_ColdStart(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (auto _ : state) {
    IDispatch* d = nullptr;
    LONG pid = 0;
    if (FAILED(CoCreateInstance(CLSID_LsPrompt, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&d))) ||
        FAILED(GetLong(d, 9 /* Pid */, pid))) {
      if (d) d->Release();
      state.SkipWithError("the local test server did not start");
      break;
    }
    state.PauseTiming();
    d->Release();
    kill(pid, SIGTERM);
    if (!ProcessGone(pid, std::chrono::seconds(5))) state.SkipWithError("the server did not end");
    state.ResumeTiming();
  }
  CoUninitialize();
}

// ---- D-Bus: method calls to another process through a private bus daemon --------------------

sd_bus* OpenBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  sd_bus_set_address(bus, g_busAddress.c_str());
  sd_bus_set_bus_client(bus, 1);
  if (sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

int OnGet(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "i", 42); }

int OnLength(sd_bus_message* m, void*, sd_bus_error*) {
  const void* data = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(m, 'y', &data, &size);
  if (r < 0) return r;
  return sd_bus_reply_method_return(m, "i", static_cast<std::int32_t>(size));
}

const sd_bus_vtable kVtable[] = {SD_BUS_VTABLE_START(0),
                                 SD_BUS_METHOD("Get", "", "i", OnGet, SD_BUS_VTABLE_UNPRIVILEGED),
                                 SD_BUS_METHOD("Length", "ay", "i", OnLength, SD_BUS_VTABLE_UNPRIVILEGED),
                                 SD_BUS_VTABLE_END};

// A service process on the private bus, serving "Get" and "Length" until it is ended.
class DBusPeer {
 public:
  DBusPeer() {
    child_ = fork();
    if (child_ == 0) {
      sd_bus* bus = OpenBus();
      if (!bus) _exit(1);
      sd_bus_slot* slot = nullptr;
      sd_bus_add_object_vtable(bus, &slot, "/norrik/bench", "org.norrik.Bench", kVtable, nullptr);
      sd_bus_request_name(bus, "org.norrik.Bench", 0);
      for (;;) {
        int r = sd_bus_process(bus, nullptr);
        if (r < 0) break;
        if (r > 0) continue;
        if (sd_bus_wait(bus, 5'000'000) < 0) break;
      }
      _exit(0);
    }
    bus_ = OpenBus();
    // Wait (bounded) until the service owns its name.
    if (bus_) norrik::testing::WaitUntil([this] { return Call("Get") >= 0; });
  }
  ~DBusPeer() {
    if (bus_) sd_bus_unref(bus_);
    kill(child_, SIGTERM);
    waitpid(child_, nullptr, 0);
  }
  sd_bus* bus() const { return bus_; }
  int Call(const char* method) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(bus_, "org.norrik.Bench", "/norrik/bench", "org.norrik.Bench", method, &error,
                               &reply, "");
    std::int32_t value = 0;
    if (r >= 0) sd_bus_message_read(reply, "i", &value);
    benchmark::DoNotOptimize(value);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return r;
  }

 private:
  pid_t child_ = -1;
  sd_bus* bus_ = nullptr;
};

void BM_DBusGet(benchmark::State& state) {
  DBusPeer peer;
  for (auto _ : state) {
    if (!peer.bus() || peer.Call("Get") < 0) {
      state.SkipWithError("D-Bus call failed");
      break;
    }
  }
}

void BM_DBusByteArray(benchmark::State& state) {
  DBusPeer peer;
  std::vector<std::uint8_t> bytes(kArrayBytes, 5);
  for (auto _ : state) {
    sd_bus_message* m = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = peer.bus() ? sd_bus_message_new_method_call(peer.bus(), &m, "org.norrik.Bench", "/norrik/bench",
                                                        "org.norrik.Bench", "Length")
                       : -1;
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
    if (r >= 0) r = sd_bus_call(peer.bus(), m, 0, &error, &reply);
    std::int32_t length = 0;
    if (r >= 0) r = sd_bus_message_read(reply, "i", &length);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    if (r < 0 || length != static_cast<std::int32_t>(kArrayBytes)) {
      state.SkipWithError("D-Bus call failed");
      break;
    }
  }
}

// Whether the bus still knows an owner of `name` (a service that ended may linger a moment).
bool NameHasOwner(sd_bus* bus, const char* name) {
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int has = 0;
  int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", &error, &reply, "s", name);
  if (r >= 0) sd_bus_message_read(reply, "b", &has);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return r >= 0 && has;
}

void BM_DBusActivation(benchmark::State& state) {
  sd_bus* bus = g_busAddress.empty() ? nullptr : OpenBus();
  for (auto _ : state) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = bus ? sd_bus_call_method(bus, "org.norrik.Activated", "/norrik/bench", "org.norrik.Bench", "Get",
                                     &error, &reply, "")
                : -1;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    if (r < 0) {
      state.SkipWithError("D-Bus activation failed");
      break;
    }
    state.PauseTiming();
    norrik::testing::WaitUntil([bus] { return !NameHasOwner(bus, "org.norrik.Activated"); });
    state.ResumeTiming();
  }
  if (bus) sd_bus_unref(bus);
}

// ---- Rounds, ratios and goals ------------------------------------------------------------

struct Case {
  const char* name;
  void (*run)(benchmark::State&);
  int threads;
  bool timed;  // by time; otherwise a fixed number of cold starts
};

const Case kCases[] = {
    {"PropertyGet", BM_PropertyGet, 1, true},
    {"PingPong", BM_PingPong, 1, true},
    {"DBusGet", BM_DBusGet, 1, true},
    {"PassText100K", BM_PassText, 1, true},
    {"PingPongText100K", BM_PingPongText, 1, true},
    {"PassByteArray1M", BM_PassByteArray, 1, true},
    {"PingPongArray1M", BM_PingPongArray, 1, true},
    {"DBusByteArray1M", BM_DBusByteArray, 1, true},
    {"SharedProxyGet1", BM_SharedProxyGet, 1, true},
    {"SharedProxyGet8", BM_SharedProxyGet, 8, true},
    {"OwnConnectionGet8", BM_OwnConnectionGet, 8, true},
    {"PingPongPairs8", BM_PingPong, 8, true},
    {"ColdStart", BM_ColdStart, 1, false},
    {"DBusActivation", BM_DBusActivation, 1, false},
};

struct Goal {
  const char* text;
  const char* numerator;    // time per call of the measured side
  const char* denominator;  // time per call of the side it is measured against
  double limit;
  bool atMost;  // the ratio must be at most `limit`; otherwise at least
};

// Times are per call, so a ratio of throughputs is the inverse ratio of times.
const Goal kGoals[] = {
    {"property get / socket ping-pong", "PropertyGet", "PingPong", 1.3, true},
    {"property get / D-Bus call", "PropertyGet", "DBusGet", 1.0, true},
    {"100 KB BSTR in / socket carrying it", "PassText100K", "PingPongText100K", 3.0, true},
    {"1 MiB UI1 array in / socket carrying it", "PassByteArray1M", "PingPongArray1M", 3.0, true},
    {"1 MiB UI1 array in / D-Bus carrying it", "PassByteArray1M", "DBusByteArray1M", 1.0, true},
    {"calls/s, 8 threads on one proxy / 1 thread", "SharedProxyGet1", "SharedProxyGet8", 1.0, false},
    {"calls/s, 8 clients / 8 ping-pong pairs", "PingPongPairs8", "OwnConnectionGet8", 0.7, false},
    {"cold start / D-Bus activation", "ColdStart", "DBusActivation", 1.0, true},
};

pid_t StartBusDaemon() {
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) return -1;
  std::string socket = g_root + "/bus.sock";
  std::string config = g_root + "/bus.conf";
  std::string services = g_root + "/dbus-services";
  std::filesystem::create_directories(services);
  std::ofstream(services + "/org.norrik.Activated.service")
      << "[D-BUS Service]\nName=org.norrik.Activated\nExec=" << norrik::testing::BinPath("dbus_activated_service")
      << "\n";
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << socket
                        << "</listen><auth>EXTERNAL</auth><servicedir>" << services
                        << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
  // The daemon reports every activation: its lines go to a log beside its socket.
  DWORD pid = 0;
  if (!norrik::StartDetachedProgram("/usr/bin/dbus-daemon", {"--config-file=" + config, "--nofork", "--nopidfile"},
                                    g_root + "/bus.log", &pid, norrik::Detachment::kOwnProcessGroup) ||
      !norrik::testing::WaitForFile(socket, 5000))
    return -1;
  g_busAddress = "unix:path=" + socket;
  return static_cast<pid_t>(pid);
}

int Rounds() { return norrik::bench::Rounds(3); }

}  // namespace

int main(int argc, char** argv) {
  const norrik::testing::TempRoot root;
  g_root = root.path();
  const std::string server = norrik::testing::BinPath("norrik-test-localserver");
  if (norrik::testing::RunProgram(server, {"/RegServer"}) != 0) {
    std::fprintf(stderr, "cannot register the local test server %s\n", server.c_str());
    return 1;
  }
  pid_t bus = StartBusDaemon();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  g_shared = new TestObject(CLSID_LsSingle);

  const int rounds = Rounds();
  for (int round = 1; round <= rounds; ++round) {
    for (const Case& c : kCases) {
      auto* b = benchmark::RegisterBenchmark((std::string(c.name) + "#" + std::to_string(round)).c_str(), c.run);
      b->UseRealTime();
      if (c.threads > 1) b->Threads(c.threads);
      if (c.timed)
        b->MinTime(0.3);
      else
        b->Iterations(kColdStarts);
    }
  }
  benchmark::Initialize(&argc, argv);
  norrik::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  delete g_shared;
  CoUninitialize();

  bool allMet = true;
  std::printf("\n");
  for (const Goal& g : kGoals) {
    std::vector<double> ratios;
    for (int round = 1; round <= rounds; ++round) {
      auto n = reporter.times.find(std::string(g.numerator) + "#" + std::to_string(round));
      auto d = reporter.times.find(std::string(g.denominator) + "#" + std::to_string(round));
      if (n != reporter.times.end() && d != reporter.times.end() && d->second > 0)
        ratios.push_back(n->second / d->second);
    }
    if (ratios.empty()) {
      std::printf("%-46s   not measured (goal: %s %.1f)\n", g.text, g.atMost ? "at most" : "at least", g.limit);
      allMet = false;
      continue;
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = norrik::bench::Median(ratios);
    bool met = g.atMost ? median <= g.limit : median >= g.limit;
    allMet = allMet && met;
    std::printf("%-46s %5.2f (rounds %.2f-%.2f; goal: %s %.1f)%s\n", g.text, median, ratios.front(),
                ratios.back(), g.atMost ? "at most" : "at least", g.limit, met ? "" : "  MISSED");
  }
  std::printf("%s\n", allMet ? "all goals met" : "some goals missed");

  // Not this process's child: the temporary root waits for it to end.
  if (bus > 0) kill(bus, SIGTERM);
  return 0;
}
