// What every benchmark program here needs: the round count, order statistics, a way to keep a
// result alive without a store, and a way to give up.
#pragma once

#include <errno.h>

#include <algorithm>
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

}  // namespace norrik::bench
