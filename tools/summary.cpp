#include "summary.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "scenario.h"

namespace hosttool {
namespace {

// 1234567 as "1,234,567", for the figures a reader takes in at a glance.
std::string grouped(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  text.reserve(digits.size() + digits.size() / 3);
  for (size_t index = 0; index < digits.size(); ++index) {
    if (index != 0 && (digits.size() - index) % 3 == 0) text.push_back(',');
    text.push_back(digits[index]);
  }
  return text;
}

// A share of total, as "40.0%".
std::string percentOf(uint64_t part, uint64_t total) {
  char text[16];
  const double share = total == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(total);
  std::snprintf(text, sizeof text, "%.1f%%", share);
  return text;
}

void printRow(const std::string &label, const Counts &counts) {
  std::printf("%-12s %12llu %12llu %12llu %12llu\n", label.c_str(), wide(counts.messages()),
              wide(counts.of(Disposition::passed)), wide(counts.of(Disposition::refused)),
              wide(counts.of(Disposition::dropped)));
  for (const auto &[reason, count] : counts.refusedBy) {
    std::printf("    %-*s %12llu\n", 12 + 13 + 13 - 4, scenario::escaped(reason).c_str(), wide(count));
  }
}

}  // namespace

void printSummary(const Summary &summary, uint64_t bytes, double seconds) {
  std::printf("%-12s %12s %12s %12s %12s\n", "type", "messages", "passed", "refused", "dropped");
  for (const auto &[type, counts] : summary.byType) printRow(scenario::typeName(type), counts);
  if (summary.otherTypes.messages() != 0) printRow("(other)", summary.otherTypes);
  const Counts total = summary.total();
  printRow("total", total);
  const double rate = seconds > 0 ? static_cast<double>(total.messages()) / seconds : 0.0;
  const uint64_t messages = total.messages();
  // The table's columns stay plain numbers, for tools that read them; the
  // last line is grouped, with each disposition's share.
  std::printf("%s messages (%s bytes) in %.3f s: %s messages per second; %s passed, %s refused, %s dropped\n",
              grouped(messages).c_str(), grouped(bytes).c_str(), seconds,
              grouped(static_cast<uint64_t>(std::llround(rate))).c_str(),
              percentOf(total.of(Disposition::passed), messages).c_str(),
              percentOf(total.of(Disposition::refused), messages).c_str(),
              percentOf(total.of(Disposition::dropped), messages).c_str());
}

}  // namespace hosttool
