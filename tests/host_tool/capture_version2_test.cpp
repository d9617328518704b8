// Version 2 captures: what the writer puts down the reader gives back, record
// by record and field by field, from a stream, a file and small windows and
// blocks; and where a version 2 capture goes wrong.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture_reader.h"
#include "capture_writer.h"
#include "damage_case.h"
#include "message_buffer.h"
#include "standin.h"

namespace {

using Bytes = std::vector<unsigned char>;
namespace format = capture_format;

// Every message here is a 12-byte header and payloadLength filler bytes, so message("talk", 5) has
// 17 bytes; the offsets the tests compute rest on that.
Bytes message(const char *type, size_t payloadLength) {
  return standin::packMessage(standin::typeCode(type), Bytes(payloadLength, 0x5A), 99);
}

// The header comes from the writer itself and not from bytes spelled out here, so the reader is
// tried on what a capture really begins with.
Bytes fileHeader() {
  unsigned char header[format::fileHeaderSize];
  capture::writeFileHeader(header);
  return Bytes(header, header + sizeof header);
}

// The vector gets its full recordPrefixSize before the call, since writeDetails is handed a bare
// pointer and cannot make room itself.
Bytes prefixOf(const capture::RecordDetails &details) {
  Bytes prefix(format::recordPrefixSize);
  capture::writeDetails(details, prefix.data());
  return prefix;
}

void append(Bytes &to, const Bytes &bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// A sender as the stand-in host holds one, in the details the writer takes
// from it.
capture::RecordDetails detailsFrom(const standin::UserSpec &sender, const RoomRecord *room, uint64_t micros,
                                   format::LiveVerdict verdict) {
  // The user is made in the host's shared state, which is why the test that calls this resets the
  // host before and after. A null room stands for a sender whose room was not found.
  UserRecord *user = standin::createUser(sender);
  return capture::detailsOf(user, sender.rank, room, micros, verdict);
}

// The fields are compared one by one, since a memcmp of the whole struct would also compare
// padding. The name is compared over its whole array, so the bytes behind a short name must agree
// too.
void expectSameDetails(const capture::RecordDetails &got, const capture::RecordDetails &wanted) {
  EXPECT_EQ(got.receivedMicros, wanted.receivedMicros);
  EXPECT_EQ(got.senderPresent, wanted.senderPresent);
  EXPECT_EQ(got.roomFound, wanted.roomFound);
  EXPECT_EQ(got.liveVerdict, wanted.liveVerdict);
  EXPECT_EQ(got.operatorBits, wanted.operatorBits);
  EXPECT_EQ(got.userId, wanted.userId);
  EXPECT_EQ(got.rank, wanted.rank);
  EXPECT_EQ(got.loggedOn, wanted.loggedOn);
  EXPECT_EQ(got.roomId, wanted.roomId);
  EXPECT_EQ(got.propCount, wanted.propCount);
  EXPECT_EQ(std::memcmp(got.name, wanted.name, sizeof got.name), 0);
}

// Returns the file positioned at its start, or null on failure; the caller closes it. The fseek
// also flushes what fwrite buffered, without which a reader that maps the file would not find the
// bytes there.
std::FILE *fileWith(const Bytes &bytes) {
  std::FILE *file = std::tmpfile();
  if (file == nullptr) return nullptr;
  if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) ||
      std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

// A stream (read in blocks, as a pipe is), a regular file (mapped), and both
// with windows and blocks of a few pages, so that records cross them.
struct Source {
  const char *name;
  bool stream;
  size_t windowSize;
  size_t blockSize;
};
// A block of 4113 bytes is no multiple of a page, so block ends fall at shifting places within the
// records. The 70000-byte payload below outgrows both the 12288-byte window and this block.
constexpr Source everySource[] = {
    {"stream", true, capture::mapWindowSize, capture::readBlockSize},
    {"file", false, capture::mapWindowSize, capture::readBlockSize},
    {"small windows", false, size_t{3} * 4096, capture::readBlockSize},
    {"small blocks", true, capture::mapWindowSize, 4096 + 17},
};

// A stream from fmemopen has no file descriptor to map, so it takes the reader's block path. It
// reads from bytes directly, so bytes must outlive the stream and stay unchanged while it is open.
std::FILE *openFrom(const Source &source, Bytes &bytes) {
  return source.stream ? fmemopen(bytes.data(), bytes.size(), "rb") : fileWith(bytes);
}

TEST(CaptureVersion2, WhatIsWrittenIsReadBack) {
  standin::resetHost();
  RoomRecord *room = standin::addRoom(7, 16);
  // The senders cover the edges of the fields: one with all of them set, one with a negative room
  // and user id and a 31-character name, and no sender at all. The loop then adds ten records with
  // payloads of 0 to 8973 bytes, whose lengths serve as their times too, so that no two of them
  // carry the same details.
  std::vector<std::pair<capture::RecordDetails, Bytes>> expected;
  standin::UserSpec wizard;
  wizard.name = "wizard";
  wizard.operatorBits = 1;
  wizard.rank = 2;
  wizard.roomId = 7;
  wizard.loggedOn = 1;
  wizard.userId = 40000;
  standin::UserSpec outside;
  outside.name = "a name of thirty-one characters";
  outside.roomId = -5;
  outside.userId = -1;
  expected.emplace_back(detailsFrom(wizard, room, 1'750'000'000'123'456, format::liveVerdictPassed),
                        message("talk", 5));
  expected.emplace_back(detailsFrom(outside, nullptr, 0, format::liveVerdictNull), message("blow", 70000));
  expected.emplace_back(capture::detailsOf(nullptr, 0, nullptr, 1, format::liveVerdictUnknown), message("regi", 0));
  for (size_t length = 0; length < 9000; length += 997) {
    expected.emplace_back(detailsFrom(wizard, room, length, format::liveVerdictPassed), message("uLoc", length));
  }
  Bytes bytes = fileHeader();
  for (const auto &[details, bytesOfMessage] : expected) {
    append(bytes, prefixOf(details));
    append(bytes, bytesOfMessage);
  }
  for (const Source &source : everySource) {
    SCOPED_TRACE(source.name);
    std::FILE *file = openFrom(source, bytes);
    ASSERT_NE(file, nullptr);
    capture::Reader reader(file, source.windowSize, source.blockSize);
    // The first record starts right behind the file header. From there each one takes its prefix
    // and its message, and recordOffset() names the start of the prefix, while bytes() and size()
    // cover the message alone.
    uint64_t offset = format::fileHeaderSize;
    for (const auto &[details, bytesOfMessage] : expected) {
      ASSERT_EQ(reader.next(), capture::ReadStatus::record) << "at " << offset;
      EXPECT_EQ(reader.fileVersion(), 2U);
      EXPECT_EQ(reader.recordOffset(), offset);
      ASSERT_TRUE(reader.hasDetails());
      expectSameDetails(reader.details(), details);
      EXPECT_EQ(Bytes(reader.bytes(), reader.bytes() + reader.size()), bytesOfMessage);
      offset += format::recordPrefixSize + bytesOfMessage.size();
    }
    EXPECT_EQ(reader.next(), capture::ReadStatus::end);
    EXPECT_EQ(reader.bytesRead(), bytes.size());
    std::fclose(file);
  }
  // The sender's fields where the format puts them.
  const Bytes prefix = prefixOf(expected[0].first);
  // A writer and a reader that agreed on a wrong place would still pass the round trip above, so
  // the prefix is also checked against the format's own offsets.
  int32_t userId = 0;
  std::memcpy(&userId, prefix.data() + format::userIdOffset, sizeof userId);
  EXPECT_EQ(userId, 40000);
  // The name is stored as a length byte and then its characters: 6, then "wizard".
  EXPECT_EQ(prefix[format::nameOffset], 6);
  EXPECT_EQ(std::memcmp(prefix.data() + format::nameOffset + 1, "wizard", 6), 0);
  standin::resetHost();
}

// A version 1 capture is bare messages with no file header, so the reader tells it by its first
// bytes. details() may still be called then and gives the unknown verdict.
TEST(CaptureVersion2, AVersion1CaptureHasNoDetails) {
  Bytes bytes = message("ping", 3);
  std::FILE *file = fmemopen(bytes.data(), bytes.size(), "rb");
  ASSERT_NE(file, nullptr);
  capture::Reader reader(file);
  ASSERT_EQ(reader.next(), capture::ReadStatus::record);
  EXPECT_EQ(reader.fileVersion(), 1U);
  EXPECT_FALSE(reader.hasDetails());
  EXPECT_EQ(reader.details().liveVerdict, format::liveVerdictUnknown);
  std::fclose(file);
}

// A verdict byte without a meaning does not make the record unreadable; it is turned into
// liveVerdictUnknown, so that callers meet named verdicts only.
TEST(CaptureVersion2, AnUnknownLiveVerdictReadsAsUnknown) {
  capture::RecordDetails details;
  Bytes prefix = prefixOf(details);
  prefix[format::liveVerdictOffset] = 9;
  EXPECT_EQ(capture::readDetails(prefix.data()).liveVerdict, format::liveVerdictUnknown);
}

using capturetest::DamageCase;

class DamagedVersion2Test : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedVersion2Test, StopsAtTheBadRecord) {
  // A copy, because GetParam() is const and fmemopen takes a writable buffer. The same bytes then
  // serve all four sources, which must stop at the same place with the same status.
  DamageCase testCase = GetParam();
  for (const Source &source : everySource) {
    SCOPED_TRACE(source.name);
    std::FILE *file = openFrom(source, testCase.bytes);
    ASSERT_NE(file, nullptr);
    {
      // The inner block ends the reader before its file is closed.
      capture::Reader reader(file, source.windowSize, source.blockSize);
      capturetest::expectStopsAtTheDamage(reader, testCase);
    }
    std::fclose(file);
  }
}

Bytes recordOf(const char *type, size_t length) {
  Bytes bytes = prefixOf(capture::RecordDetails{});
  append(bytes, message(type, length));
  return bytes;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes whole;
  for (const Bytes &part : parts) append(whole, part);
  return whole;
}

// dropped must not be larger than bytes; unlike a clamped cut, this would step before the
// beginning.
Bytes cut(const Bytes &bytes, size_t dropped) { return Bytes(bytes.begin(), bytes.end() - static_cast<long>(dropped)); }

// Takes bytes by value, so the shared twoRecords stays as it is. The four bytes from offset on
// must lie within it.
Bytes withField(Bytes bytes, uint32_t offset, uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
  return bytes;
}

const Bytes twoRecords = joined({fileHeader(), recordOf("ping", 4), recordOf("draw", 10)});
// The file header, then the whole first record: its prefix, the 12-byte message header and the 4
// payload bytes of 'ping'.
constexpr uint64_t secondRecord = format::fileHeaderSize + format::recordPrefixSize + 12 + 4;

// Each case gives the bytes, the number of records read before the stop, the status and the offset
// of the stop. The cuts count from the end, where 'draw' has 12 + 10 bytes: dropping 27 leaves its
// prefix 5 bytes short, dropping 15 leaves 7 bytes of its message header, and dropping 1 shortens
// its payload. All three name the start of the second record, not the place of the cut. A damaged
// header of a following capture is named at that header's start, after the 2 records before it.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedVersion2Test,
    ::testing::Values(
        DamageCase{"OnlyTheFileHeader", fileHeader(), 0, capture::ReadStatus::end, format::fileHeaderSize},
        DamageCase{"InsideTheFileHeader", cut(fileHeader(), 3), 0, capture::ReadStatus::truncated, 0},
        DamageCase{"Version3", withField(twoRecords, format::versionOffset, 3), 0, capture::ReadStatus::unsupported, 0},
        DamageCase{"OtherByteOrder", withField(twoRecords, format::byteOrderOffset, 0x04030201), 0,
                   capture::ReadStatus::unsupported, 0},
        DamageCase{"NoByteOrder", withField(twoRecords, format::byteOrderOffset, 0x55555555), 0,
                   capture::ReadStatus::notACapture, 0},
        // cat a.cap b.cap: the second's header opens the next capture, checked as the first's is.
        DamageCase{"TwoInTurn", joined({twoRecords, twoRecords}), 4, capture::ReadStatus::end, 2 * twoRecords.size()},
        DamageCase{"NextOfVersion3", joined({twoRecords, withField(twoRecords, format::versionOffset, 3)}), 2,
                   capture::ReadStatus::unsupported, twoRecords.size()},
        DamageCase{"NextInsideItsHeader", joined({twoRecords, cut(fileHeader(), 3)}), 2, capture::ReadStatus::truncated,
                   twoRecords.size()},
        DamageCase{"InsidePrefix", cut(twoRecords, 12 + 10 + 5), 1, capture::ReadStatus::truncated, secondRecord},
        DamageCase{"InsideHeader", cut(twoRecords, 10 + 5), 1, capture::ReadStatus::truncated, secondRecord},
        DamageCase{"InsidePayload", cut(twoRecords, 1), 1, capture::ReadStatus::truncated, secondRecord},
        DamageCase{
            "Oversized",
            withField(twoRecords, static_cast<uint32_t>(secondRecord) + format::recordPrefixSize + 4, 0xFFFFFFFF), 1,
            capture::ReadStatus::oversized, secondRecord}),
    [](const ::testing::TestParamInfo<DamageCase> &param) { return std::string(param.param.name); });

}  // namespace
