// journalctl's forms of a time for --since and --until: now, today,
// yesterday, tomorrow, spans before or after now, @epoch, a time of day, a
// date, or any stamp a log line may begin with.
#include <cctype>
#include <climits>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "civil_time.h"
#include "log_reader.h"

namespace logread {

namespace {

// The microseconds in one of journalctl's (systemd.time(7)) units, or 0.
int64_t unitMicroseconds(std::string_view unit) {
  struct Unit {
    std::string_view names[4];
    int64_t microseconds;
  };
  constexpr int64_t second = microsecondsPerSecond;
  static constexpr Unit units[] = {
      {{"us", "usec", "", ""}, 1},
      {{"ms", "msec", "", ""}, 1000},
      {{"s", "sec", "second", "seconds"}, second},
      {{"m", "min", "minute", "minutes"}, 60 * second},
      {{"h", "hr", "hour", "hours"}, 3600 * second},
      {{"d", "day", "days", ""}, secondsPerDay * second},
      {{"w", "week", "weeks", ""}, 7 * secondsPerDay * second},
      {{"M", "month", "months", ""}, 2629800 * second},
      {{"y", "year", "years", ""}, 31557600 * second},
  };
  for (const Unit &candidate : units) {
    for (const std::string_view name : candidate.names) {
      if (!name.empty() && name == unit) return candidate.microseconds;
    }
  }
  return 0;
}

// "1h 30min", "2 hours", "90s": a span as journalctl takes one.
std::optional<int64_t> parseSpan(std::string_view text) {
  int64_t total = 0;
  size_t at = 0;
  bool any = false;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at == text.size()) break;
    int64_t count = 0;
    const size_t digitsBegin = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - digitsBegin < 12) {
      count = count * 10 + (text[at] - '0');
      ++at;
    }
    if (at == digitsBegin) return std::nullopt;
    while (at < text.size() && text[at] == ' ') ++at;
    const size_t unitBegin = at;
    while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at])) != 0) ++at;
    const int64_t unit = unitMicroseconds(text.substr(unitBegin, at - unitBegin));
    if (unit == 0 || count > INT64_MAX / 4 / unit) return std::nullopt;
    total += count * unit;
    any = true;
  }
  if (!any) return std::nullopt;
  return total;
}

// A local time of day on the day that holds when, moved by days; the zone's
// rules decide, so a day where the clocks change is not taken as 24 hours.
int64_t localMidnight(int64_t when, int days, int hour = 0, int minute = 0, int second = 0) {
  const auto seconds = static_cast<std::time_t>(when / microsecondsPerSecond);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_mday += days;
  parts.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&parts)) * microsecondsPerSecond;
}

}  // namespace

std::optional<int64_t> parseTimeArgument(std::string_view text, int64_t nowMicroseconds) {
  if (text == "now") return nowMicroseconds;
  if (text == "today") return localMidnight(nowMicroseconds, 0);
  if (text == "yesterday") return localMidnight(nowMicroseconds, -1);
  if (text == "tomorrow") return localMidnight(nowMicroseconds, 1);
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    const std::optional<int64_t> span = parseSpan(text.substr(1));
    if (!span) return std::nullopt;
    return text[0] == '-' ? nowMicroseconds - *span : nowMicroseconds + *span;
  }
  for (const std::string_view suffix : {std::string_view(" ago"), std::string_view(" left")}) {
    if (text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix) {
      const std::optional<int64_t> span = parseSpan(text.substr(0, text.size() - suffix.size()));
      if (!span) return std::nullopt;
      return suffix == " ago" ? nowMicroseconds - *span : nowMicroseconds + *span;
    }
  }
  size_t at = 0;
  if (!text.empty() && text[0] == '@') {
    at = 1;
    // Any count of digits: @0 and @86400 are times too.
    int64_t seconds = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at < 13) {
      seconds = seconds * 10 + (text[at] - '0');
      ++at;
    }
    if (at == 1) return std::nullopt;
    int64_t fraction = 0;
    if (at + 1 < text.size() && text[at] == '.') {
      ++at;
      int64_t scale = microsecondsPerSecond / 10;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        fraction += (text[at] - '0') * scale;
        scale /= 10;
        ++at;
      }
    }
    if (at != text.size()) return std::nullopt;
    return toMicroseconds(seconds, fraction);
  }
  if (text.size() == 5 || text.size() == 8) {
    // hh:mm or hh:mm:ss alone: today, local time.
    CivilTime time;
    if (parseClock(text, at, time, false) && at == text.size() && time.hour < 24 && time.minute < 60 &&
        time.second < 60) {
      return localMidnight(nowMicroseconds, 0, time.hour, time.minute, time.second);
    }
    at = 0;
  }
  std::optional<int64_t> stamp;
  if (text.size() == 10 && text[4] == '-') {
    const std::string midnight = std::string(text) + " 00:00";
    stamp = parseIso(midnight, at);
    return at == midnight.size() ? stamp : std::nullopt;
  }
  size_t length = 0;
  stamp = StampReader(nowMicroseconds).read(text, length);
  return length == text.size() ? stamp : std::nullopt;
}

std::optional<int64_t> parseTimeSpan(std::string_view text) { return parseSpan(text); }

}  // namespace logread
