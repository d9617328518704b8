// The capture reader: records back to back, and where a capture goes wrong.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "capture_reader.h"
#include "capture_sequence.h"
#include "damage_case.h"
#include "message_buffer.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes record(const char *type, size_t payloadLength) {
  return standin::packMessage(standin::typeCode(type), Bytes(payloadLength, 0x5A), 99);
}

// A header that claims length payload bytes, without them.
Bytes header(const char *type, uint32_t length) {
  Bytes bytes = standin::packMessage(standin::typeCode(type), {});
  std::memcpy(bytes.data() + 4, &length, sizeof length);
  return bytes;
}

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes whole;
  for (const Bytes &part : parts) whole.insert(whole.end(), part.begin(), part.end());
  return whole;
}

// fmemopen cannot open an empty buffer, so an empty capture is a temporary file.
std::FILE *openBytes(Bytes &bytes) {
  if (bytes.empty()) return std::tmpfile();
  return fmemopen(bytes.data(), bytes.size(), "rb");
}

// The bytes in a regular file, which the reader maps, positioned at skip.
std::FILE *fileWith(const Bytes &bytes, long skip = 0) {
  std::FILE *file = std::tmpfile();
  if (file == nullptr) return nullptr;
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (!written || std::fseek(file, skip, SEEK_SET) != 0) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

// How a capture reaches the reader: a stream read in blocks, as a pipe is, or
// a regular file, mapped a window at a time.
enum class Source { stream, file, smallWindows };
constexpr Source everySource[] = {Source::stream, Source::file, Source::smallWindows};
// A window of a few pages, so that records cross windows and outgrow them.
constexpr size_t smallWindowSize = size_t{3} * 4096;

const char *nameOf(Source source) {
  switch (source) {
    case Source::stream:
      return "stream";
    case Source::file:
      return "file";
    case Source::smallWindows:
      return "small windows";
  }
  return "?";
}

std::FILE *openFrom(Source source, Bytes &bytes) {
  return source == Source::stream ? openBytes(bytes) : fileWith(bytes);
}

size_t windowFor(Source source) { return source == Source::smallWindows ? smallWindowSize : capture::mapWindowSize; }

TEST(CaptureReader, ReadsRecordsBackToBack) {
  Bytes bytes = joined({record("ping", 0), record("draw", 10), record("blow", 70000), record("talk", 1)});
  std::FILE *file = openBytes(bytes);
  ASSERT_NE(file, nullptr);
  capture::Reader reader(file);
  uint64_t offset = 0;
  for (const auto &[type, length] :
       std::vector<std::pair<const char *, size_t>>{{"ping", 0}, {"draw", 10}, {"blow", 70000}, {"talk", 1}}) {
    ASSERT_EQ(reader.next(), capture::ReadStatus::record) << type;
    EXPECT_EQ(reader.type(), standin::typeCode(type));
    EXPECT_EQ(reader.size(), 12 + length);
    EXPECT_EQ(reader.recordOffset(), offset);
    EXPECT_EQ(Bytes(reader.bytes(), reader.bytes() + reader.size()), record(type, length));
    offset += 12 + length;
  }
  EXPECT_EQ(reader.next(), capture::ReadStatus::end);
  EXPECT_EQ(reader.bytesRead(), bytes.size());
  std::fclose(file);
}

// A stream is read in blocks and a file mapped in windows: records that
// straddle a block's or a window's end, and ones larger than either, come out
// whole, from every source alike.
TEST(CaptureReader, RecordsAcrossReadBlocksAndWindows) {
  const size_t block = capture::readBlockSize;
  std::vector<std::pair<const char *, size_t>> expected;
  // Small records up to just past the first block's end, then one that
  // fills whole blocks, then small ones again.
  size_t total = 0;
  for (size_t length = 0; total < block + 100; length = (length + 7) % 41) {
    expected.emplace_back("uLoc", length);
    total += 12 + length;
  }
  expected.emplace_back("blow", 2 * block + 5);
  expected.emplace_back("talk", 3);
  expected.emplace_back("blow", block - 12);
  expected.emplace_back("ping", 0);
  Bytes bytes;
  for (const auto &[type, length] : expected) {
    const Bytes one = record(type, length);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  for (const Source source : everySource) {
    SCOPED_TRACE(nameOf(source));
    std::FILE *file = openFrom(source, bytes);
    ASSERT_NE(file, nullptr);
    capture::Reader reader(file, windowFor(source));
    uint64_t offset = 0;
    for (const auto &[type, length] : expected) {
      ASSERT_EQ(reader.next(), capture::ReadStatus::record) << "at " << offset;
      ASSERT_EQ(reader.size(), 12 + length);
      EXPECT_EQ(reader.type(), standin::typeCode(type));
      EXPECT_EQ(reader.recordOffset(), offset);
      EXPECT_EQ(std::memcmp(reader.bytes(), bytes.data() + offset, reader.size()), 0) << "at " << offset;
      offset += 12 + length;
    }
    EXPECT_EQ(reader.next(), capture::ReadStatus::end);
    EXPECT_EQ(reader.bytesRead(), bytes.size());
    std::fclose(file);
  }
}

// A file is read from where it stands, as far as it reached when the reader
// began: a record cut by that end is cut, whatever was added since.
TEST(CaptureReader, FileReadFromItsPositionAsFarAsItReached) {
  const Bytes skipped = record("skip", 5);
  const Bytes first = joined({record("ping", 0), record("draw", 10)});
  const Bytes added = joined({record("blow", 30), record("talk", 1)});
  // Of the added bytes, there before the reader begins: none, or a record
  // cut, which is read on as the file grew (as a recorder writes its ring's
  // newest file), and the file to its end as it then stands.
  struct Case {
    size_t there;
    std::vector<const char *> moreTypes;
    capture::ReadStatus end;
    bool grew;
  };
  for (const Case &item :
       {Case{0, {}, capture::ReadStatus::end, false}, Case{17, {"blow", "talk"}, capture::ReadStatus::end, true}}) {
    SCOPED_TRACE(item.there);
    std::FILE *file = fileWith(
        joined({skipped, first, Bytes(added.begin(), added.begin() + static_cast<std::ptrdiff_t>(item.there))}),
        static_cast<long>(skipped.size()));
    ASSERT_NE(file, nullptr);
    capture::Reader reader(file);
    ASSERT_EQ(reader.next(), capture::ReadStatus::record);
    EXPECT_EQ(reader.type(), standin::typeCode("ping"));
    EXPECT_EQ(reader.recordOffset(), 0U);
    ASSERT_EQ(reader.next(), capture::ReadStatus::record);
    EXPECT_EQ(reader.type(), standin::typeCode("draw"));
    ASSERT_EQ(std::fseek(file, 0, SEEK_END), 0);
    ASSERT_EQ(std::fwrite(added.data() + item.there, 1, added.size() - item.there, file), added.size() - item.there);
    ASSERT_EQ(std::fflush(file), 0);
    for (const char *type : item.moreTypes) {
      ASSERT_EQ(reader.next(), capture::ReadStatus::record);
      EXPECT_EQ(reader.type(), standin::typeCode(type));
    }
    EXPECT_EQ(reader.next(), item.end);
    EXPECT_EQ(reader.grew(), item.grew);
    std::fclose(file);
  }
}

// A record still being written when the reading reaches it: cut, and named
// so.
TEST(CaptureReader, ARecordStillBeingWrittenIsNamedSo) {
  const Bytes first = record("ping", 0);
  const Bytes blow = record("blow", 30);
  std::FILE *file = fileWith(joined({first, Bytes(blow.begin(), blow.begin() + 5)}), 0);
  ASSERT_NE(file, nullptr);
  capture::Reader reader(file);
  ASSERT_EQ(reader.next(), capture::ReadStatus::record);
  ASSERT_EQ(std::fseek(file, 0, SEEK_END), 0);
  ASSERT_EQ(std::fwrite(blow.data() + 5, 1, 10, file), 10U);
  ASSERT_EQ(std::fflush(file), 0);
  EXPECT_EQ(reader.next(), capture::ReadStatus::truncated);
  EXPECT_TRUE(reader.grew());
  EXPECT_EQ(hosttool::captureReadFailure(reader, capture::ReadStatus::truncated, "live.3"),
            "live.3: the record at byte offset 12 is still being written (the capture grew while it was read, and 15 "
            "of its bytes are there): the records before it are read");
  std::fclose(file);
}

// A record is handed over writable, as a host's receive buffer is; what a
// plug-in wrote there never reaches the capture file.
TEST(CaptureReader, WritesIntoARecordStayOutOfTheFile) {
  const Bytes bytes = joined({record("ping", 4), record("draw", 10)});
  std::FILE *file = fileWith(bytes);
  ASSERT_NE(file, nullptr);
  {
    capture::Reader reader(file);
    while (reader.next() == capture::ReadStatus::record) std::memset(reader.record(), 0xEE, reader.size());
  }
  Bytes after(bytes.size() + 1);
  std::rewind(file);
  EXPECT_EQ(std::fread(after.data(), 1, after.size(), file), bytes.size());
  after.resize(bytes.size());
  EXPECT_EQ(after, bytes);
  std::fclose(file);
}

using capturetest::DamageCase;

class DamagedCaptureTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedCaptureTest, StopsAtTheBadRecord) {
  DamageCase testCase = GetParam();
  for (const Source source : everySource) {
    SCOPED_TRACE(nameOf(source));
    std::FILE *file = openFrom(source, testCase.bytes);
    ASSERT_NE(file, nullptr);
    {
      capture::Reader reader(file, windowFor(source));
      capturetest::expectStopsAtTheDamage(reader, testCase);
    }
    std::fclose(file);
  }
}

// bytes without its last dropped bytes.
Bytes cut(const Bytes &bytes, size_t dropped) {
  const size_t kept = dropped < bytes.size() ? bytes.size() - dropped : 0;
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept));
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedCaptureTest,
    ::testing::Values(DamageCase{"Empty", {}, 0, capture::ReadStatus::end, 0},
                      DamageCase{"InsideHeader", cut(joined({record("ping", 4), record("pong", 0)}), 5), 1,
                                 capture::ReadStatus::truncated, 16},
                      DamageCase{"InsidePayload", cut(joined({record("ping", 4), record("draw", 10)}), 1), 1,
                                 capture::ReadStatus::truncated, 16},
                      DamageCase{"LargeClaimCutShort", joined({header("blow", 60U << 20U), Bytes(8)}), 0,
                                 capture::ReadStatus::truncated, 0},
                      DamageCase{"Oversized", joined({record("ping", 0), header("abcd", 0xFFFFFFFF)}), 1,
                                 capture::ReadStatus::oversized, 12},
                      // cat v1.cap v2.cap: the second's records are not of the first's version.
                      DamageCase{"Version2AfterIt",
                                 joined({record("ping", 4), Bytes(capture_format::magic, capture_format::magic + 8),
                                         Bytes{2, 0, 0, 0, 4, 3, 2, 1}, record("pong", 0)}),
                                 1, capture::ReadStatus::mixedVersions, 16}),
    [](const ::testing::TestParamInfo<DamageCase> &param) { return std::string(param.param.name); });

// Random bytes end in one of the named statuses, never anywhere else.
TEST(CaptureReader, RandomBytesNeverCrash) {
  std::mt19937 generator(11);
  for (int round = 0; round < 500; ++round) {
    Bytes bytes(1 + generator() % 200);
    for (unsigned char &byte : bytes) byte = static_cast<unsigned char>(generator() % 4 == 0 ? generator() : 0);
    const Source source = everySource[round % std::size(everySource)];
    std::FILE *file = openFrom(source, bytes);
    ASSERT_NE(file, nullptr);
    capture::Reader reader(file, windowFor(source));
    capture::ReadStatus status;
    while ((status = reader.next()) == capture::ReadStatus::record) ASSERT_LE(reader.bytesRead(), bytes.size());
    EXPECT_NE(status, capture::ReadStatus::readError) << nameOf(source);
    std::fclose(file);
  }
}

}  // namespace
