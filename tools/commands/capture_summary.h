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

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "capture_reader.h"
#include "document.h"

namespace hosttool {

// Type codes named one by one in a summary; the rest are summed.
inline constexpr size_t summaryTopTypes = 5;
// Gaps listed one by one a capture; the rest are counted.
inline constexpr size_t summaryListedGaps = 20;
// Distinct senders counted exactly; past it the count says "at least".
inline constexpr size_t summaryMaxSenders = size_t{1} << 20U;

// The user ids seen, as a set of open addressing (a capture's senders are
// many more reads than distinct ones, so a look-up must be cheap).
class SenderSet {
 public:
  // Whether the id was new; past summaryMaxSenders nothing is added.
  void add(int32_t id);
  uint64_t size() const { return size_; }
  bool full() const { return full_; }

 private:
  void grow();
  std::vector<uint32_t> slots_;  // id + 1 (so 0 marks an empty slot), or 0
  bool holdsMinusOne_ = false;   // the id whose slot value would wrap to 0
  uint64_t size_ = 0;
  bool full_ = false;
};

// The figures of one stretch of records: one capture, or all of them.
struct SpanSummary {
  uint64_t records = 0;
  uint64_t bytes = 0;        // of the records summed, prefixes and headers included
  uint64_t firstMicros = 0;  // 0: none yet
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
  uint64_t typeCount = 0;
  uint64_t typeZero = 0;  // the records of type code 0, which marks an empty slot
  struct Gap {
    uint64_t fromMicros;
    uint64_t toMicros;
  };
  std::vector<Gap> gaps;  // the first summaryListedGaps
  uint64_t moreGaps = 0;

  // Counts one record; gapMicros is the threshold of a gap.
  void add(const unsigned char *prefix, uint32_t type, size_t recordSize, uint64_t gapMicros);
  void addType(uint32_t type);
};

// One capture's summary, beside its span: what its header said and how it
// ended.
struct CaptureSummary {
  std::string file;
  uint32_t version = 0;    // 0: no header was read
  uint64_t fileBytes = 0;  // bytes read of it, its file header included
  uint64_t read = 0;       // records read, whether or not a filter took them
  std::string cut;         // how it ends when not on a whole record; empty when it does
  SpanSummary span;
};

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
