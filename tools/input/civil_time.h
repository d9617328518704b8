// A date and a time of day as written, and the readers of its parts that the
// stamps of a log and the --since/--until forms share.
#ifndef MSGSIEVE_TOOLS_CIVIL_TIME_H
#define MSGSIEVE_TOOLS_CIVIL_TIME_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "clock.h"

namespace logread {

using hosttool::microsecondsPerSecond;
constexpr int64_t secondsPerDay = 86400;

struct CivilTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int64_t microseconds = 0;
};

int64_t toMicroseconds(int64_t seconds, int64_t fraction);

// hh:mm[:ss[.fraction]] at text[at]; at is left after it.
bool parseClock(std::string_view text, size_t &at, CivilTime &time, bool secondsRequired);

// An ISO 8601 stamp at text[at], with a zone or in local time; at is left after it.
std::optional<int64_t> parseIso(std::string_view text, size_t &at);

}  // namespace logread

#endif  // MSGSIEVE_TOOLS_CIVIL_TIME_H
