/*
 * Decides whether the details of a record pass the command line's filters, and renders a record as
 * a line of text or as a JSON object. Both renderings read the type code from the first bytes of
 * the message and count the payload from capture::headerSize on, so a caller must hand over at
 * least a whole header. They also pick the sender of the send line alike, so text and JSON give
 * the same send line for one record.
 */
#include "record_listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "document_keys.h"
#include "scenario.h"
#include "scenario_lines.h"
#include "summary.h"
#include "time_text.h"
#include "tool_limits.h"

namespace hosttool {
namespace {}  // namespace

// Both ends belong to a range, so 5 to 5 takes just 5. Ranges may overlap or come in any order,
// since one hit is enough.
bool inRanges(const std::vector<PositionRange> &ranges, uint64_t value) {
  if (ranges.empty()) return true;
  return std::any_of(ranges.begin(), ranges.end(),
                     [value](const PositionRange &range) { return value >= range.first && value <= range.last; });
}

// Ranges need not be sorted, so the largest end is searched for: 9 to 12 and 2 to 5 give 12. An
// open range ends at the largest value and so sets no practical limit.
uint64_t RecordFilter::lastNumber() const {
  uint64_t last = 0;
  for (const PositionRange &range : numbers) last = std::max(last, range.last);
  return last;
}

// Reached from matches() only once the record is known to have details. The groups below must all
// pass; within a group one matching value is enough.
bool RecordFilter::detailsMatch(const capture::RecordDetails &details) const {
  if (since || until) {
    // A record without a time cannot be placed, so limits leave it out.
    if (details.receivedMicros == 0) return false;
    // The limits are signed, so the time is made signed before comparing. With since 100 and until
    // 200, the times 100 to 199 pass.
    const auto when = static_cast<int64_t>(details.receivedMicros);
    if ((since && when < *since) || (until && when >= *until)) return false;
  }
  // Names, ids and nobody form one filter with alternatives, not three that must all match.
  if (senderNobody || !senderNames.empty() || !senderIds.empty()) {
    const bool named = details.senderPresent &&
                       (std::find(senderIds.begin(), senderIds.end(), details.userId) != senderIds.end() ||
                        std::find(senderNames.begin(), senderNames.end(), recordedName(details)) != senderNames.end());
    // With id 7 and nobody both asked for, sender 7 and a record without a sender pass, while
    // sender 8 does not. The id and name of a record without a sender are never compared.
    if (!named && !(senderNobody && !details.senderPresent)) return false;
  }
  // The room counts only when there is a sender, so asking for a room together with nobody takes
  // no record that lacks a sender.
  if (!roomIds.empty() &&
      (!details.senderPresent || std::find(roomIds.begin(), roomIds.end(), details.roomId) == roomIds.end())) {
    return false;
  }
  return verdicts.empty() || std::find(verdicts.begin(), verdicts.end(), details.liveVerdict) != verdicts.end();
}

// A verdict that the table does not hold also reads as unrecorded.
std::string_view liveVerdictName(capture_format::LiveVerdict verdict) {
  return wordOf<capture_format::LiveVerdict>(liveVerdictWords, verdict, "unrecorded");
}

std::string recordLine(bool hasDetails, const capture::RecordDetails &details, const unsigned char *message,
                       size_t size) {
  std::string line;
  std::string sender = "sender";  // a version 1 capture's, as replay sends it
  if (hasDetails) {
    line =
        details.receivedMicros != 0 ? timeText(static_cast<int64_t>(details.receivedMicros), TimeForm::isoMicros) : "-";
    if (details.senderPresent) {
      line += " \"" + scenario::escaped(recordedName(details)) + "\" id=" + std::to_string(details.userId) +
              " rank=" + std::to_string(details.rank) + " room=" + std::to_string(details.roomId) +
              " props=" + (details.roomFound ? std::to_string(details.propCount) : std::string("-"));
    } else {
      line += " nobody room=-";
    }
    line += " ";
    line += liveVerdictName(details.liveVerdict);
    line += " ";
    sender = scenarioSenderName(details);
  }
  uint32_t type = 0;
  // Copied rather than read through a cast pointer, because the message may lie at an address not
  // aligned for a uint32_t.
  std::memcpy(&type, message, sizeof type);
  // The length is that of the payload alone. Size is unsigned, so a message shorter than the
  // header would wrap to a huge number here.
  line += scenario::typeName(type) + " " + std::to_string(size - capture::headerSize) + "\t";
  const std::string send = sendLineOf(sender, message, size);
  line += send.empty() ? std::string("# too long for a send line") : send;
  return line;
}

document::Value describeRecordCount(const DocumentInputs &inputs, uint64_t read, uint64_t selected,
                                    const std::string &capturePath, uint64_t written, bool complete,
                                    const std::vector<std::string> &errors) {
  using document::Value;
  Value document = documentHead("records", inputs);
  document.with(key::total,
                Value::object().with(key::read, Value::count(read)).with(key::selected, Value::count(selected)));
  // Without a capture path the member is left out altogether rather than written as null.
  if (!capturePath.empty()) {
    document.with(key::capture,
                  Value::object().with(key::file, Value::text(capturePath)).with(key::written, Value::count(written)));
  }
  return document.with(key::complete, Value::flag(complete)).with(key::errors, errorList(errors));
}

// Three bytes make 24 bits, cut into four groups of six that index the alphabet. The bytes of
// "Man" are 0x4D616E, which gives 19, 22, 5 and 46, so "TWFu".
std::string base64(const unsigned char *bytes, size_t size) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((size + 2) / 3 * 4);
  size_t at = 0;
  for (; at + 3 <= size; at += 3) {
    const uint32_t group = (uint32_t{bytes[at]} << 16U) | (uint32_t{bytes[at + 1]} << 8U) | bytes[at + 2];
    out += alphabet[group >> 18U];
    out += alphabet[(group >> 12U) & 0x3FU];
    out += alphabet[(group >> 6U) & 0x3FU];
    out += alphabet[group & 0x3FU];
  }
  // One or two bytes are left over; the missing ones count as zero bits and padding fills the
  // group. "M" becomes "TQ==" and "Ma" becomes "TWE=".
  if (at < size) {
    const bool two = at + 1 < size;
    const uint32_t group = (uint32_t{bytes[at]} << 16U) | (two ? uint32_t{bytes[at + 1]} << 8U : 0U);
    out += alphabet[group >> 18U];
    out += alphabet[(group >> 12U) & 0x3FU];
    out += two ? alphabet[(group >> 6U) & 0x3FU] : '=';
    out += '=';
  }
  return out;
}

document::Value describeRecord(const std::string &capture, uint64_t offset, bool hasDetails,
                               const capture::RecordDetails &details, const unsigned char *message, size_t size,
                               RecordFields fields) {
  using document::Value;
  uint32_t type = 0;
  std::memcpy(&type, message, sizeof type);
  const unsigned char *payload = message + capture::headerSize;
  const size_t length = size - capture::headerSize;
  const auto want = [fields](RecordField field) { return has(fields, field); };
  // Room for every member a record may have.
  Value record = Value::object(17);
  // Members are added in the order of the RecordField bits, whatever order the keys were asked for
  // in.
  if (want(RecordField::capture)) record.with(key::capture, Value::text(capture));
  if (want(RecordField::offset)) record.with(key::offset, Value::count(offset));
  // Without details these members are absent even when asked for; with details, a value the record
  // lacks is written as null. A reader can so tell the two cases apart.
  if (hasDetails) {
    const bool timed = details.receivedMicros != 0;
    if (want(RecordField::time)) {
      record.with(
          key::time,
          timed ? Value::text(timeText(static_cast<int64_t>(details.receivedMicros), TimeForm::isoMicros)) : Value());
    }
    if (want(RecordField::micros)) record.with(key::micros, timed ? Value::count(details.receivedMicros) : Value());
    if (want(RecordField::sender)) {
      record.with(key::sender, details.senderPresent
                                   ? Value::object(5)
                                         .with(key::name, Value::text(std::string(recordedName(details))))
                                         .with(key::id, Value::number(details.userId))
                                         .with(key::rank, Value::number(details.rank))
                                         .with(key::operatorBits, Value::count(details.operatorBits))
                                         .with(key::loggedOn, Value::count(details.loggedOn))
                                   : Value());
    }
    if (want(RecordField::room)) {
      // The room follows the sender: without one it is null. With a sender but no room found, the
      // id stays, found is false and props is null.
      record.with(key::room, details.senderPresent
                                 ? Value::object(3)
                                       .with(key::id, Value::number(details.roomId))
                                       .with(key::found, Value::flag(details.roomFound))
                                       .with(key::props, details.roomFound ? Value::count(details.propCount) : Value())
                                 : Value());
    }
    if (want(RecordField::verdict)) {
      record.with(key::verdict, Value::text(std::string(liveVerdictName(details.liveVerdict))));
    }
  }
  if (want(RecordField::type)) record.with(key::type, Value::text(typeCharacters(type)));
  if (want(RecordField::code)) record.with(key::code, Value::count(type));
  if (want(RecordField::length)) record.with(key::length, Value::count(length));
  if (want(RecordField::message)) {
    // The size is passed on, so zero bytes inside the message do not end the string.
    record.with(key::message, Value::text(std::string(reinterpret_cast<const char *>(message), size)));
  }
  if (want(RecordField::payload)) record.with(key::payload, Value::text(base64(payload, length)));
  if (want(RecordField::text)) {
    const std::optional<std::string> text = carriedText(type, payload, length);
    // Tests whether there is a text, not whether it is empty, so an empty text stays a string and
    // only a missing one becomes null.
    record.with(key::text, text ? Value::text(*text) : Value());
  }
  if (want(RecordField::send)) {
    const std::string send = sendLineOf(hasDetails ? scenarioSenderName(details) : "sender", message, size);
    record.with(key::send, send.empty() ? Value() : Value::text(send));
  }
  return record;
}

}  // namespace hosttool
