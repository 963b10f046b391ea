// What the relay drops without a word, counted per reason, so that an operator can see it.
//
// The relay answers no datagram it will not serve: a host learns of a drop only by the missing
// answer. These counts are the operator's view of those drops; the service shows them in its
// status file and in its last lines (relay/service). They only ever grow while the process runs.
//
// Threading: any thread may count and read at any time (relaxed atomics: a count is a tally,
// never a signal to wait on).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

enum class DropReason {
  kMalformed,       // too short for its rule, a header or identifier the relay cannot read, a
                    // code or command it does not serve, an address that is no single host's
  kTooLong,         // a datagram longer than the relay takes (1520 bytes)
  kNotOwner,        // names a session, a peer id or an address its sender does not hold
  kListFull,        // a host that no peer list has room for, or a sender over its share (of peer
                    // ids, of a module's sessions, of open requests waiting for their reply)
  kUnknownSession,  // a module packet for a session or peer id no host holds
  kCount,
};

class CDropCounts {
 public:
  void Count(DropReason reason) {
    m_Counts[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
  }
  std::uint64_t Get(DropReason reason) const {
    return m_Counts[static_cast<std::size_t>(reason)].load(std::memory_order_relaxed);
  }
  // All five, as "DROPPED_MALFORMED=n\n" and so on: the status file's lines.
  std::string StatusLines() const;
  // All five on one line, without its end: "dropped: malformed n, too long n, ...".
  std::string Summary() const;

 private:
  std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(DropReason::kCount)> m_Counts{};
};

// The process-wide counts (built with the relay's other process-wide objects, relay_statics.h).
extern CDropCounts& g_DropCounts;
