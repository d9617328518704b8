/*
 * Groups the messages two sides treat differently and keeps samples of them as runnable scenario
 * lines. makeScene settles the sender, rooms and parameters once; Differences::add then writes
 * each differing message to the optional capture, counts it under its key and builds an example
 * while the limits allow. A record's prefix supplies the sender when the scene takes senders from
 * records, and the scene's own sender stands in otherwise. Differences keeps a reference to the
 * scene, which must therefore outlive it.
 */
#include "differences.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "outputs.h"
#include "record_listing.h"
#include "senders.h"
#include "tool_limits.h"

namespace hosttool::compare {
namespace {

// A word of a param line as it stands, or quoted.
std::string scenarioWord(const std::string &text) {
  // High bytes fail whether char is signed (negative, so not above a blank) or unsigned (not below
  // 0x7F). A '#' matters only in front: a#b stays plain, while #a, an empty string and "a b" are
  // quoted.
  const bool plain =
      !text.empty() && text[0] != '#' && text[0] != '"' &&
      std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F && c != '"' && c != '\\'; });
  return plain ? text : "\"" + scenario::escaped(text) + "\"";
}

// When the record came, in local time with the zone's offset and the
// microseconds: "2026-12-21T06:35:29.123456+01:00".
std::string receivedText(uint64_t microseconds) {
  const auto seconds = static_cast<std::time_t>(microseconds / 1000000U);
  std::tm parts{};
  localtime_r(&seconds, &parts);
  char stamp[32];
  char zone[8];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &parts);
  std::strftime(zone, sizeof zone, "%z", &parts);
  char text[64];
  // strftime gives the zone as +0100: %.3s takes "+01" and zone + 3 the "00" after it, which makes
  // +01:00. %06u keeps leading zeros, so 42 microseconds read .000042.
  std::snprintf(text, sizeof text, "%s.%06u%.3s:%s", stamp, static_cast<unsigned>(microseconds % 1000000U), zone,
                zone + 3);
  return text;
}

}  // namespace

std::string scenarioParamLine(const std::string &key, const std::string &value) {
  return "param " + scenarioWord(key) + " " + scenarioWord(value);
}

SideOutcome outcomeOf(const ScreenResult &result) {
  switch (result.disposition) {
    case Disposition::passed:
      return {result.otherMessage ? Outcome::passedOther : Outcome::passed, {}};
    case Disposition::refused:
      // Only a refusal carries its reason, and the reason is part of the kind's key: two sides
      // that refuse for different reasons still differ.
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
  scene.name = scenarioSenderName(details);
  scene.lines.push_back(scenarioUserLine(scene.name, details.operatorBits, details.rank, details.roomId,
                                         details.loggedOn, details.userId));
  // A room the record marks as not found gets no room line, so the scenario does not declare a
  // room the sender lacked.
  if (details.roomFound) {
    scene.lines.push_back("room " + std::to_string(details.roomId) + " props=" + std::to_string(details.propCount));
  }
  return scene;
}

// The one sender of the command line, when the capture does not say who
// sent each message, and the parameters of the plug-in side.
Scene makeScene(const SenderOptions &senders, const Parameters &parameters) {
  Scene scene;
  for (const auto &[key, value] : parameters) scene.parameterLines.push_back(scenarioParamLine(key, value));
  // Naming a sender turns off recorded senders and recorded rooms alike; naming only rooms keeps
  // the recorded senders and turns off just their rooms.
  scene.sendersFromRecords = !senders.named;
  scene.roomsFromRecords = scene.sendersFromRecords && senders.rooms.empty();
  const CommandLineSender sender = makeCommandLineSender(senders);
  // With no sender the scene keeps its defaults: the name for nobody, no user line and no room
  // lines. The parameters and both flags are set above because they are needed in this case too.
  if (sender.record == nullptr) return scene;
  const standin::UserSpec &details = sender.details;
  scene.sender = sender.record;
  scene.senderName = details.name;
  scene.senderLine = scenarioUserLine(details.name, details.operatorBits, details.rank, details.roomId,
                                      details.loggedOn, details.userId);
  // The rooms the host finds: those of --room, or the sender's with no props.
  if (senders.rooms.empty()) scene.roomLines.push_back("room " + std::to_string(details.roomId) + " props=0");
  for (const scenario::Command &room : senders.rooms) {
    scene.roomLines.push_back("room " + std::to_string(room.roomId) + " props=" + std::to_string(room.props));
  }
  // These details go into the -w capture for messages that have no prefix of their own.
  scene.details = capture::detailsOf(scene.sender, details.rank, sender.room, 0, capture_format::liveVerdictUnknown);
  return scene;
}

std::string sendLineOf(const Scene &scene, const unsigned char *prefix, const unsigned char *message, size_t size) {
  if (scene.sendersFromRecords && prefix != nullptr) {
    return hosttool::sendLineOf(scenarioSenderName(capture::readDetails(prefix)), message, size);
  }
  // The qualifier is needed: inside this namespace the function's own name hides the outer
  // sendLineOf.
  return hosttool::sendLineOf(scene.senderName, message, size);
}

std::vector<std::string> reproducerScenario(const Scene &scene, const unsigned char *prefix, uint64_t offset,
                                            const std::string &send) {
  std::string comment = "# byte " + std::to_string(offset) + ": ";
  std::vector<std::string> lines;
  if (scene.sendersFromRecords && prefix != nullptr) {
    const capture::RecordDetails details = capture::readDetails(prefix);
    RecordedScene recorded = recordedScene(details);
    comment += details.receivedMicros != 0 ? "received " + receivedText(details.receivedMicros) : "time not recorded";
    comment += ", sent by " + recorded.name;
    lines = std::move(recorded.lines);
  } else {
    comment += "sent by " + scene.senderName;
    // An empty senderLine means nobody sends, so the room lines are left out with it.
    if (!scene.senderLine.empty()) {
      lines.push_back(scene.senderLine);
      lines.insert(lines.end(), scene.roomLines.begin(), scene.roomLines.end());
    }
  }
  std::vector<std::string> scenarioLines{std::move(comment)};
  scenarioLines.insert(scenarioLines.end(), lines.begin(), lines.end());
  scenarioLines.insert(scenarioLines.end(), scene.parameterLines.begin(), scene.parameterLines.end());
  // An empty send line becomes a comment, so the scenario still says which message it stands for.
  scenarioLines.push_back(send.empty() ? "# too long to show as a scenario line; -w writes it" : send);
  return scenarioLines;
}

std::string reproducerLines(const Scene &scene, const unsigned char *prefix, const unsigned char *message, size_t size,
                            uint64_t offset) {
  std::string text;
  for (const std::string &line : reproducerScenario(scene, prefix, offset, sendLineOf(scene, prefix, message, size))) {
    text += "    " + line + "\n";
  }
  return text;
}

void Differences::add(const unsigned char *prefix, const unsigned char *message, size_t size, uint64_t offset,
                      KindKey key, const MatchedReport *reports) {
  // Writing comes before the limits below, so the capture also gets messages whose kind or example
  // is no longer kept.
  if (differing_ != nullptr) {
    const capture::RecordDetails details = prefix != nullptr ? capture::readDetails(prefix) : scene_.details;
    // A failed write is named by the output itself, and stops the command.
    (void)differing_->writeRecord(details, reinterpret_cast<const MessageRecord *>(message), size);
    markRecordEnd(differing_->stream());
  }
  auto found = kinds_.find(key);
  if (found == kinds_.end()) {
    // Once the map is full, a key not yet in it only raises the shared count, while kinds already
    // there go on counting and collecting examples.
    if (kinds_.size() >= limits::maxDifferenceKinds) {
      ++otherKinds_.count;
      return;
    }
    // The key is moved from here, so only found may be used to reach it afterwards.
    found = kinds_.emplace(std::move(key), Kind{}).first;
  }
  Kind &kind = found->second;
  ++kind.count;
  // The count is raised before this return, so it covers every message of the kind and not just
  // those with examples.
  if (kind.examples.size() >= limits::examplesPerKind) return;
  Example example;
  example.offset = offset;
  example.send = sendLineOf(scene_, prefix, message, size);
  // A line that would pass the text limit is dropped and adds nothing to the total. With 10
  // characters left, a line of 12 is cleared, yet a later one of 8 still fits. This must come
  // before reproducerScenario, which puts a comment in place of an empty line.
  if (exampleText_ + example.send.size() > limits::maxExampleText) example.send.clear();
  exampleText_ += example.send.size();
  example.scenario = reproducerScenario(scene_, prefix, offset, example.send);
  example.reportsDiffer = reports != nullptr;
  if (example.reportsDiffer) example.report = reports->difference();
  kind.examples.push_back(std::move(example));
}

}  // namespace hosttool::compare
