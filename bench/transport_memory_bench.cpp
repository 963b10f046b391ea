// The memory of a local server under large frames that are abandoned: many connections at once
// each announce a frame of 15 MiB, send all of it but its last byte and close. Prints, for 150
// and for 400 connections, the server's peak resident memory while they send and what it still
// holds once they have all closed, beside its frame budget (64 MiB), and whether each goal is
// met: a peak of at most the budget and 32 MiB more (threads, buffers, the process itself), and
// at most 16 MiB held above what the server held before.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/remote_socket.h"
#include "platform/com/tests/localserver/ls_interfaces.h"
#include "testing/program_runner.h"
#include "testing/temp_root.h"

namespace {

constexpr std::size_t kMiB = 1u << 20;
constexpr std::size_t kFrame = 15 * kMiB;
constexpr std::size_t kBudget = 64 * kMiB;

// A field of /proc/PID/status in bytes (its value is in kB), or 0.
std::size_t StatusBytes(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}

LONG ServerPid(IDispatch* d) {
  LPOLESTR name = const_cast<LPOLESTR>(u"Pid");
  DISPID id = 0;
  CComVariant v;
  DISPPARAMS none{};
  if (FAILED(d->GetIDsOfNames(IID_NULL, &name, 1, 0, &id)) ||
      FAILED(d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr)))
    return 0;
  return v.lVal;
}

// Each connection sends the frame's header and all of its body but the last byte, then closes.
void AbandonFrames(int connections, std::span<const std::uint8_t> frame) {
  const std::string link = norrik::remote::ClassSocketPath(CLSID_LsTest);
  std::vector<std::thread> clients;
  for (int i = 0; i < connections; ++i) {
    clients.emplace_back([&] {
      const int fd = norrik::remote::Connect(link);
      if (fd < 0) return;
      norrik::remote::SendFrame(fd, frame);  // fails part-way when the server refuses the frame
      close(fd);
    });
  }
  for (auto& t : clients) t.join();
}

// What the server holds once its resident memory has stopped falling (at most 30 s).
std::size_t SettledResident(pid_t pid) {
  std::size_t last = StatusBytes(pid, "VmRSS");
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::size_t now = StatusBytes(pid, "VmRSS");
    if (now >= last) return now;
    last = now;
  }
  return last;
}

}  // namespace

int main() {
  const norrik::testing::TempRoot root;
  const std::string server = norrik::testing::BinPath("norrik-test-localserver");
  if (norrik::testing::RunProgram(server, {"/RegServer"}) != 0) {
    std::fprintf(stderr, "cannot register the local test server %s\n", server.c_str());
    return 1;
  }
  std::vector<std::uint8_t> frame(4 + kFrame - 1, 0x5A);
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(kFrame >> (8 * i));
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  bool allMet = true;
  for (int connections : {150, 400}) {
    // A server of its own for each count, so that its peak is this count's; the object keeps it.
    CComPtr<IDispatch> d;
    if (FAILED(CoCreateInstance(CLSID_LsTest, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&d)))) {
      std::fprintf(stderr, "cannot start the local test server\n");
      return 1;
    }
    const pid_t pid = ServerPid(d);
    const std::size_t before = StatusBytes(pid, "VmRSS");
    AbandonFrames(connections, frame);
    const std::size_t held = SettledResident(pid);
    const std::size_t peak = StatusBytes(pid, "VmHWM");
    const bool peakMet = peak <= kBudget + 32 * kMiB;
    const bool heldMet = held <= before + 16 * kMiB;
    allMet = allMet && peakMet && heldMet;
    std::printf("%d connections abandoning 15 MiB frames: peak %zu MiB (goal: at most %zu)%s, held after %zu MiB "
                "(before %zu; goal: at most %zu)%s\n",
                connections, peak / kMiB, (kBudget + 32 * kMiB) / kMiB, peakMet ? "" : "  MISSED", held / kMiB,
                before / kMiB, (before + 16 * kMiB) / kMiB, heldMet ? "" : "  MISSED");
    d.Release();
    // The server ends a second after its last object; the next count starts one of its own.
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  CoUninitialize();
  std::printf("%s\n", allMet ? "all goals met" : "some goals missed");
  return allMet ? 0 : 1;
}
