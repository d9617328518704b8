// The keys of the JSON documents of replay, refusals, compare and records, each
// written once: a document names a figure only through these, so renaming a
// key is a change here.
#ifndef MSGSIEVE_TOOLS_DOCUMENT_KEYS_H
#define MSGSIEVE_TOOLS_DOCUMENT_KEYS_H

#include <cstdint>
#include <string_view>

namespace hosttool::key {

// The shape of the documents, as their schemas (doc/schemas/) describe it:
// raised when a key a script may rely on changes or goes.
inline constexpr uint64_t documentVersion = 1;

// ---- in every document ----
inline constexpr std::string_view version = "version";
inline constexpr std::string_view command = "command";  // replay, refusals, compare or records
inline constexpr std::string_view inputs = "inputs";    // what was read: files, plug-ins, parameters
inline constexpr std::string_view files = "files";      // in the order read
inline constexpr std::string_view order = "order";      // refusals: "oldest first" or "as given"
inline constexpr std::string_view total = "total";      // the counts over the whole input

// ---- in more than one document ----
inline constexpr std::string_view types = "types";             // the rows per type code
inline constexpr std::string_view otherTypes = "other_types";  // the types beyond the rows' bound
inline constexpr std::string_view type = "type";               // a type code's four characters
inline constexpr std::string_view code = "code";               // a type code as a number
inline constexpr std::string_view messages = "messages";
inline constexpr std::string_view refused = "refused";
inline constexpr std::string_view reasons = "reasons";
inline constexpr std::string_view reason = "reason";
inline constexpr std::string_view count = "count";
inline constexpr std::string_view bytes = "bytes";
inline constexpr std::string_view seconds = "seconds";
inline constexpr std::string_view complete = "complete";  // false: cut short
inline constexpr std::string_view capture = "capture";    // refusals: the capture written
inline constexpr std::string_view file = "file";

// ---- replay ----
inline constexpr std::string_view passed = "passed";
inline constexpr std::string_view dropped = "dropped";

// ---- refusals ----
inline constexpr std::string_view first = "first";
inline constexpr std::string_view last = "last";
inline constexpr std::string_view traces = "traces";
inline constexpr std::string_view incomplete = "incomplete";
inline constexpr std::string_view incompleteReports = "incomplete_reports";
inline constexpr std::string_view line = "line";
inline constexpr std::string_view fault = "fault";
inline constexpr std::string_view leftOut = "left_out";
inline constexpr std::string_view written = "written";
inline constexpr std::string_view masked = "masked";
inline constexpr std::string_view undumped = "undumped";
inline constexpr std::string_view timeLine = "time_line";
inline constexpr std::string_view by = "by";
inline constexpr std::string_view undated = "undated";
inline constexpr std::string_view buckets = "buckets";
inline constexpr std::string_view start = "start";
inline constexpr std::string_view errors = "errors";  // in every document: what the exit status names
inline constexpr std::string_view lines = "lines";
inline constexpr std::string_view untaggedReports = "untagged_reports";  // report lines without the tag
inline constexpr std::string_view undatedReports = "undated_reports";    // reports without a stamp read
inline constexpr std::string_view folded = "folded";                     // the time line's buckets past its rows

// ---- compare ----
inline constexpr std::string_view sideA = "a";
inline constexpr std::string_view sideB = "b";
inline constexpr std::string_view plugin = "plugin";
inline constexpr std::string_view parameters = "parameters";
inline constexpr std::string_view recorded = "recorded";
inline constexpr std::string_view sender = "sender";
inline constexpr std::string_view same = "same";
inline constexpr std::string_view different = "different";
// The split of the messages that differ (total, and each sender's).
inline constexpr std::string_view newlyRefused = "newly_refused";    // A passed, B refused
inline constexpr std::string_view newlyPassed = "newly_passed";      // A refused, B passed
inline constexpr std::string_view reasonChanged = "reason_changed";  // both refused, for other reasons
inline constexpr std::string_view otherChange = "other_change";      // the rest
inline constexpr std::string_view notRecorded = "not_recorded";
inline constexpr std::string_view differences = "differences";
inline constexpr std::string_view verdict = "verdict";
inline constexpr std::string_view otherMessage = "other_message";
inline constexpr std::string_view reportsDiffer = "reports_differ";
inline constexpr std::string_view examples = "examples";
inline constexpr std::string_view offset = "offset";
inline constexpr std::string_view send = "send";
inline constexpr std::string_view scenarioLines = "scenario";
inline constexpr std::string_view hostCall = "host_call";
inline constexpr std::string_view aCall = "a_call";
inline constexpr std::string_view bCall = "b_call";
inline constexpr std::string_view otherDifferences = "other_differences";

// ---- the table of senders (replay, refusals and compare with --by-sender) ----
inline constexpr std::string_view senders = "senders";
inline constexpr std::string_view sendersUnread = "senders_unread";  // refusals: lines that named no sender
inline constexpr std::string_view distinct = "distinct";
inline constexpr std::string_view rows = "rows";
inline constexpr std::string_view name = "name";
inline constexpr std::string_view cutFrom = "cut_from";  // refusals: a name cut, and its whole length
inline constexpr std::string_view id = "id";
inline constexpr std::string_view others = "others";
inline constexpr std::string_view limit = "limit";
inline constexpr std::string_view pastLimit = "past_limit";

// ---- records ----
inline constexpr std::string_view read = "read";
inline constexpr std::string_view selected = "selected";
// Each record's object of the JSON Lines (besides capture, offset, sender,
// verdict, type, code, bytes' length and message).
inline constexpr std::string_view time = "time";
inline constexpr std::string_view micros = "micros";
inline constexpr std::string_view rank = "rank";
inline constexpr std::string_view operatorBits = "operator";
inline constexpr std::string_view loggedOn = "loggedon";
inline constexpr std::string_view room = "room";
inline constexpr std::string_view found = "found";
inline constexpr std::string_view props = "props";
inline constexpr std::string_view length = "length";
inline constexpr std::string_view message = "message";
inline constexpr std::string_view payload = "payload";  // the payload alone, in base64
inline constexpr std::string_view text = "text";        // the text the message carries

// ---- records --summary ----
inline constexpr std::string_view gap = "gap";            // the threshold of a gap, in seconds
inline constexpr std::string_view captures = "captures";  // each capture's summary, in the order read
inline constexpr std::string_view all = "all";            // all the captures' records together
inline constexpr std::string_view byteOrder = "byte_order";
inline constexpr std::string_view fileBytes = "file_bytes";  // of the file read, its header included
inline constexpr std::string_view wholeEnd = "whole_end";    // the capture ends on a whole record
inline constexpr std::string_view end = "end";               // how it ends otherwise
inline constexpr std::string_view records = "records";
inline constexpr std::string_view duration = "duration";
inline constexpr std::string_view untimed = "untimed";
inline constexpr std::string_view backwards = "backwards";
inline constexpr std::string_view nobody = "nobody";
inline constexpr std::string_view rooms = "rooms";
inline constexpr std::string_view verdicts = "verdicts";
inline constexpr std::string_view nullVerdict = "null";
inline constexpr std::string_view unrecorded = "unrecorded";
inline constexpr std::string_view gaps = "gaps";
inline constexpr std::string_view otherGaps = "other_gaps";
inline constexpr std::string_view from = "from";
inline constexpr std::string_view to = "to";
inline constexpr std::string_view histogram = "histogram";  // records --histogram: a row a type code
inline constexpr std::string_view shortest = "shortest";
inline constexpr std::string_view longest = "longest";
inline constexpr std::string_view firstMicros = "first_micros";
inline constexpr std::string_view lastMicros = "last_micros";
inline constexpr std::string_view fromMicros = "from_micros";
inline constexpr std::string_view toMicros = "to_micros";

}  // namespace hosttool::key

#endif  // MSGSIEVE_TOOLS_DOCUMENT_KEYS_H
