#include "differences.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "summary.h"
#include "tool_limits.h"

namespace hosttool::compare {
namespace {

// Runs of at least this many equal bytes are written as a fill part.
constexpr size_t shortestFill = 8;

std::string describe(const SideOutcome &side) {
  switch (side.outcome) {
    case Outcome::passed:
      return "passed";
    case Outcome::passedOther:
      return "passed, but another message came back";
    case Outcome::refused:
      return "refused: " + scenario::escaped(side.reason);
    case Outcome::dropped:
      return "dropped";
    case Outcome::recordedPassed:
      return "passed live";
    case Outcome::recordedNull:
      return "refused or dropped live";
  }
  return {};
}

std::string jsonOutcome(const SideOutcome &side) {
  switch (side.outcome) {
    case Outcome::passed:
      return R"({"verdict": "passed"})";
    case Outcome::passedOther:
      return R"({"verdict": "passed", "other_message": true})";
    case Outcome::refused:
      return R"({"verdict": "refused", "reason": )" + jsonString(side.reason) + "}";
    case Outcome::dropped:
      return R"({"verdict": "dropped"})";
    case Outcome::recordedPassed:
      return R"({"verdict": "passed", "recorded": true})";
    case Outcome::recordedNull:
      return R"({"verdict": "refused or dropped", "recorded": true})";
  }
  return "{}";
}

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

void writeText(std::FILE *out, const Totals &totals, const Differences &differences, uint64_t bytes, double seconds) {
  std::fprintf(out, "%-12s %12llu\n%-12s %12llu\n%-12s %12llu\n", "messages", wide(totals.messages), "same",
               wide(totals.same), "different", wide(totals.different()));
  if (totals.againstLive) std::fprintf(out, "%-12s %12llu\n", "not recorded", wide(totals.notRecorded));
  for (const auto &[key, kind] : differences.kinds()) {
    std::fprintf(out, "%s: %llu %s; A: %s; B: %s%s\n", scenario::typeName(key.type).c_str(), wide(kind.count),
                 kind.count == 1 ? "message" : "messages", describe(key.a).c_str(), describe(key.b).c_str(),
                 key.reportsDiffer ? "; the host calls differ" : "");
    for (const Example &example : kind.examples) {
      std::fprintf(out, "    byte %llu: %s\n", wide(example.offset),
                   example.send.empty() ? "(too long to show as a scenario line; -w writes it)" : example.send.c_str());
      if (!example.sender.empty()) std::fprintf(out, "        sent by: %s\n", example.sender.c_str());
      if (!example.reportsDiffer) continue;
      const ReportDifference &report = example.report;
      if (!report.known) {
        std::fprintf(out, "        the host calls differ after the first %llu\n", wide(report.index));
        continue;
      }
      std::fprintf(out, "        A, host call %llu: %s\n", wide(report.index + 1),
                   report.a.empty() ? "(none)" : report.a.c_str());
      std::fprintf(out, "        B, host call %llu: %s\n", wide(report.index + 1),
                   report.b.empty() ? "(none)" : report.b.c_str());
    }
  }
  if (differences.otherKindsCount() != 0)
    std::fprintf(out, "(other differences): %llu messages\n", wide(differences.otherKindsCount()));
  const double rate = seconds > 0 ? static_cast<double>(totals.messages) / seconds : 0.0;
  std::fprintf(out, "%llu messages (%llu bytes) in %.3f s: %.0f messages per second\n", wide(totals.messages),
               wide(bytes), seconds, rate);
}

// Laid out as replay's document.
void writeJson(std::FILE *out, const std::string &header, const Totals &totals, const Differences &differences,
               bool complete, uint64_t bytes, double seconds) {
  std::fprintf(out, "{\n%s  \"messages\": %llu,\n  \"same\": %llu,\n  \"different\": %llu,\n", header.c_str(),
               wide(totals.messages), wide(totals.same), wide(totals.different()));
  if (totals.againstLive) std::fprintf(out, "  \"not_recorded\": %llu,\n", wide(totals.notRecorded));
  std::fputs("  \"differences\": [", out);
  const char *separator = "\n";
  for (const auto &[key, kind] : differences.kinds()) {
    std::fprintf(out,
                 "%s    {\"type\": %s, \"code\": %llu, \"count\": %llu, \"a\": %s, \"b\": %s, \"reports_differ\": %s",
                 separator, jsonString(typeCharacters(key.type)).c_str(), wide(key.type), wide(kind.count),
                 jsonOutcome(key.a).c_str(), jsonOutcome(key.b).c_str(), key.reportsDiffer ? "true" : "false");
    separator = ",\n";
    std::fputs(", \"examples\": [", out);
    const char *exampleSeparator = "";
    for (const Example &example : kind.examples) {
      std::fprintf(out, "%s{\"offset\": %llu, \"send\": %s", exampleSeparator, wide(example.offset),
                   example.send.empty() ? "null" : jsonString(example.send).c_str());
      exampleSeparator = ", ";
      if (!example.sender.empty()) std::fprintf(out, ", \"sent_by\": %s", jsonString(example.sender).c_str());
      if (example.reportsDiffer) {
        const ReportDifference &report = example.report;
        std::fprintf(out, ", \"host_call\": %llu", wide(report.index + 1));
        if (report.known) {
          std::fprintf(out, ", \"a_call\": %s, \"b_call\": %s",
                       report.a.empty() ? "null" : jsonString(report.a).c_str(),
                       report.b.empty() ? "null" : jsonString(report.b).c_str());
        }
      }
      std::fputs("}", out);
    }
    std::fputs("]}", out);
  }
  std::fprintf(out, "%s],\n  \"other_differences\": %llu,\n  \"complete\": %s,\n",
               differences.kinds().empty() ? "" : "\n  ", wide(differences.otherKindsCount()),
               complete ? "true" : "false");
  std::fprintf(out, "  \"bytes\": %llu,\n  \"seconds\": %.6f\n}\n", wide(bytes), seconds);
}
}  // namespace hosttool::compare
