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

std::string recordJson(const std::string &capture, uint64_t offset, bool hasDetails,
                       const capture::RecordDetails &details, const unsigned char *message, size_t size) {
  uint32_t type = 0;
  std::memcpy(&type, message, sizeof type);
  // A member's key and its colon, the first of an object without a comma.
  const auto member = [](std::string_view name, bool first = false) {
    std::string text = first ? "\"" : ", \"";
    text += name;
    return text + "\": ";
  };
  std::string json =
      "{" + member(key::capture, true) + jsonString(capture) + member(key::offset) + std::to_string(offset);
  if (hasDetails) {
    json += member(key::time);
    json += details.receivedMicros != 0
                ? jsonString(timeText(static_cast<int64_t>(details.receivedMicros), TimeForm::isoMicros)) +
                      member(key::micros) + std::to_string(details.receivedMicros)
                : "null" + member(key::micros) + "null";
    if (details.senderPresent) {
      json += member(key::sender) + "{" + member(key::name, true) + jsonString(recordedName(details)) +
              member(key::id) + std::to_string(details.userId) + member(key::rank) + std::to_string(details.rank) +
              member(key::operatorBits) + std::to_string(details.operatorBits) + member(key::loggedOn) +
              std::to_string(details.loggedOn) + "}";
      json += member(key::room) + "{" + member(key::id, true) + std::to_string(details.roomId) + member(key::found) +
              (details.roomFound ? "true" : "false") + member(key::props) +
              (details.roomFound ? std::to_string(details.propCount) : std::string("null")) + "}";
    } else {
      json += member(key::sender) + "null" + member(key::room) + "null";
    }
    json += member(key::verdict) + jsonString(liveVerdictName(details.liveVerdict));
  }
  json += member(key::type) + jsonString(typeCharacters(type)) + member(key::code) + std::to_string(type) +
          member(key::length) + std::to_string(size - capture::headerSize) + member(key::message) +
          jsonString(std::string_view(reinterpret_cast<const char *>(message), size)) + "}";
  return json;
}

}  // namespace hosttool
