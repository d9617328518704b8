// records --summary: what each capture holds and what they hold together,
// in one reading, as capinfos answers for a packet capture: its version and
// byte order, records and bytes, the first and the last time and the span
// between, the senders and rooms, the most frequent type codes, the live
// verdicts, whether it ends on a whole record, and the gaps in time longer
// than a threshold. Described once as a document (document::Value), from
// which the JSON and the text are both printed, and a page can draw a
// ring's spans.
#ifndef MSGSIEVE_TOOLS_CAPTURE_SUMMARY_H
#define MSGSIEVE_TOOLS_CAPTURE_SUMMARY_H

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture_format.h"
#include "capture_reader.h"
#include "document.h"

namespace hosttool {

// Type codes named one by one in a summary; the rest are summed.
inline constexpr size_t summaryTopTypes = 5;
// Gaps listed one by one a capture; the rest are counted.
inline constexpr size_t summaryListedGaps = 20;
// Distinct senders counted exactly; past it the count says "at least".
inline constexpr size_t summaryMaxSenders = size_t{1} << 20U;

// A field of a record's prefix, by its offset.
template <typename Field>
Field prefixField(const unsigned char *prefix, uint32_t offset) {
  Field field{};
  std::memcpy(&field, prefix + offset, sizeof field);
  return field;
}

// The slot of a key in a table of slots entries (a power of two): Fibonacci
// hashing, whose top bits spread ids and type codes that differ low.
inline uint32_t slotOf(uint32_t key, size_t slots) {
  const auto bits = static_cast<uint32_t>(std::countr_zero(slots));
  return static_cast<uint32_t>((key * 2654435769U) >> (32U - bits));
}

// The user ids seen, as a set of open addressing (a capture's senders are
// many more reads than distinct ones, so a look-up must be cheap).
class SenderSet {
 public:
  SenderSet() {
    // A slot holds an id that falls in another, so that none is taken for
    // seen before it is.
    for (size_t slot = 0; slot < recent_.size(); ++slot) recent_[slot] = static_cast<uint32_t>(slot ^ 1U);
  }
  // Inline, with a table of the ids seen last in front of the set: a
  // summary sees every record's sender, and a few senders send most.
  void add(int32_t id) {
    const uint32_t stored = static_cast<uint32_t>(id) + 1U;
    uint32_t &seen = recent_[stored & (recent_.size() - 1)];
    if (seen == stored) return;
    insert(stored);
    seen = stored;
  }
  uint64_t size() const { return size_; }
  bool full() const { return full_; }
  // Every id of other added here.
  void addAll(const SenderSet &other);

 private:
  void insert(uint32_t stored);  // id + 1
  void grow();
  std::array<uint32_t, 4096> recent_{};
  std::vector<uint32_t> slots_;  // id + 1 (so 0 marks an empty slot), or 0
  bool holdsMinusOne_ = false;   // the id whose slot value would wrap to 0
  uint64_t size_ = 0;
  bool full_ = false;
};

// The figures of one stretch of records: one capture, or all of them.
struct SpanSummary {
  uint64_t records = 0;
  uint64_t bytes = 0;        // of the records summed, prefixes and headers included
  uint64_t firstMicros = 0;  // the earliest time seen; 0: none yet
  uint64_t lastMicros = 0;   // the latest time seen
  uint64_t previousMicros = 0;
  uint64_t untimed = 0;    // version 2 records without a time
  uint64_t backwards = 0;  // records stamped before the one read before them
  SenderSet senders;
  bool nobody = false;                                                  // a record without a sender
  std::vector<uint64_t> roomsSeen = std::vector<uint64_t>(65536 / 64);  // a bit a room id
  uint64_t rooms = 0;
  std::array<uint64_t, 3> verdicts{};  // passed, null, unrecorded
  bool anyDetails = false;             // some record was of version 2
  // Type codes and their counts, a small table of open addressing.
  std::vector<std::pair<uint32_t, uint64_t>> typeSlots = std::vector<std::pair<uint32_t, uint64_t>>(64);
  uint32_t typeBits = 6;  // typeSlots holds 2^typeBits
  uint64_t typeCount = 0;
  uint64_t typeZero = 0;  // the records of type code 0, which marks an empty slot
  struct Gap {
    uint64_t fromMicros;
    uint64_t toMicros;
  };
  std::vector<Gap> gaps;  // the first summaryListedGaps
  uint64_t moreGaps = 0;

  // Counts one record; gapMicros is the threshold of a gap. Inline, as the
  // reader's walk is: a summary counts every record.
  [[gnu::always_inline]] void add(const unsigned char *prefix, uint32_t type, size_t recordSize, uint64_t gapMicros) {
    ++records;
    bytes += recordSize;
    addType(type);
    if (prefix == nullptr) return;
    anyDetails = true;
    const auto verdict = prefixField<uint8_t>(prefix, capture_format::liveVerdictOffset);
    ++verdicts[verdict == capture_format::liveVerdictPassed ? 0 : verdict == capture_format::liveVerdictNull ? 1 : 2];
    if (prefixField<uint8_t>(prefix, capture_format::senderPresentOffset) != 0) {
      senders.add(prefixField<int32_t>(prefix, capture_format::userIdOffset));
      const auto room = static_cast<uint16_t>(prefixField<int16_t>(prefix, capture_format::roomIdOffset));
      uint64_t &word = roomsSeen[room / 64U];
      const uint64_t bit = uint64_t{1} << (room % 64U);
      rooms += (word & bit) == 0 ? 1U : 0U;
      word |= bit;
    } else {
      nobody = true;
    }
    const auto micros = prefixField<uint64_t>(prefix, capture_format::receivedMicrosOffset);
    if (micros == 0) {
      ++untimed;
      return;
    }
    firstMicros = firstMicros == 0 ? micros : std::min(firstMicros, micros);
    if (micros < previousMicros) ++backwards;
    if (lastMicros != 0 && micros > lastMicros && micros - lastMicros > gapMicros) [[unlikely]]
      noteGap(micros);
    previousMicros = micros;
    lastMicros = std::max(lastMicros, micros);
  }
  [[gnu::always_inline]] void addType(uint32_t type, uint64_t count = 1) {
    auto &slot = typeSlots[(type * 2654435769U) >> (32U - typeBits)];
    if (slot.first == type && type != 0) [[likely]] {
      slot.second += count;
      return;
    }
    addTypeApart(type, count);
  }
  void addTypeApart(uint32_t type, uint64_t count);
  void noteGap(uint64_t micros);
  // Takes in the span of a capture read after every record counted here,
  // as if each of its records had been added in turn: exact as long as its
  // first time is not before the latest time here (takesInOrder).
  void absorb(const SpanSummary &later, uint64_t gapMicros);
  // Whether a capture whose first time is micros may be absorbed whole.
  bool takesInOrder(uint64_t micros) const { return micros >= lastMicros; }
};

// One capture's summary, beside its span: what its header said and how it
// ended.
struct CaptureSummary {
  std::string file;
  // Its records are added to all's one by one, as they are read, since its
  // first time comes before the latest of those before it; otherwise its
  // span is absorbed into all's whole once it has been read.
  bool addedAlongside = false;
  uint32_t version = 0;    // 0: no header was read
  uint64_t fileBytes = 0;  // bytes read of it, its file header included
  uint64_t read = 0;       // records read, whether or not a filter took them
  std::string cut;         // how it ends when not on a whole record; empty when it does
  SpanSummary span;
};

// The time a version 2 record's prefix holds, 0 when unknown.
inline uint64_t recordedMicros(const unsigned char *prefix) {
  return prefix == nullptr ? 0 : prefixField<uint64_t>(prefix, capture_format::receivedMicrosOffset);
}

// Counts one record into its capture's summary and into all's: into all's
// at once or later, whichever gives the same figures at the least cost.
inline void summariseRecord(CaptureSummary &capture, SpanSummary &all, const unsigned char *prefix, uint32_t type,
                            size_t recordSize, uint64_t gapMicros) {
  if (!capture.addedAlongside && capture.span.firstMicros == 0) [[unlikely]] {
    // The capture's first time decides: one that goes back before the
    // latest time of those before it changes their gaps, so from here its
    // records go to all's as they come.
    const uint64_t micros = recordedMicros(prefix);
    if (micros != 0 && !all.takesInOrder(micros)) {
      all.absorb(capture.span, gapMicros);
      capture.addedAlongside = true;
    }
  }
  capture.span.add(prefix, type, recordSize, gapMicros);
  if (capture.addedAlongside) [[unlikely]]
    all.add(prefix, type, recordSize, gapMicros);
}
// After the last record of a capture.
void finishCapture(CaptureSummary &capture, SpanSummary &all, uint64_t gapMicros);

// The document of records --summary: the inputs, the threshold of a gap,
// each capture (captures) and all of them (all), the records read and
// selected (total), complete and errors.
document::Value describeCaptureSummary(const std::vector<std::string> &files,
                                       const std::vector<CaptureSummary> &captures, const SpanSummary &all,
                                       uint64_t read, uint64_t gapMicros, bool complete,
                                       const std::vector<std::string> &errors);

// The same document as text, a block a capture, then all when there are
// several.
void printCaptureSummary(std::FILE *out, const document::Value &document);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_CAPTURE_SUMMARY_H
