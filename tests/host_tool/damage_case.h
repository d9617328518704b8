// A damaged capture for the capture reader's tests of both versions: its
// bytes, and where and how reading them stops.
#ifndef MSGSIEVE_TESTS_HOST_TOOL_DAMAGE_CASE_H
#define MSGSIEVE_TESTS_HOST_TOOL_DAMAGE_CASE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "capture_reader.h"

namespace capturetest {

struct DamageCase {
  const char *name;
  std::vector<unsigned char> bytes;
  int goodRecords;             // the records read before the damage
  capture::ReadStatus status;  // what the next read says
  uint64_t offset;             // the byte offset it names
};

// Reads the good records of testCase from reader, then the damage.
inline void expectStopsAtTheDamage(capture::Reader &reader, const DamageCase &testCase) {
  for (int index = 0; index < testCase.goodRecords; ++index) ASSERT_EQ(reader.next(), capture::ReadStatus::record);
  EXPECT_EQ(reader.next(), testCase.status);
  EXPECT_EQ(reader.recordOffset(), testCase.offset);
}

}  // namespace capturetest

#endif  // MSGSIEVE_TESTS_HOST_TOOL_DAMAGE_CASE_H
