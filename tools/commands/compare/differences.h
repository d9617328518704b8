// What compare finds: each side's outcome for a message, the kinds of
// difference (a type code and the two outcomes) with their counts and first
// few examples as scenario lines that reproduce them, and the sender those
// lines name.
#ifndef MSGSIEVE_TOOLS_COMPARE_DIFFERENCES_H
#define MSGSIEVE_TOOLS_COMPARE_DIFFERENCES_H

#include <array>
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
#include "scenario_lines.h"
#include "sender_table.h"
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

// Whether two sides did the same with a message: the verdict, the message
// handed back, and a refusal's reason.
bool sameVerdict(const ScreenResult &a, const ScreenResult &b);

// How a kind of difference changes the verdict from side A to side B (a
// recorded null counts as refused: the capture does not tell a refusal from
// a drop).
VerdictChange changeOf(const KindKey &key);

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
  // The messages that differ in this way, those of every kind.
  uint64_t changed(VerdictChange change) const { return changes_[static_cast<size_t>(change)]; }

 private:
  const Scene &scene_;
  capture::Writer *differing_;
  std::map<KindKey, Kind> kinds_;
  Kind otherKinds_;
  std::array<uint64_t, verdictChanges> changes_{};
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
