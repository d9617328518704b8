#include "log_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "report_text.h"

// Every build of the tool, i386 included, converts times through a 64-bit
// time_t (_TIME_BITS=64 in tools/CMakeLists.txt): a 32-bit one would show
// 2040 as 1904 and put refusals in buckets of the wrong century.
static_assert(sizeof(std::time_t) >= sizeof(int64_t), "the tool is built with a 64-bit time_t");

namespace logread {
namespace {

// What follows the type text of a report, and what stands before it.
constexpr std::string_view reportMarker = reporttext::refusalLineMarker;
constexpr std::string_view reportOpening = reporttext::refusalLineOpening;
constexpr size_t longestTypeText = reporttext::longestTypeText;

// The end of a dump line: "OFFSET HEX  *CHARACTERS*".
constexpr size_t hexColumnWidth = reporttext::hexPartWidth;
constexpr size_t characterColumnWidth = reporttext::textPartWidth;
constexpr size_t leastOffsetDigits = reporttext::leastOffsetDigits;
// From the blank after the offset to the end of the line.
constexpr size_t dumpTailSize = reporttext::dumpTailLength;
// Where the hex part begins and the text part opens, counted back from the
// end of the line.
constexpr size_t hexPartFromEnd = dumpTailSize - 1;
constexpr size_t textPartFromEnd = characterColumnWidth + 1;

constexpr int64_t microsecondsPerSecond = 1000000;
constexpr int64_t secondsPerDay = 86400;

// The value of a lower-case hex digit, or -1: the dump writes no other.
// Not a digit: noDigit.
constexpr uint8_t noDigit = 0xFF;
constexpr std::array<uint8_t, 256> makeHexValues() {
  std::array<uint8_t, 256> values{};
  for (auto &value : values) value = noDigit;
  for (size_t digit = 0; digit < 10; ++digit) values['0' + digit] = static_cast<uint8_t>(digit);
  for (size_t digit = 0; digit < 6; ++digit) values['a' + digit] = static_cast<uint8_t>(10 + digit);
  return values;
}
constexpr std::array<uint8_t, 256> hexValues = makeHexValues();

bool isHexDigit(char character) { return hexValues[static_cast<unsigned char>(character)] != noDigit; }

// How the character column shows a byte: itself when alphanumeric, else a dot.
constexpr char shownAsComputed(unsigned char byte) {
  return reporttext::showsAsItself(byte) ? static_cast<char>(byte) : reporttext::hiddenByteShown;
}
constexpr std::array<char, 256> makeShownTable() {
  std::array<char, 256> shown{};
  for (size_t byte = 0; byte < 256; ++byte) shown[byte] = shownAsComputed(static_cast<unsigned char>(byte));
  return shown;
}
constexpr std::array<char, 256> shownTable = makeShownTable();
char shownAs(unsigned char byte) { return shownTable[byte]; }

// The dump part at the end of a line, when the line ends like a dump line.
struct DumpTail {
  std::string_view offsetDigits;  // every hex digit that runs up to the blank
  const char *hex = nullptr;
  const char *characters = nullptr;
};

bool splitDumpTail(std::string_view line, DumpTail &tail) {
  const size_t size = line.size();
  if (size < dumpTailSize + leastOffsetDigits) return false;
  const char *const end = line.data() + size;
  const char *const hex = end - hexPartFromEnd;
  const char *const characters = end - textPartFromEnd;
  if (end[-1] != '*' || characters[-1] != '*' || characters[-2] != ' ' || characters[-3] != ' ') return false;
  if (hex[-1] != ' ') return false;
  for (size_t word = 1; word < reporttext::wordsPerLine; ++word) {
    if (hex[reporttext::hexPairColumn(word * reporttext::bytesPerWord) - 1] != ' ') return false;
  }
  const char *digitsEnd = hex - 1;
  const char *digits = digitsEnd;
  while (digits > line.data() && isHexDigit(digits[-1])) --digits;
  if (static_cast<size_t>(digitsEnd - digits) < leastOffsetDigits) return false;
  tail.offsetDigits = std::string_view(digits, static_cast<size_t>(digitsEnd - digits));
  tail.hex = hex;
  tail.characters = characters;
  return true;
}

// The bytes of one dump line. False when the columns do not parse, disagree
// or pad anywhere but at the end.
struct DumpLineBytes {
  unsigned char bytes[dumpBytesPerLine];
  uint32_t count = 0;
  uint32_t masked = 0;
  uint16_t maskedPositions = 0;  // bit i: byte i was masked
};

// A full line of plain hex, the common case, without a branch per byte;
// false when any pair is not two digits or disagrees with its character.
bool parseFullDumpLine(const DumpTail &tail, DumpLineBytes &line) {
  unsigned bad = 0;
  for (size_t index = 0; index < dumpBytesPerLine; ++index) {
    const char *pair = tail.hex + reporttext::hexPairColumn(index);
    const uint8_t high = hexValues[static_cast<unsigned char>(pair[0])];
    const uint8_t low = hexValues[static_cast<unsigned char>(pair[1])];
    const auto byte = static_cast<unsigned char>((high << 4U) | (low & 0x0FU));
    bad |= (high | low) & 0xF0U;
    bad |= static_cast<unsigned>(shownTable[byte] != tail.characters[index]);
    line.bytes[index] = byte;
  }
  if (bad != 0) return false;
  line.count = dumpBytesPerLine;
  return true;
}

bool parseDumpColumns(const DumpTail &tail, DumpLineBytes &line) {
  if (parseFullDumpLine(tail, line)) return true;
  bool padding = false;
  for (uint32_t index = 0; index < dumpBytesPerLine; ++index) {
    const char *pair = tail.hex + reporttext::hexPairColumn(index);
    const char shown = tail.characters[index];
    if (padding || (pair[0] == ' ' && pair[1] == ' ')) {
      if (pair[0] != ' ' || pair[1] != ' ' || shown != ' ') return false;
      padding = true;
      continue;
    }
    if (pair[0] == '*' && pair[1] == '*') {
      if (shown != '*') return false;
      line.bytes[line.count] = maskedByte;
      line.maskedPositions = static_cast<uint16_t>(line.maskedPositions | (1U << index));
      ++line.masked;
    } else {
      const uint8_t high = hexValues[static_cast<unsigned char>(pair[0])];
      const uint8_t low = hexValues[static_cast<unsigned char>(pair[1])];
      if (high == noDigit || low == noDigit) return false;
      const auto byte = static_cast<unsigned char>((high << 4U) | low);
      if (shown != shownAs(byte)) return false;
      line.bytes[line.count] = byte;
    }
    ++line.count;
  }
  return true;
}

// The first report marker in [begin, end), or null. Its 'j' is found first:
// a rare letter in a log, and never in a hex column.
const char *findMarker(const char *begin, const char *end) {
  constexpr size_t jAt = 4;  // "' rej"
  if (static_cast<size_t>(end - begin) < reportMarker.size()) return nullptr;
  const char *at = begin + jAt;
  while (at < end) {
    const auto *j = static_cast<const char *>(std::memchr(at, 'j', static_cast<size_t>(end - at)));
    if (j == nullptr) return nullptr;
    const char *candidate = j - jAt;
    if (static_cast<size_t>(end - candidate) >= reportMarker.size() &&
        std::memcmp(candidate, reportMarker.data(), reportMarker.size()) == 0) {
      return candidate;
    }
    at = j + 1;
  }
  return nullptr;
}

size_t countNewlines(const char *begin, const char *end) { return static_cast<size_t>(std::count(begin, end, '\n')); }

// ---- time stamps ----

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

// The local year of a time; a log's stamps are all read against one now, so
// the last answer is kept.
int localYearOf(int64_t microseconds) {
  thread_local int64_t asked = -1;
  thread_local int year = 1970;
  if (microseconds != asked) {
    const auto seconds = static_cast<std::time_t>(microseconds / microsecondsPerSecond);
    std::tm parts{};
    year = localtime_r(&seconds, &parts) == nullptr ? 1970 : parts.tm_year + 1900;
    asked = microseconds;
  }
  return year;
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
  time.year = localYearOf(now);
  if (!validCivil(time)) return std::nullopt;
  int64_t stamp = toMicroseconds(localSeconds(time), time.microseconds);
  if (stamp > now + secondsPerDay * microsecondsPerSecond) {
    --time.year;
    stamp = toMicroseconds(localSeconds(time), time.microseconds);
  }
  at = next;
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
  const std::optional<int64_t> zone = parseZone(text, next);
  if (!zone) return std::nullopt;
  at = next;
  return toMicroseconds(utcSeconds(time) - *zone, time.microseconds);
}

// The last report in the line: a host prefix (a user's name, say) may hold
// our text too, but the plug-in's reason after it never does. marker: where
// "' rejected, " stands; typeBegin: where the type text begins.
bool locateReport(std::string_view line, size_t &found, size_t &typeBegin) {
  found = std::string_view::npos;
  for (size_t marker = line.find(reportMarker); marker != std::string_view::npos;
       marker = line.find(reportMarker, marker + 1)) {
    for (size_t typeLength = 0; typeLength <= longestTypeText; ++typeLength) {
      if (marker < reportOpening.size() + typeLength) break;
      const size_t opening = marker - typeLength - reportOpening.size();
      if (line.substr(opening, reportOpening.size()) == reportOpening) {
        found = marker;
        typeBegin = opening + reportOpening.size();
        break;
      }
    }
  }
  return found != std::string_view::npos;
}

}  // namespace

std::string_view faultText(Fault fault) {
  switch (fault) {
    case Fault::cut:
      return "the dump is cut short";
    case Fault::outOfTurn:
      return "a dump line out of turn";
    case Fault::badHexColumn:
      return "a dump line that does not parse";
    case Fault::wrongLength:
      return "the dump's length differs from its header's";
    case Fault::oversized:
      return "the header claims too long a payload";
    case Fault::orphan:
      return "a dump without its report line";
  }
  return "incomplete";
}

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
  const bool yearless = parts.tm_year == noYear;
  if (yearless) time.year = localYearOf(now_);
  if (!validCivil(time)) return std::nullopt;
  at = next;
  if (formatHasZone_) return toMicroseconds(utcSeconds(time) - parts.tm_gmtoff, time.microseconds);
  int64_t stamp = toMicroseconds(localSeconds(time), time.microseconds);
  if (yearless && stamp > now_ + secondsPerDay * microsecondsPerSecond) {
    --time.year;
    stamp = toMicroseconds(localSeconds(time), time.microseconds);
  }
  return stamp;
}

std::optional<int64_t> leadingTimeStamp(std::string_view text, int64_t nowMicroseconds) {
  size_t length = 0;
  return StampReader(nowMicroseconds).read(text, length);
}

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

Reader::Reader(Handler &handler, int64_t nowMicroseconds, std::string timeFormat)
    : handler_(handler), stamps_(nowMicroseconds, std::move(timeFormat)) {}

void Reader::beginSource(std::string name) {
  sources_.push_back(std::move(name));
  sourceStamps_.emplace_back();
  lineNumber_ = 0;
  // A file may begin inside a dump whose report line is in a file not given.
  watch_ = lookaheadLines;
}

void Reader::feed(const char *data, size_t size) {
  const char *at = data;
  const char *const end = data + size;
  nextMarker_ = nullptr;
  markerSearchedTo_ = nullptr;
  if (carrying_) {
    const auto *newline = static_cast<const char *>(std::memchr(at, '\n', size));
    if (newline == nullptr) {
      appendCarry(at, size);
      return;
    }
    appendCarry(at, static_cast<size_t>(newline - at));
    carrying_ = false;
    processLine(carry_.data(), carry_.size(), true);
    carry_.clear();
    at = newline + 1;
  }
  const auto *lastNewline = static_cast<const char *>(memrchr(at, '\n', static_cast<size_t>(end - at)));
  if (lastNewline != nullptr) {
    processLines(at, lastNewline + 1);
    at = lastNewline + 1;
  }
  if (at < end) {
    carrying_ = true;
    appendCarry(at, static_cast<size_t>(end - at));
  }
}

void Reader::appendCarry(const char *data, size_t size) {
  if (carry_.size() >= limits::maxLogLine) return;
  carry_.append(data, std::min(size, limits::maxLogLine - carry_.size()));
}

void Reader::endSource() {
  if (carrying_) {
    carrying_ = false;
    processLine(carry_.data(), carry_.size(), true);
    carry_.clear();
  }
}

void Reader::finish() {
  endSource();
  if (state_ == State::dumping) failOpen(open_.orphan ? Fault::orphan : Fault::cut);
  if (state_ == State::holding) emitOpen();
}

// Whole lines, [begin, end) ending in a newline. Lines that hold no report
// marker are skipped in one search while no report is open and none is
// watched for.
void Reader::processLines(const char *begin, const char *end) {
  const char *at = begin;
  while (at < end) {
    if (markerSearchedTo_ == nullptr || (nextMarker_ != nullptr && nextMarker_ < at)) {
      nextMarker_ = findMarker(at, end);
      markerSearchedTo_ = end;
    }
    if (state_ == State::idle && watch_ == 0) {
      if (nextMarker_ == nullptr) {
        const size_t skipped = countNewlines(at, end);
        lineNumber_ += skipped;
        totalLines_ += skipped;
        return;
      }
      const auto *before = static_cast<const char *>(memrchr(at, '\n', static_cast<size_t>(nextMarker_ - at)));
      if (before != nullptr) {
        const size_t skipped = countNewlines(at, before + 1);
        lineNumber_ += skipped;
        totalLines_ += skipped;
        at = before + 1;
      }
    }
    const auto *newline = static_cast<const char *>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    const auto length = static_cast<size_t>(newline - at);
    processLine(at, std::min(length, limits::maxLogLine), nextMarker_ != nullptr && nextMarker_ < newline);
    at = newline + 1;
  }
}

void Reader::processLine(const char *begin, size_t size, bool mayHoldReport) {
  ++lineNumber_;
  ++totalLines_;
  if (watch_ > 0) --watch_;
  std::string_view line(begin, size);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (state_ != State::idle && takeDumpLine(line, mayHoldReport)) return;
  if (mayHoldReport) {
    if (takeReport(line)) return;
    // The report's text without a report of the plug-in: a line split by a
    // type text that held a line end, or another program's. A dump may follow.
    watch_ = lookaheadLines;
  }
  if (state_ != State::dumping && takeOrphanDump(line)) return;
  if (state_ == State::holding && ++open_.linesSinceEnd > lookaheadLines) emitOpen();
}

namespace {

// Whether the plug-in's tag stands in text as a word of its own.
bool carriesTag(std::string_view text) {
  for (size_t at = text.find(logTag); at != std::string_view::npos; at = text.find(logTag, at + 1)) {
    const size_t after = at + logTag.size();
    const bool wordBefore = at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1])) != 0;
    const bool wordAfter = after < text.size() && std::isalnum(static_cast<unsigned char>(text[after])) != 0;
    if (!wordBefore && !wordAfter) return true;
  }
  return false;
}

}  // namespace

// Whether line begins as the open report's lines do (a stamp when the report
// line had one, then its prefix) with the prefix ending somewhere in the run
// of hex digits [offsetBegin, offsetEnd) that stands before the hex column;
// offsetText is then what of the run follows the prefix.
bool Reader::hasOpenPrefix(std::string_view line, const char *offsetBegin, const char *offsetEnd,
                           std::string_view &offsetText) const {
  const std::string &prefix = open_.prefix;
  for (const char *at = offsetBegin; offsetEnd - at >= static_cast<std::ptrdiff_t>(leastOffsetDigits); ++at) {
    const auto prefixEnd = static_cast<size_t>(at - line.data());
    if (prefixEnd < prefix.size()) continue;
    const size_t headSize = prefixEnd - prefix.size();
    if (std::memcmp(line.data() + headSize, prefix.data(), prefix.size()) != 0) continue;
    size_t stampLength = 0;
    const bool headFits =
        open_.stamped ? stamps_.read(line.substr(0, headSize), stampLength) && stampLength == headSize : headSize == 0;
    if (!headFits) continue;
    offsetText = std::string_view(at, static_cast<size_t>(offsetEnd - at));
    return true;
  }
  return false;
}

namespace {

// The offset as the dump prints it: at least four lower-case digits.
std::string_view offsetTextOf(uint64_t offset, char (&text)[24]) {
  const int length = std::snprintf(text, sizeof text, "%.4llx", static_cast<unsigned long long>(offset));
  return {text, static_cast<size_t>(length)};
}

}  // namespace

// A dump line of the open report, or one that shows its dump went on past
// its end. False when the line is not for the open report: it does not end
// as a dump line does, or its prefix is not the report line's.
bool Reader::takeDumpLine(std::string_view line, bool mayHoldReport) {
  DumpTail tail;
  if (!splitDumpTail(line, tail)) return false;
  std::string_view offsetText;
  if (!hasOpenPrefix(line, tail.offsetDigits.data(), tail.hex - 1, offsetText)) return false;
  char expected[24];
  if (state_ == State::holding) {
    const uint64_t next = (open_.total + dumpBytesPerLine - 1) / dumpBytesPerLine * dumpBytesPerLine;
    if (offsetText == offsetTextOf(next, expected)) {
      failOpen(open_.orphan ? Fault::orphan : Fault::wrongLength);
      return true;
    }
    emitOpen();
    return false;
  }
  const uint64_t offset = open_.bytes.size();
  if (offsetText != offsetTextOf(offset, expected)) {
    size_t marker = 0;
    size_t typeBegin = 0;
    if (mayHoldReport && locateReport(line, marker, typeBegin)) return false;  // the report cuts this dump
    failOpen(open_.orphan ? Fault::orphan : Fault::outOfTurn);
    return true;
  }
  DumpLineBytes parsed;
  if (!parseDumpColumns(tail, parsed)) {
    failOpen(open_.orphan ? Fault::orphan : Fault::badHexColumn);
    return true;
  }
  if (offset == 0) {
    uint32_t length = 0;
    if (parsed.count < capture::headerSize || (parsed.maskedPositions & 0x0FFFU) != 0) {
      failOpen(open_.orphan                         ? Fault::orphan
               : parsed.count < capture::headerSize ? Fault::wrongLength
                                                    : Fault::badHexColumn);
      return true;
    }
    std::memcpy(&length, parsed.bytes + 4, sizeof length);
    if (length > limits::maxCapturePayload) {
      failOpen(open_.orphan ? Fault::orphan : Fault::oversized);
      return true;
    }
    open_.total = capture::headerSize + uint64_t{length};
    open_.bytes.reserve(open_.total);
  }
  const uint64_t expectedCount = std::min<uint64_t>(dumpBytesPerLine, open_.total - offset);
  if (parsed.count != expectedCount) {
    failOpen(open_.orphan ? Fault::orphan : Fault::wrongLength);
    return true;
  }
  open_.bytes.insert(open_.bytes.end(), parsed.bytes, parsed.bytes + parsed.count);
  open_.masked += parsed.masked;
  if (open_.bytes.size() == open_.total) {
    state_ = State::holding;
    open_.linesSinceEnd = 0;
  }
  return true;
}

// The first line of a dump (offset 0000) in a line of the plug-in's with no
// report open for it: its report line is missing or was split. The dump is
// read on as a report's would be, so that its lines are not taken for
// another's, and counted as incomplete.
bool Reader::takeOrphanDump(std::string_view line) {
  DumpTail tail;
  if (!splitDumpTail(line, tail) || tail.offsetDigits.size() < leastOffsetDigits) return false;
  const char *const offset = tail.hex - 1 - leastOffsetDigits;
  if (std::memcmp(offset, "0000", leastOffsetDigits) != 0) return false;
  const std::string_view head = line.substr(0, static_cast<size_t>(offset - line.data()));
  size_t stampLength = 0;
  const std::optional<int64_t> stamp = stamps_.read(head, stampLength);
  const std::string_view prefix = head.substr(stampLength);
  if (!carriesTag(prefix)) return false;
  DumpLineBytes parsed;
  if (!parseDumpColumns(tail, parsed) || parsed.count < sizeof(uint32_t)) return false;
  if (state_ == State::holding) emitOpen();
  uint32_t type = 0;
  std::memcpy(&type, parsed.bytes, sizeof type);
  open_.kind = ReportKind::refusal;
  open_.orphan = true;
  open_.prefix.assign(prefix);
  open_.stamped = stamp.has_value();
  open_.typeText.clear();
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto character = static_cast<char>((type >> static_cast<unsigned>(shift)) & 0xFFU);
    if (character == '\0') break;
    open_.typeText += character;
  }
  open_.reason.clear();
  open_.microseconds = stamp;
  open_.source = sources_.empty() ? 0 : sources_.size() - 1;
  open_.line = lineNumber_;
  open_.bytes.clear();
  open_.total = 0;
  open_.masked = 0;
  state_ = State::dumping;
  takeDumpLine(line, false);
  return true;
}

bool Reader::takeReport(std::string_view line) {
  size_t found = std::string_view::npos;
  size_t typeBegin = 0;
  if (!locateReport(line, found, typeBegin)) return false;
  const std::string_view head = line.substr(0, typeBegin - reportOpening.size());
  size_t stampLength = 0;
  const std::optional<int64_t> stamp = stamps_.read(head, stampLength);
  const std::string_view prefix = head.substr(stampLength);
  static const std::string noSource;
  const std::string &sourceName = sources_.empty() ? noSource : sources_.back();
  if (!carriesTag(prefix)) {
    untagged_.add(sourceName, lineNumber_);
    return false;
  }
  if (state_ == State::dumping) failOpen(open_.orphan ? Fault::orphan : Fault::cut);
  if (state_ == State::holding) emitOpen();
  open_.orphan = false;
  open_.prefix.assign(prefix);
  open_.stamped = stamp.has_value();
  open_.typeText.assign(line.substr(typeBegin, found - typeBegin));
  open_.reason.assign(line.substr(found + reportMarker.size()));
  open_.kind = open_.reason.compare(0, tracePrefix.size(), tracePrefix) == 0 ? ReportKind::trace : ReportKind::refusal;
  open_.microseconds = stamp;
  open_.source = sources_.empty() ? 0 : sources_.size() - 1;
  open_.line = lineNumber_;
  open_.bytes.clear();
  open_.total = 0;
  open_.masked = 0;
  if (stamp) {
    if (!sourceStamps_.empty()) {
      SourceStamps &stamps = sourceStamps_.back();
      if (!stamps.first) stamps.first = stamp;
      stamps.last = stamp;
    }
  } else {
    undated_.add(sourceName, lineNumber_);
  }
  if (open_.typeText == undumpedType) {
    emitOpen();
    return true;
  }
  state_ = State::dumping;
  return true;
}

void Reader::emitOpen() {
  if (open_.orphan) {
    failOpen(Fault::orphan);
    return;
  }
  Report report;
  report.kind = open_.kind;
  report.typeText = open_.typeText;
  report.reason = open_.reason;
  if (open_.bytes.empty()) {
    for (const char character : open_.typeText)
      report.type = (report.type << 8U) | static_cast<unsigned char>(character);
  } else {
    std::memcpy(&report.type, open_.bytes.data(), sizeof report.type);
    report.message = open_.bytes.data();
    report.size = open_.bytes.size();
  }
  report.maskedBytes = open_.masked;
  report.microseconds = open_.microseconds;
  report.source = sources_.empty() ? std::string_view() : std::string_view(sources_[open_.source]);
  report.line = open_.line;
  state_ = State::idle;
  handler_.report(report);
}

void Reader::failOpen(Fault fault) {
  Incomplete incomplete;
  incomplete.kind = open_.kind;
  incomplete.typeText = open_.typeText;
  incomplete.reason = open_.reason;
  incomplete.microseconds = open_.microseconds;
  incomplete.source = sources_.empty() ? std::string_view() : std::string_view(sources_[open_.source]);
  incomplete.line = open_.line;
  incomplete.fault = fault;
  state_ = State::idle;
  open_.orphan = false;
  handler_.incomplete(incomplete);
}

}  // namespace logread
