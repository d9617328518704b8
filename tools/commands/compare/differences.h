// What compare finds: each side's outcome for a message, the kinds of
// difference (a type code and the two outcomes) with their counts and first
// few examples as scenario lines that reproduce them, and the sender those
// lines name.
#ifndef MSGSIEVE_TOOLS_COMPARE_DIFFERENCES_H
#define MSGSIEVE_TOOLS_COMPARE_DIFFERENCES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "capture_reader.h"
#include "capture_writer.h"
#include "host_calls.h"
#include "options.h"
#include "scenario.h"
#include "session.h"

namespace hosttool::compare {

// What a side made of a message, in the terms compared: the verdict, and the
// reason of a refusal. The recorded side knows only whether the message came
// back.
enum class Outcome : uint8_t { passed, passedOther, refused, dropped, recordedPassed, recordedNull };

struct SideOutcome {
  Outcome outcome = Outcome::passed;
  std::string reason;
  auto operator<=>(const SideOutcome &) const = default;
};
struct KindKey {
  uint32_t type = 0;
  SideOutcome a;
  SideOutcome b;
  bool reportsDiffer = false;
  auto operator<=>(const KindKey &) const = default;
};

struct Example {
  uint64_t offset = 0;
  std::string send;  // empty: the message is too long for a scenario line
  // A scenario that sends the message again, one line each, as run takes
  // them: a comment with its offset, when it came and from whom, the user
  // and room lines of its sender, the parameters of the plug-in side and the
  // send line (a comment in its place when send is empty).
  std::vector<std::string> scenario;
  bool reportsDiffer = false;
  ReportDifference report;
};

struct Kind {
  uint64_t count = 0;
  std::vector<Example> examples;
};

SideOutcome outcomeOf(const ScreenResult &result);

// The one sender of the messages when the capture does not say who sent
// them: the --sender of the command line, as a user record of the stand-in
// host, its scenario line and what a written record says of it.
struct Scene {
  UserRecord *sender = nullptr;
  std::string senderName = std::string(scenario::nobody);
  std::string senderLine;              // empty: nobody
  std::vector<std::string> roomLines;  // the rooms of the command line's sender
  // The start-up parameters of the plug-in side, as param lines: side B's,
  // or side A's against the recording.
  std::vector<std::string> parameterLines;
  capture::RecordDetails details;
  // A version 2 capture says who sent each message: unless the command line
  // names the sender, each comes from its recorded sender, and unless it
  // names rooms too, the sender's room is found or not as recorded.
  bool sendersFromRecords = false;
  bool roomsFromRecords = false;
};

// The scene of the command line's sender (made in the stand-in host) and of
// the plug-in side's parameters.
Scene makeScene(const SenderOptions &senders, const Parameters &parameters);

// The scenario lines that declare a recorded sender and its room, and the
// name a send line gives it: its own when a scenario can hold it, else one
// made of its user id.
struct RecordedScene {
  std::string name;
  std::vector<std::string> lines;  // the user line and its room's; none: no sender
};

// The recorded sender of a version 2 record as scenario lines.
RecordedScene recordedScene(const capture::RecordDetails &details);

// A start-up parameter as a scenario's param line: each of the key and the
// value a word where it can be one, else a quoted C string.
std::string scenarioParamLine(const std::string &key, const std::string &value);

// The user line that declares a user with these fields, as a scenario has it.
std::string scenarioUserLine(const std::string &name, unsigned operatorBits, int rank, int roomId, unsigned loggedOn,
                             int userId);

// The send line of a message of the capture, from its recorded sender or
// the command line's (see hosttool::sendLineOf); empty when too long for a
// scenario line.
std::string sendLineOf(const Scene &scene, const unsigned char *prefix, const unsigned char *message, size_t size);

// The scenario that reproduces a message, lines run takes as they stand: a
// comment with its offset, time and sender, the sender's user and room
// lines, the parameters and its send line (a comment when send is empty).
std::vector<std::string> reproducerScenario(const Scene &scene, const unsigned char *prefix, uint64_t offset,
                                            const std::string &send);

// The same scenario as text, each line indented by four blanks and ending
// in a newline, as an example shows it.
std::string reproducerLines(const Scene &scene, const unsigned char *prefix, const unsigned char *message, size_t size,
                            uint64_t offset);

// The messages that differ, by kind, each written to the capture of -w too.
class Differences {
 public:
  Differences(const Scene &scene, capture::Writer *differing) : scene_(scene), differing_(differing) {}

  // A message that differs, as the capture holds it: its prefix (null in a
  // version 1 capture) and its bytes. reports: where the host calls part,
  // when they differ too (null: they do not, or are not compared).
  void add(const unsigned char *prefix, const unsigned char *message, size_t size, uint64_t offset, KindKey key,
           const MatchedReport *reports);

  const std::map<KindKey, Kind> &kinds() const { return kinds_; }
  uint64_t otherKindsCount() const { return otherKinds_.count; }

 private:
  const Scene &scene_;
  capture::Writer *differing_;
  std::map<KindKey, Kind> kinds_;
  Kind otherKinds_;
  size_t exampleText_ = 0;  // the send lines' text kept so far
};

// The counts of a comparison.
struct Totals {
  uint64_t messages = 0;
  uint64_t same = 0;
  uint64_t notRecorded = 0;  // against the live verdicts: records without one
  bool againstLive = false;
  uint64_t different() const { return messages - same - notRecorded; }
};

}  // namespace hosttool::compare

#endif  // MSGSIEVE_TOOLS_COMPARE_DIFFERENCES_H
