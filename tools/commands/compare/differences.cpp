#include "differences.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "tool_limits.h"

namespace hosttool::compare {
namespace {

// Runs of at least this many equal bytes are written as a fill part.
constexpr size_t shortestFill = 8;

// A name as a scenario's user line may hold it: a word of printable
// characters, none of them a quote or an '=', and not the reserved nobody.
bool isScenarioName(std::string_view name) {
  if (name.empty() || name.size() > scenario::maxNameLength || name == scenario::nobody || name[0] == '#') return false;
  return std::all_of(name.begin(), name.end(), [](char character) {
    return character > ' ' && character < 0x7F && character != '"' && character != '\'' && character != '\\' &&
           character != '=';
  });
}

}  // namespace

SideOutcome outcomeOf(const ScreenResult &result) {
  switch (result.disposition) {
    case Disposition::passed:
      return {result.otherMessage ? Outcome::passedOther : Outcome::passed, {}};
    case Disposition::refused:
      return {Outcome::refused, std::string(result.reason)};
    case Disposition::dropped:
      break;
  }
  return {Outcome::dropped, {}};
}

std::string scenarioUserLine(const std::string &name, unsigned operatorBits, int rank, int roomId, unsigned loggedOn,
                             int userId) {
  return "user " + name + " operator=" + std::to_string(operatorBits) + " rank=" + std::to_string(rank) +
         " room=" + std::to_string(roomId) + " loggedon=" + std::to_string(loggedOn) + " id=" + std::to_string(userId);
}

RecordedScene recordedScene(const capture::RecordDetails &details) {
  RecordedScene scene;
  if (!details.senderPresent) {
    scene.name = std::string(scenario::nobody);
    return scene;
  }
  const size_t length = std::min<size_t>(details.name[0], capture_format::nameSize - 1);
  scene.name.assign(reinterpret_cast<const char *>(details.name + 1), length);
  if (!isScenarioName(scene.name)) scene.name = "user" + std::to_string(details.userId);
  scene.lines = scenarioUserLine(scene.name, details.operatorBits, details.rank, details.roomId, details.loggedOn,
                                 details.userId);
  if (details.roomFound) {
    scene.lines += "; room " + std::to_string(details.roomId) + " props=" + std::to_string(details.propCount);
  }
  return scene;
}

std::string sendLine(const std::string &sender, const unsigned char *bytes, size_t size) {
  uint32_t type = 0;
  std::memcpy(&type, bytes, sizeof type);
  std::string line = "send " + sender + " " + scenario::typeName(type);
  static constexpr char digits[] = "0123456789abcdef";
  size_t inGroup = 0;  // bytes written in the open hex group
  bool inHex = false;
  for (size_t at = capture::headerSize; at < size && line.size() <= limits::maxScenarioLine;) {
    size_t run = 1;
    while (at + run < size && bytes[at + run] == bytes[at]) ++run;
    if (run >= shortestFill) {
      char fill[48];
      std::snprintf(fill, sizeof fill, " fill %zu 0x%02x", run, bytes[at]);
      line += fill;
      inHex = false;
      at += run;
      continue;
    }
    if (!inHex) {
      line += " hex";
      inHex = true;
      inGroup = 4;
    }
    if (inGroup == 4) {
      line += ' ';
      inGroup = 0;
    }
    line += digits[bytes[at] >> 4U];
    line += digits[bytes[at] & 0xFU];
    ++inGroup;
    ++at;
  }
  return line.size() <= limits::maxScenarioLine ? line : std::string();
}

void Differences::add(const unsigned char *prefix, const unsigned char *message, size_t size, uint64_t offset,
                      KindKey key, const MatchedReport *reports) {
  if (differing_ != nullptr) {
    const capture::RecordDetails details = prefix != nullptr ? capture::readDetails(prefix) : scene_.details;
    // A failed write is named by the output itself, and stops the command.
    (void)differing_->writeRecord(details, reinterpret_cast<const MessageRecord *>(message), size);
  }
  auto found = kinds_.find(key);
  if (found == kinds_.end()) {
    if (kinds_.size() >= limits::maxDifferenceKinds) {
      ++otherKinds_.count;
      return;
    }
    found = kinds_.emplace(std::move(key), Kind{}).first;
  }
  Kind &kind = found->second;
  ++kind.count;
  if (kind.examples.size() >= limits::examplesPerKind) return;
  Example example;
  example.offset = offset;
  if (scene_.sendersFromRecords && prefix != nullptr) {
    const RecordedScene recorded = recordedScene(capture::readDetails(prefix));
    example.send = sendLine(recorded.name, message, size);
    example.sender = recorded.lines.empty() ? "nobody" : recorded.lines;
  } else {
    example.send = sendLine(scene_.senderName, message, size);
  }
  if (exampleText_ + example.send.size() > limits::maxExampleText) example.send.clear();
  exampleText_ += example.send.size();
  example.reportsDiffer = reports != nullptr;
  if (example.reportsDiffer) example.report = reports->difference();
  kind.examples.push_back(std::move(example));
}

}  // namespace hosttool::compare
