/*
 * Counts payload lengths per type code in buckets that double in width, split by verdict, and
 * turns the counts into a document and then into text. Records go in through add; describe builds
 * the document from the rows, and printHistogram works from that document alone, so the text shows
 * the same figures as other output made from it.
 */
#include "length_histogram.h"

#include <bit>
#include <string>

#include "document_keys.h"
#include "scenario.h"
#include "summary.h"
#include "wording.h"

namespace hosttool {

// Bucket 3 starts at 1 << 2 = 4 and ends at (1 << 3) - 1 = 7. The shift for the end is done in 64
// bits, so that bucket 32 would still give UINT32_MAX.
uint32_t bucketFirst(size_t bucket) { return bucket == 0 ? 0 : uint32_t{1} << (bucket - 1); }
uint32_t bucketLast(size_t bucket) { return bucket == 0 ? 0 : static_cast<uint32_t>((uint64_t{1} << bucket) - 1); }

void LengthHistogram::add(uint32_t type, uint32_t length, size_t verdict) {
  // Runs of one type skip the map lookup. The kept pointer stays good because a std::map does not
  // move its entries when others are inserted.
  if (last_ == nullptr || type != lastType_) {
    last_ = &rows_[type];
    lastType_ = type;
  }
  Row &row = *last_;
  row.shortest = std::min(row.shortest, length);
  row.longest = std::max(row.longest, length);
  // The bit width is the bucket number: length 0 gives 0, length 5 (binary 101) gives 3, the
  // bucket 4 to 7.
  const auto bucket = static_cast<size_t>(std::bit_width(length));
  // A length of 2^27 or more is counted in the last bucket, number 27, though it lies past that
  // bucket's printed end; longest still holds its true value. The verdict is used as an index
  // unchecked and must be 0, 1 or 2.
  ++row.counts[std::min(bucket, histogramBuckets - 1)][verdict];
}

document::Value LengthHistogram::describe() const {
  using document::Value;
  Value list = Value::list();
  for (const auto &[type, row] : rows_) {
    Value buckets = Value::list();
    for (size_t bucket = 0; bucket < histogramBuckets; ++bucket) {
      const std::array<uint64_t, 3> &counts = row.counts[bucket];
      const uint64_t messages = counts[0] + counts[1] + counts[2];
      if (messages == 0) continue;
      buckets.push(Value::object()
                       .with(key::from, Value::count(bucketFirst(bucket)))
                       .with(key::to, Value::count(bucketLast(bucket)))
                       .with(key::messages, Value::count(messages))
                       .with(key::passed, Value::count(counts[0]))
                       .with(key::nullVerdict, Value::count(counts[1]))
                       .with(key::unrecorded, Value::count(counts[2])));
    }
    list.push(Value::object()
                  .with(key::type, Value::text(typeCharacters(type)))
                  .with(key::code, Value::count(type))
                  .with(key::shortest, Value::count(row.shortest))
                  .with(key::longest, Value::count(row.longest))
                  .with(key::buckets, std::move(buckets)));
  }
  return list;
}

void printHistogram(std::FILE *out, const document::Value &histogram) {
  std::fprintf(out, "%-12s %-21s %12s %12s %12s %12s\n", "type", "length", "messages", "passed", "null", "unrecorded");
  for (const document::Value &row : histogram.items()) {
    std::string type = scenario::typeName(static_cast<uint32_t>(row[key::code].countValue()));
    for (const document::Value &bucket : row[key::buckets].items()) {
      const uint64_t from = bucket[key::from].countValue();
      const uint64_t to = bucket[key::to].countValue();
      // Only buckets 0 and 1 hold a single length and print one number; the others print a range.
      const std::string length = from == to ? grouped(from) : grouped(from) + "-" + grouped(to);
      std::fprintf(out, "%-12s %-21s %12s %12s %12s %12s\n", type.c_str(), length.c_str(),
                   grouped(bucket[key::messages].countValue()).c_str(),
                   grouped(bucket[key::passed].countValue()).c_str(),
                   grouped(bucket[key::nullVerdict].countValue()).c_str(),
                   grouped(bucket[key::unrecorded].countValue()).c_str());
      type.clear();  // the type code on its first line only
    }
    std::fprintf(
        out, "%-12s %s\n", "",
        ("lengths " + grouped(row[key::shortest].countValue()) + " to " + grouped(row[key::longest].countValue()))
            .c_str());
  }
}

}  // namespace hosttool
