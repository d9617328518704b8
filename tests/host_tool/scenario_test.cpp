// The scenario language: what each line turns into, and what is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host_abi.h"
#include "message_buffer.h"
#include "scenario.h"
#include "standin.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads two digits per step, so "0a0" gives the single byte 0a: a last odd digit is dropped
// without a word. Writing the bound as index + 1 < size keeps the empty string from wrapping an
// unsigned subtraction and gives an empty vector. std::stoi throws on a pair that does not start
// with a hex digit, so a mistyped expectation fails the test.
Bytes hexBytes(std::string_view digits) {
  Bytes bytes;
  for (size_t index = 0; index + 1 < digits.size(); index += 2) {
    bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(digits.substr(index, 2)), nullptr, 16)));
  }
  return bytes;
}

// One accepted send line. The name becomes part of the gtest name, so it must be unique in the
// suite and hold letters, digits or underscores only; payloadHex goes through hexBytes and needs
// an even number of digits.
struct PayloadCase {
  const char *name;
  const char *line;
  const char *type;
  const char *payloadHex;
};

class PayloadTest : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadTest, PacksThePayload) {
  const PayloadCase &testCase = GetParam();
  scenario::Command command;
  std::string error;
  // ASSERT rather than EXPECT: after a refusal the fields checked below would mean nothing.
  ASSERT_TRUE(scenario::parseLine(testCase.line, command, error)) << error;
  EXPECT_EQ(command.kind, scenario::CommandKind::send);
  EXPECT_EQ(command.type, standin::typeCode(testCase.type));
  EXPECT_EQ(command.payload, hexBytes(testCase.payloadHex));
}

// Numbers and tags are packed with the low byte first: u16 0x1234 gives 34 12, i32 -2147483648
// gives 00 00 00 80, and tag TYPE gives 45 50 59 54, the letters reversed. Parts follow each other
// without padding, so the five of Integers take 1 + 2 + 2 + 4 + 4 = 13 bytes. Chat text starts
// after a single blank and keeps all later ones, loses a trailing carriage return, and ends in a
// NUL; for 'whis' four zero bytes come before it.
INSTANTIATE_TEST_SUITE_P(
    Send, PayloadTest,
    ::testing::Values(
        PayloadCase{"Empty", "send nobody ping", "ping", ""},
        PayloadCase{"QuotedTypeWithBlank", "send al 'bye '", "bye ", ""},
        PayloadCase{"HexCode", "send al 0x74616c6b hex 00", "talk", "00"},
        PayloadCase{"HexGroups", "send al draw hex 00000000 02 00 0000 0000", "draw", "00000000020000000000"},
        PayloadCase{"HexCase", "send al draw hex aBcD", "draw", "abcd"},
        PayloadCase{"TextEscapes", R"(send al gmsg text "a\tb\\\"\0\x41\101\n")", "gmsg", "6109625c220041410a"},
        PayloadCase{"TextWithBlanks", R"(send al gmsg text " a b ")", "gmsg", "2061206220"},
        PayloadCase{"Integers", "send al usrP u8 255 u16 0x1234 i16 -1 u32 4294967295 i32 -2147483648", "usrP",
                    "ff3412ffffffffffff00000080"},
        PayloadCase{"FillAndTag", "send al sInf fill 2 0x41 tag TYPE i32 4", "sInf",
                    "414145505954"
                    "04000000"},
        PayloadCase{"PartsMix", R"(send al regi fill 3 0 text "VC" hex 00)", "regi", "000000564300"},
        PayloadCase{"TalkChat", "send al talk chat `msgsieve list", "talk", "606d73677369657665206c69737400"},
        PayloadCase{"ChatKeepsBlanksAndTabs", "send al talk chat  \tx ", "talk",
                    "20097820"
                    "00"},
        PayloadCase{"EmptyChat", "send al talk chat", "talk", "00"},
        PayloadCase{"WhisperChat", "send al whis chat hi", "whis", "00000000686900"},
        PayloadCase{"TrailingCarriageReturn", "send al whis chat hi\r", "whis", "00000000686900"}),
    [](const ::testing::TestParamInfo<PayloadCase> &param) { return std::string(param.param.name); });

// The encoded chat types carry a count of the text plus 3 and the text in the
// stand-in's encoding, which the host's own decoding turns back.
TEST(EncodedChat, DecodesBackToTheText) {
  // 17 characters, so the count must be 20: two bytes for the count itself, the text, and one byte
  // after it. The payload is then 20 bytes for 'xtlk' and 24 for 'xwis'.
  const std::string text = "'msgsieve page on";
  for (const char *type : {"xtlk", "xwis"}) {
    scenario::Command command;
    std::string error;
    ASSERT_TRUE(scenario::parseLine(std::string("send al ") + type + " chat " + text, command, error)) << error;
    // The four bytes ahead of the count in 'xwis' are not part of the count, which is why lead is
    // added separately below.
    const size_t lead = std::string_view(type) == "xwis" ? 4 : 0;
    // Has to hold before the copy and the decoding below, which read the payload at offsets that a
    // shorter one would not have.
    ASSERT_EQ(command.payload.size(), lead + 2 + text.size() + 1) << type;
    uint16_t counted = 0;
    std::memcpy(&counted, command.payload.data() + lead, sizeof counted);
    EXPECT_EQ(counted, text.size() + 3) << type;
    EXPECT_EQ(counted + lead, command.payload.size()) << type;
    char decoded[256] = {};
    // Taking 3 off the count leaves the length of the text alone, without the count field and the
    // closing byte.
    DecryptCString(command.payload.data() + lead + 2, decoded, counted - 3, 0);
    EXPECT_EQ(std::string(decoded), text) << type;
    // The parsed command also keeps the text as typed, next to its encoded form.
    EXPECT_EQ(command.chatText, text);
  }
}

// One command is parsed into again and again, so these checks also cover that a later line
// replaces the kind an earlier one set. The values sit at the ends of their ranges where they can:
// -32768 for a signed 16-bit room, 65535 for loggedon.
TEST(Declarations, ReadTheirFields) {
  scenario::Command command;
  std::string error;
  ASSERT_TRUE(scenario::parseLine("user merlin operator=3 rank=-2 room=-32768 loggedon=65535 id=0x10", command, error))
      << error;
  EXPECT_EQ(command.kind, scenario::CommandKind::user);
  EXPECT_EQ(command.name, "merlin");
  EXPECT_EQ(command.fields.operatorBits, 3);
  EXPECT_EQ(command.fields.rank, -2);
  EXPECT_EQ(command.fields.roomId, -32768);
  EXPECT_EQ(command.fields.loggedOn, 65535);
  EXPECT_EQ(command.fields.userId, 16);

  ASSERT_TRUE(scenario::parseLine("room 7 props=65535", command, error)) << error;
  EXPECT_EQ(command.roomId, 7);
  EXPECT_EQ(command.props, 65535);

  // Quotes let a key hold a blank and let a value be empty; an empty value is accepted, while a
  // missing one is an error.
  ASSERT_TRUE(scenario::parseLine(R"(param "debug info" "")", command, error)) << error;
  EXPECT_EQ(command.key, "debug info");
  EXPECT_EQ(command.value, "");

  for (const char *ignored : {"", "   ", "# send x", "  \t# comment"}) {
    ASSERT_TRUE(scenario::parseLine(ignored, command, error)) << ignored;
    EXPECT_EQ(command.kind, scenario::CommandKind::blank) << ignored;
  }
}

// The line and error are std::string, not char pointers, because one line holds a NUL and others
// are built by repeating a character.
struct ErrorCase {
  const char *name;
  std::string line;
  std::string error;
};

class BadLineTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BadLineTest, SaysWhatIsWrong) {
  scenario::Command command;
  std::string error;
  EXPECT_FALSE(scenario::parseLine(GetParam().line, command, error));
  EXPECT_EQ(error, GetParam().error);
  // A refused line leaves the kind blank, the same as a comment, so no half-read command is left
  // behind.
  EXPECT_EQ(command.kind, scenario::CommandKind::blank);
}

// The limits are tried one step past the edge. A fill of 16777216 bytes is allowed and the u8
// after it is one too many; 65533 characters plus 3 make 65536, which a 16-bit count cannot hold.
// The Nul case passes its length, 13, since the constructor would otherwise stop at the NUL. Each
// hex group needs an even length by itself, and a word that is not hex is taken as the next part's
// name. Quoted tokens are cut after 40 characters.
INSTANTIATE_TEST_SUITE_P(
    Parse, BadLineTest,
    ::testing::Values(
        ErrorCase{"UnknownCommand", "shout hello",
                  "unknown command 'shout' (user, set, room, param, start, restart, send)"},
        ErrorCase{"Nul", std::string("send al ping\0", 13), "the line holds a NUL character"},
        ErrorCase{"OddHex", "send al draw hex 0a 0", "hex '0' has an odd number of digits"},
        ErrorCase{"NotHex", "send al draw hex 0g",
                  "unknown payload part '0g' (chat, hex, text, fill, tag, u8, u16, "
                  "i16, u32, i32)"},
        ErrorCase{"HugeNumber", "send al draw fill 99999999999999999999999 0",
                  "fill count: 99999999999999999999999 is out of range (0 to 16777216)"},
        ErrorCase{"NegativeUnsigned", "send al draw u16 -1", "u16: -1 is out of range (0 to 65535)"},
        ErrorCase{"WideSigned", "send al draw i16 32768", "i16: 32768 is out of range (-32768 to 32767)"},
        ErrorCase{"NotANumber", "user al rank=two", "rank: 'two' is not a number"},
        ErrorCase{"PlusSign", "user al rank=+2", "rank: '+2' is not a number"},
        ErrorCase{"PayloadTooLarge", "send al blow fill 16777216 0 u8 1", "payload larger than 16777216 bytes"},
        ErrorCase{"ShortType", "send al bye",
                  "type code 'bye' is not four characters (quote one that ends in a "
                  "blank: 'bye ')"},
        ErrorCase{"UnclosedType", "send al 'bye", "type code: missing closing quote"},
        ErrorCase{"NoType", "send al", "missing type code"},
        ErrorCase{"NoSender", "send", "send needs a sender (a user or nobody) and a type code"},
        ErrorCase{"ChatOnOtherType", "send al gmsg chat hi",
                  "chat text is for 'talk', 'whis', 'xtlk' and 'xwis': give other payloads as hex, text, ..."},
        ErrorCase{"ChatAfterParts", "send al talk hex 00 chat hi", "chat text stands alone: it is the whole payload"},
        ErrorCase{"EncodedChatTooLong", "send al xtlk chat " + std::string(65533, 'a'), "chat text too long to pack"},
        ErrorCase{"UnterminatedText", R"(send al gmsg text "abc)", "the string \\\"abc has no closing quote"},
        ErrorCase{"UnknownEscape", R"(send al gmsg text "\q")", "unknown escape \\q"},
        ErrorCase{"OctalTooBig", R"(send al gmsg text "\400")", "octal escape above \\377"},
        ErrorCase{"TextUnquoted", "send al gmsg text abc", "text needs a double-quoted string"},
        ErrorCase{"LongName", "user " + std::string(32, 'n'),
                  "user name 'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn' is longer "
                  "than 31 characters"},
        ErrorCase{"ReservedName", "user nobody", "'nobody' stands for a message without a sender and cannot be a user"},
        ErrorCase{"UnknownField", "user al colour=3", "unknown field 'colour' (operator, rank, room, loggedon, id)"},
        ErrorCase{"FixedField", "set al room=3", "a user's room and id are fixed when it is declared"},
        ErrorCase{"OperatorRange", "user al operator=256", "operator: 256 is out of range (0 to 255)"},
        ErrorCase{"RoomRange", "room 40000", "room id: 40000 is out of range (-32768 to 32767)"},
        ErrorCase{"ParamWithoutValue", "param page", "param needs a KEY and a VALUE"},
        ErrorCase{"ParamNul", R"(param page "o\0n")", "a parameter cannot hold a NUL"},
        ErrorCase{"StartWithArgument", "start now", "unexpected 'now' at the end of the line"},
        ErrorCase{"LongTokenCutShort", "send al draw hex 0" + std::string(100, 'f'),
                  "hex '0" + std::string(39, 'f') + "...' has an odd number of digits"},
        ErrorCase{"ControlInError", "\x01shout",
                  "unknown command '\\x01shout' (user, set, room, param, start, "
                  "restart, send)"}),
    [](const ::testing::TestParamInfo<ErrorCase> &param) { return std::string(param.param.name); });

// Whatever the bytes, a line parses or is refused with a reason: nothing else.
TEST(Robustness, RandomLinesNeverCrash) {
  // The fixed seed gives the same lines on each run, so a failure can be repeated.
  std::mt19937 generator(7);
  // Random bytes alone would mostly fail at the command word; these openings carry them into the
  // chat, hex, field, quote and string parsing. With 5000 rounds over 8 openings, each gets 625
  // lines.
  const std::vector<std::string> starts = {"send al talk ", "send al draw hex ",    "user al ", "param ", "room ",
                                           "send al 'x",    "send al gmsg text \"", ""};
  scenario::Command command;
  std::string error;
  for (int round = 0; round < 5000; ++round) {
    std::string line = starts[static_cast<size_t>(round) % starts.size()];
    const size_t length = generator() % 64;
    // Takes in all byte values, NUL, newline and those above 127 among them.
    for (size_t index = 0; index < length; ++index) line.push_back(static_cast<char>(generator() % 256));
    if (!scenario::parseLine(line, command, error)) {
      EXPECT_FALSE(error.empty()) << scenario::escaped(line);
    }
  }
}

// The first character is the high byte of the code, so a'bc is 0x61276263. It is printable, but
// its quote would end the quoted form early, so it is shown as a number.
TEST(TypeName, QuotesPrintableCodesOnly) {
  EXPECT_EQ(scenario::typeName(standin::typeCode("bye ")), "'bye '");
  EXPECT_EQ(scenario::typeName(0), "0x00000000");
  EXPECT_EQ(scenario::typeName(standin::typeCode("a'bc")), "0x61276263");
  // The length 6 counts the characters after C++ has read the literal: a, quote, backslash,
  // newline, 0x01 and 0xff. Newline has a short escape; the last two come out as \x and two
  // digits.
  EXPECT_EQ(scenario::escaped(std::string("a\"\\\n\x01\xff", 6)), "a\\\"\\\\\\n\\x01\\xff");
}

}  // namespace
