// The bounds msgsieve-host holds its inputs and its summaries to, one name
// each, so that what the tool accepts and what it keeps can be read in one
// place. Each bound keeps memory and time finite on damaged or hostile
// input; none is near what a real host's traffic needs.
#ifndef MSGSIEVE_TOOLS_TOOL_LIMITS_H
#define MSGSIEVE_TOOLS_TOOL_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace limits {

// ---- inputs ----

// The longest payload a capture record, or a dump in a host log, may claim.
// A client message is a few dozen bytes, and the largest the tests and the
// benchmarks screen is 16 MiB; beyond this a length word is taken as damage
// and reported rather than allocated.
inline constexpr uint32_t maxCapturePayload = 64U * 1024U * 1024U;

// The longest payload a scenario line builds (fill parts make large ones
// cheap to write): room for every message a test sends, and below
// maxCapturePayload, so that a capture written by run is read back whole.
inline constexpr size_t maxScenarioPayload = size_t{16} * 1024 * 1024;

// The longest scenario line: a send line of a few kilobytes of hex fits many
// times over; a line that never ends is cut here instead of filling memory.
inline constexpr size_t maxScenarioLine = 65536;

// The longest host log line held: the plug-in's report and dump lines are
// far shorter, so only a foreign line is cut (the rest of it is skipped),
// and a line that never ends costs no more than this.
inline constexpr size_t maxLogLine = size_t{64} * 1024;

// ---- summaries ----
// Beyond these the rest is lumped together or only counted, so that a
// capture or a log of garbage cannot make a summary grow without bound.

inline constexpr size_t maxSummaryTypes = 1024;       // type codes with a row of their own
inline constexpr size_t maxReasonsPerType = 64;       // reasons with a row of their own under a type
inline constexpr size_t maxReasonLength = 256;        // a longer reason is counted by its beginning
inline constexpr size_t namedIncompleteReports = 10;  // incomplete reports named one by one
inline constexpr size_t maxTimeBuckets = 100000;      // time-line buckets; refusals of later ones are folded
// The time line shows this many rows from its first bucket, empty ones too;
// the buckets after them are folded into one line that says how many: a
// screen's worth, not a year of empty minutes.
inline constexpr size_t maxTimeLineRows = 2000;

// The table of senders (--by-sender): memory grows with the distinct
// senders, about 215 bytes each, up to maxSenders of them; past it, messages
// from a sender not yet seen are counted in one row. A sender keeps its
// first reasonsPerSender reasons, the rest counted together; the reason
// texts are held once for the whole table, up to maxSenderReasons of them.
inline constexpr size_t maxSenders = 1000000;
inline constexpr size_t reasonsPerSender = 4;
inline constexpr size_t maxSenderReasons = 256;

// compare: kinds of difference with a line of their own, examples shown of
// each, and the text of all examples' send lines together (beyond it an
// example keeps its offset alone; -w still writes its message).
inline constexpr size_t maxDifferenceKinds = 1024;
inline constexpr size_t examplesPerKind = 3;
inline constexpr size_t maxExampleText = size_t{32} << 20U;
// compare --reports: a side's host calls for one message are held as text
// up to this size, the rest compared by a hash, so that the dump of a huge
// message cannot take unbounded memory.
inline constexpr size_t maxHeldReport = size_t{16} << 20U;

}  // namespace limits

#endif  // MSGSIEVE_TOOLS_TOOL_LIMITS_H
