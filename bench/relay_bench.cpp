// Speed of the relay's packet core, side by side with what it stands in for, in one run:
// (a) a pool block taken and given back against malloc and free of 2048 bytes, on one thread and
// on four; (b) datagrams per second through the UDP channel's receive path (socket, pool block,
// channel, a counting link) against a bare blocking recv loop on the same kind of socket.
// Goals: (a) one thread within 1.5 times malloc and free; (b) at least 0.6 times the bare loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "relay/framework/buffer_pool.h"
#include "relay/host/udp_channel.h"

namespace {

using Clock = std::chrono::steady_clock;

using norrik::bench::Fail;
using norrik::bench::LoopbackSocket;
using norrik::bench::KeepAlive;

// Nanoseconds per pair for one round: `threads` threads doing `pairs` pairs at once.
template <class Pair>
double RoundNsPerPair(int threads, long pairs, Pair pair) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      ++ready;
      while (!go) {
      }
      for (long i = 0; i < pairs; ++i) pair();
    });
  while (ready != threads) {
  }
  const auto start = Clock::now();
  go = true;
  for (std::thread& w : workers) w.join();
  const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
  return elapsed.count() / static_cast<double>(pairs);
}

// The best round of each side, the rounds taking turns so that both see the same moments of a
// busy machine.
template <class Ours, class Theirs>
std::pair<double, double> BestPairs(int threads, Ours ours, Theirs theirs) {
  constexpr long kPairs = 1L << 18;
  double a = 1e300, b = 1e300;
  for (int round = 0; round < 21; ++round) {
    a = std::min(a, RoundNsPerPair(threads, kPairs, ours));
    b = std::min(b, RoundNsPerPair(threads, kPairs, theirs));
  }
  return {a, b};
}


// Sends datagrams of `size` bytes to `port` as fast as it can while it lives.
class Sender {
 public:
  Sender(WORD port, std::size_t size) : fd_(LoopbackSocket(nullptr)) {
    thread_ = std::thread([this, port, size] {
      std::vector<BYTE> bytes(size, 0x5A);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(port);
      while (!stop_) sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    });
  }
  ~Sender() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Datagrams per second counted by `count` over one window while a sender keeps the receiver
// busy.
double Rate(WORD port, std::size_t size, const std::atomic<long>& count) {
  Sender sender(port, size);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const long before = count;
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const long after = count;
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  return static_cast<double>(after - before) / elapsed.count();
}

std::atomic<long> g_ChannelCount{0};

DWORD CountAndRelease(void*, BYTE* buffer, DWORD) {
  g_BufferPool.Release(buffer);
  g_ChannelCount.fetch_add(1, std::memory_order_relaxed);
  return TRUE;
}

// The channel as a stack holds it: open on loopback, enabled, a counting link above it.
class ChannelReceiver {
 public:
  ChannelReceiver() {
    channel_.Register(&CountAndRelease, nullptr, 2, 0, 0, 0);
    channel_.SetBindAddress(htonl(INADDR_LOOPBACK));
    channel_.SetOwnAddress(htonl(INADDR_LOOPBACK));
    if (channel_.RequestOpen() != CChannel::kRequestDone) Fail("the channel does not open");
    channel_.SetEnabled(true);
  }
  double Rate(std::size_t size) { return ::Rate(channel_.GetLocalPort(), size, g_ChannelCount); }

 private:
  CUdpChannel channel_;
};

// A bare blocking recv loop on its own thread.
class BareReceiver {
 public:
  BareReceiver() : fd_(LoopbackSocket(&port_)) {
    timeval tv{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] {
      BYTE buffer[2048];
      while (!stop_)
        if (recv(fd_, buffer, sizeof buffer, 0) > 0) count_.fetch_add(1, std::memory_order_relaxed);
    });
  }
  ~BareReceiver() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  double Rate(std::size_t size) { return ::Rate(port_, size, count_); }

 private:
  WORD port_ = 0;
  int fd_;
  std::atomic<long> count_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main() {
  bool goalsMet = true;

  std::printf("\n%-34s %14s %14s %10s  %s\n", "buffers (ns per pair)", "pool", "malloc+free", "ratio", "goal");
  for (int threads : {1, 4}) {
    const auto [pool, heap] = BestPairs(
        threads,
        [] {
          BYTE* b = g_BufferPool.Alloc(0);
          KeepAlive(b);
          g_BufferPool.Release(b);
        },
        [] {
          void* p = std::malloc(2048);
          KeepAlive(p);
          std::free(p);
        });
    const double ratio = pool / heap;
    if (threads == 1) {
      goalsMet = goalsMet && ratio <= 1.5;
      std::printf("%-34s %14.2f %14.2f %10.2f  <= 1.5 %s\n", "Alloc+Release, 1 thread", pool, heap, ratio,
                  ratio <= 1.5 ? "met" : "MISSED");
    } else {
      std::printf("%-34s %14.2f %14.2f %10.2f  (one lock shared by 4 threads)\n", "Alloc+Release, 4 threads", pool,
                  heap, ratio);
    }
  }
  if (g_BufferPool.GetStatus() != 0 || g_BufferPool.GetFreeCount() != CBufferPool::kBlockCount)
    Fail("the pool lost a block");

  std::printf("\n%-34s %14s %14s %10s  %s\n", "UDP receive (datagrams/s)", "channel", "bare recv", "ratio", "goal");
  ChannelReceiver channel;
  BareReceiver bare;
  for (std::size_t size : {std::size_t{64}, std::size_t{1472}}) {
    // Windows take turns, so both sides see the same moments of a busy machine; the best counts.
    double ours = 0, theirs = 0;
    for (int round = 0; round < 9; ++round) {
      ours = std::max(ours, channel.Rate(size));
      theirs = std::max(theirs, bare.Rate(size));
    }
    const double ratio = ours / theirs;
    goalsMet = goalsMet && ratio >= 0.6;
    char name[64];
    std::snprintf(name, sizeof name, "%zu-byte datagrams", size);
    std::printf("%-34s %14.0f %14.0f %10.2f  >= 0.6 %s\n", name, ours, theirs, ratio, ratio >= 0.6 ? "met" : "MISSED");
  }

  std::printf("\n%s\n", goalsMet ? "all goals met" : "some goals missed");
  return 0;
}
