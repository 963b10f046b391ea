// What every benchmark program here needs: the round count, order statistics, two sides timed in
// turns, a way to keep a result alive without a store, a way to give up, and a loopback datagram
// socket.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace norrik::bench {

// NORRIK_BENCH_ROUNDS when it is a positive number, else `fallback`.
inline int Rounds(int fallback) {
  const char* s = std::getenv("NORRIK_BENCH_ROUNDS");
  const int n = s ? std::atoi(s) : 0;
  return n > 0 ? n : fallback;
}

// The value a fraction `q` of the way up the sorted values (0.5: the median; for an even count,
// the lower of the middle two). `v` must not be empty.
inline double Quantile(std::vector<double> v, double q) {
  const auto at = v.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), at, v.end());
  return *at;
}

inline double Median(std::vector<double> v) { return Quantile(std::move(v), 0.5); }

inline double NowNs() {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Summary {
  double a, b;              // median of each side's times
  double ratio, low, high;  // median of a/b per round, first and third quartile
};

// Runs `a` and `b` (each returning the time of one batch) in `rounds` rounds, in turned order
// every other round, after one warm-up round. Taking turns call by call lets whatever drifts on
// a shared machine (its load, how much of the heap the kernel has taken back) fall on both sides
// alike.
template <class A, class B>
Summary Compare(int rounds, A a, B b) {
  std::vector<double> ta, tb, ratios;
  for (int round = -1; round < rounds; ++round) {
    double x, y;
    if (round % 2 == 0) {
      x = a();
      y = b();
    } else {
      y = b();
      x = a();
    }
    if (round < 0) continue;
    ta.push_back(x);
    tb.push_back(y);
    ratios.push_back(x / y);
  }
  return {Quantile(ta, 0.5), Quantile(tb, 0.5), Quantile(ratios, 0.5), Quantile(ratios, 0.25),
          Quantile(ratios, 0.75)};
}

// Makes the compiler keep the computation of `value` without storing it anywhere.
template <class T>
inline void KeepAlive(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

// Says why the benchmark cannot go on, then ends it with status 1.
[[noreturn]] inline void Fail(const char* what, const char* detail = "") {
  std::fprintf(stderr, "%s: %s%s\n", program_invocation_short_name, what, detail);
  std::exit(1);
}

// A datagram socket bound to 127.0.0.1 on a port the system picks (written to *port when given),
// with 4 MiB buffers both ways; gives up when none can be made.
inline int LoopbackSocket(std::uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail("no loopback socket");
  socklen_t size = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  if (port) *port = ntohs(a.sin_port);
  int big = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  return fd;
}

}  // namespace norrik::bench
