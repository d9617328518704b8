// The time stamps of a host log's lines, and the times of --since and
// --until: ISO 8601 (with a zone or in local time) and syslog's, whose year
// is the one that puts the stamp nearest before now.
#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "log_reader.h"

namespace logread {
namespace {

constexpr int64_t microsecondsPerSecond = 1000000;
constexpr int64_t secondsPerDay = 86400;

// Reads exactly count decimal digits at text[at].
bool digitsAt(std::string_view text, size_t at, size_t count, int &value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t index = at; index < at + count; ++index) {
    const char character = text[index];
    if (character < '0' || character > '9') return false;
    value = value * 10 + (character - '0');
  }
  return true;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct CivilTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int64_t microseconds = 0;
};

// The days of a month in the Gregorian calendar. A syslog stamp has no year
// (0 until one is chosen), which counts as a leap year, so that its Feb 29
// is not refused before the year is known.
int daysInMonth(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

bool validCivil(const CivilTime &time) {
  return time.month >= 1 && time.month <= 12 && time.day >= 1 && time.day <= daysInMonth(time.year, time.month) &&
         time.hour <= 23 && time.minute <= 59 && time.second <= 60;
}

int64_t utcSeconds(const CivilTime &time) {
  return daysFromCivil(time.year, time.month, time.day) * secondsPerDay + int64_t{time.hour} * 3600 +
         int64_t{time.minute} * 60 + time.second;
}

// Local time through mktime, which knows the zone's rules. A log's report
// lines come in runs within the same hour, so the hour's start is kept.
int64_t localSeconds(const CivilTime &time) {
  struct HourCache {
    int year = -1;
    int month = 0;
    int day = 0;
    int hour = 0;
    int64_t start = 0;
  };
  thread_local HourCache cache;
  if (cache.year != time.year || cache.month != time.month || cache.day != time.day || cache.hour != time.hour) {
    std::tm parts{};
    parts.tm_year = time.year - 1900;
    parts.tm_mon = time.month - 1;
    parts.tm_mday = time.day;
    parts.tm_hour = time.hour;
    parts.tm_isdst = -1;
    const std::time_t start = std::mktime(&parts);
    cache = HourCache{time.year, time.month, time.day, time.hour,
                      start == static_cast<std::time_t>(-1)
                          ? utcSeconds(CivilTime{time.year, time.month, time.day, time.hour, 0, 0, 0})
                          : static_cast<int64_t>(start)};
  }
  return cache.start + int64_t{time.minute} * 60 + time.second;
}

int64_t toMicroseconds(int64_t seconds, int64_t fraction) { return seconds * microsecondsPerSecond + fraction; }

// hh:mm[:ss[.fraction]] at text[at]; at is left after it.
bool parseClock(std::string_view text, size_t &at, CivilTime &time, bool secondsRequired) {
  if (!digitsAt(text, at, 2, time.hour) || at + 2 >= text.size() || text[at + 2] != ':' ||
      !digitsAt(text, at + 3, 2, time.minute)) {
    return false;
  }
  at += 5;
  if (at < text.size() && text[at] == ':') {
    if (!digitsAt(text, at + 1, 2, time.second)) return false;
    at += 3;
    if (at + 1 < text.size() && (text[at] == '.' || text[at] == ',') && text[at + 1] >= '0' && text[at + 1] <= '9') {
      ++at;
      int64_t scale = microsecondsPerSecond / 10;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        time.microseconds += (text[at] - '0') * scale;
        scale /= 10;
        ++at;
      }
    }
  } else if (secondsRequired) {
    return false;
  }
  return true;
}

// Z, +hh, +hh:mm or +hhmm (or -) at text[at]: the zone's offset in seconds.
std::optional<int64_t> parseZone(std::string_view text, size_t &at) {
  if (at >= text.size()) return std::nullopt;
  if (text[at] == 'Z') {
    ++at;
    return 0;
  }
  if (text[at] != '+' && text[at] != '-') return std::nullopt;
  const int64_t sign = text[at] == '-' ? -1 : 1;
  int hours = 0;
  int minutes = 0;
  if (!digitsAt(text, at + 1, 2, hours) || hours > 23) return std::nullopt;
  size_t next = at + 3;
  if (next < text.size() && text[next] == ':') {
    if (!digitsAt(text, next + 1, 2, minutes)) return std::nullopt;
    next += 3;
  } else if (digitsAt(text, next, 2, minutes)) {
    next += 2;
  }
  if (minutes > 59) return std::nullopt;
  at = next;
  return sign * (int64_t{hours} * 3600 + int64_t{minutes} * 60);
}

std::optional<int64_t> parseIso(std::string_view text, size_t &at) {
  CivilTime time;
  if (!digitsAt(text, at, 4, time.year) || at + 10 > text.size() || text[at + 4] != '-' ||
      !digitsAt(text, at + 5, 2, time.month) || text[at + 7] != '-' || !digitsAt(text, at + 8, 2, time.day)) {
    return std::nullopt;
  }
  size_t next = at + 10;
  if (next >= text.size() || (text[next] != 'T' && text[next] != ' ')) return std::nullopt;
  ++next;
  if (!parseClock(text, next, time, false) || !validCivil(time)) return std::nullopt;
  const std::optional<int64_t> zone = parseZone(text, next);
  at = next;
  if (zone) return toMicroseconds(utcSeconds(time) - *zone, time.microseconds);
  return toMicroseconds(localSeconds(time), time.microseconds);
}

constexpr std::array<std::string_view, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The local date of a time; a log's stamps are all read against one now, so
// the last answer is kept.
struct LocalDate {
  int year = 1970;
  int month = 1;
  int day = 1;
};

LocalDate localDateOf(int64_t microseconds) {
  thread_local int64_t asked = -1;
  thread_local LocalDate date;
  if (microseconds != asked) {
    const auto seconds = static_cast<std::time_t>(microseconds / microsecondsPerSecond);
    std::tm parts{};
    date = localtime_r(&seconds, &parts) == nullptr ? LocalDate{}
                                                    : LocalDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
    asked = microseconds;
  }
  return date;
}

std::optional<int64_t> parseSyslog(std::string_view text, size_t &at, int64_t now) {
  if (at + 15 > text.size()) return std::nullopt;
  CivilTime time;
  const std::string_view name = text.substr(at, 3);
  const auto month = std::find(monthNames.begin(), monthNames.end(), name);
  if (month == monthNames.end() || text[at + 3] != ' ') return std::nullopt;
  time.month = static_cast<int>(month - monthNames.begin()) + 1;
  if (text[at + 4] == ' ') {
    if (!digitsAt(text, at + 5, 1, time.day)) return std::nullopt;
  } else if (!digitsAt(text, at + 4, 2, time.day)) {
    return std::nullopt;
  }
  if (text[at + 6] != ' ') return std::nullopt;
  size_t next = at + 7;
  if (!parseClock(text, next, time, true)) return std::nullopt;
  // The latest year that puts the stamp at most a day ahead of the clock, as
  // the host's clock may run a little ahead of ours: on the last day of a
  // year, the first hours of January are the next year's.
  const LocalDate today = localDateOf(now);
  time.year = today.year + (time.month == 1 && today.month == 12 && today.day == 31 ? 1 : 0);
  if (!validCivil(time)) return std::nullopt;
  const int64_t latest = now + secondsPerDay * microsecondsPerSecond;
  int64_t stamp = toMicroseconds(localSeconds(time), time.microseconds);
  while (stamp > latest) {
    --time.year;
    stamp = toMicroseconds(localSeconds(time), time.microseconds);
  }
  at = next;
  return stamp;
}
}  // namespace

std::optional<int64_t> leadingTimeStamp(std::string_view text, int64_t nowMicroseconds) {
  size_t at = !text.empty() && text[0] == '[' ? 1 : 0;
  if (at < text.size() && text[at] >= '0' && text[at] <= '9') return parseIso(text, at);
  return parseSyslog(text, at, nowMicroseconds);
}

std::optional<int64_t> parseTimeArgument(std::string_view text, int64_t nowMicroseconds) {
  size_t at = 0;
  std::optional<int64_t> stamp;
  if (text.size() == 10) {
    const std::string midnight = std::string(text) + " 00:00";
    stamp = parseIso(midnight, at);
    return at == midnight.size() ? stamp : std::nullopt;
  }
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    stamp = parseIso(text, at);
  } else {
    stamp = parseSyslog(text, at, nowMicroseconds);
  }
  return at == text.size() ? stamp : std::nullopt;
}

}  // namespace logread
