// The stand-in's message placements: where each puts the message, and that
// the guard page really stops a read past the end and a write, so the suite
// run against guard pages proves what it claims.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "plugin_harness.h"

namespace {

using standin::MessageBuffer;
using standin::Placement;

const std::vector<unsigned char> &sampleRecord(size_t payloadLength) {
  static std::vector<unsigned char> record;
  const std::vector<unsigned char> payload(payloadLength, 0x5A);
  record = standin::packMessage(standin::typeCode("kill"), payload, 7);
  return record;
}

uintptr_t addressOf(const MessageBuffer &buffer) { return reinterpret_cast<uintptr_t>(buffer.bytes()); }

size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

TEST(MessageBufferTest, HoldsTheRecordInHostOrder) {
  const MessageBuffer buffer(standin::typeCode("draw"), harness::hex("01 02"), Placement::odd, 0x01020304);
  EXPECT_EQ(buffer.size(), 14U);
  EXPECT_EQ(harness::Bytes(buffer.bytes(), buffer.bytes() + buffer.size()),
            harness::hex("77617264 02000000 04030201 0102"));
  EXPECT_EQ(addressOf(buffer) % 2, 1U);
  EXPECT_TRUE(buffer.unchanged());
}

TEST(MessageBufferTest, ShiftedStartsLeadBytesPastAnAlignedBlock) {
  for (size_t lead = 0; lead < 8; ++lead) {
    const MessageBuffer buffer(sampleRecord(5), lead);
    EXPECT_EQ(addressOf(buffer) % 8, lead);
    EXPECT_EQ(buffer.size(), 17U);
    EXPECT_TRUE(buffer.unchanged());
  }
}

TEST(MessageBufferTest, GuardPagePlacementEndsAtAPageEnd) {
  for (const size_t payloadLength : {size_t{0}, size_t{1}, pageSize() - 12, pageSize(), 3 * pageSize() + 5}) {
    const MessageBuffer buffer(sampleRecord(payloadLength), Placement::guardPage);
    EXPECT_EQ((addressOf(buffer) + buffer.size()) % pageSize(), 0U) << payloadLength;
    EXPECT_TRUE(buffer.unchanged());
  }
}

TEST(MessageBufferTest, UnchangedSeesAWrite) {
  MessageBuffer buffer(sampleRecord(3), 3);
  EXPECT_TRUE(buffer.unchanged());
  reinterpret_cast<unsigned char *>(buffer.record())[14] ^= 1U;
  EXPECT_FALSE(buffer.unchanged());
}

// These fault on purpose (a read past the end, a write into a read-only
// message); valgrind runs skip them.
TEST(GuardPageDeathTest, ReadingPastTheEndFaults) {
  const MessageBuffer buffer(sampleRecord(9), Placement::guardPage);
  const volatile unsigned char *last = buffer.bytes() + buffer.size() - 1;
  EXPECT_EQ(*last, 0x5A);
  EXPECT_DEATH({ (void)last[1]; }, "");
}

TEST(GuardPageDeathTest, WritingIntoTheMessageFaults) {
  const MessageBuffer buffer(sampleRecord(9), Placement::guardPage);
  auto *first = reinterpret_cast<volatile unsigned char *>(buffer.record());
  EXPECT_DEATH({ first[0] = first[0]; }, "");
}

}  // namespace
