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
#include "record_fields.h"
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

// A closed range of record numbers or byte offsets; an open end is the
// largest value.
struct PositionRange {
  uint64_t first = 0;
  uint64_t last = 0;
};

// Whether value lies in one of ranges (none: every value does).
bool inRanges(const std::vector<PositionRange> &ranges, uint64_t value);

// The records a listing takes: each filter that is set must match; those
// that are unset take every record. A filter given several values takes a
// record that matches any of them. Filters on what only a version 2 record
// says (time, sender, room, verdict) take no version 1 record.
struct RecordFilter {
  std::optional<int64_t> since;          // microseconds since the epoch, inclusive
  std::optional<int64_t> until;          // exclusive
  std::vector<std::string> senderNames;  // the names' characters as recorded
  std::vector<int32_t> senderIds;
  bool senderNobody = false;  // records the host had no sender for
  std::vector<int16_t> roomIds;
  std::vector<uint32_t> types;  // any of them
  std::vector<capture_format::LiveVerdict> verdicts;
  std::vector<PositionRange> numbers;  // records by their number, 1 for the first read
  std::vector<PositionRange> offsets;  // records by where they begin in their capture

  // Whether any filter needs what only a version 2 record says.
  bool needsDetails() const {
    return since || until || !senderNames.empty() || !senderIds.empty() || senderNobody || !roomIds.empty() ||
           !verdicts.empty();
  }

  // Whether the record numbered number (from 1), beginning at offset in its
  // capture, is one the numbers and offsets take.
  bool takesPosition(uint64_t number, uint64_t offset) const {
    return inRanges(numbers, number) && inRanges(offsets, offset);
  }
  // The number past which no record is taken, or 0 when there is none.
  uint64_t lastNumber() const;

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
// written with document::jsonLine), with the members fields names, in their
// order (those of a version 2 record only when it is one): where it begins,
// what its prefix says, its type code and length, the message's bytes
// exactly (each byte one code point of a JSON string, as elsewhere), the
// payload alone in base64, the text it carries and its send line.
document::Value describeRecord(const std::string &capture, uint64_t offset, bool hasDetails,
                               const capture::RecordDetails &details, const unsigned char *message, size_t size,
                               RecordFields fields = allRecordFields);

// Bytes in base64 (RFC 4648, with padding), as `base64 -d` reads them.
std::string base64(const unsigned char *bytes, size_t size);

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
