// records --histogram: the payload lengths of each type code, in buckets
// that double (0, 1, 2-3, 4-7, ...), with the live verdicts apart, so that
// an operator sees where a length limit (maxblowthru) would fall. Described
// once as a document, from which the JSON and the text are both printed
// and a page can draw the bars.
#ifndef MSGSIEVE_TOOLS_LENGTH_HISTOGRAM_H
#define MSGSIEVE_TOOLS_LENGTH_HISTOGRAM_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>

#include "document.h"

namespace hosttool {

// Bucket 0 holds length 0, bucket k lengths 2^(k-1) to 2^k - 1: a capture's
// payload (at most 64 MiB) falls in one of 28.
inline constexpr size_t histogramBuckets = 28;

class LengthHistogram {
 public:
  // A record of this type code, payload length and live verdict (0 passed,
  // 1 null, 2 unrecorded).
  void add(uint32_t type, uint32_t length, size_t verdict);

  // The histogram in the document: one row a type code, in code order, each
  // with its shortest and longest payload and its non-empty buckets.
  document::Value describe() const;

 private:
  struct Row {
    uint32_t shortest = UINT32_MAX;
    uint32_t longest = 0;
    std::array<std::array<uint64_t, 3>, histogramBuckets> counts{};
  };
  std::map<uint32_t, Row> rows_;
  uint32_t lastType_ = 0;
  Row *last_ = nullptr;
};

// The first and last length of a bucket.
uint32_t bucketFirst(size_t bucket);
uint32_t bucketLast(size_t bucket);

// The histogram as text: a line a non-empty bucket, under its type code.
void printHistogram(std::FILE *out, const document::Value &histogram);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_LENGTH_HISTOGRAM_H
