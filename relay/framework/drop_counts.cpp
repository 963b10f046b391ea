/*
 * Formats the drop tallies for the operator, as key=value lines or as one summary line, both by
 * walking the same name table.
 */
#include "relay/framework/drop_counts.h"

namespace {

struct ReasonName {
  DropReason reason;
  const char* key;   // in the status file
  const char* text;  // in the summary line
};
// A reason appears in the output only if it has a row here, and row order is output order.
constexpr ReasonName kNames[] = {
    {DropReason::kMalformed, "DROPPED_MALFORMED", "malformed"},
    {DropReason::kTooLong, "DROPPED_TOO_LONG", "too long"},
    {DropReason::kNotOwner, "DROPPED_NOT_OWNER", "not the owner"},
    {DropReason::kListFull, "DROPPED_LIST_FULL", "list full"},
    {DropReason::kUnknownSession, "DROPPED_UNKNOWN_SESSION", "unknown session"},
};

}  // namespace

std::string CDropCounts::StatusLines() const {
  std::string lines;
  // Each count is read on its own, so drops counted meanwhile may show in later lines only.
  for (const ReasonName& n : kNames) lines += std::string(n.key) + "=" + std::to_string(Get(n.reason)) + "\n";
  return lines;
}

std::string CDropCounts::Summary() const {
  std::string line = "dropped:";
  const char* separator = " ";
  for (const ReasonName& n : kNames) {
    line += std::string(separator) + n.text + " " + std::to_string(Get(n.reason));
    separator = ", ";
  }
  return line;
}
