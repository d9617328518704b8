#include "summary.h"

#include <cstdio>
#include <ctime>
#include <iterator>
#include <string>

#include "clock.h"
#include "time_text.h"

namespace hosttool {

std::string typeCharacters(uint32_t type) {
  std::string characters(4, '\0');
  for (size_t index = 0; index < 4; ++index) characters[index] = static_cast<char>((type >> (24 - 8 * index)) & 0xFFU);
  return characters;
}

void RefusalSummary::addRefusal(uint32_t type, std::string_view reason, std::optional<int64_t> when) {
  ++refusals;
  // The plug-in's reasons are short; a line of garbage must not make every
  // row of the table a line long.
  reason = reason.substr(0, limits::maxReasonLength);
  auto found = byType.find(type);
  if (found == byType.end() && byType.size() < limits::maxSummaryTypes) found = byType.emplace(type, TypeTally{}).first;
  TypeTally &tally = found != byType.end() ? found->second : otherTypes;
  ++tally.refused;
  auto row = tally.reasons.find(reason);
  if (row == tally.reasons.end()) {
    row = tally.reasons.emplace(tally.reasons.size() < limits::maxReasonsPerType ? reason : otherReasons, ReasonTally{})
              .first;
  }
  row->second.add(when);
  if (by == TimeBucket::none) return;
  if (!when) {
    ++undated;
    return;
  }
  const int64_t start = bucketStart(*when, by);
  auto bucket = buckets.find(start);
  if (bucket == buckets.end()) {
    // The earliest buckets are kept, whatever order the reports come in:
    // past the cap, a bucket earlier than the latest kept takes its place,
    // and the latest is folded. So every folded bucket lies after every
    // kept one, and the time line's rows, from the first bucket on, are
    // the log's; memory stays at the cap.
    const auto foldBucket = [this](int64_t folded, uint64_t count) {
      overflowRefusals += count;
      if (!overflowFirst || folded < *overflowFirst) overflowFirst = folded;
      if (!overflowLast || folded > *overflowLast) overflowLast = folded;
    };
    if (buckets.size() >= limits::maxTimeBuckets) {
      const auto latest = std::prev(buckets.end());
      if (start > latest->first) {
        foldBucket(start, 1);
        return;
      }
      foldBucket(latest->first, latest->second);
      buckets.erase(latest);
    }
    bucket = buckets.emplace(start, 0).first;
  }
  ++bucket->second;
  size_t place = 0;
  while (place < timeLineReasons.size() && timeLineReasons[place] != reason) ++place;
  if (place == timeLineReasons.size() && place < maxTimeLineReasons) {
    timeLineReasons.emplace_back(reason);
  } else if (place >= maxTimeLineReasons) {
    place = maxTimeLineReasons;
    if (timeLineReasons.size() == maxTimeLineReasons) timeLineReasons.emplace_back(otherReasons);
  }
  std::vector<uint64_t> &ofReasons = bucketReasons[start];
  if (ofReasons.size() <= place) ofReasons.resize(place + 1, 0);
  ++ofReasons[place];
}

void RefusalSummary::addIncomplete(IncompleteReport report) {
  ++incomplete;
  if (firstIncomplete.size() < limits::namedIncompleteReports) firstIncomplete.push_back(std::move(report));
}

int64_t bucketStart(int64_t microseconds, TimeBucket by) {
  std::tm parts = localParts(microseconds);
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
    const int64_t local = seconds + parts.tm_gmtoff;
    int64_t cut = local % size;
    if (cut < 0) cut += size;
    return (seconds - cut) * microsecondsPerSecond;
  }
  parts.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&parts)) * microsecondsPerSecond;
}

}  // namespace hosttool
