// Round trip of a late-bound property get across processes, beside a bare request and reply
// over the same kind of socket (the floor) and a D-Bus method call between two processes on a
// private bus. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/remote_socket.h"
#include "platform/com/tests/localserver/ls_interfaces.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

std::string g_root;

// ---- The transport: a late-bound property get on an object in the local test server ----------

void BM_LateBoundPropertyGet(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IDispatch* d = nullptr;
  if (FAILED(CoCreateInstance(CLSID_LsTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&d)))) {
    state.SkipWithError("the local test server did not start");
    return;
  }
  LPOLESTR name = const_cast<LPOLESTR>(u"Pid");
  DISPID id = 0;
  d->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  for (auto _ : state) {
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr);
    if (FAILED(hr)) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(v.lVal);
  }
  d->Release();
  CoUninitialize();
}

// ---- The floor: the same framing over a Unix stream socket, answered at once -----------------

void BM_BareSocketRoundTrip(benchmark::State& state) {
  std::string path = g_root + "/bare.sock";
  int listener = norrik::remote::Listen(path);
  pid_t child = fork();
  if (child == 0) {
    int fd = accept(listener, nullptr, nullptr);
    std::vector<std::uint8_t> body;
    while (norrik::remote::ReceiveFrame(fd, body, -1)) {
      // A reply of the size a property get's reply has.
      std::vector<std::uint8_t> reply(4 + 24, 0);
      reply[0] = 24;
      if (!norrik::remote::SendFrame(fd, reply)) break;
    }
    _exit(0);
  }
  close(listener);
  int fd = norrik::remote::Connect(path);
  // A request of the size a property get's request has.
  std::vector<std::uint8_t> request(4 + 27, 0);
  request[0] = 27;
  std::vector<std::uint8_t> reply;
  for (auto _ : state) {
    norrik::remote::SendFrame(fd, request);
    norrik::remote::ReceiveFrame(fd, reply, 5000);
    benchmark::DoNotOptimize(reply.data());
  }
  close(fd);
  waitpid(child, nullptr, 0);
}

// ---- D-Bus: a method call to another process through a private bus daemon --------------------

std::string g_busAddress;

int OnGet(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "i", 42); }

const sd_bus_vtable kVtable[] = {SD_BUS_VTABLE_START(0),
                                 SD_BUS_METHOD("Get", "", "i", OnGet, SD_BUS_VTABLE_UNPRIVILEGED),
                                 SD_BUS_VTABLE_END};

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

void BM_DBusMethodCall(benchmark::State& state) {
  if (g_busAddress.empty()) {
    state.SkipWithError("no private bus (dbus-daemon missing)");
    return;
  }
  pid_t child = fork();
  if (child == 0) {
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
  sd_bus* bus = OpenBus();
  // Wait (bounded) until the service owns its name.
  for (int i = 0; i < 500; ++i) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(bus, "org.norrik.Bench", "/norrik/bench", "org.norrik.Bench", "Get",
                               &error, &reply, "");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    if (r >= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto _ : state) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(bus, "org.norrik.Bench", "/norrik/bench", "org.norrik.Bench", "Get",
                               &error, &reply, "");
    if (r < 0) state.SkipWithError("D-Bus call failed");
    std::int32_t value = 0;
    sd_bus_message_read(reply, "i", &value);
    benchmark::DoNotOptimize(value);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
  }
  sd_bus_unref(bus);
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
}

BENCHMARK(BM_LateBoundPropertyGet)->MinTime(1.0);
BENCHMARK(BM_BareSocketRoundTrip)->MinTime(1.0);
BENCHMARK(BM_DBusMethodCall)->MinTime(1.0);

// Keeps each benchmark's time per iteration to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

pid_t StartBusDaemon() {
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) return -1;
  std::string socket = g_root + "/bus.sock";
  std::string config = g_root + "/bus.conf";
  FILE* f = std::fopen(config.c_str(), "w");
  std::fprintf(f,
               "<busconfig><type>session</type><listen>unix:path=%s</listen>"
               "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>",
               socket.c_str());
  std::fclose(f);
  pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/bin/dbus-daemon", "dbus-daemon", ("--config-file=" + config).c_str(), "--nofork",
          "--nopidfile", static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  g_busAddress = "unix:path=" + socket;
  return pid;
}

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

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto t = [&](const char* n) { return reporter.times.count(n) ? reporter.times[n] : 0.0; };
  double com = t("BM_LateBoundPropertyGet/min_time:1.000");
  double bare = t("BM_BareSocketRoundTrip/min_time:1.000");
  double dbus = t("BM_DBusMethodCall/min_time:1.000");
  std::printf("\nLate-bound property get / bare socket round trip: %.2f (goal: at most 2)\n",
              bare > 0 ? com / bare : 0.0);
  std::printf("Late-bound property get / D-Bus method call:       %.2f (goal: below 1)\n",
              dbus > 0 ? com / dbus : 0.0);
  if (bus > 0) {
    kill(bus, SIGTERM);
    waitpid(bus, nullptr, 0);
  }
  return 0;
}
