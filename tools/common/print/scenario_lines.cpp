#include "scenario_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "scenario.h"
#include "time_text.h"
#include "tool_limits.h"

namespace hosttool {
namespace {

// A run of at least this many equal bytes is written as a fill part.
constexpr size_t shortestFill = 8;

bool isScenarioName(std::string_view name) {
  if (name.empty() || name.size() > scenario::maxNameLength || name == scenario::nobody || name[0] == '#') return false;
  return std::all_of(name.begin(), name.end(), [](char character) {
    return character > ' ' && character < 0x7F && character != '"' && character != '\'' && character != '\\' &&
           character != '=';
  });
}

// A word of a param line as it stands, or quoted.
std::string scenarioWord(const std::string &text) {
  const bool plain =
      !text.empty() && text[0] != '#' && text[0] != '"' &&
      std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F && c != '"' && c != '\\'; });
  return plain ? text : "\"" + scenario::escaped(text) + "\"";
}

}  // namespace

std::string_view recordedName(const capture::RecordDetails &details) {
  const size_t length = std::min<size_t>(details.name[0], capture_format::nameSize - 1);
  return {reinterpret_cast<const char *>(details.name + 1), length};
}

std::string sendLineOf(std::string_view sender, const unsigned char *message, size_t size) {
  uint32_t type = 0;
  std::memcpy(&type, message, sizeof type);
  std::string line = "send " + std::string(sender) + " " + scenario::typeName(type);
  static constexpr char digits[] = "0123456789abcdef";
  size_t inGroup = 0;  // bytes written in the open hex group
  bool inHex = false;
  for (size_t at = capture::headerSize; at < size && line.size() <= limits::maxScenarioLine;) {
    size_t run = 1;
    while (at + run < size && message[at + run] == message[at]) ++run;
    if (run >= shortestFill) {
      char fill[48];
      std::snprintf(fill, sizeof fill, " fill %zu 0x%02x", run, message[at]);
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
    line += digits[message[at] >> 4U];
    line += digits[message[at] & 0xFU];
    ++inGroup;
    ++at;
  }
  return line.size() <= limits::maxScenarioLine ? line : std::string();
}

std::string scenarioSenderName(const capture::RecordDetails &details) {
  if (!details.senderPresent) return std::string(scenario::nobody);
  const std::string_view name = recordedName(details);
  return isScenarioName(name) ? std::string(name) : "user" + std::to_string(details.userId);
}

std::string scenarioParamLine(const std::string &key, const std::string &value) {
  return "param " + scenarioWord(key) + " " + scenarioWord(value);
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
  if (details.roomFound) {
    scene.lines.push_back("room " + std::to_string(details.roomId) + " props=" + std::to_string(details.propCount));
  }
  return scene;
}

std::string sendLineOf(const Scene &scene, const unsigned char *prefix, const unsigned char *message, size_t size) {
  if (scene.sendersFromRecords && prefix != nullptr) {
    return sendLineOf(scenarioSenderName(capture::readDetails(prefix)), message, size);
  }
  return sendLineOf(scene.senderName, message, size);
}

std::vector<std::string> reproducerScenario(const Scene &scene, const unsigned char *prefix, uint64_t offset,
                                            const std::string &send) {
  std::string comment = "# byte " + std::to_string(offset) + ": ";
  std::vector<std::string> lines;
  if (scene.sendersFromRecords && prefix != nullptr) {
    const capture::RecordDetails details = capture::readDetails(prefix);
    RecordedScene recorded = recordedScene(details);
    comment += details.receivedMicros != 0
                   ? "received " + timeText(static_cast<int64_t>(details.receivedMicros), TimeForm::isoMicros)
                   : "time not recorded";
    comment += ", sent by " + recorded.name;
    lines = std::move(recorded.lines);
  } else {
    comment += "sent by " + scene.senderName;
    if (!scene.senderLine.empty()) {
      lines.push_back(scene.senderLine);
      lines.insert(lines.end(), scene.roomLines.begin(), scene.roomLines.end());
    }
  }
  std::vector<std::string> scenarioLines{std::move(comment)};
  scenarioLines.insert(scenarioLines.end(), lines.begin(), lines.end());
  scenarioLines.insert(scenarioLines.end(), scene.parameterLines.begin(), scene.parameterLines.end());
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

}  // namespace hosttool
