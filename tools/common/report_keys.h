// The keys of the JSON documents of replay, refusals and compare, each
// written once: a document names a figure only through these, so renaming a
// key is a change here.
#ifndef MSGSIEVE_TOOLS_REPORT_KEYS_H
#define MSGSIEVE_TOOLS_REPORT_KEYS_H

#include <string_view>

namespace hosttool::key {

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
inline constexpr std::string_view capture = "capture";    // compare: the capture read; refusals: the one written
inline constexpr std::string_view file = "file";

// ---- replay ----
inline constexpr std::string_view passed = "passed";
inline constexpr std::string_view dropped = "dropped";
inline constexpr std::string_view total = "total";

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
inline constexpr std::string_view errors = "errors";
inline constexpr std::string_view lines = "lines";
inline constexpr std::string_view files = "files";                       // refusals: the logs in the order read
inline constexpr std::string_view order = "order";                       // "oldest first" or "as given"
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
inline constexpr std::string_view notRecorded = "not_recorded";
inline constexpr std::string_view differences = "differences";
inline constexpr std::string_view verdict = "verdict";
inline constexpr std::string_view otherMessage = "other_message";
inline constexpr std::string_view reportsDiffer = "reports_differ";
inline constexpr std::string_view examples = "examples";
inline constexpr std::string_view offset = "offset";
inline constexpr std::string_view send = "send";
inline constexpr std::string_view sentBy = "sent_by";
inline constexpr std::string_view hostCall = "host_call";
inline constexpr std::string_view aCall = "a_call";
inline constexpr std::string_view bCall = "b_call";
inline constexpr std::string_view otherDifferences = "other_differences";

}  // namespace hosttool::key

#endif  // MSGSIEVE_TOOLS_REPORT_KEYS_H
