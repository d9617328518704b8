// Messages written as scenario lines: each form read back by the parser
// gives the very same bytes, and the readable forms are the ones shown.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "message_buffer.h"
#include "scenario.h"
#include "scenario_lines.h"
#include "standin.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each code is exactly four characters, blanks included, as in "bye ". The last one is no real
// word: its control bytes, quote and 0x7f make typeName write a name that the parser must still
// turn back into the same code.
constexpr const char *everyType[] = {
    "ping", "pong", "bye ", "nRom", "opSn", "rLst", "uLst", "navR", "opSd",          "kill", "lock",
    "unlo", "uLoc", "sSta", "coLs", "pLoc", "nPrp", "qAst", "qFil", "susr",          "usrN", "autr",
    "gmsg", "rmsg", "smsg", "dPrp", "mPrp", "sRom", "usrC", "usrF", "usrP",          "usrD", "blow",
    "draw", "rAst", "sInf", "regi", "talk", "whis", "xtlk", "xwis", "\x01\x02'\x7f",
};

// A plain literal converts to a string_view that stops at its first NUL. Callers whose bytes hold
// a NUL therefore build the view themselves and give its length, as in ("hello\0", 6).
Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// The payload the parser makes of "send nobody TYPE PARTS".
Bytes readBack(uint32_t type, const std::string &parts) {
  // A line that fails to parse is reported here with its text and the parser's error. The check is
  // an EXPECT because ASSERT cannot be used in a function that returns a value.
  scenario::Command command;
  std::string error;
  const std::string line = "send nobody " + scenario::typeName(type) + (parts.empty() ? "" : " " + parts);
  EXPECT_TRUE(scenario::parseLine(line, command, error)) << line << ": " << error;
  EXPECT_EQ(command.type, type);
  return command.payload;
}

// Payloads with every odd byte in the places where a form could go wrong:
// at the start, the end, inside text, after a NUL, and in runs.
std::vector<Bytes> oddPayloads() {
  // Explicit lengths keep the NULs, and split literals keep "\0" apart from the digits after it,
  // which the C++ compiler would otherwise read as one octal escape. The 15-byte entry is a length
  // byte of 5, "hello" and nine NULs, so a length that fits is followed by a run.
  std::vector<Bytes> payloads = {
      {},
      {0},
      bytesOf(std::string_view("hello\0", 6)),
      bytesOf(std::string_view("\0"
                               "07",
                               3)),  // a NUL before an octal digit
      bytesOf("quote \" backslash \\ and \\0 \\x41"),
      bytesOf("caf\xe9 \x80\x81\xfe\xff end\n\t\r"),
      bytesOf(std::string_view("\x05hello\x00\x00\x00\x00\x00\x00\x00\x00\x00", 15)),
      Bytes(20, 0x20),
      Bytes(300, 0xff),
  };
  // Every byte value once, from 0x00 up to 0xff, so that no value goes without a round trip.
  Bytes every(256);
  for (size_t index = 0; index < every.size(); ++index) every[index] = static_cast<unsigned char>(index);
  payloads.push_back(every);
  // Mostly zeros, with small values where a typed form looks for a count or a length, so that
  // those forms are tried on a payload that only partly fits them.
  Bytes shaped(40, 0);
  shaped[4] = 1;  // a drawing's kind, an entry's length, a counted text's count
  std::memcpy(shaped.data() + 8, "NAME", 4);
  shaped[12] = 3;
  payloads.push_back(shaped);
  return payloads;
}

TEST(ScenarioWriting, EveryFormReadsBackAsTheSameBytes) {
  // The seed is fixed, so a payload that fails in one run comes up again in the next.
  std::mt19937 random(20261221);
  for (const char *code : everyType) {
    const uint32_t type = standin::typeCode(code);
    std::vector<Bytes> payloads = oddPayloads();
    for (int round = 0; round < 200; ++round) {
      Bytes payload(random() % 80);
      // Mostly text, with odd bytes among it, so that every path is taken.
      for (unsigned char &byte : payload) {
        const unsigned roll = random() % 10;
        // Rolls 0 to 5 give a letter, 6 and 7 a byte from 0 to 3, and 8 and 9 any byte at all.
        // About a fifth of the bytes are thus NULs or tiny numbers, which end texts and pass for
        // lengths.
        byte = static_cast<unsigned char>(roll < 6 ? 'a' + random() % 26 : roll < 8 ? random() % 4 : random() % 256);
      }
      payloads.push_back(payload);
    }
    for (const Bytes &payload : payloads) {
      // Both writers must survive the same payload: the one that picks a form by the type, and the
      // plain one that is not told the type. Only bytes are compared here; the wording is left to
      // ReadableForm.
      const std::string parts = hosttool::payloadParts(type, payload.data(), payload.size());
      EXPECT_EQ(readBack(type, parts), payload) << code << ": " << parts;
      const std::string plain = hosttool::plainPayloadParts(payload.data(), payload.size());
      EXPECT_EQ(readBack(type, plain), payload) << code << ": " << plain;
    }
  }
}

// Joins pieces of memory as they lie, so numbers go in with the machine's own byte order and
// width. Each size must not exceed what its pointer leads to; a literal passed with its size may
// hold NULs.
Bytes packed(std::initializer_list<std::pair<const void *, size_t>> parts) {
  Bytes bytes;
  for (const auto &[data, size] : parts) {
    const auto *first = static_cast<const unsigned char *>(data);
    bytes.insert(bytes.end(), first, first + size);
  }
  return bytes;
}

// One payload and the exact scenario text expected for it, where type is a four-character code.
struct FormCase {
  const char *type;
  Bytes payload;
  const char *parts;
};

class ReadableForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(ReadableForm, IsTheOneShown) {
  const FormCase &form = GetParam();
  const uint32_t type = standin::typeCode(form.type);
  EXPECT_EQ(hosttool::payloadParts(type, form.payload.data(), form.payload.size()), form.parts);
}

// These are named objects because packed takes addresses, and their widths are part of the test:
// five fills two bytes of a payload, two fills four.
const int16_t five = 5;
const int16_t minusOne = -1;
const int32_t two = 2;
const uint16_t xtlkCount = 7;
const uint32_t blowCount = 2;

// The count covers its own two bytes, the text and the closing NUL, hence the 3: "hey" gives 6.
// That takes the encoded text to be as long as the plain one.
Bytes encodedChat(std::string_view text) {
  const uint16_t count = static_cast<uint16_t>(text.size() + 3);
  Bytes bytes = packed({{&count, 2}});
  const Bytes encoded = standin::encodeChatText(text);
  bytes.insert(bytes.end(), encoded.begin(), encoded.end());
  bytes.push_back(0);
  return bytes;
}

// Neighbouring cases differ in the one thing that changes the form. A 'talk' text is written as
// chat only when it is plain and ends in a NUL; byte 0xe9, outer blanks or a missing NUL turn it
// into quoted text. A 'whis' needs four zero bytes first, otherwise they appear as i32 7. In
// 'usrN' the length byte 3 fits "bob" and becomes u8 3, while 0x1f does not fit and stays hex. The
// bytes EMAN read as the tag 'NAME' because the number is stored low byte first.
INSTANTIATE_TEST_SUITE_P(
    Messages, ReadableForm,
    ::testing::Values(
        FormCase{"talk", bytesOf(std::string_view("hello number 0\0", 15)), "chat hello number 0"},
        FormCase{"talk", bytesOf(std::string_view("caf\xe9\0", 5)), "text \"caf\\xe9\\0\""},
        FormCase{"talk", bytesOf(std::string_view(" padded \0", 9)), "text \" padded \\0\""},
        FormCase{"talk", bytesOf("no end"), "text \"no end\""},
        FormCase{"whis", bytesOf(std::string_view("\0\0\0\0psst\0", 9)), "chat psst"},
        FormCase{"whis", bytesOf(std::string_view("\x07\0\0\0psst\0", 9)), "i32 7 text \"psst\\0\""},
        FormCase{"xtlk", encodedChat("hey"), "chat hey"},
        FormCase{"xtlk", packed({{&xtlkCount, 2}, {"\x01\x02", 2}}), "u16 7 hex 0102"},
        FormCase{"usrC", packed({{&five, 2}}), "i16 5"},
        FormCase{"usrD", packed({{&five, 2}, {&minusOne, 2}, {&two, 4}, {"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16}}),
                 "i16 5 i16 -1 i32 2 fill 16 0x00"},
        FormCase{"usrN",
                 bytesOf("\x03"
                         "bob"),
                 "u8 3 text \"bob\""},
        FormCase{"usrN",
                 bytesOf("\x1f"
                         "bob"),
                 "hex 1f text \"bob\""},
        FormCase{"blow", packed({{"\x01\0\0\0", 4}, {&blowCount, 4}, {"\x03\0\0\0", 4}}),
                 "hex 01000000 u32 2 hex 03000000"},
        FormCase{"draw", packed({{"\0\0\0\0\x05\0", 6}, {&xtlkCount, 2}, {"\0\0", 2}, {&five, 2}, {&minusOne, 2}}),
                 "hex 00000000 u8 5 hex 00 u16 7 hex 0000 i16 5 i16 -1"},
        FormCase{"sInf",
                 bytesOf(std::string_view("\0\0\0\0EMAN\x04\0\0\0\x03"
                                          "bob",
                                          16)),
                 "hex 00000000 tag 'NAME' i32 4 u8 3 text \"bob\""},
        FormCase{"gmsg",
                 bytesOf(std::string_view("abc\0"
                                          "07",
                                          6)),
                 "text \"abc\\0\" hex 3037"},
        FormCase{"kill", Bytes{0x01, 0x02, 0x03, 0x04, 0x05}, "hex 01020304 05"},
        FormCase{"regi", packed({{"\0\0\0\0\0\0\0\0\0\0", 10}, {"VCH1 client", 11}}),
                 "fill 10 0x00 text \"VCH1 client\""}));

// The first NUL stands before a 7 and must become \x00, since \0 followed by 7 would read as one
// octal escape; the second stands before an x and can stay \0. Byte 0x7f is escaped, while its
// neighbour ~ (0x7e) is kept.
TEST(ScenarioWriting, QuotedTextEscapesWhatTheParserWouldReadOtherwise) {
  EXPECT_EQ(hosttool::quotedText(std::string_view("\0"
                                                  "7\0x\"\\\n\t\r\x7f\x80\xff~",
                                                  13)),
            "\\x007\\0x\\\"\\\\\\n\\t\\r\\x7f\\x80\\xff~");
}

}  // namespace
