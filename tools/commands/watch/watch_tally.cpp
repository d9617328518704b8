/*
 * Routes each report from the log readers into the shared counters and, when an output stream was
 * given, writes one JSON line per refusal. A trace is only counted. A refusal goes through the
 * totals, the sender table and the recent list before its line is written, so the counters already
 * hold it if the write fails.
 */
#include "watch_tally.h"

#include "capture_reader.h"
#include "clock.h"
#include "document.h"
#include "document_keys.h"
#include "time_text.h"
#include "watch_labels.h"

namespace watch {

namespace key = hosttool::key;

std::string refusalJson(const logread::Report &report, const std::optional<std::string> &sender) {
  const auto member = [](std::string_view name, bool first = false) {
    std::string text = first ? "\"" : ", \"";
    text += name;
    return text + "\": ";
  };
  std::string json = "{" + member(key::file, true) + hosttool::jsonString(report.source) + member(key::line) +
                     std::to_string(report.line) + member(key::time);
  // Both time and micros come from the one stamp, so they are either both set or both null.
  json += report.microseconds
              ? hosttool::jsonString(hosttool::timeText(*report.microseconds, hosttool::TimeForm::isoMicros)) +
                    member(key::micros) + std::to_string(*report.microseconds)
              : "null" + member(key::micros) + "null";
  // A size below the header gives a null length instead of a subtraction below zero.
  json += member(key::type) + hosttool::jsonString(report.typeText) + member(key::code) + std::to_string(report.type) +
          member(key::reason) + hosttool::jsonString(report.reason) + member(key::length) +
          (report.size >= capture::headerSize ? std::to_string(report.size - capture::headerSize) : "null") +
          member(key::sender) + (sender ? hosttool::jsonString(*sender) : "null") + "}";
  return json;
}

void WatchTally::report(const logread::Report &report) {
  if (report.kind == logread::ReportKind::trace) {
    ++counters_.traces;
    return;
  }
  const int64_t now = hosttool::nowMicroseconds();
  // An unknown type with an unknown reason gives 41 * 29 + 28 = 1217, the last element of the
  // counter array, so log text cannot index past it.
  const size_t series =
      watchlabels::seriesIndex(watchlabels::typeIndex(report.type), watchlabels::reasonIndex(report.reason));
  counters_.addRefusal(series, now, report.microseconds);
  const std::optional<std::string> sender = senders_.senderOf(report.head);
  if (sender) counters_.addSender(*sender);
  counters_.addRecent(RecentRefusal{now, std::string(report.typeText), std::string(report.reason),
                                    sender.value_or(std::string()),
                                    std::string(report.source) + ":" + std::to_string(report.line)});
  // The first short write ends the JSON output for good, while later refusals are still counted.
  if (json_ == nullptr || writeFailed_) return;
  const std::string line = refusalJson(report, sender) + "\n";
  if (std::fwrite(line.data(), 1, line.size(), json_) != line.size()) writeFailed_ = true;
}

void WatchTally::incomplete(const logread::Incomplete & /*incomplete*/) { ++counters_.incomplete; }

}  // namespace watch
