// What `records` shows of a capture's records and how it picks them: a
// record's line (time, sender, room, live verdict, type code, length and the
// message as a scenario's send line) or its JSON object, and the filters of
// the command line. Kept apart from the command so that tests can drive the
// filter and the formatting on records they make.
#ifndef MSGSIEVE_TOOLS_RECORD_LISTING_H
#define MSGSIEVE_TOOLS_RECORD_LISTING_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_reader.h"
#include "document.h"
#include "scenario_lines.h"
#include "summary.h"
#include "vocabulary.h"

namespace hosttool {

// What a capture says of the verdict a message had live, in the words of
// the listing and of --verdict. The recorder sees only whether the screening
// plug-in gave the message back, so a refusal and a quiet drop are one
// verdict there: null.
inline constexpr EnumWord<capture_format::LiveVerdict> liveVerdictWords[] = {
    {"passed", capture_format::liveVerdictPassed},
    {"null", capture_format::liveVerdictNull},
    {"unrecorded", capture_format::liveVerdictUnknown},
};

// The records a listing takes: each filter that is set must match; those
// that are unset take every record. Filters on what only a version 2 record
// says (time, sender, room, verdict) take no version 1 record.
struct RecordFilter {
  std::optional<int64_t> since;           // microseconds since the epoch, inclusive
  std::optional<int64_t> until;           // exclusive
  std::optional<std::string> senderName;  // the name's characters as recorded
  std::optional<int32_t> senderId;
  bool senderNobody = false;  // records the host had no sender for
  std::optional<int16_t> roomId;
  std::vector<uint32_t> types;  // any of them
  std::optional<capture_format::LiveVerdict> verdict;

  // Whether any filter needs what only a version 2 record says.
  bool needsDetails() const { return since || until || senderName || senderId || senderNobody || roomId || verdict; }

  // hasDetails: the record is of version 2, so details is what it says.
  bool matches(bool hasDetails, const capture::RecordDetails &details, uint32_t type) const {
    if (!types.empty() && !typeIsOneOf(type)) return false;
    if (!needsDetails()) return true;
    if (!hasDetails) return false;
    return detailsMatch(details);
  }

 private:
  bool typeIsOneOf(uint32_t type) const {
    for (const uint32_t wanted : types) {
      if (wanted == type) return true;
    }
    return false;
  }
  bool detailsMatch(const capture::RecordDetails &details) const;
};

// A record's line, without its newline. A version 2 record:
//   TIME "NAME" id=ID rank=RANK room=ROOM props=PROPS VERDICT TYPE LENGTH<TAB>send ...
// (props=- when the host did not find the room; nobody in place of the
// sender's fields and room=- without a sender; the time - when unknown);
// a version 1 record: TYPE LENGTH<TAB>send sender ... . The send line is
// "# too long for a send line" when the message is.
std::string recordLine(bool hasDetails, const capture::RecordDetails &details, const unsigned char *message,
                       size_t size);

// A record as the JSON Lines of the listing describe it (one object each,
// written with document::jsonLine): where it begins, what its prefix says,
// its type code and length, and the message's bytes exactly (each byte one
// code point of a JSON string, as elsewhere).
document::Value describeRecord(const std::string &capture, uint64_t offset, bool hasDetails,
                               const capture::RecordDetails &details, const unsigned char *message, size_t size);

// The document of records --count (or --write-capture) --format=json: the
// records read and selected in total, the capture written (file and whole
// records in it) when capturePath is not empty, whether the command ran to
// its end and its errors.
document::Value describeRecordCount(const DocumentInputs &inputs, uint64_t read, uint64_t selected,
                                    const std::string &capturePath, uint64_t written, bool complete,
                                    const std::vector<std::string> &errors);

// The live verdict a record holds, as the listing names it.
std::string_view liveVerdictName(capture_format::LiveVerdict verdict);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_RECORD_LISTING_H
