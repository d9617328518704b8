/*
 * Turns pairs of screening results into countable kinds of difference. A verdict that does not
 * match is reduced to two outcomes, which with the type code form a map key. From that key come
 * both the direction of the change and the slot where counts and examples gather.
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
namespace {}  // namespace

// The reason matters only for refusals: two drops with unlike reasons still match.
bool sameVerdict(const ScreenResult &a, const ScreenResult &b) {
  return a.disposition == b.disposition && a.otherMessage == b.otherMessage &&
         (a.disposition != Disposition::refused || a.reason == b.reason);
}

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

// passedOther and dropped belong to neither group, so passedOther against refused gives other.
VerdictChange changeOf(const KindKey &key) {
  const auto passes = [](Outcome outcome) { return outcome == Outcome::passed || outcome == Outcome::recordedPassed; };
  const auto refuses = [](Outcome outcome) { return outcome == Outcome::refused || outcome == Outcome::recordedNull; };
  if (key.reportsDiffer) return VerdictChange::other;
  if (passes(key.a.outcome) && refuses(key.b.outcome)) return VerdictChange::newlyRefused;
  if (refuses(key.a.outcome) && passes(key.b.outcome)) return VerdictChange::newlyPassed;
  if (key.a.outcome == Outcome::refused && key.b.outcome == Outcome::refused && key.a.reason != key.b.reason) {
    return VerdictChange::reasonChanged;
  }
  return VerdictChange::other;
}

void Differences::add(const unsigned char *prefix, const unsigned char *message, size_t size, uint64_t offset,
                      KindKey key, const MatchedReport *reports) {
  // Tallied before the key is moved into the map and before the limits below, so these counts
  // cover the messages of unlisted kinds too.
  ++changes_[static_cast<size_t>(changeOf(key))];
  if (differing_ != nullptr) {
    const capture::RecordDetails details = prefix != nullptr ? capture::readDetails(prefix) : scene_.details;
    // A failed write is named by the output itself, and stops the command.
    (void)differing_->writeRecord(details, reinterpret_cast<const MessageRecord *>(message), size);
    markRecordEnd(differing_->stream());
  }
  auto found = kinds_.find(key);
  if (found == kinds_.end()) {
    // Once the map is full, known kinds still grow; a new one only raises the shared count.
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
  example.send = sendLineOf(scene_, prefix, message, size);
  // A line over the budget is dropped but its example stays. With a limit of 100 and 90 used, 20
  // more is cleared, while a later 10 still fits.
  if (exampleText_ + example.send.size() > limits::maxExampleText) example.send.clear();
  exampleText_ += example.send.size();
  example.scenario = reproducerScenario(scene_, prefix, offset, example.send);
  example.reportsDiffer = reports != nullptr;
  if (example.reportsDiffer) example.report = reports->difference();
  kind.examples.push_back(std::move(example));
}

}  // namespace hosttool::compare
