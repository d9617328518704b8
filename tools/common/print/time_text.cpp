#include "time_text.h"

#include <cstdio>

#include "clock.h"

namespace hosttool {
namespace {

// The seconds and the microseconds into them, the seconds rounded down, so
// that a time before the epoch is written as the second it falls in.
struct SplitTime {
  std::time_t seconds;
  int64_t fraction;
};

SplitTime split(int64_t microseconds) {
  int64_t seconds = microseconds / microsecondsPerSecond;
  int64_t fraction = microseconds % microsecondsPerSecond;
  if (fraction < 0) {
    fraction += microsecondsPerSecond;
    --seconds;
  }
  return {static_cast<std::time_t>(seconds), fraction};
}

// The date and the clock of parts in form, without the fraction and the
// offset. A literal format for each, so that the compiler checks them.
size_t writeDate(char *text, size_t size, TimeForm form, const std::tm &parts) {
  switch (form) {
    case TimeForm::iso:
    case TimeForm::isoMicros:
      return std::strftime(text, size, "%Y-%m-%dT%H:%M:%S", &parts);
    case TimeForm::minute:
      return std::strftime(text, size, "%Y-%m-%d %H:%M", &parts);
    case TimeForm::hour:
      return std::strftime(text, size, "%Y-%m-%d %H:00", &parts);
    case TimeForm::day:
      return std::strftime(text, size, "%Y-%m-%d", &parts);
    case TimeForm::plain:
      break;
  }
  return std::strftime(text, size, "%Y-%m-%d %H:%M:%S", &parts);
}

}  // namespace

std::tm localParts(int64_t microseconds) {
  const std::time_t seconds = split(microseconds).seconds;
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

std::string timeText(int64_t microseconds, TimeForm form) {
  const SplitTime time = split(microseconds);
  std::tm parts{};
  localtime_r(&time.seconds, &parts);
  char date[48];
  writeDate(date, sizeof date, form, parts);
  if (form != TimeForm::iso && form != TimeForm::isoMicros) return date;
  // The zone's offset as "+01:00".
  const long offset = parts.tm_gmtoff;
  const long offsetMinutes = (offset < 0 ? -offset : offset) / 60;
  const char sign = offset < 0 ? '-' : '+';
  char text[80];
  if (form == TimeForm::isoMicros) {
    std::snprintf(text, sizeof text, "%s.%06lld%c%02ld:%02ld", date, static_cast<long long>(time.fraction), sign,
                  offsetMinutes / 60, offsetMinutes % 60);
  } else {
    std::snprintf(text, sizeof text, "%s%c%02ld:%02ld", date, sign, offsetMinutes / 60, offsetMinutes % 60);
  }
  return text;
}

}  // namespace hosttool
