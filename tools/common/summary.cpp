/*
 * Prints what replay and refusals have gathered, as text tables or as JSON assembled by hand, and
 * does the counting for refusals. addRefusal files a refusal under its type, its reason and, when
 * a time line is wanted, its time bucket; each of these is capped and the excess goes to shared
 * tallies. The print functions run afterwards and only read those tallies. Text and JSON both walk
 * the time line through forEachBucket, which fills in empty buckets and folds those past the row
 * limit. Counting and walking both take bucket starts from bucketStart in local time, so the zone
 * must not change between them.
 */
#include "summary.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "scenario.h"

namespace hosttool {
namespace {

constexpr int64_t microsecondsPerSecond = 1000000;
constexpr int reasonWidth = 12 + 13 + 13 - 4;  // the reason column runs to the refused column
// Labels of the refusals table are not indented, so they are wider by the 4 spaces that indent a
// reason. Both kinds of row then end their count at character 51: 38 + 1 + 12 and 4 + 34 + 1 + 12.
constexpr int labelWidth = reasonWidth + 4;

// ---- replay ----

// 1234567 as "1,234,567", for the figures a reader takes in at a glance.
std::string grouped(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  text.reserve(digits.size() + digits.size() / 3);
  for (size_t index = 0; index < digits.size(); ++index) {
    // The comma depends on the digits still to come, not on those written. For 1234567 it goes in
    // before index 1, with six left, and before index 4, with three left.
    if (index != 0 && (digits.size() - index) % 3 == 0) text.push_back(',');
    text.push_back(digits[index]);
  }
  return text;
}

// A share of total, as "40.0%".
std::string percentOf(uint64_t part, uint64_t total) {
  char text[16];
  // With a total of zero the share is taken as 0.0, which avoids a division by zero when no
  // message was read.
  const double share = total == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(total);
  std::snprintf(text, sizeof text, "%.1f%%", share);
  return text;
}

// printf pads a label to 12 characters but does not cut a longer one, which pushes its own numbers
// to the right.
void printRow(const std::string &label, const Counts &counts) {
  std::printf("%-12s %12llu %12llu %12llu %12llu\n", label.c_str(), wide(counts.messages()),
              wide(counts.of(Disposition::passed)), wide(counts.of(Disposition::refused)),
              wide(counts.of(Disposition::dropped)));
  for (const auto &[reason, count] : counts.refusedBy) {
    std::printf("    %-*s %12llu\n", reasonWidth, scenario::escaped(reason).c_str(), wide(count));
  }
}

// Gives the members without the braces around them, so that a caller can put others in the same
// object: a type row has its type and code before them and its reasons after.
std::string jsonCounts(const Counts &counts) {
  return "\"messages\": " + std::to_string(counts.messages()) +
         ", \"passed\": " + std::to_string(counts.of(Disposition::passed)) +
         ", \"refused\": " + std::to_string(counts.of(Disposition::refused)) +
         ", \"dropped\": " + std::to_string(counts.of(Disposition::dropped));
}

std::string jsonReasons(const Counts &counts) {
  std::string text = "[";
  for (const auto &[reason, count] : counts.refusedBy) {
    // The text starts as "[", so a length above 1 means that an entry is already there and a comma
    // is due.
    if (text.size() > 1) text += ", ";
    text += "{\"reason\": " + jsonString(reason) + ", \"count\": " + std::to_string(count) + "}";
  }
  return text + "]";
}

void printJsonSummary(const Summary &summary, uint64_t bytes, double seconds, bool complete) {
  std::printf("{\n  \"types\": [");
  // The separator is printed before each row and becomes ",\n" after the first, so no comma trails
  // the last one, which JSON would not allow.
  const char *separator = "\n";
  for (const auto &[type, counts] : summary.byType) {
    std::printf("%s    {\"type\": %s, \"code\": %llu, %s, \"reasons\": %s}", separator,
                jsonString(typeCharacters(type)).c_str(), wide(type), jsonCounts(counts).c_str(),
                jsonReasons(counts).c_str());
    separator = ",\n";
  }
  // With no rows the bracket closes on the same line as "[]"; otherwise it goes on a line of its
  // own.
  std::printf("%s],\n", summary.byType.empty() ? "" : "\n  ");
  if (summary.otherTypes.messages() != 0) {
    std::printf("  \"other_types\": {%s, \"reasons\": %s},\n", jsonCounts(summary.otherTypes).c_str(),
                jsonReasons(summary.otherTypes).c_str());
  }
  std::printf("  \"total\": {%s},\n", jsonCounts(summary.total()).c_str());
  std::printf("  \"bytes\": %llu,\n  \"seconds\": %.6f,\n  \"complete\": %s\n}\n", wide(bytes), seconds,
              complete ? "true" : "false");
}

// ---- refusals ----

std::tm localParts(int64_t microseconds) {
  std::time_t seconds = static_cast<std::time_t>(microseconds / microsecondsPerSecond);
  // Division rounds toward zero, which is upward for times before the epoch. At -1500000 the
  // quotient is -1 and is lowered to -2, the second the time falls in; -2000000 divides evenly and
  // stays -2.
  if (microseconds < 0 && microseconds % microsecondsPerSecond != 0) --seconds;
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

// The longest form, "2026-12-21 06:35", has 16 characters, the width that the time line's rows
// give to their first column.
std::string bucketLabel(int64_t start, TimeBucket by) {
  const std::tm parts = localParts(start);
  char text[32];
  std::strftime(text, sizeof text,
                by == TimeBucket::day    ? "%Y-%m-%d"
                : by == TimeBucket::hour ? "%Y-%m-%d %H:00"
                                         : "%Y-%m-%d %H:%M",
                &parts);
  return text;
}

const char *bucketName(TimeBucket by) {
  switch (by) {
    case TimeBucket::minute:
      return "minute";
    case TimeBucket::hour:
      return "hour";
    case TimeBucket::day:
      return "day";
    case TimeBucket::none:
      break;
  }
  return "none";
}

// Takes the start of a bucket, not just any time in it. For a day, 26 hours on is past the end of
// even a 25-hour day and still inside the next one, whose midnight bucketStart then finds: from
// 00:00 of a 24-hour day it lands on 02:00 and is cut back to 00:00.
int64_t nextBucket(int64_t start, TimeBucket by) {
  constexpr int64_t hour = 3600 * microsecondsPerSecond;
  switch (by) {
    case TimeBucket::minute:
      return start + 60 * microsecondsPerSecond;
    case TimeBucket::hour:
      return start + hour;
    case TimeBucket::day:
    case TimeBucket::none:
      break;
  }
  // Days are 23 to 25 hours long where the clocks change.
  return bucketStart(start + 26 * hour, by);
}

// A bar of value against the longest, width characters at most: eighths of
// a block character on a terminal, '#' otherwise.
std::string bar(uint64_t value, uint64_t longest, bool blocks) {
  constexpr uint64_t width = 50;
  // A time line without a counted bucket has no longest value; returning here keeps the divisions
  // below from dividing by zero.
  if (longest == 0) return {};
  // Rounding up gives every nonzero value at least one mark: 1 against a longest of 1000 is (50 +
  // 999) / 1000 = 1.
  if (!blocks) return std::string(static_cast<size_t>((value * width + longest - 1) / longest), '#');
  static constexpr const char *eighths[] = {"", "\u258f", "\u258e", "\u258d", "\u258c", "\u258b", "\u258a", "\u2589"};
  // The length in eighths, also rounded up. For 3 against 7 it is (1200 + 6) / 7 = 172, which is
  // 21 full blocks and the half block at index 4.
  const uint64_t total = (value * width * 8 + longest - 1) / longest;
  std::string text;
  for (uint64_t index = 0; index < total / 8; ++index) text += "\u2588";
  return text + eighths[total % 8];
}

// The buckets past the time line's last row, folded into one.
struct Folded {
  uint64_t buckets = 0;  // how many the line would have gone on for
  uint64_t refused = 0;
  int64_t first = 0;  // the first and the last bucket with a refusal among them
  int64_t last = 0;
};

// How many buckets from start to last, both counted; minutes and hours by
// arithmetic, days (23 to 25 hours) one by one.
uint64_t bucketsBetween(int64_t start, int64_t last, TimeBucket by) {
  // Also guards the casts below, where a negative difference would become a huge unsigned count.
  if (last < start) return 0;
  // Both ends count, hence the 1 added: from 10:00 to 10:03 is 180 seconds, so 3 steps and 4
  // buckets.
  if (by == TimeBucket::minute) return static_cast<uint64_t>((last - start) / (60 * microsecondsPerSecond)) + 1;
  if (by == TimeBucket::hour) return static_cast<uint64_t>((last - start) / (3600 * microsecondsPerSecond)) + 1;
  uint64_t count = 0;
  for (int64_t at = start; at <= last; at = nextBucket(at, by)) ++count;
  return count;
}

// Each row of the time line, every bucket from the first on, empty ones
// too, up to limits::maxTimeLineRows; what lies past them (and what went past the
// summary's bucket cap) is folded and returned.
template <typename Row>
std::optional<Folded> forEachBucket(const RefusalSummary &summary, Row &&row) {
  // Stays empty when there is nothing to fold, which callers show as no folded row in the text and
  // as null in the JSON.
  std::optional<Folded> folded;
  const auto fold = [&](int64_t start, uint64_t count) {
    // The first call sets both ends to its own start; the later ones can only widen the range.
    if (!folded) folded = Folded{0, 0, start, start};
    folded->refused += count;
    folded->first = std::min(folded->first, start);
    folded->last = std::max(folded->last, start);
  };
  // Only the sum and the two ends are known of the refusals past the bucket cap. The sum is folded
  // in at the first end, and the last end is folded with a count of 0, so that it widens the range
  // without being counted twice.
  if (summary.overflowRefusals != 0) {
    fold(*summary.overflowFirst, summary.overflowRefusals);
    fold(*summary.overflowLast, 0);
  }
  if (summary.buckets.empty()) {
    if (folded) folded->buckets = bucketsBetween(folded->first, folded->last, summary.by);
    return folded;
  }
  auto found = summary.buckets.begin();
  int64_t start = found->first;
  int64_t last = summary.buckets.rbegin()->first;
  // The line runs on to the last overflowed bucket, so that the buckets up to it get a row or are
  // counted among the folded ones.
  if (folded) last = std::max(last, folded->last);
  for (size_t rows = 0; start <= last && rows < limits::maxTimeLineRows; ++rows, start = nextBucket(start, summary.by)) {
    uint64_t count = 0;
    // The buckets and the rows both go forward in time, so one iterator serves the whole walk. A
    // row that no bucket starts at keeps the count 0 and is still passed on.
    while (found != summary.buckets.end() && found->first <= start) {
      if (found->first == start) count = found->second;
      ++found;
    }
    row(start, count);
  }
  // Whatever the iterator has not reached lies past the last row given out.
  for (; found != summary.buckets.end(); ++found) fold(found->first, found->second);
  // After the loop start is the first bucket without a row, so this counts empty buckets too. Had
  // the rows stopped after 10:02 with the last bucket at 10:09, start would be 10:03 and the count
  // 7.
  if (folded) folded->buckets = bucketsBetween(start, last, summary.by);
  return folded;
}

void printTypeTally(const std::string &label, const TypeTally &tally) {
  std::printf("%-*s %12llu\n", labelWidth, label.c_str(), wide(tally.refused));
  for (const auto &[reason, counted] : tally.reasons) {
    std::printf("    %-*s %12llu", reasonWidth, scenario::escaped(reason).c_str(), wide(counted.count));
    // A reason none of whose refusals had a time stamp shows its count alone. Testing first covers
    // last as well, so the two must be set together.
    if (counted.first) {
      std::printf("  %-19s  %s", timeText(*counted.first, false).c_str(), timeText(*counted.last, false).c_str());
    }
    std::printf("\n");
  }
}

void printRefusalText(const RefusalSummary &summary, bool blocks) {
  std::printf("%-*s %12s  %-19s  %s\n", labelWidth, "type", "refused", "first seen", "last seen");
  for (const auto &[type, tally] : summary.byType) printTypeTally(scenario::typeName(type), tally);
  if (summary.otherTypes.refused != 0) printTypeTally("(other)", summary.otherTypes);
  std::printf("%-*s %12llu\n", labelWidth, "total", wide(summary.refusals));
  std::printf("%-*s %12llu\n", labelWidth, "traces", wide(summary.traces));
  std::printf("%-*s %12llu\n", labelWidth, "incomplete", wide(summary.incomplete));
  for (const IncompleteReport &report : summary.firstIncomplete) {
    // A dump without its report line has no reason to show.
    std::printf("    %s:%llu: '%s'%s%s: %s\n", report.source.c_str(), wide(report.line),
                scenario::escaped(report.typeText).c_str(), report.reason.empty() ? "" : " ",
                scenario::escaped(report.reason).c_str(), report.fault.c_str());
  }
  // addIncomplete counts every report but keeps only the first few, so the difference is the
  // number not listed: 12 counted and 10 kept print "and 2 more".
  if (summary.incomplete > summary.firstIncomplete.size()) {
    std::printf("    and %llu more\n", wide(summary.incomplete - summary.firstIncomplete.size()));
  }
  if (summary.untagged.count != 0) {
    std::printf(
        "%llu %s the text of a report without the tag '%s' before it (the first at %s:%llu): not the "
        "plug-in's, left out\n",
        wide(summary.untagged.count), summary.untagged.count == 1 ? "line holds" : "lines hold",
        std::string(logread::logTag).c_str(), summary.untagged.source.c_str(), wide(summary.untagged.line));
  }
  if (summary.undatedReports.count != 0) {
    std::printf(
        "%llu %s no time stamp msgsieve-host reads (the first at %s:%llu); it reads %s; "
        "--time-format reads others\n",
        wide(summary.undatedReports.count), summary.undatedReports.count == 1 ? "report has" : "reports have",
        summary.undatedReports.source.c_str(), wide(summary.undatedReports.line),
        std::string(logread::knownStampForms).c_str());
  }
  if (summary.outsideTimes != 0) {
    std::printf("%llu reports outside --since/--until (or without a time stamp) left out\n",
                wide(summary.outsideTimes));
  }
  if (!summary.capturePath.empty()) {
    std::printf("%llu messages written to %s, %llu of them masked\n", wide(summary.written),
                summary.capturePath.c_str(), wide(summary.masked));
    if (summary.undumped != 0) {
      std::printf("%llu refusals without a dump ('sRom') are not in it\n", wide(summary.undumped));
    }
  }
  if (summary.by != TimeBucket::none) {
    std::printf("\nrefusals per %s\n", bucketName(summary.by));
    uint64_t longest = 0;
    // The bars are scaled to the fullest single bucket. The folded sum is left out of this and
    // gets no bar, as it could dwarf every row.
    for (const auto &[start, count] : summary.buckets) longest = count > longest ? count : longest;
    const std::optional<Folded> folded = forEachBucket(summary, [&](int64_t start, uint64_t count) {
      std::printf("%-16s %12llu %s\n", bucketLabel(start, summary.by).c_str(), wide(count),
                  bar(count, longest, blocks).c_str());
    });
    if (folded) {
      std::printf("%-16s %12llu in %llu more %s%s, %s to %s, past the time line's %zu rows\n", "(folded)",
                  wide(folded->refused), wide(folded->buckets), bucketName(summary.by), folded->buckets == 1 ? "" : "s",
                  bucketLabel(folded->first, summary.by).c_str(), bucketLabel(folded->last, summary.by).c_str(),
                  limits::maxTimeLineRows);
    }
    // These refusals are in the total and in their type's row but belong to no bucket; without
    // this row the time line would add up to less than the total.
    if (summary.undated != 0) std::printf("%-16s %12llu\n", "(no time stamp)", wide(summary.undated));
  }
  std::printf("%llu lines read\n", wide(summary.lines));
}

// The quotes are part of the result, because null must stand without them. A time holds no
// character that needs escaping, so it does not go through jsonString.
std::string jsonTime(const std::optional<int64_t> &when) {
  return when ? "\"" + timeText(*when, true) + "\"" : std::string("null");
}

// Like jsonCounts, returns members without braces: a type row adds its type and code in front,
// while other_types wraps them as they are.
std::string jsonTypeTally(const TypeTally &tally) {
  std::string text = "\"refused\": " + std::to_string(tally.refused) + ", \"reasons\": [";
  bool first = true;
  for (const auto &[reason, counted] : tally.reasons) {
    text += first ? "" : ", ";
    first = false;
    text += "{\"reason\": " + jsonString(reason) + ", \"count\": " + std::to_string(counted.count) +
            ", \"first\": " + jsonTime(counted.first) + ", \"last\": " + jsonTime(counted.last) + "}";
  }
  return text + "]";
}

std::string jsonLineTally(const logread::LineTally &tally) {
  // The same three keys are written when nothing was counted, with null for the place, so a reader
  // need not test whether they exist.
  if (tally.count == 0) return "{\"count\": 0, \"file\": null, \"line\": null}";
  return "{\"count\": " + std::to_string(tally.count) + ", \"file\": " + jsonString(tally.source) +
         ", \"line\": " + std::to_string(tally.line) + "}";
}

// Each part before the errors ends with its own comma, so other_types, capture and time_line can
// be left out and the document stays valid. The line count must remain the last member, since it
// closes the object without a comma.
void printRefusalJson(const RefusalSummary &summary) {
  std::printf("{\n  \"files\": [");
  const char *separator = "";
  for (const std::string &file : summary.files) {
    std::printf("%s%s", separator, jsonString(file).c_str());
    separator = ", ";
  }
  std::printf("],\n  \"order\": \"%s\",\n", summary.asGiven ? "as given" : "oldest first");
  std::printf("  \"types\": [");
  separator = "\n";
  for (const auto &[type, tally] : summary.byType) {
    std::printf("%s    {\"type\": %s, \"code\": %llu, %s}", separator, jsonString(typeCharacters(type)).c_str(),
                wide(type), jsonTypeTally(tally).c_str());
    separator = ",\n";
  }
  std::printf("%s],\n", summary.byType.empty() ? "" : "\n  ");
  if (summary.otherTypes.refused != 0)
    std::printf("  \"other_types\": {%s},\n", jsonTypeTally(summary.otherTypes).c_str());
  std::printf("  \"refused\": %llu,\n  \"traces\": %llu,\n  \"incomplete\": %llu,\n  \"incomplete_reports\": [",
              wide(summary.refusals), wide(summary.traces), wide(summary.incomplete));
  separator = "\n";
  for (const IncompleteReport &report : summary.firstIncomplete) {
    std::printf("%s    {\"file\": %s, \"line\": %llu, \"type\": %s, \"reason\": %s, \"fault\": %s}", separator,
                jsonString(report.source).c_str(), wide(report.line), jsonString(report.typeText).c_str(),
                jsonString(report.reason).c_str(), jsonString(report.fault).c_str());
    separator = ",\n";
  }
  std::printf("%s],\n", summary.firstIncomplete.empty() ? "" : "\n  ");
  std::printf("  \"untagged_reports\": %s,\n  \"undated_reports\": %s,\n", jsonLineTally(summary.untagged).c_str(),
              jsonLineTally(summary.undatedReports).c_str());
  std::printf("  \"left_out\": %llu,\n", wide(summary.outsideTimes));
  if (!summary.capturePath.empty()) {
    std::printf("  \"capture\": {\"file\": %s, \"written\": %llu, \"masked\": %llu, \"undumped\": %llu},\n",
                jsonString(summary.capturePath).c_str(), wide(summary.written), wide(summary.masked),
                wide(summary.undumped));
  }
  if (summary.by != TimeBucket::none) {
    std::printf("  \"time_line\": {\"by\": \"%s\", \"undated\": %llu, \"buckets\": [", bucketName(summary.by),
                wide(summary.undated));
    separator = "\n";
    // The callback holds separator by reference, so the change made after the first row is seen by
    // the next one.
    const std::optional<Folded> folded = forEachBucket(summary, [&](int64_t start, uint64_t count) {
      std::printf("%s    {\"start\": \"%s\", \"refused\": %llu}", separator, timeText(start, true).c_str(),
                  wide(count));
      separator = ",\n";
    });
    std::printf("%s], \"folded\": ", summary.buckets.empty() ? "" : "\n  ");
    if (folded) {
      // Both branches also close the time_line object: the second brace here and the one after
      // null below.
      std::printf("{\"buckets\": %llu, \"refused\": %llu, \"first\": \"%s\", \"last\": \"%s\"}},\n",
                  wide(folded->buckets), wide(folded->refused), timeText(folded->first, true).c_str(),
                  timeText(folded->last, true).c_str());
    } else {
      std::printf("null},\n");
    }
  }
  std::printf("  \"errors\": [");
  separator = "";
  for (const std::string &error : summary.errors) {
    std::printf("%s%s", separator, jsonString(error).c_str());
    separator = ", ";
  }
  std::printf("],\n  \"lines\": %llu\n}\n", wide(summary.lines));
}

}  // namespace

std::string timeText(int64_t microseconds, bool iso) {
  const std::tm parts = localParts(microseconds);
  char text[48];
  std::strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%S%z" : "%Y-%m-%d %H:%M:%S", &parts);
  std::string result = text;
  // strftime writes the offset as "+0100"; the colon goes in before its last two digits to give
  // "+01:00". The length test keeps the insert position from wrapping below zero on a text too
  // short to hold an offset.
  if (iso && result.size() >= 5) result.insert(result.size() - 2, ":");
  return result;
}

// The complete flag is written in the JSON only; the text table does not show whether the run was
// cut short.
void printSummary(const Summary &summary, uint64_t bytes, double seconds, OutputFormat format, bool complete) {
  if (format == OutputFormat::json) {
    printJsonSummary(summary, bytes, seconds, complete);
    return;
  }
  std::printf("%-12s %12s %12s %12s %12s\n", "type", "messages", "passed", "refused", "dropped");
  for (const auto &[type, counts] : summary.byType) printRow(scenario::typeName(type), counts);
  if (summary.otherTypes.messages() != 0) printRow("(other)", summary.otherTypes);
  const Counts total = summary.total();
  printRow("total", total);
  // A run measured as zero seconds gets a rate of 0 instead of a division by zero.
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

std::string jsonString(std::string_view text) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  std::string result = "\"";
  result.reserve(text.size() + 2);
  for (const char character : text) {
    // Plain char may be signed, and a byte from 0x80 up would then be negative and give a wrong
    // index into hexDigits.
    const auto byte = static_cast<unsigned char>(character);
    if (character == '"' || character == '\\') {
      result += '\\';
      result += character;
    } else if (byte >= 0x20 && byte < 0x7F) {
      result += character;
    } else {
      result += "\\u00";
      result += hexDigits[byte >> 4U];
      result += hexDigits[byte & 0x0FU];
    }
  }
  return result + "\"";
}

std::string typeCharacters(uint32_t type) {
  std::string characters(4, '\0');
  // The most significant byte comes first, with shifts of 24, 16, 8 and 0: 0x41424344 gives
  // "ABCD". The result is always four characters long and may hold unprintable ones, so it needs
  // escaping before it is printed.
  for (size_t index = 0; index < 4; ++index) characters[index] = static_cast<char>((type >> (24 - 8 * index)) & 0xFFU);
  return characters;
}

void RefusalSummary::addRefusal(uint32_t type, std::string_view reason, std::optional<int64_t> when) {
  ++refusals;
  // The plug-in's reasons are short; a line of garbage must not make every
  // row of the table a line long.
  reason = reason.substr(0, limits::maxReasonLength);
  // The cut comes before the lookup, so reasons that differ only beyond the maximum length share a
  // row.
  auto found = byType.find(type);
  // The cap stops new rows only. A type that already has one goes on counting there, and a further
  // type leaves found at the end and falls to otherTypes.
  if (found == byType.end() && byType.size() < limits::maxSummaryTypes) found = byType.emplace(type, TypeTally{}).first;
  TypeTally &tally = found != byType.end() ? found->second : otherTypes;
  ++tally.refused;
  auto row = tally.reasons.find(reason);
  if (row == tally.reasons.end()) {
    // Once the type is at its cap, a new reason goes under otherReasons. emplace returns the
    // existing row if there is one, so the cap is exceeded by that single row at most.
    row = tally.reasons.emplace(tally.reasons.size() < limits::maxReasonsPerType ? reason : otherReasons, ReasonTally{})
              .first;
  }
  // The time is noted with the reason before the time line is considered, so first and last seen
  // are kept even when no buckets are wanted.
  row->second.add(when);
  if (by == TimeBucket::none) return;
  if (!when) {
    ++undated;
    return;
  }
  const int64_t start = bucketStart(*when, by);
  auto bucket = buckets.find(start);
  if (bucket == buckets.end()) {
    // A full table still counts refusals for the buckets it has; only a new start is turned away.
    // Both overflow ends are set by the first such refusal, which is why forEachBucket may read
    // them once overflowRefusals is not zero.
    if (buckets.size() >= limits::maxTimeBuckets) {
      ++overflowRefusals;
      if (!overflowFirst || start < *overflowFirst) overflowFirst = start;
      if (!overflowLast || start > *overflowLast) overflowLast = start;
      return;
    }
    bucket = buckets.emplace(start, 0).first;
  }
  ++bucket->second;
}

void RefusalSummary::addIncomplete(IncompleteReport report) {
  ++incomplete;
  // The count above goes on past this limit, while the list keeps the earliest reports and so
  // stays bounded on a long log.
  if (firstIncomplete.size() < limits::namedIncompleteReports) firstIncomplete.push_back(std::move(report));
}

int64_t bucketStart(int64_t microseconds, TimeBucket by) {
  std::tm parts = localParts(microseconds);
  // The cases fall through, so a day clears hours, minutes and seconds. The cleared fields matter
  // for days alone; minutes and hours use only the zone's offset from parts.
  switch (by) {
    case TimeBucket::day:
      parts.tm_hour = 0;
      [[fallthrough]];
    case TimeBucket::hour:
      parts.tm_min = 0;
      [[fallthrough]];
    case TimeBucket::minute:
      parts.tm_sec = 0;
      break;
    case TimeBucket::none:
      return microseconds;
  }
  // Minutes and hours are cut by the zone's offset at that time; a day's
  // start is its local midnight, found by mktime.
  if (by != TimeBucket::day) {
    const int64_t size = by == TimeBucket::minute ? 60 : 3600;
    int64_t seconds = microseconds / microsecondsPerSecond;
    if (microseconds < 0 && microseconds % microsecondsPerSecond != 0) --seconds;
    // The cut is made in local time because offsets need not be whole hours. At +05:30, 06:50 UTC
    // is 12:20 local, so 1200 seconds are cut and the bucket starts at 06:30 UTC, which is 12:00
    // local.
    const int64_t local = seconds + parts.tm_gmtoff;
    int64_t cut = local % size;
    // The remainder is negative before the epoch. A local time of -100 with minutes gives -40,
    // corrected to 20, and so starts at -120 instead of after the time itself.
    if (cut < 0) cut += size;
    return (seconds - cut) * microsecondsPerSecond;
  }
  // The flag still holds the daylight saving state of the original time, which may differ from
  // that at midnight on a day the clocks change. With -1 mktime works it out for midnight itself.
  parts.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&parts)) * microsecondsPerSecond;
}

// The blocks choice affects the bars of the text form only; the JSON has none.
void printRefusalSummary(const RefusalSummary &summary, OutputFormat format, bool blocks) {
  if (format == OutputFormat::json) {
    printRefusalJson(summary);
  } else {
    printRefusalText(summary, blocks);
  }
}

}  // namespace hosttool
