#include "record_listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "document_keys.h"
#include "scenario.h"
#include "summary.h"
#include "time_text.h"
#include "tool_limits.h"

namespace hosttool {
namespace {}  // namespace

bool RecordFilter::detailsMatch(const capture::RecordDetails &details) const {
  if (since || until) {
    // A record without a time cannot be placed, so limits leave it out.
    if (details.receivedMicros == 0) return false;
    const auto when = static_cast<int64_t>(details.receivedMicros);
    if ((since && when < *since) || (until && when >= *until)) return false;
  }
  if (senderNobody && details.senderPresent) return false;
  if ((senderName || senderId || roomId) && !details.senderPresent) return false;
  if (senderName && recordedName(details) != *senderName) return false;
  if (senderId && details.userId != *senderId) return false;
  if (roomId && details.roomId != *roomId) return false;
  if (verdict && details.liveVerdict != *verdict) return false;
  return true;
}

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
  std::memcpy(&type, message, sizeof type);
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
  if (!capturePath.empty()) {
    document.with(key::capture,
                  Value::object().with(key::file, Value::text(capturePath)).with(key::written, Value::count(written)));
  }
  return document.with(key::complete, Value::flag(complete)).with(key::errors, errorList(errors));
}

document::Value describeRecord(const std::string &capture, uint64_t offset, bool hasDetails,
                               const capture::RecordDetails &details, const unsigned char *message, size_t size) {
  using document::Value;
  uint32_t type = 0;
  std::memcpy(&type, message, sizeof type);
  // Room for every member a version 2 record has.
  Value record = Value::object(14);
  record.with(key::capture, Value::text(capture)).with(key::offset, Value::count(offset));
  if (hasDetails) {
    const bool timed = details.receivedMicros != 0;
    record
        .with(key::time, timed
                             ? Value::text(timeText(static_cast<int64_t>(details.receivedMicros), TimeForm::isoMicros))
                             : Value())
        .with(key::micros, timed ? Value::count(details.receivedMicros) : Value());
    if (details.senderPresent) {
      record.with(key::sender, Value::object(5)
                                   .with(key::name, Value::text(std::string(recordedName(details))))
                                   .with(key::id, Value::number(details.userId))
                                   .with(key::rank, Value::number(details.rank))
                                   .with(key::operatorBits, Value::count(details.operatorBits))
                                   .with(key::loggedOn, Value::count(details.loggedOn)));
      record.with(key::room, Value::object(3)
                                 .with(key::id, Value::number(details.roomId))
                                 .with(key::found, Value::flag(details.roomFound))
                                 .with(key::props, details.roomFound ? Value::count(details.propCount) : Value()));
    } else {
      record.with(key::sender, Value()).with(key::room, Value());
    }
    record.with(key::verdict, Value::text(std::string(liveVerdictName(details.liveVerdict))));
  }
  record.with(key::type, Value::text(typeCharacters(type)))
      .with(key::code, Value::count(type))
      .with(key::length, Value::count(size - capture::headerSize))
      .with(key::message, Value::text(std::string(reinterpret_cast<const char *>(message), size)));
  return record;
}

}  // namespace hosttool
