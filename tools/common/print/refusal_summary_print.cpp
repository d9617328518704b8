// The summary of refusals as printed: described once as a document::Value,
// then written as JSON or laid out as text from that description.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "clock.h"
#include "document.h"
#include "document_keys.h"
#include "scenario.h"
#include "sender_table.h"
#include "summary.h"
#include "summary_columns.h"
#include "time_text.h"
#include "wording.h"

namespace hosttool {
namespace {

using document::Value;

// Reason rows are indented by four spaces and padded to reasonWidth, so labels this wide put the
// counts of both kinds of row in one column. It is an int because printf's * takes one.
constexpr int labelWidth = reasonWidth + 4;

// Whatever is neither day nor hour is shown to the minute. TimeBucket::none would be too, but a
// document holds a time line only for a real unit.
std::string bucketLabel(int64_t start, TimeBucket by) {
  return timeText(start, by == TimeBucket::day    ? TimeForm::day
                         : by == TimeBucket::hour ? TimeForm::hour
                                                  : TimeForm::minute);
}

std::string_view bucketName(TimeBucket by) { return wordOf<TimeBucket>(timeBucketWords, by, "none"); }

// The inverse of bucketName: the printer sees only the document, so it gets the unit back from the
// name stored there. A name not in the table gives none.
TimeBucket bucketNamed(const std::string &name) {
  return valueNamed<TimeBucket>(timeBucketWords, name).value_or(TimeBucket::none);
}

// Start must itself be the start of a bucket, since minutes and hours just add their fixed length
// to it.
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
  // Keeps the divisions below from dividing by zero when no bucket has a refusal.
  if (longest == 0) return {};
  // Rounds up, so a small count still shows: 1 against 1000 gives (50 + 999) / 1000 = 1 mark, and
  // 0 gives none.
  if (!blocks) return std::string(static_cast<size_t>((value * width + longest - 1) / longest), '#');
  static constexpr const char *eighths[] = {"", "\u258f", "\u258e", "\u258d", "\u258c", "\u258b", "\u258a", "\u2589"};
  // The same rounding, counted in eighths of a character. 1 against 3 gives (400 + 2) / 3 = 134
  // eighths: 16 full blocks, then the six-eighths one.
  const uint64_t total = (value * width * 8 + longest - 1) / longest;
  std::string text;
  for (uint64_t index = 0; index < total / 8; ++index) text += "\u2588";
  // The entry for no eighths is empty, so a bar of whole blocks gets nothing added.
  return text + eighths[total % 8];
}

// How many buckets from start to last, both counted; minutes and hours by
// arithmetic, days (23 to 25 hours) one by one.
uint64_t bucketsBetween(int64_t start, int64_t last, TimeBucket by) {
  // timeLineOf relies on this 0: when its rows have covered everything, it passes a start already
  // past last.
  if (last < start) return 0;
  // Both arguments are starts of buckets, and the 1 counts the first one: minutes 10:00 to 10:05
  // are 5 + 1 = 6 buckets.
  if (by == TimeBucket::minute) return static_cast<uint64_t>((last - start) / (60 * microsecondsPerSecond)) + 1;
  if (by == TimeBucket::hour) return static_cast<uint64_t>((last - start) / (3600 * microsecondsPerSecond)) + 1;
  uint64_t count = 0;
  for (int64_t at = start; at <= last; at = nextBucket(at, by)) ++count;
  return count;
}

// A bucket of the time line: its start, its refusals, those of each reason
// and, with a table of senders, those of each sender the table shows.
Value bucketValue(const RefusalSummary &summary, int64_t start, uint64_t count) {
  Value reasons = Value::list();
  if (const auto found = summary.bucketReasons.find(start); found != summary.bucketReasons.end()) {
    // The counts of a bucket stand in the order of summary.timeLineReasons, so the place of a
    // count finds the name of its reason. Both must keep that order. Reasons with no refusal here
    // are skipped.
    for (size_t place = 0; place < found->second.size(); ++place) {
      if (found->second[place] == 0) continue;
      reasons.push(Value::object()
                       .with(key::reason, Value::text(summary.timeLineReasons[place]))
                       .with(key::count, Value::count(found->second[place])));
    }
  }
  Value bucket = Value::object()
                     .with(key::start, Value::time(start))
                     .with(key::refused, Value::count(count))
                     .with(key::reasons, std::move(reasons));
  // Without a sender table the senders member is absent. With one it is always there, and is an
  // empty list when none of the shown senders has an entry for this bucket.
  if (summary.bucketSenders.empty()) return bucket;
  Value senders = Value::list();
  for (const RefusalSummary::SenderBuckets &sender : summary.bucketSenders) {
    // A sender without a map of buckets has nothing to place on the time line.
    if (sender.buckets == nullptr) continue;
    const auto found = sender.buckets->find(start);
    if (found == sender.buckets->end()) continue;
    senders.push(Value::object().with(key::name, sender.name).with(key::refused, Value::count(found->second)));
  }
  return bucket.with(key::senders, std::move(senders));
}

// The time line: every bucket from the first on, empty ones too, up to
// limits::maxTimeLineRows; what lies past them, and the refusals past the
// summary's bucket cap, folded into one, with how many buckets that is and
// the first and last of them with a refusal (null when nothing is folded).
Value timeLineOf(const RefusalSummary &summary) {
  Value buckets = Value::list();
  struct Folded {
    uint64_t refused = 0;
    int64_t first = 0;
    int64_t last = 0;
  };
  // Stays unset until something is folded, which is what makes the folded member null at the end.
  std::optional<Folded> folded;
  const auto fold = [&folded](int64_t start, uint64_t count) {
    // The first call sets both ends to its own start; starting them at 0 would drag the first one
    // back to the epoch.
    if (!folded) folded = Folded{0, start, start};
    folded->refused += count;
    folded->first = std::min(folded->first, start);
    folded->last = std::max(folded->last, start);
  };
  // Of the refusals past the cap only their number and their two ends are known, and both ends
  // must be set when the number is not 0. The first call carries the whole number, the second adds
  // 0 and only widens the span.
  if (summary.overflowRefusals != 0) {
    fold(*summary.overflowFirst, summary.overflowRefusals);
    fold(*summary.overflowLast, 0);
  }
  uint64_t foldedBuckets = 0;
  if (!summary.buckets.empty()) {
    // Relies on the buckets being ordered by start: the first and last entries give the span, and
    // the walk below goes through them once.
    auto found = summary.buckets.begin();
    int64_t start = found->first;
    int64_t last = summary.buckets.rbegin()->first;
    // Refusals past the cap may lie later than the last bucket kept, so the span has to reach them
    // as well.
    if (folded) last = std::max(last, folded->last);
    // Steps through calendar buckets rather than entries, which is how empty ones get a row.
    // Afterwards start is the first bucket without a row, and the count of folded buckets begins
    // there.
    for (size_t rows = 0; start <= last && rows < limits::maxTimeLineRows;
         ++rows, start = nextBucket(start, summary.by)) {
      uint64_t count = 0;
      // The entries are followed in step with start, and count stays 0 when none begins there. By
      // minute, entries at 10:00 and 10:03 give four rows, with 0 at 10:01 and 10:02.
      while (found != summary.buckets.end() && found->first <= start) {
        if (found->first == start) count = found->second;
        ++found;
      }
      buckets.push(bucketValue(summary, start, count));
    }
    // Entries still unread here lie past the row limit, so their refusals join the folded total.
    for (; found != summary.buckets.end(); ++found) fold(found->first, found->second);
    // Counts the empty buckets too. If the rows ended at 10:02 and last is 10:04, start is 10:03
    // and two buckets are folded.
    foldedBuckets = bucketsBetween(start, last, summary.by);
  } else if (folded) {
    // No bucket was kept, so there is no row to go on from and the folded span itself is counted.
    foldedBuckets = bucketsBetween(folded->first, folded->last, summary.by);
  }
  Value foldedValue;
  if (folded) {
    foldedValue = Value::object()
                      .with(key::buckets, Value::count(foldedBuckets))
                      .with(key::refused, Value::count(folded->refused))
                      .with(key::first, Value::time(folded->first))
                      .with(key::last, Value::time(folded->last));
  }
  return Value::object()
      .with(key::by, Value::text(std::string(bucketName(summary.by))))
      .with(key::undated, Value::count(summary.undated))
      .with(key::buckets, std::move(buckets))
      .with(key::folded, std::move(foldedValue));
}

// Lines counted with the first of them named.
Value lineTallyOf(const logread::LineTally &tally) {
  // With a count of 0 no line was seen, so file and line are null instead of an empty name and a 0
  // that could pass for real ones.
  return Value::object()
      .with(key::count, Value::count(tally.count))
      .with(key::file, tally.count != 0 ? Value::text(tally.source) : Value())
      .with(key::line, tally.count != 0 ? Value::count(tally.line) : Value());
}

Value timeOrNull(const std::optional<int64_t> &when) { return when ? Value::time(*when) : Value(); }

// The refusals of a row, added to it.
void addTally(Value &row, const TypeTally &tally) {
  row.with(key::refused, Value::count(tally.refused));
  // The list is put into the row first and filled through the reference that add returns, and
  // nothing else is added to the row meanwhile.
  Value &reasons = row.add(key::reasons, Value::list());
  for (const auto &[reason, counted] : tally.reasons) {
    reasons.push(Value::object()
                     .with(key::reason, Value::text(reason))
                     .with(key::count, Value::count(counted.count))
                     .with(key::first, timeOrNull(counted.first))
                     .with(key::last, timeOrNull(counted.last)));
  }
}

Value describeRefusals(const RefusalSummary &summary, bool complete, const DocumentInputs &inputs) {
  Value types = Value::list();
  for (const auto &[type, tally] : summary.byType) {
    // The row is completed in place through the reference push returns, before the next push.
    Value &row = types.push(
        Value::object().with(key::type, Value::text(typeCharacters(type))).with(key::code, Value::count(type)));
    addTally(row, tally);
  }
  Value document = documentHead("refusals", inputs).with(key::types, std::move(types));
  // Present only when some refusals were counted there; the printer tests for the member and
  // leaves out the "(other)" row without it.
  if (summary.otherTypes.refused != 0) addTally(document.add(key::otherTypes, Value::object()), summary.otherTypes);
  Value incomplete = Value::list();
  // Only the reports the summary kept are named. The full number stands in the total, and the
  // printer works out from both how many go unnamed.
  for (const IncompleteReport &report : summary.firstIncomplete) {
    incomplete.push(Value::object()
                        .with(key::file, Value::text(report.source))
                        .with(key::line, Value::count(report.line))
                        .with(key::type, Value::text(report.typeText))
                        .with(key::reason, Value::text(report.reason))
                        .with(key::fault, Value::text(report.fault)));
  }
  document
      .with(key::total, Value::object()
                            .with(key::refused, Value::count(summary.refusals))
                            .with(key::traces, Value::count(summary.traces))
                            .with(key::incomplete, Value::count(summary.incomplete)))
      .with(key::incompleteReports, std::move(incomplete))
      .with(key::untaggedReports, lineTallyOf(summary.untagged))
      .with(key::undatedReports, lineTallyOf(summary.undatedReports))
      .with(key::leftOut, Value::count(summary.outsideTimes));
  if (!summary.capturePath.empty()) {
    document.with(key::capture, Value::object()
                                    .with(key::file, Value::text(summary.capturePath))
                                    .with(key::written, Value::count(summary.written))
                                    .with(key::masked, Value::count(summary.masked))
                                    .with(key::undumped, Value::count(summary.undumped)));
  }
  if (summary.by != TimeBucket::none) {
    document.with(key::timeLine, timeLineOf(summary));
  }
  return document.with(key::lines, Value::count(summary.lines))
      .with(key::complete, Value::flag(complete))
      .with(key::errors, errorList(summary.errors));
}

// Prints from the document alone, so the text shows the values the JSON holds. The type's row
// comes first, then its reasons, indented.
void printTallyRow(const std::string &label, const Value &tally) {
  std::printf("%-*s %12llu\n", labelWidth, label.c_str(), wide(tally[key::refused].countValue()));
  for (const Value &reason : tally[key::reasons].items()) {
    std::printf("    %-*s %12llu", reasonWidth, scenario::escaped(reason[key::reason].textValue()).c_str(),
                wide(reason[key::count].countValue()));
    // Only the first time is tested, so a tally must have both times or neither. Without them the
    // row ends after its count.
    if (!reason[key::first].isNull()) {
      std::printf("  %-19s  %s", timeText(reason[key::first].timeValue(), TimeForm::plain).c_str(),
                  timeText(reason[key::last].timeValue(), TimeForm::plain).c_str());
    }
    std::printf("\n");
  }
}

// Expects a document laid out by describeRefusals. Members that may be absent are asked for with
// has() before they are read, while those that are always written are tested by their count or for
// null.
void printRefusalTable(const Value &document, bool blocks) {
  std::printf("%-*s %12s  %-19s  %s\n", labelWidth, "type", "refused", "first seen", "last seen");
  for (const Value &row : document[key::types].items()) printTallyRow(typeNameOf(row), row);
  if (document.has(key::otherTypes)) printTallyRow("(other)", document[key::otherTypes]);
  const Value &total = document[key::total];
  std::printf("%-*s %12llu\n", labelWidth, "total", wide(total[key::refused].countValue()));
  std::printf("%-*s %12llu\n", labelWidth, "traces", wide(total[key::traces].countValue()));
  const uint64_t incomplete = total[key::incomplete].countValue();
  std::printf("%-*s %12llu\n", labelWidth, "incomplete", wide(incomplete));
  const std::vector<Value> &named = document[key::incompleteReports].items();
  for (const Value &report : named) {
    // A dump without its report line has no reason to show.
    const std::string &reason = report[key::reason].textValue();
    std::printf("    %s:%llu: '%s'%s%s: %s\n", report[key::file].textValue().c_str(),
                wide(report[key::line].countValue()), scenario::escaped(report[key::type].textValue()).c_str(),
                reason.empty() ? "" : " ", scenario::escaped(reason).c_str(), report[key::fault].textValue().c_str());
  }
  // Compared before subtracting, because both numbers are unsigned. With 25 incomplete and 10 of
  // them named it prints "and 15 more".
  if (incomplete > named.size()) std::printf("    and %s more\n", grouped(incomplete - named.size()).c_str());
  // The test of the count also guards the file and line below, which are null when it is 0. The
  // undated reports are handled the same way.
  if (const Value &untagged = document[key::untaggedReports]; untagged[key::count].countValue() != 0) {
    const uint64_t count = untagged[key::count].countValue();
    std::printf(
        "%s the text of a report without the tag '%s' where the plug-in's lines carry it (the first at %s:%llu): "
        "not the plug-in's, left out\n",
        counted(count, "line holds", "lines hold").c_str(), std::string(logread::logTag).c_str(),
        untagged[key::file].textValue().c_str(), wide(untagged[key::line].countValue()));
  }
  if (const Value &undated = document[key::undatedReports]; undated[key::count].countValue() != 0) {
    const uint64_t count = undated[key::count].countValue();
    std::printf(
        "%s no time stamp msgsieve-host reads (the first at %s:%llu); it reads %s; "
        "--time-format reads others\n",
        counted(count, "report has", "reports have").c_str(), undated[key::file].textValue().c_str(),
        wide(undated[key::line].countValue()), std::string(logread::knownStampForms).c_str());
  }
  if (const uint64_t leftOut = document[key::leftOut].countValue(); leftOut != 0) {
    std::printf("%s outside --since/--until (or without a time stamp) left out\n",
                counted(leftOut, "report", "reports").c_str());
  }
  if (document.has(key::capture)) {
    const Value &capture = document[key::capture];
    std::printf("%s written to %s, %s of them masked\n",
                counted(capture[key::written].countValue(), "message", "messages").c_str(),
                capture[key::file].textValue().c_str(), grouped(capture[key::masked].countValue()).c_str());
    // These refusals are part of the totals above but had no message to write, so the line
    // explains why the capture holds fewer.
    if (const uint64_t undumped = capture[key::undumped].countValue(); undumped != 0) {
      std::printf("%s without a dump ('sRom') %s not in it\n", counted(undumped, "refusal", "refusals").c_str(),
                  undumped == 1 ? "is" : "are");
    }
  }
  if (document.has(key::timeLine)) {
    const Value &timeLine = document[key::timeLine];
    const std::string &byName = timeLine[key::by].textValue();
    const TimeBucket by = bucketNamed(byName);
    std::printf("\nrefusals per %s\n", byName.c_str());
    // A pass of its own, since every bar is scaled to the largest count and that must be known
    // before the first is drawn.
    uint64_t longest = 0;
    for (const Value &bucket : timeLine[key::buckets].items()) {
      longest = std::max(longest, bucket[key::refused].countValue());
    }
    for (const Value &bucket : timeLine[key::buckets].items()) {
      const uint64_t count = bucket[key::refused].countValue();
      std::printf("%-16s %12llu %s\n", bucketLabel(bucket[key::start].timeValue(), by).c_str(), wide(count),
                  bar(count, longest, blocks).c_str());
    }
    // The folded row gets no bar and does not count towards the longest: it sums many buckets and
    // would shrink all the others.
    if (const Value &folded = timeLine[key::folded]; !folded.isNull()) {
      const uint64_t count = folded[key::buckets].countValue();
      std::printf("%-16s %12llu in %llu more %s%s, %s to %s, past the time line's %zu rows\n", "(folded)",
                  wide(folded[key::refused].countValue()), wide(count), byName.c_str(), count == 1 ? "" : "s",
                  bucketLabel(folded[key::first].timeValue(), by).c_str(),
                  bucketLabel(folded[key::last].timeValue(), by).c_str(), limits::maxTimeLineRows);
    }
    // Refusals without a time belong to no bucket, so they get a row of their own after the time
    // line.
    if (const uint64_t undated = timeLine[key::undated].countValue(); undated != 0) {
      std::printf("%-16s %12llu\n", "(no time stamp)", wide(undated));
    }
  }
  std::printf("%s read\n", counted(document[key::lines].countValue(), "line", "lines").c_str());
}

}  // namespace

Value describeRefusalSummary(const RefusalSummary &summary, bool complete, const DocumentInputs &inputs) {
  Value document = describeRefusals(summary, complete, inputs);
  // Members that other steps put in summary.added go after the fixed ones, in the order they are
  // held. The sender table that printRefusalText looks for comes in this way, as describeRefusals
  // writes no such member at the top level.
  for (const auto &[key, value] : summary.added.members()) document.add(key, value);
  return document;
}

// The sender table goes last, and only if the document has one. It is written to stdout like the
// rest, so the order of the output holds.
void printRefusalText(const Value &document, bool blocks) {
  printRefusalTable(document, blocks);
  if (document.has(key::senders)) std::fputs(senderTableText(document[key::senders]).c_str(), stdout);
}

}  // namespace hosttool
