// The time stamps of a host log's lines, and the times of --since and
// --until: ISO 8601 (with a zone or in local time), syslog's (whose year is
// the one that puts the stamp nearest before now), epoch seconds, the common
// log format's, or an operator's strptime format. journalctl's forms of a
// time for --since and --until are in log_time_arguments.cpp.
#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "civil_time.h"
#include "log_reader.h"

// Every build of the tool, i386 included, converts times through a 64-bit
// time_t (_TIME_BITS=64 in tools/CMakeLists.txt): a 32-bit one would show
// 2040 as 1904 and put refusals in buckets of the wrong century.
static_assert(sizeof(std::time_t) >= sizeof(int64_t), "the tool is built with a 64-bit time_t");

namespace logread {
namespace {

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
// lines come in runs within the same hour, so the hour's start is kept; two
// hours, as a syslog stamp without a year is first placed in this year and
// then, when that is ahead of now, in the one before (mktime reads the
// zone's file again on every call).
int64_t localSeconds(const CivilTime &time) {
  struct HourCache {
    int year = -1;
    int month = 0;
    int day = 0;
    int hour = 0;
    int64_t start = 0;
  };
  thread_local HourCache cache[2];
  thread_local unsigned older = 0;
  for (const HourCache &entry : cache) {
    if (entry.year == time.year && entry.month == time.month && entry.day == time.day && entry.hour == time.hour) {
      return entry.start + int64_t{time.minute} * 60 + time.second;
    }
  }
  std::tm parts{};
  parts.tm_year = time.year - 1900;
  parts.tm_mon = time.month - 1;
  parts.tm_mday = time.day;
  parts.tm_hour = time.hour;
  parts.tm_isdst = -1;
  const std::time_t start = std::mktime(&parts);
  HourCache &entry = cache[older];
  older ^= 1U;
  entry = HourCache{time.year, time.month, time.day, time.hour,
                    start == static_cast<std::time_t>(-1)
                        ? utcSeconds(CivilTime{time.year, time.month, time.day, time.hour, 0, 0, 0})
                        : static_cast<int64_t>(start)};
  return entry.start + int64_t{time.minute} * 60 + time.second;
}

// What stands where a stamp's zone may: none, a zone, or one no clock has.
enum class ZoneRead : uint8_t { none, offset, impossible };

// Z, +hh, +hh:mm or +hhmm (or -) at text[at]: the zone's offset in seconds.
// A sign and two digits are a zone: one past +23:59 (+25:00, +01:60) is
// impossible, and its stamp no time.
ZoneRead parseZone(std::string_view text, size_t &at, int64_t &offset) {
  if (at >= text.size()) return ZoneRead::none;
  if (text[at] == 'Z') {
    ++at;
    offset = 0;
    return ZoneRead::offset;
  }
  if (text[at] != '+' && text[at] != '-') return ZoneRead::none;
  const int64_t sign = text[at] == '-' ? -1 : 1;
  int hours = 0;
  int minutes = 0;
  if (!digitsAt(text, at + 1, 2, hours)) return ZoneRead::none;
  size_t next = at + 3;
  if (next < text.size() && text[next] == ':') {
    if (!digitsAt(text, next + 1, 2, minutes)) return ZoneRead::impossible;
    next += 3;
  } else if (digitsAt(text, next, 2, minutes)) {
    next += 2;
  }
  if (hours > 23 || minutes > 59) return ZoneRead::impossible;
  at = next;
  offset = sign * (int64_t{hours} * 3600 + int64_t{minutes} * 60);
  return ZoneRead::offset;
}

}  // namespace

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
  int64_t zone = 0;
  ZoneRead read = parseZone(text, next, zone);
  // A zone after a blank, as %Y-%m-%d %H:%M:%S %z writes it.
  if (read == ZoneRead::none && next + 1 < text.size() && text[next] == ' ' &&
      (text[next + 1] == '+' || text[next + 1] == '-')) {
    size_t afterBlank = next + 1;
    read = parseZone(text, afterBlank, zone);
    if (read == ZoneRead::offset) next = afterBlank;
  }
  if (read == ZoneRead::impossible) return std::nullopt;
  at = next;
  if (read == ZoneRead::offset) return toMicroseconds(utcSeconds(time) - zone, time.microseconds);
  return toMicroseconds(localSeconds(time), time.microseconds);
}

namespace {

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

// A stamp that names no year, placed in the latest year that puts it at
// most a day ahead of the clock, as the host's clock may run a little ahead
// of ours: on the last day of a year, the first hours of January are the
// next year's. zoneSeconds: the stamp's own offset from UTC, or local time.
// Nothing when the day is no day of that year.
std::optional<int64_t> placedInYear(CivilTime &time, int64_t now, std::optional<int64_t> zoneSeconds) {
  const LocalDate today = localDateOf(now);
  time.year = today.year + (time.month == 1 && today.month == 12 && today.day == 31 ? 1 : 0);
  if (!validCivil(time)) return std::nullopt;
  const auto stampOf = [&time, zoneSeconds] {
    return toMicroseconds(zoneSeconds ? utcSeconds(time) - *zoneSeconds : localSeconds(time), time.microseconds);
  };
  const int64_t latest = now + secondsPerDay * microsecondsPerSecond;
  int64_t stamp = stampOf();
  while (stamp > latest) {
    --time.year;
    stamp = stampOf();
  }
  return stamp;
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
  const std::optional<int64_t> stamp = placedInYear(time, now, std::nullopt);
  if (stamp) at = next;
  return stamp;
}

// SSSSSSSSSS[.fraction]: epoch seconds. Nine to eleven digits (from 1973
// to past 5000), so that a line that begins with a count or a dump's offset
// is not taken for one, and no letter or digit right after.
std::optional<int64_t> parseEpoch(std::string_view text, size_t &at) {
  size_t next = at;
  int64_t seconds = 0;
  while (next < text.size() && text[next] >= '0' && text[next] <= '9' && next - at < 12) {
    seconds = seconds * 10 + (text[next] - '0');
    ++next;
  }
  const size_t digits = next - at;
  if (digits < 9 || digits > 11) return std::nullopt;
  int64_t fraction = 0;
  if (next + 1 < text.size() && text[next] == '.' && text[next + 1] >= '0' && text[next + 1] <= '9') {
    ++next;
    int64_t scale = microsecondsPerSecond / 10;
    while (next < text.size() && text[next] >= '0' && text[next] <= '9') {
      fraction += (text[next] - '0') * scale;
      scale /= 10;
      ++next;
    }
  }
  if (next < text.size() && std::isalnum(static_cast<unsigned char>(text[next])) != 0) return std::nullopt;
  at = next;
  return toMicroseconds(seconds, fraction);
}

// dd/Mmm/yyyy:hh:mm:ss +hhmm, as a web server's common log format writes it
// between brackets.
std::optional<int64_t> parseCommonLogFormat(std::string_view text, size_t &at) {
  CivilTime time;
  if (at + 20 > text.size() || !digitsAt(text, at, 2, time.day) || text[at + 2] != '/' || text[at + 6] != '/' ||
      !digitsAt(text, at + 7, 4, time.year) || text[at + 11] != ':') {
    return std::nullopt;
  }
  const auto month = std::find(monthNames.begin(), monthNames.end(), text.substr(at + 3, 3));
  if (month == monthNames.end()) return std::nullopt;
  time.month = static_cast<int>(month - monthNames.begin()) + 1;
  size_t next = at + 12;
  if (!parseClock(text, next, time, true) || !validCivil(time) || next >= text.size() || text[next] != ' ') {
    return std::nullopt;
  }
  ++next;
  int64_t zone = 0;
  if (parseZone(text, next, zone) != ZoneRead::offset) return std::nullopt;
  at = next;
  return toMicroseconds(utcSeconds(time) - zone, time.microseconds);
}

}  // namespace

StampReader::StampReader(int64_t nowMicroseconds, std::string format)
    : now_(nowMicroseconds), format_(std::move(format)), formatHasZone_(format_.find("%z") != std::string::npos) {}

std::optional<int64_t> StampReader::read(std::string_view text, size_t &length) const {
  length = 0;
  size_t at = !text.empty() && text[0] == '[' ? 1 : 0;
  std::optional<int64_t> stamp;
  if (!format_.empty()) {
    stamp = readFormatted(text, at);
  } else if (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    if (at + 4 < text.size() && text[at + 4] == '-') {
      stamp = parseIso(text, at);
    } else if (at + 2 < text.size() && text[at + 2] == '/') {
      stamp = parseCommonLogFormat(text, at);
    } else {
      stamp = parseEpoch(text, at);
    }
  } else {
    stamp = parseSyslog(text, at, now_);
  }
  if (stamp) length = at;
  return stamp;
}

// strptime wants a string that ends: the line's first bytes are copied, as
// many as any stamp takes.
std::optional<int64_t> StampReader::readFormatted(std::string_view text, size_t &at) const {
  constexpr size_t longestStamp = 128;
  char copy[longestStamp + 1];
  const size_t count = std::min(longestStamp, text.size() - at);
  std::memcpy(copy, text.data() + at, count);
  copy[count] = '\0';
  // A year the format does not set stays at this mark.
  constexpr int noYear = INT_MIN / 2;
  std::tm parts{};
  parts.tm_year = noYear;
  parts.tm_mday = 1;
  const char *end = strptime(copy, format_.c_str(), &parts);
  if (end == nullptr || end == copy) return std::nullopt;
  CivilTime time{parts.tm_year == noYear ? 0 : parts.tm_year + 1900,
                 parts.tm_mon + 1,
                 parts.tm_mday,
                 parts.tm_hour,
                 parts.tm_min,
                 parts.tm_sec,
                 0};
  // A fraction right after the seconds is read as the built-in forms read it.
  size_t next = at + static_cast<size_t>(end - copy);
  if (next + 1 < text.size() && (text[next] == '.' || text[next] == ',') && text[next - 1] >= '0' &&
      text[next - 1] <= '9' && text[next + 1] >= '0' && text[next + 1] <= '9') {
    ++next;
    int64_t scale = microsecondsPerSecond / 10;
    while (next < text.size() && text[next] >= '0' && text[next] <= '9') {
      time.microseconds += (text[next] - '0') * scale;
      scale /= 10;
      ++next;
    }
  }
  const std::optional<int64_t> zoneSeconds =
      formatHasZone_ ? std::optional<int64_t>(parts.tm_gmtoff) : std::optional<int64_t>();
  if (parts.tm_year == noYear) {
    const std::optional<int64_t> stamp = placedInYear(time, now_, zoneSeconds);
    if (stamp) at = next;
    return stamp;
  }
  if (!validCivil(time)) return std::nullopt;
  at = next;
  if (zoneSeconds) return toMicroseconds(utcSeconds(time) - *zoneSeconds, time.microseconds);
  return toMicroseconds(localSeconds(time), time.microseconds);
}

std::optional<int64_t> leadingTimeStamp(std::string_view text, int64_t nowMicroseconds) {
  size_t length = 0;
  return StampReader(nowMicroseconds).read(text, length);
}

}  // namespace logread
