// What the tool puts before each line of its --log file, as a host puts its
// own prefix: the time stamp (ISO 8601 with microseconds, local time) and,
// for a line about a user's message, the user's name in double quotes with
// the bytes outside printable ASCII escaped:
//   2026-12-21T06:35:29.000123+01:00 "eve" msgsieve Message 'kill' rejected, too short
// so that refusals reads the file back with its times (--since, --by) and
// its senders. The time is the record's when the message comes from a
// version 2 capture that holds one, the clock's otherwise.
#ifndef MSGSIEVE_TOOLS_LOG_STAMP_H
#define MSGSIEVE_TOOLS_LOG_STAMP_H

#include <cstdint>

namespace hosttool {

namespace logstamp {
// The time of the message at hand, in microseconds since the epoch; 0: the
// clock's. The tool's own state, set by a command before each message.
inline uint64_t recordMicros = 0;
}  // namespace logstamp

// Makes every line the stand-in host writes to its log file begin so.
void stampLogLines();

// The time of the message being screened (0: none known, the clock's time).
// Inline: a replay sets it for every message.
inline void setLogTime(uint64_t microseconds) { logstamp::recordMicros = microseconds; }

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_LOG_STAMP_H
