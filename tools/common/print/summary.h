// The summaries that replay and refusals print, as a table or as one JSON
// document. Replay's: per type code how many messages passed, were refused
// (with a line per reason) and were dropped; counting is inline, since a
// replay counts every message of the capture. Refusals': per type code and
// reason the refusals a log reports, when they came, and what could not be
// read back.
#ifndef MSGSIEVE_TOOLS_SUMMARY_H
#define MSGSIEVE_TOOLS_SUMMARY_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document.h"
#include "log_reader.h"
#include "tool_limits.h"
#include "vocabulary.h"

namespace hosttool {

inline constexpr std::string_view otherReasons = "(other reasons)";

struct Counts {
  static constexpr size_t dispositionCount = 3;
  // Indexed by Disposition, so that counting a message is one increment.
  uint64_t byDisposition[dispositionCount] = {};
  std::map<std::string, uint64_t, std::less<>> refusedBy;

  uint64_t of(Disposition disposition) const { return byDisposition[static_cast<size_t>(disposition)]; }
  uint64_t messages() const { return byDisposition[0] + byDisposition[1] + byDisposition[2]; }

  void add(const ScreenResult &verdict) {
    ++byDisposition[static_cast<size_t>(verdict.disposition)];
    if (verdict.disposition == Disposition::refused) addReason(verdict.reason);
  }

  // Apart, so that counting a passed message has nothing to set up.
  [[gnu::noinline]] void addReason(std::string_view reason) {
    auto found = refusedBy.find(reason);
    if (found == refusedBy.end()) {
      const bool room = refusedBy.size() < limits::maxReasonsPerType;
      found = refusedBy.emplace(room ? reason : otherReasons, 0).first;
    }
    ++found->second;
  }

  void addDispositions(const Counts &other) {
    for (size_t kind = 0; kind < dispositionCount; ++kind) byDisposition[kind] += other.byDisposition[kind];
  }
};
static_assert(static_cast<size_t>(Disposition::dropped) < Counts::dispositionCount, "every disposition has its count");

struct Summary {
  std::map<uint32_t, Counts> byType;
  Counts otherTypes;
  // What a command adds to the summary's document (the table of senders),
  // shown in both forms.
  document::Value added = document::Value::object();

  void add(uint32_t type, const ScreenResult &verdict) { rowOf(type).add(verdict); }

  // Where each type's row is, in an open-addressed table in front of the
  // map, so that finding a message's row costs a hash and a compare. A tree
  // of the few dozen types of a capture takes a handful of mispredicted steps
  // instead: the pass-through replay of the bench mix ran 2.9 times slower
  // with the map alone, and 2.2 times with an unordered_map (see
  // bench/README.md). Rows never move, so the table can point at them; past
  // half full, a new type is looked up in the map each time.
  struct Slot {
    uint32_t type = 0;
    Counts *row = nullptr;  // null: the slot is free
  };
  static constexpr size_t slotBits = 12;
  static constexpr size_t slotCount = size_t{1} << slotBits;
  std::vector<Slot> slots = std::vector<Slot>(slotCount);
  size_t usedSlots = 0;

  Counts &rowOf(uint32_t type) {
    size_t index = static_cast<size_t>((uint64_t{type} * 0x9E3779B97F4A7C15U) >> (64U - slotBits));
    for (; slots[index].row != nullptr; index = (index + 1) & (slotCount - 1)) {
      if (slots[index].type == type) [[likely]]
        return *slots[index].row;
    }
    return firstRowOf(type, slots[index]);
  }

  // Apart, so that the common case stays small: a type not in the table yet.
  [[gnu::noinline]] Counts &firstRowOf(uint32_t type, Slot &freeSlot) {
    auto found = byType.find(type);
    if (found == byType.end() && byType.size() < limits::maxSummaryTypes) found = byType.emplace(type, Counts{}).first;
    Counts &row = found != byType.end() ? found->second : otherTypes;
    if (usedSlots < slotCount / 2) {
      freeSlot = Slot{type, &row};
      ++usedSlots;
    }
    return row;
  }

  // The sum of the rows, without their reasons.
  Counts total() const {
    Counts sum;
    for (const auto &[type, counts] : byType) sum.addDispositions(counts);
    sum.addDispositions(otherTypes);
    return sum;
  }
};

inline unsigned long long wide(uint64_t value) { return static_cast<unsigned long long>(value); }

// What a document names as its inputs, and what went wrong while it was
// made (errors, each named on standard error too).
struct DocumentInputs {
  std::vector<std::string> files;  // as given; - is standard input
  std::string order;               // how the files were read, when the order is the tool's; else empty
  bool withPlugin = false;
  std::string plugin;
  Parameters parameters;
};

// The replay's document: per type code the counts, the totals and the
// rate, and what the command added. complete is false when the replay
// stopped before the capture's clean end (a signal, a failed write, a
// capture it could not read to its end); the JSON document says so, with
// the errors, the text leaves it to the line that follows the table.
document::Value describeReplay(const Summary &summary, uint64_t bytes, double seconds, bool complete,
                               const DocumentInputs &inputs, const std::vector<std::string> &errors);
// Its text layout, on standard output.
void printReplayText(const document::Value &document);

// The members every document begins with: version, command and inputs.
document::Value documentHead(std::string_view command, const DocumentInputs &inputs);
// A document's errors, each a string.
document::Value errorList(const std::vector<std::string> &errors);

// The four characters of a type code, first character in the top byte.
std::string typeCharacters(uint32_t type);

// ---- refusals ----

enum class TimeBucket : uint8_t { none, minute, hour, day };
inline constexpr EnumWord<TimeBucket> timeBucketWords[] = {
    {"minute", TimeBucket::minute}, {"hour", TimeBucket::hour}, {"day", TimeBucket::day}};

struct ReasonTally {
  uint64_t count = 0;
  std::optional<int64_t> first;  // microseconds since the epoch
  std::optional<int64_t> last;

  void add(std::optional<int64_t> when) {
    ++count;
    if (!when) return;
    if (!first || *when < *first) first = when;
    if (!last || *when > *last) last = when;
  }
};

struct TypeTally {
  uint64_t refused = 0;
  std::map<std::string, ReasonTally, std::less<>> reasons;
};

// A report that could not be read back, as the summary names it.
struct IncompleteReport {
  std::string source;
  uint64_t line = 0;
  std::string typeText;
  std::string reason;
  std::string fault;
};

struct RefusalSummary {
  std::map<uint32_t, TypeTally> byType;
  TypeTally otherTypes;
  uint64_t refusals = 0;
  uint64_t traces = 0;
  uint64_t incomplete = 0;
  std::vector<IncompleteReport> firstIncomplete;
  uint64_t outsideTimes = 0;  // left out by --since/--until
  uint64_t lines = 0;
  // The time line: refusals per bucket, by the bucket's start.
  TimeBucket by = TimeBucket::none;
  std::map<int64_t, uint64_t> buckets;
  uint64_t undated = 0;  // refusals without a time stamp, off the time line
  // Per bucket, its refusals of each reason, by the reason's place in
  // timeLineReasons: the first maxTimeLineReasons reasons met, the rest
  // counted as one more, "(other reasons)".
  static constexpr size_t maxTimeLineReasons = 16;
  std::vector<std::string> timeLineReasons;
  std::map<int64_t, std::vector<uint64_t>> bucketReasons;
  // With a table of senders: each shown sender's name (null: the refusals
  // of no sender read) and its refusals per bucket, as the command counted
  // them, so that the time line can say who sent each bucket's refusals.
  struct SenderBuckets {
    document::Value name;
    const std::map<int64_t, uint64_t> *buckets = nullptr;
  };
  std::vector<SenderBuckets> bucketSenders;
  // Refusals of buckets past limits::maxTimeBuckets: never added to another bucket, but
  // shown folded with the buckets past the time line's last row.
  uint64_t overflowRefusals = 0;
  std::optional<int64_t> overflowFirst;  // the first and the last such bucket
  std::optional<int64_t> overflowLast;
  logread::LineTally untagged;        // report lines without the plug-in's tag
  logread::LineTally undatedReports;  // reports without a stamp the tool reads
  std::vector<std::string> warnings;
  // -w: the messages written, and how many of them had masked bytes.
  std::string capturePath;
  uint64_t written = 0;
  uint64_t masked = 0;
  uint64_t undumped = 0;  // refusals of 'sRom', which have no dump to rebuild
  std::vector<std::string> errors;
  // What a command adds to the summary's document (the table of senders),
  // shown in both forms.
  document::Value added = document::Value::object();

  void addRefusal(uint32_t type, std::string_view reason, std::optional<int64_t> when);
  void addIncomplete(IncompleteReport report);
};

// The start of the bucket that holds a time, in local time.
int64_t bucketStart(int64_t microseconds, TimeBucket by);

// The refusals' document: the table, traces, incomplete reports and time
// line, and what the command added. complete: false when a signal or a
// failed write stopped the reading, or a log could not be read.
document::Value describeRefusalSummary(const RefusalSummary &summary, bool complete, const DocumentInputs &inputs);
// Its text layout, on standard output; blocks: bar characters of the time
// line in block characters.
void printRefusalText(const document::Value &document, bool blocks);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_SUMMARY_H
