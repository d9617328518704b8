// Times as the tool writes them for a reader: local time (TZ), in one of a
// few forms, from microseconds since the epoch.
#ifndef MSGSIEVE_TOOLS_TIME_TEXT_H
#define MSGSIEVE_TOOLS_TIME_TEXT_H

#include <cstdint>
#include <ctime>
#include <string>

namespace hosttool {

enum class TimeForm : uint8_t {
  plain,      // 2026-12-21 06:35:29
  iso,        // 2026-12-21T06:35:29+01:00, ISO 8601 with the zone's offset
  isoMicros,  // 2026-12-21T06:35:29.123456+01:00, as a host stamps its log
  minute,     // 2026-12-21 06:35
  hour,       // 2026-12-21 06:00
  day,        // 2026-12-21
};

// A time in local time, as its parts.
std::tm localParts(int64_t microseconds);

// A time in local time, in the form asked for.
std::string timeText(int64_t microseconds, TimeForm form);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_TIME_TEXT_H
