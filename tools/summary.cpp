/*
 * Prints a finished Summary as a fixed-width table, reasons indented under their type, then a line
 * with the overall rate.
 */
#include "summary.h"

#include <cstdio>

#include "scenario.h"

namespace hosttool {
namespace {

void printRow(const std::string &label, const Counts &counts) {
  std::printf("%-12s %12llu %12llu %12llu %12llu\n", label.c_str(), wide(counts.messages()),
              wide(counts.of(Disposition::passed)), wide(counts.of(Disposition::refused)),
              wide(counts.of(Disposition::dropped)));
  for (const auto &[reason, count] : counts.refusedBy) {
    // Indent 4, width 34, a space and 12 digits end at column 51, right under the refused count
    // (12 + 3 * 13).
    std::printf("    %-*s %12llu\n", 12 + 13 + 13 - 4, scenario::escaped(reason).c_str(), wide(count));
  }
}

}  // namespace

void printSummary(const Summary &summary, uint64_t bytes, double seconds) {
  std::printf("%-12s %12s %12s %12s %12s\n", "type", "messages", "passed", "refused", "dropped");
  for (const auto &[type, counts] : summary.byType) printRow(scenario::typeName(type), counts);
  if (summary.otherTypes.messages() != 0) printRow("(other)", summary.otherTypes);
  const Counts total = summary.total();
  // No reason lines follow here, since total() leaves refusedBy empty.
  printRow("total", total);
  // A run timed at zero seconds shows a rate of 0 instead of dividing by zero.
  const double rate = seconds > 0 ? static_cast<double>(total.messages()) / seconds : 0.0;
  std::printf("%llu messages (%llu bytes) in %.3f s: %.0f messages per second\n", wide(total.messages()), wide(bytes),
              seconds, rate);
}

}  // namespace hosttool
