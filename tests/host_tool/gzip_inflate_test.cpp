// gzip through the two libraries a build may read it with: ISA-L and zlib
// must give the same bytes, the same end and the same words for every
// stream, whole or damaged, however the input comes in pieces.
#include "gzip_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string gzipOf(const std::string &text) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, text.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<unsigned char *>(const_cast<char *>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<unsigned char *>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct Outcome {
  std::string text;  // every byte delivered
  gzipread::End end;
  std::string words;
  size_t pieces = 0;
};

// The stream read `piece` bytes at a time through blocks of `block` bytes;
// stopAfter: the stop flag is up once that many bytes have been delivered.
Outcome inflateAll(gzipread::Inflater &inflater, bool isZlib, const std::string &stream, size_t piece, size_t block,
                   size_t stopAfter = SIZE_MAX) {
  Outcome outcome;
  size_t at = 0;
  std::vector<unsigned char> input(block);
  std::vector<unsigned char> output(block);
  const auto take = [&](unsigned char *into, size_t size) -> ssize_t {
    const size_t count = std::min({size, piece, stream.size() - at});
    std::copy_n(stream.data() + at, count, reinterpret_cast<char *>(into));
    at += count;
    return static_cast<ssize_t>(count);
  };
  gzipread::StreamIo io;
  io.read = take;
  io.deliver = [&](const unsigned char *bytes, size_t size) {
    outcome.text.append(reinterpret_cast<const char *>(bytes), size);
    ++outcome.pieces;
  };
  io.stopped = [&] { return outcome.text.size() >= stopAfter; };
  io.rewind = [&](uint64_t offset) {
    at = static_cast<size_t>(offset);
    return true;
  };
  const ssize_t first = take(input.data(), block);
  outcome.end =
      gzipread::inflateExactly(inflater, isZlib, io, input.data(), static_cast<size_t>(first), output.data(), block);
  outcome.words = gzipread::describe("host.log.2.gz", outcome.end);
  return outcome;
}

struct DamageCase {
  const char *name;
  std::string stream;
  std::string text;  // what every reading must deliver
  std::string words;
  gzipread::End::Kind kind;
};

std::vector<DamageCase> damageCases() {
  std::string lines;
  for (int index = 0; lines.size() < 300000; ++index)
    lines += "Dec 21 06:35:29 chat1 chatd[812]: line " + std::to_string(index * 7919 % 100003) + " of the log\n";
  const std::string one = gzipOf(lines);
  const std::string two = gzipOf("msgsieve Message 'kill' rejected, too short\n");
  std::string badCheck = one;
  badCheck[badCheck.size() - 8] = static_cast<char>(badCheck[badCheck.size() - 8] ^ 0x55);
  std::string badLength = one;
  badLength[badLength.size() - 1] = static_cast<char>(badLength[badLength.size() - 1] ^ 0x01);
  std::string notGzip = two + one;
  notGzip[two.size() + 2] = 9;  // a compression method there is none of
  const std::string at = "host.log.2.gz: damaged gzip member at compressed byte ";
  const std::string early = "host.log.2.gz: the gzip stream ends early, after ";
  const auto bytes = [](size_t count) { return std::to_string(count) + " bytes"; };
  using Kind = gzipread::End::Kind;
  return {
      {"one member", one, lines, "", Kind::whole},
      {"three members", two + one + two,
       "msgsieve Message 'kill' rejected, too short\n" + lines + "msgsieve Message 'kill' rejected, too short\n", "",
       Kind::whole},
      {"cut in its trailer", one.substr(0, one.size() - 3), lines, early + bytes(one.size() - 3), Kind::cut},
      {"cut in its data", one.substr(0, one.size() / 2), "", early + bytes(one.size() / 2), Kind::cut},
      {"cut in the header of a second member", two + one.substr(0, 5), "msgsieve Message 'kill' rejected, too short\n",
       early + bytes(two.size() + 5), Kind::cut},
      {"garbage after a member", two + "garbage after it\n", "msgsieve Message 'kill' rejected, too short\n",
       at + std::to_string(two.size()) + " (not a gzip header)", Kind::damaged},
      {"a second member of another method", notGzip, "msgsieve Message 'kill' rejected, too short\n",
       at + std::to_string(two.size()) + " (not a gzip header)", Kind::damaged},
      {"its CRC damaged", two + badCheck, "msgsieve Message 'kill' rejected, too short\n" + lines,
       at + std::to_string(two.size()) + " (its data does not match the check in its trailer)", Kind::damaged},
      {"its length damaged", badLength, lines, at + "0 (its data does not match the check in its trailer)",
       Kind::damaged},
  };
}

// Every reading of a case, through one library.
void expectCase(gzipread::Inflater &inflater, bool isZlib, const DamageCase &item, const char *library) {
  SCOPED_TRACE(library);
  for (const size_t piece : {size_t{1} << 20U, size_t{4096}, size_t{7}}) {
    SCOPED_TRACE("read " + std::to_string(piece) + " bytes at a time");
    const Outcome outcome = inflateAll(inflater, isZlib, item.stream, piece, size_t{1} << 16U);
    EXPECT_EQ(outcome.end.kind, item.kind);
    EXPECT_EQ(outcome.words, item.words);
    // The cut data's bytes are whatever decodes before the cut: the same
    // through both, checked below; the others' bytes are known.
    if (std::string(item.name) != "cut in its data") {
      EXPECT_TRUE(outcome.text == item.text) << outcome.text.size() << " bytes against " << item.text.size();
    }
  }
}

TEST(GzipInflate, ReadsEveryMemberAndNamesEachDamageInItsOwnWords) {
  for (const DamageCase &item : damageCases()) {
    SCOPED_TRACE(item.name);
    expectCase(*gzipread::makeZlibInflater(), true, item, "zlib");
#ifdef MSGSIEVE_HAVE_ISAL
    expectCase(*gzipread::makeIsalInflater(), false, item, "ISA-L");
#endif
  }
}

#ifdef MSGSIEVE_HAVE_ISAL
// Byte for byte the same through both, also where it is the library's own
// how far it decodes: a stream cut inside its data, a byte of it flipped.
TEST(GzipInflate, IsalAndZlibDeliverTheSameBytesAndEnds) {
  std::vector<DamageCase> cases = damageCases();
  std::string flipped = cases[0].stream;
  flipped[flipped.size() / 3] = static_cast<char>(flipped[flipped.size() / 3] ^ 0x20);
  cases.push_back({"a byte of its data flipped", flipped, "", "", gzipread::End::Kind::damaged});
  for (const DamageCase &item : cases) {
    SCOPED_TRACE(item.name);
    for (const size_t piece : {size_t{1} << 20U, size_t{4096}, size_t{7}}) {
      SCOPED_TRACE("read " + std::to_string(piece) + " bytes at a time");
      const Outcome zlib = inflateAll(*gzipread::makeZlibInflater(), true, item.stream, piece, size_t{1} << 16U);
      const Outcome isal = inflateAll(*gzipread::makeIsalInflater(), false, item.stream, piece, size_t{1} << 16U);
      EXPECT_EQ(isal.words, zlib.words);
      EXPECT_EQ(isal.end.kind, zlib.end.kind);
      // (How much a damaged stream was read ahead of its damage is no result.)
      if (item.kind != gzipread::End::Kind::damaged) {
        EXPECT_EQ(isal.end.compressedBytes, zlib.end.compressedBytes);
      }
      EXPECT_TRUE(isal.text == zlib.text) << isal.text.size() << " bytes against " << zlib.text.size();
    }
  }
}
#else
TEST(GzipInflate, IsalAndZlibDeliverTheSameBytesAndEnds) {
  GTEST_SKIP() << "this build has no ISA-L (libisal-dev): only zlib to compare";
}
#endif

// A bomb: a few kilobytes that inflate to 64 MiB. The stop flag is seen
// after the first piece of output, not after the whole block of input.
TEST(GzipInflate, SeesTheStopFlagAfterEachPieceOfOutput) {
  const std::string bomb = gzipOf(std::string(size_t{64} << 20U, 'A'));
  ASSERT_LT(bomb.size(), size_t{1} << 20U);
  const auto check = [&](gzipread::Inflater &inflater, bool isZlib, const char *library) {
    SCOPED_TRACE(library);
    const Outcome outcome = inflateAll(inflater, isZlib, bomb, size_t{1} << 20U, size_t{1} << 20U, 1);
    EXPECT_EQ(outcome.end.kind, gzipread::End::Kind::stopped);
    EXPECT_EQ(outcome.pieces, 1U);
    EXPECT_LE(outcome.text.size(), size_t{1} << 20U);
    EXPECT_EQ(outcome.words, "");
  };
  check(*gzipread::makeZlibInflater(), true, "zlib");
#ifdef MSGSIEVE_HAVE_ISAL
  check(*gzipread::makeIsalInflater(), false, "ISA-L");
#endif
}

}  // namespace
