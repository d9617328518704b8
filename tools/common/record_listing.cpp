/*
 * Chooses captured records and turns each into text: a line for reading that ends in a scenario
 * send line, or a JSON object, with a closing document of counts. The filter and both formats take
 * the same decoded details beside the raw message bytes. The reading line picks a sender name that
 * a scenario can hold and encodes the message body after it, while the JSON carries the recorded
 * name and the message as they are. Nothing is kept between calls. The formatters subtract the
 * header size from the message size unsigned and unchecked, so a caller must pass at least a whole
 * header.
 */
#include "record_listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "report_keys.h"
#include "scenario.h"
#include "summary.h"
#include "tool_limits.h"

namespace hosttool {
namespace {

constexpr int64_t microsecondsPerSecond = 1000000;
// A run of at least this many equal bytes is written as a fill part.
constexpr size_t shortestFill = 8;

// Accepts a name that can stand as one bare word in a send line. The empty test comes before
// name[0] is read. Bytes from 0x80 up are refused whether char is signed or not: as negative
// values they fail the first comparison, as positive ones the second.
bool isScenarioName(std::string_view name) {
  if (name.empty() || name.size() > scenario::maxNameLength || name == scenario::nobody || name[0] == '#') return false;
  return std::all_of(name.begin(), name.end(), [](char character) {
    return character > ' ' && character < 0x7F && character != '"' && character != '\'' && character != '\\' &&
           character != '=';
  });
}

}  // namespace

std::string isoTimeWithMicros(int64_t microseconds) {
  int64_t seconds = microseconds / microsecondsPerSecond;
  int64_t fraction = microseconds % microsecondsPerSecond;
  // Division truncates toward zero, so a time before 1970 leaves a negative fraction. For -1
  // microsecond, seconds 0 and fraction -1 become -1 and 999999, which is the same instant with a
  // fraction that can be printed.
  if (fraction < 0) {
    fraction += microsecondsPerSecond;
    --seconds;
  }
  const auto whole = static_cast<std::time_t>(seconds);
  std::tm parts{};
  localtime_r(&whole, &parts);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &parts);
  // The sign is taken off before the division so that it is printed once: -19800 seconds becomes
  // 330 minutes, then "-05:30".
  const long offset = parts.tm_gmtoff;
  const long offsetMinutes = (offset < 0 ? -offset : offset) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%s.%06lld%c%02ld:%02ld", date, static_cast<long long>(fraction),
                offset < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
  return text;
}

std::string_view recordedName(const capture::RecordDetails &details) {
  // The first byte holds the length. It comes from the record, so it is capped at the room left
  // after it. The view returned points into details and lasts no longer than they do.
  const size_t length = std::min<size_t>(details.name[0], capture_format::nameSize - 1);
  return {reinterpret_cast<const char *>(details.name + 1), length};
}

// Every criterion that is set must hold, and one that is unset lets the record through. Asking for
// nobody together with a name, id or room therefore matches nothing.
bool RecordFilter::detailsMatch(const capture::RecordDetails &details) const {
  if (since || until) {
    // A record without a time cannot be placed, so limits leave it out.
    if (details.receivedMicros == 0) return false;
    const auto when = static_cast<int64_t>(details.receivedMicros);
    // The range includes since and excludes until, so two ranges that meet at one instant never
    // both take a record.
    if ((since && when < *since) || (until && when >= *until)) return false;
  }
  if (senderNobody && details.senderPresent) return false;
  // Without a sender the name, id and room fields mean nothing, so they are not compared.
  if ((senderName || senderId || roomId) && !details.senderPresent) return false;
  if (senderName && recordedName(details) != *senderName) return false;
  if (senderId && details.userId != *senderId) return false;
  if (roomId && details.roomId != *roomId) return false;
  if (verdict) {
    switch (*verdict) {
      case LiveVerdictFilter::passed:
        return details.liveVerdict == capture_format::liveVerdictPassed;
      case LiveVerdictFilter::null:
        return details.liveVerdict == capture_format::liveVerdictNull;
      case LiveVerdictFilter::unrecorded:
        return details.liveVerdict == capture_format::liveVerdictUnknown;
    }
  }
  return true;
}

// Writes the body as fill parts for long runs and hex parts, in groups of four bytes, for the
// rest. The bytes 01 02 03 04 05 followed by nine zeros become " hex 01020304 05 fill 9 0x00".
std::string sendLineOf(std::string_view sender, const unsigned char *message, size_t size) {
  uint32_t type = 0;
  std::memcpy(&type, message, sizeof type);
  std::string line = "send " + std::string(sender) + " " + scenario::typeName(type);
  static constexpr char digits[] = "0123456789abcdef";
  size_t inGroup = 0;  // bytes written in the open hex group
  bool inHex = false;
  // Stops soon after the line passes the limit, so a huge message is not formatted in full only to
  // be thrown away.
  for (size_t at = capture::headerSize; at < size && line.size() <= limits::maxScenarioLine;) {
    size_t run = 1;
    while (at + run < size && message[at + run] == message[at]) ++run;
    if (run >= shortestFill) {
      char fill[48];
      std::snprintf(fill, sizeof fill, " fill %zu 0x%02x", run, message[at]);
      line += fill;
      // Bytes after a fill need a new "hex" word.
      inHex = false;
      at += run;
      continue;
    }
    if (!inHex) {
      line += " hex";
      inHex = true;
      // Counts as a full group, so that the next test puts the space before the first byte.
      inGroup = 4;
    }
    if (inGroup == 4) {
      line += ' ';
      inGroup = 0;
    }
    line += digits[message[at] >> 4U];
    line += digits[message[at] & 0xFU];
    ++inGroup;
    ++at;
  }
  // A line cut short would describe a different message, so one that is too long gives an empty
  // string, which the caller must check for.
  return line.size() <= limits::maxScenarioLine ? line : std::string();
}

// A recorded name that would not read back as one word is replaced by the user id: "Big Bob" with
// id 42 becomes "user42".
std::string scenarioSenderName(const capture::RecordDetails &details) {
  if (!details.senderPresent) return std::string(scenario::nobody);
  const std::string_view name = recordedName(details);
  return isScenarioName(name) ? std::string(name) : "user" + std::to_string(details.userId);
}

std::string_view liveVerdictName(capture_format::LiveVerdict verdict) {
  switch (verdict) {
    case capture_format::liveVerdictPassed:
      return "passed";
    case capture_format::liveVerdictNull:
      return "null";
    case capture_format::liveVerdictUnknown:
      break;
  }
  // Reached for the unknown verdict and for a value that matches no case.
  return "unrecorded";
}

// Without details the line starts at the message type, and details is not read. The tab divides
// the description from the send line.
std::string recordLine(bool hasDetails, const capture::RecordDetails &details, const unsigned char *message,
                       size_t size) {
  std::string line;
  std::string sender = "sender";  // a version 1 capture's, as replay sends it
  if (hasDetails) {
    line = details.receivedMicros != 0 ? isoTimeWithMicros(static_cast<int64_t>(details.receivedMicros)) : "-";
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

report::Value describeRecordCount(const DocumentInputs &inputs, uint64_t read, uint64_t selected,
                                  const std::string &capturePath, uint64_t written, bool complete,
                                  const std::vector<std::string> &errors) {
  using report::Value;
  Value document = documentHead("records", inputs);
  document.with(key::total,
                Value::object().with(key::read, Value::count(read)).with(key::selected, Value::count(selected)));
  // No capture path means that no capture was asked for: the member is left out, not given with a
  // count of zero.
  if (!capturePath.empty()) {
    document.with(key::capture,
                  Value::object().with(key::file, Value::text(capturePath)).with(key::written, Value::count(written)));
  }
  return document.with(key::complete, Value::flag(complete)).with(key::errors, errorList(errors));
}

// Without details the members from time to verdict are left out. With details but no sender,
// sender and room are present as null, so a reader can tell the two apart.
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
    // The time and its microseconds are null together, since zero stands for a time that was not
    // recorded.
    json += details.receivedMicros != 0 ? jsonString(isoTimeWithMicros(static_cast<int64_t>(details.receivedMicros))) +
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
  // The length counts only the body, but the message text holds the header too.
  json += member(key::type) + jsonString(typeCharacters(type)) + member(key::code) + std::to_string(type) +
          member(key::length) + std::to_string(size - capture::headerSize) + member(key::message) +
          jsonString(std::string_view(reinterpret_cast<const char *>(message), size)) + "}";
  return json;
}

}  // namespace hosttool
