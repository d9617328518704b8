// Drawings, room data blocks, blow-through lists and extended-info entries:
// each outcome at the boundaries that decide it, the extended-info trace, and
// the masking of passwords in every dump of an extended-info message.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "plugin_harness.h"
#include "rule_table.h"

namespace {

using harness::Bytes;
using harness::Expect;
using harness::PluginTest;
using harness::RuleCase;

// One host-order field of a hand-built payload.
struct Field {
  // Byte offset from the start of the buffer the field is written into. For the payload builders
  // below that is the payload, not the whole message, whose dump puts 12 bytes in front.
  size_t offset;
  // put writes 4 bytes for a width other than 1 or 2, while its bounds check uses the width as
  // given, so the two agree only for the widths listed.
  size_t width;  // 1, 2 or 4
  // Holds the raw bits, already widened. A narrower field keeps only its low bytes when put writes
  // it.
  uint32_t value;
};

Field u8At(size_t offset, uint32_t value) { return Field{offset, 1, value}; }
// The cast keeps the bit pattern of a negative number, so -1 becomes 0xFFFF and -32768 becomes
// 0x8000. Going through the unsigned type also keeps the braces legal, since a signed value there
// would be a narrowing conversion.
Field s16At(size_t offset, int16_t value) { return Field{offset, 2, static_cast<uint16_t>(value)}; }
Field u32At(size_t offset, uint32_t value) { return Field{offset, 4, value}; }

// Writes one field, host order, into bytes.
void put(Bytes &bytes, const Field &field) {
  // A failed ASSERT returns from this function only, so a field that doesn't fit is reported and
  // left out while the caller carries on. GoogleTest allows ASSERT macros only in functions that
  // return void, which is why put hands nothing back.
  ASSERT_LE(field.offset + field.width, bytes.size());
  const Bytes value = field.width == 1   ? Bytes{static_cast<unsigned char>(field.value)}
                      : field.width == 2 ? harness::u16(static_cast<uint16_t>(field.value))
                                         : harness::u32(field.value);
  // Copies byte by byte because offsets such as 13 or 17 need not be aligned for a 2- or 4-byte
  // write.
  std::memcpy(bytes.data() + field.offset, value.data(), value.size());
}

// length zero bytes with fields written over them.
Bytes layout(size_t length, std::initializer_list<Field> fields) {
  // Starting from zero means a field that a case doesn't name reads as 0. A path drawing of 14
  // bytes without fields thus has a point count of 0 at offset 12.
  Bytes bytes(length, 0);
  // Fields are applied in list order, so where two overlap the later one wins.
  for (const Field &field : fields) put(bytes, field);
  return bytes;
}

// A drawing: kind at 4 and data length at 6, then the given fields.
Bytes drawing(size_t length, uint8_t kind, uint16_t dataLength, std::initializer_list<Field> fields = {}) {
  Bytes bytes = layout(length, fields);
  // Below 8 bytes there is no room for the 2-byte data length at 6, and put would report a
  // failure. Kind and data length are written after the given fields, so a field aimed at bytes 4,
  // 6 or 7 is overwritten.
  if (length >= 8) {
    put(bytes, u8At(4, kind));
    put(bytes, Field{6, 2, dataLength});
  }
  return bytes;
}

// A room data block description: size S at 12, the words at 16, 20 and 28.
Bytes asset(size_t length, uint32_t size, uint32_t word16, uint32_t word20, uint32_t word28) {
  // The length must be at least 32, because the last word occupies bytes 28 to 31. The size and
  // the word at 28 are separate arguments so that a case can make them disagree.
  return layout(length, {u32At(12, size), u32At(16, word16), u32At(20, word20), u32At(28, word28)});
}

// A blow-through list: the item count at 4.
Bytes blowThru(size_t length, uint32_t itemCount) { return layout(length, {u32At(4, itemCount)}); }

// One extended-info entry: the tag as its host-order word, L, then data.
Bytes entry(const char *tag, int32_t dataLength, const Bytes &data = {}) {
  // The declared length is independent of the data actually appended, which lets a case lie about
  // it: entry("TYPE", 10, "abcd") announces 10 bytes but carries 4. A negative length is stored as
  // its two's complement bits, so -1 goes out as 0xFFFFFFFF.
  return harness::concat({harness::u32(standin::typeCode(tag)), harness::u32(static_cast<uint32_t>(dataLength)), data});
}

// A counted text as 'NAME' and 'PASS' data hold it: its length byte, then its characters.
Bytes counted(uint8_t lengthByte, const char *characters) {
  // The length byte is not computed from the characters, so a case can set it too low, too high,
  // or beyond the end of the payload.
  return harness::concat({Bytes{lengthByte}, harness::text(characters)});
}

// Extended info: 4 unexamined bytes, then the parts.
Bytes extendedInfo(std::initializer_list<Bytes> parts) {
  // With this prefix the first entry has its tag at payload offset 4, its length at 8 and its data
  // at 12. In a 'PASS' entry offset 12 is the length byte and the password starts at 13, which is
  // where most masked ranges below begin.
  Bytes bytes = harness::hex("a1 b2 c3 d4");
  for (const Bytes &part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// The reasons of every "rejected" log line, in order.
std::vector<std::string> rejectionReasons(const harness::Screened &screened) {
  std::vector<std::string> reasons;
  const std::string marker = "' rejected, ";
  for (const std::string &line : screened.logLines()) {
    // rfind with position 0 is a prefix test: it can match only at the start of the line. Together
    // with the marker it separates report lines from the dump lines that follow them in the same
    // log.
    if (line.rfind("Message '", 0) == 0 && line.find(marker) != std::string::npos) {
      // Everything after the marker is the reason, so a comparison with the expected text also
      // fails on extra text at the end of the line.
      reasons.push_back(line.substr(line.find(marker) + marker.size()));
    }
  }
  return reasons;
}

// One fixture serves the four suites below, so a rule is tested by adding a RuleCase to its table
// and not by writing a new test body.
class CompoundRuleTest : public PluginTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(CompoundRuleTest, DecidesAsItsRuleSays) {
  const RuleCase &testCase = GetParam();
  // Copied because GetParam returns a const reference and the paging setting has to be appended.
  std::vector<std::string> parameters = testCase.parameters;
  // Paging is switched on for the whole table so that a refusal must show up as a page as well as
  // in the log, and so that a pass or a drop is checked for silence with paging available.
  parameters.insert(parameters.end(), {"page", "on"});
  start(parameters);
  // A null user stands for a sender the plugin can't find. The plugin must already have been
  // started with its parameters at this point.
  const harness::Screened screened = screen(testCase.hasUser ? plainUser() : nullptr, testCase.type, testCase.payload);
  switch (testCase.expect) {
    case Expect::pass:
      EXPECT_TRUE(screened.passed);
      // Passing means no log line and no page, so a rule that lets a message through but still
      // reports it fails here.
      EXPECT_EQ(screened.outputCount(), 0U);
      break;
    case Expect::refuse:
      EXPECT_FALSE(screened.passed);
      // Comparing the whole list requires exactly one reason. A message that breaks two rules must
      // therefore be stopped by the first, and this is how the tables pin the order of the checks.
      EXPECT_EQ(rejectionReasons(screened), std::vector<std::string>{testCase.reason});
      EXPECT_EQ(screened.pages().size(), 1U);
      break;
    case Expect::drop:
      // A drop differs from a refusal only in its silence: the message is stopped, but nothing is
      // logged or paged. The case's reason is not looked at here.
      EXPECT_FALSE(screened.passed);
      EXPECT_EQ(screened.outputCount(), 0U);
      break;
  }
}

// The name becomes the last part of the test's full name, so it must be unique within its suite
// and use only letters and digits. "NoUser" can recur because the suite prefix differs.
std::string caseName(const ::testing::TestParamInfo<RuleCase> &param) { return param.param.name; }

// The expected order is user, minimum of 10 bytes, data end (10 + data length), then kind. Kind 2
// with data length 3 in 12 bytes gives "too short (2)" because 13 > 12 is found before the kind.
// An ellipse (5) must be exactly 21 bytes. A shape (1) needs at least 26. A path (0) with N points
// needs 4 × N + 10: 18 for two, 131078 for 32767. A count of -1 or -2 gives 6 or 2 and fails later
// as a bad point, but -3 gives -2 and is refused as too short.
INSTANTIATE_TEST_SUITE_P(
    Drawing, CompoundRuleTest,
    ::testing::Values(
        RuleCase{"NoUser", "draw", drawing(10, 3, 0), Expect::refuse, "user does not exist", false},
        RuleCase{"NoUserEmpty", "draw", {}, Expect::refuse, "user does not exist", false},
        RuleCase{"Empty", "draw", {}, Expect::refuse, "too short (1)"},
        RuleCase{"Len9", "draw", drawing(9, 3, 0), Expect::refuse, "too short (1)"},
        RuleCase{"Kind3", "draw", drawing(10, 3, 0), Expect::pass},
        RuleCase{"Kind4", "draw", drawing(10, 4, 0), Expect::pass},
        RuleCase{"Kind2", "draw", drawing(10, 2, 0), Expect::refuse, "bad draw type"},
        RuleCase{"Kind6", "draw", drawing(40, 6, 0), Expect::refuse, "bad draw type"},
        RuleCase{"Kind255", "draw", drawing(40, 255, 0), Expect::refuse, "bad draw type"},
        RuleCase{"DataPastEnd", "draw", drawing(12, 3, 3), Expect::refuse, "too short (2)"},
        RuleCase{"DataToEnd", "draw", drawing(12, 3, 2), Expect::pass},
        RuleCase{"DataLengthMax", "draw", drawing(12, 3, 0xFFFF), Expect::refuse, "too short (2)"},
        RuleCase{"DataLengthBeforeKind", "draw", drawing(12, 2, 3), Expect::refuse, "too short (2)"},
        RuleCase{"EllipseLen10", "draw", drawing(10, 5, 0), Expect::refuse, "too short for data"},
        RuleCase{"EllipseLen20", "draw", drawing(20, 5, 0), Expect::refuse, "too short for data"},
        RuleCase{"EllipseLen21", "draw", drawing(21, 5, 0), Expect::pass},
        RuleCase{"EllipseLen22", "draw", drawing(22, 5, 0), Expect::refuse, "too short for data"},
        RuleCase{"EllipseLargest", "draw",
                 drawing(21, 5, 11, {s16At(10, 32767), s16At(12, 32767), s16At(14, 32767), s16At(16, 32767)}),
                 Expect::pass},
        RuleCase{"EllipseDataPastEnd", "draw", drawing(21, 5, 12), Expect::refuse, "too short (2)"},
        RuleCase{"EllipseAt10", "draw", drawing(21, 5, 0, {s16At(10, -1)}), Expect::refuse, "ellipse: negative point"},
        RuleCase{"EllipseAt12", "draw", drawing(21, 5, 0, {s16At(12, -1)}), Expect::refuse, "ellipse: negative point"},
        RuleCase{"EllipseAt14", "draw", drawing(21, 5, 0, {s16At(14, -32768)}), Expect::refuse,
                 "ellipse: negative point"},
        RuleCase{"EllipseAt16", "draw", drawing(21, 5, 0, {s16At(16, -1)}), Expect::refuse, "ellipse: negative point"},
        RuleCase{"EllipseAt18Ignored", "draw", drawing(21, 5, 0, {s16At(18, -1)}), Expect::pass},
        RuleCase{"PathLen10", "draw", drawing(10, 0, 0), Expect::refuse, "too short (3)"},
        RuleCase{"PathLen13", "draw", drawing(13, 0, 0), Expect::refuse, "too short (3)"},
        RuleCase{"PathNoPoints", "draw", drawing(14, 0, 0), Expect::pass},
        RuleCase{"PathOnePointAtEnd", "draw", drawing(14, 0, 0, {s16At(12, 1)}), Expect::pass},
        RuleCase{"PathTwoPointsLen17", "draw", drawing(17, 0, 0, {s16At(12, 2)}), Expect::refuse, "too short (4)"},
        RuleCase{"PathTwoPointsLen18", "draw", drawing(18, 0, 0, {s16At(12, 2)}), Expect::pass},
        RuleCase{"PathMostPoints", "draw", drawing(14, 0, 0, {s16At(12, 32767)}), Expect::refuse, "too short (4)"},
        RuleCase{"PathMostPointsFit", "draw", drawing(131078, 0, 0, {s16At(12, 32767)}), Expect::pass},
        RuleCase{"PathCountMinus1", "draw", drawing(14, 0, 0, {s16At(12, -1)}), Expect::refuse, "bad draw path point"},
        RuleCase{"PathCountMinus2", "draw", drawing(14, 0, 0, {s16At(12, -2)}), Expect::refuse, "bad draw path point"},
        RuleCase{"PathCountMinus3", "draw", drawing(14, 0, 0, {s16At(12, -3)}), Expect::refuse, "too short (4)"},
        RuleCase{"PathCountLowest", "draw", drawing(14, 0, 0, {s16At(12, -32768)}), Expect::refuse, "too short (4)"},
        RuleCase{"PathFirstNegative", "draw", drawing(14, 0, 0, {s16At(10, -1), s16At(12, 1)}), Expect::refuse,
                 "bad draw path point"},
        RuleCase{"PathShortBeforeFirstValue", "draw", drawing(17, 0, 0, {s16At(10, -1), s16At(12, 2)}), Expect::refuse,
                 "too short (4)"},
        RuleCase{"ShapeLen25", "draw", drawing(25, 1, 0), Expect::refuse, "bad draw shape length"},
        RuleCase{"ShapeLen26", "draw", drawing(26, 1, 0), Expect::pass},
        RuleCase{"ShapeLonger", "draw", drawing(300, 1, 290), Expect::pass},
        RuleCase{"ShapeAt18", "draw", drawing(26, 1, 0, {s16At(18, -1)}), Expect::refuse, "bad shape bounds"},
        RuleCase{"ShapeAt20", "draw", drawing(26, 1, 0, {s16At(20, -1)}), Expect::refuse, "bad shape bounds"},
        RuleCase{"ShapeAt22", "draw", drawing(26, 1, 0, {s16At(22, -1)}), Expect::refuse, "bad shape bounds"},
        RuleCase{"ShapeAt24", "draw", drawing(26, 1, 0, {s16At(24, -32768)}), Expect::refuse, "bad shape bounds"},
        RuleCase{"ShapeAt16Ignored", "draw", drawing(26, 1, 0, {s16At(16, -1)}), Expect::pass}),
    caseName);

// The block starts at 64, so S + 64 may not exceed the length: in 1000 bytes S = 936 ends exactly
// at the end and 937 is one over. The minimum of 68 is a separate rule, shown by Len67, where S =
// 3 would fit exactly and the message is still refused. The word at 28 must repeat S, the word at
// 16 must be 0 and the word at 20 must be 0x00010000. Each of those cases breaks one condition and
// leaves the others intact.
INSTANTIATE_TEST_SUITE_P(
    RoomAsset, CompoundRuleTest,
    ::testing::Values(
        RuleCase{"NoUser", "rAst", asset(68, 4, 0, 0x00010000, 4), Expect::refuse, "user does not exist", false},
        RuleCase{"Empty", "rAst", {}, Expect::refuse, "message too short"},
        RuleCase{"Len67", "rAst", asset(67, 3, 0, 0x00010000, 3), Expect::refuse, "message too short"},
        RuleCase{"Len68", "rAst", asset(68, 4, 0, 0x00010000, 4), Expect::pass},
        RuleCase{"EmptyBlock", "rAst", asset(68, 0, 0, 0x00010000, 0), Expect::pass},
        RuleCase{"BlockPastEnd", "rAst", asset(68, 5, 0, 0x00010000, 5), Expect::refuse, "too short or bad data"},
        RuleCase{"BlockToEnd", "rAst", asset(1000, 936, 0, 0x00010000, 936), Expect::pass},
        RuleCase{"BlockOneOver", "rAst", asset(1000, 937, 0, 0x00010000, 937), Expect::refuse, "too short or bad data"},
        RuleCase{"SizeCopyDiffers", "rAst", asset(68, 4, 0, 0x00010000, 5), Expect::refuse, "too short or bad data"},
        RuleCase{"Word16NotZero", "rAst", asset(68, 4, 1, 0x00010000, 4), Expect::refuse, "too short or bad data"},
        RuleCase{"Word20Zero", "rAst", asset(68, 4, 0, 0, 4), Expect::refuse, "too short or bad data"},
        RuleCase{"Word20HalvesSwapped", "rAst", asset(68, 4, 0, 0x00000001, 4), Expect::refuse,
                 "too short or bad data"},
        RuleCase{"Word20Extra", "rAst", asset(68, 4, 0, 0x00010001, 4), Expect::refuse, "too short or bad data"},
        // S + 64 reaches past 2^32: it would wrap to 4 and 63 in 32 bits.
        RuleCase{"SizeWrapsTo4", "rAst", asset(68, 0xFFFFFFC4, 0, 0x00010000, 0xFFFFFFC4), Expect::refuse,
                 "too short or bad data"},
        RuleCase{"SizeLargest", "rAst", asset(68, 0xFFFFFFFF, 0, 0x00010000, 0xFFFFFFFF), Expect::refuse,
                 "too short or bad data"}),
    caseName);

// A limit of 100 keeps the boundary payloads small. Cases that don't pass it run against the
// default limit, whose edge lies between 32767 and 32768 bytes.
const std::vector<std::string> smallBlowThru = {"maxblowthru", "100"};

// N items need 4 × N + 12 bytes. At the limit of 100, 22 items need exactly 100 and pass, while 23
// need 104 and are refused. With the default limit, 8188 items need 32764 of 32767 bytes.
// NoUserOverLimit breaks two rules and must report the user, so that check comes first. Len11 has
// a count of 0 and still fails, because the fixed 12 bytes are required even without items.
INSTANTIATE_TEST_SUITE_P(
    BlowThru, CompoundRuleTest,
    ::testing::Values(
        RuleCase{"NoUserOverLimit", "blow", blowThru(101, 0), Expect::refuse, "user does not exist", false,
                 smallBlowThru},
        RuleCase{"OverLimit", "blow", blowThru(101, 0), Expect::refuse, "exceeds max blowthru size", true,
                 smallBlowThru},
        RuleCase{"AtLimit", "blow", blowThru(100, 22), Expect::pass, "", true, smallBlowThru},
        RuleCase{"AtLimitOneItemTooMany", "blow", blowThru(100, 23), Expect::refuse, "too short for data", true,
                 smallBlowThru},
        RuleCase{"Empty", "blow", {}, Expect::refuse, "too short for data", true, smallBlowThru},
        RuleCase{"Len11", "blow", harness::filled(11, 0), Expect::refuse, "too short for data", true, smallBlowThru},
        RuleCase{"Len12NoItems", "blow", blowThru(12, 0), Expect::pass, "", true, smallBlowThru},
        RuleCase{"Len12OneItem", "blow", blowThru(12, 1), Expect::refuse, "too short for data", true, smallBlowThru},
        // 4 × N + 12 reaches past 2^32: it would wrap to 12, 0 and 8 in 32 bits.
        RuleCase{"CountWrapsTo12", "blow", blowThru(12, 0x40000000), Expect::refuse, "too short for data", true,
                 smallBlowThru},
        RuleCase{"CountWrapsTo0", "blow", blowThru(100, 0x3FFFFFFD), Expect::refuse, "too short for data", true,
                 smallBlowThru},
        RuleCase{"CountLargest", "blow", blowThru(100, 0xFFFFFFFF), Expect::refuse, "too short for data", true,
                 smallBlowThru},
        RuleCase{"DefaultLimitLen11", "blow", harness::filled(11, 0), Expect::refuse, "too short for data"},
        RuleCase{"DefaultLimitAt", "blow", blowThru(32767, 8188), Expect::pass},
        RuleCase{"DefaultLimitOver", "blow", blowThru(32768, 0), Expect::refuse, "exceeds max blowthru size"}),
    caseName);

// An entry is read only if more than 8 bytes remain: 8 trailing bytes are refused as a mismatch,
// while 9 zero bytes count as an entry with an unknown tag and are dropped. For the same reason an
// empty entry in last place is a mismatch whatever its tag. The negative length check comes before
// the tag check, so a negative length under an unknown tag is refused and not dropped. 'NAME' and
// 'PASS' need L = length byte + 1: for "Alice" L is 6 and the byte must be 5.
INSTANTIATE_TEST_SUITE_P(
    ExtendedInfo, CompoundRuleTest,
    ::testing::Values(
        RuleCase{"NoUser", "sInf", extendedInfo({}), Expect::refuse, "user does not exist", false},
        RuleCase{"Empty", "sInf", {}, Expect::refuse, "too short (1)"},
        RuleCase{"Len3", "sInf", harness::hex("01 02 03"), Expect::refuse, "too short (1)"},
        RuleCase{"NoEntries", "sInf", extendedInfo({}), Expect::pass},
        RuleCase{"Trailing1", "sInf", extendedInfo({harness::filled(1)}), Expect::refuse, "length doesn't match data"},
        RuleCase{"Trailing3", "sInf", extendedInfo({harness::filled(3)}), Expect::refuse, "length doesn't match data"},
        RuleCase{"Trailing8", "sInf", extendedInfo({harness::filled(8)}), Expect::refuse, "length doesn't match data"},
        RuleCase{"TypeEntry", "sInf", extendedInfo({entry("TYPE", 4, harness::text("abcd"))}), Expect::pass},
        RuleCase{"TypeEmptyThenMore", "sInf", extendedInfo({entry("TYPE", 0), harness::filled(1)}), Expect::refuse,
                 "invalid eh->length"},
        RuleCase{"TypeEmptyLast", "sInf", extendedInfo({entry("TYPE", 0)}), Expect::refuse,
                 "length doesn't match data"},
        RuleCase{"UnknownEmptyLast", "sInf", extendedInfo({entry("ABCD", 0)}), Expect::refuse,
                 "length doesn't match data"},
        RuleCase{"NameEmptyLast", "sInf", extendedInfo({entry("TYPE", 1, harness::text("x")), entry("NAME", 0)}),
                 Expect::refuse, "length doesn't match data"},
        RuleCase{"NameEmptyThenMore", "sInf", extendedInfo({entry("NAME", 0), harness::filled(1)}), Expect::refuse,
                 "too short for data"},
        RuleCase{"Name", "sInf", extendedInfo({entry("NAME", 6, counted(5, "Alice"))}), Expect::pass},
        RuleCase{"NameByteLow", "sInf", extendedInfo({entry("NAME", 6, counted(4, "Alice"))}), Expect::refuse,
                 "too short for data"},
        RuleCase{"NameByteHigh", "sInf", extendedInfo({entry("NAME", 6, counted(6, "Alice"))}), Expect::refuse,
                 "too short for data"},
        RuleCase{"NameJustLengthByte", "sInf", extendedInfo({entry("NAME", 1, counted(0, ""))}), Expect::pass},
        RuleCase{"NameByte255", "sInf", extendedInfo({entry("NAME", 256, Bytes(256, 0xFF))}), Expect::pass},
        RuleCase{"PassByteLow", "sInf", extendedInfo({entry("PASS", 4, counted(2, "abc"))}), Expect::refuse,
                 "too short for data"},
        RuleCase{"PassEmptyThenMore", "sInf", extendedInfo({entry("PASS", 0), harness::filled(4)}), Expect::refuse,
                 "too short for data"},
        RuleCase{"AllThree", "sInf",
                 extendedInfo({entry("NAME", 4, counted(3, "Bob")), entry("PASS", 3, counted(2, "pw")),
                               entry("TYPE", 2, harness::text("xy"))}),
                 Expect::pass},
        RuleCase{"EntryThenTrailing8", "sInf", extendedInfo({entry("TYPE", 1, harness::text("x")), harness::filled(8)}),
                 Expect::refuse, "length doesn't match data"},
        RuleCase{"EntryPastEnd", "sInf", extendedInfo({entry("TYPE", 10, harness::text("abcd"))}), Expect::refuse,
                 "length doesn't match data"},
        RuleCase{"LengthLargest", "sInf", extendedInfo({entry("TYPE", 0x7FFFFFFF, harness::text("a"))}), Expect::refuse,
                 "length doesn't match data"},
        RuleCase{"NegativeType", "sInf", extendedInfo({entry("TYPE", -1, harness::filled(1))}), Expect::refuse,
                 "negative internal length"},
        RuleCase{"NegativeUnknown", "sInf", extendedInfo({entry("ABCD", -1, harness::filled(1))}), Expect::refuse,
                 "negative internal length"},
        RuleCase{"NegativeLowest", "sInf",
                 extendedInfo({entry("NAME", 2, counted(1, "x")), entry("PASS", INT32_MIN, harness::filled(1))}),
                 Expect::refuse, "negative internal length"},
        RuleCase{"UnknownDropped", "sInf", extendedInfo({entry("ABCD", 1, harness::text("x"))}), Expect::drop},
        RuleCase{"UnknownEmptyThenMoreDropped", "sInf",
                 extendedInfo({entry("ABCD", 0), entry("TYPE", 1, harness::text("x"))}), Expect::drop},
        RuleCase{"TagsAreCaseSensitive", "sInf", extendedInfo({entry("name", 6, counted(5, "Alice"))}), Expect::drop},
        RuleCase{"UnknownAfterGoodEntry", "sInf",
                 extendedInfo({entry("TYPE", 1, harness::text("x")), entry("ABCD", 1, harness::text("x"))}),
                 Expect::drop},
        RuleCase{"Trailing9IsAnEntry", "sInf", extendedInfo({harness::filled(9, 0)}), Expect::drop}),
    caseName);

// ---- the extended-info trace ----

struct TraceCase {
  const char *name;
  std::vector<std::string> parameters;
  // False screens the message with a null user, to show that the trace comes before the user
  // check.
  bool withUser;
  Bytes payload;
  // The trace must not change the decision, so this is the outcome the rules alone give.
  bool passes;
  std::vector<std::string> logged;  // the reasons of the "rejected" lines, in order
  // A dump shows 16 bytes a line and includes the 12 bytes in front of the payload. A 4-byte
  // payload makes 16 bytes and 1 line; a 5-byte payload makes 17 bytes and 2 lines. A message that
  // is both traced and refused is dumped twice, which doubles the number.
  size_t dumpLines;                 // every other log line
  // Compared in full and in order, so an empty list asserts that nobody was paged.
  std::vector<std::string> pages;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter. Without it the struct would be printed as raw bytes.
void PrintTo(const TraceCase &testCase, std::ostream *out) { *out << testCase.name; }

class TraceTest : public PluginTest, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(TraceTest, ReportsEveryMessageFirstWhateverFollows) {
  const TraceCase &testCase = GetParam();
  start(testCase.parameters);
  const harness::Screened screened = screen(testCase.withUser ? plainUser() : nullptr, "sInf", testCase.payload);
  EXPECT_EQ(screened.passed, testCase.passes);
  EXPECT_EQ(rejectionReasons(screened), testCase.logged);
  // Report lines and dump lines must add up to the whole log, so a line of either kind too many or
  // too few is caught.
  EXPECT_EQ(screened.logLines().size(), testCase.logged.size() + testCase.dumpLines);
  EXPECT_EQ(screened.pages(), testCase.pages);
  // With logging off there are no lines, and front() on an empty vector is undefined.
  if (!screened.logLines().empty()) {
    // Puts the trace ahead of its dump and of any refusal. For BeforeTheUserRule the first line
    // must be the trace although the user is missing.
    EXPECT_EQ(screened.logLines().front(), "Message 'sInf' rejected, " + testCase.logged.front());
  }
}

// Paging is left out, so cases using this list expect no pages, even when the message is refused.
const std::vector<std::string> traceOn = {"debugextendedinfo", "on"};
// The page names the message type, the user returned by plainUser() and the reason. It is the same
// reason text the log carries.
const std::string tracePage = "Message sInf from plain rejected, NOT: **debug log**";

// ThenRefused has 12 + 5 = 17 bytes, so 2 lines for the trace and 2 for the refusal make 4.
// BeforeTheUserRule has 13 bytes, 1 line in each of two dumps. ThenDropped has 25 bytes and shows
// 2 lines only, because the drop after the trace adds no report of its own. The log and page
// settings act separately: PagedOnlyWithLogOff still pages with nothing logged, and with both off
// a refusal leaves no output but still stops the message.
INSTANTIATE_TEST_SUITE_P(
    Trace, TraceTest,
    ::testing::Values(TraceCase{"PassingMessage", traceOn, true, extendedInfo({}), true, {"NOT: **debug log**"}, 1, {}},
                      TraceCase{"PassingWithEntries",
                                traceOn,
                                true,
                                extendedInfo({entry("TYPE", 4, harness::text("abcd"))}),
                                true,
                                {"NOT: **debug log**"},
                                2,
                                {}},
                      TraceCase{"ThenRefused",
                                traceOn,
                                true,
                                extendedInfo({harness::filled(1)}),
                                false,
                                {"NOT: **debug log**", "length doesn't match data"},
                                4,
                                {}},
                      TraceCase{"BeforeTheUserRule",
                                traceOn,
                                false,
                                harness::hex("01"),
                                false,
                                {"NOT: **debug log**", "user does not exist"},
                                2,
                                {}},
                      TraceCase{"ThenDropped",
                                traceOn,
                                true,
                                extendedInfo({entry("ABCD", 1, harness::text("x"))}),
                                false,
                                {"NOT: **debug log**"},
                                2,
                                {}},
                      TraceCase{"PagedToo",
                                {"debugextendedinfo", "on", "page", "on"},
                                true,
                                extendedInfo({}),
                                true,
                                {"NOT: **debug log**"},
                                1,
                                {tracePage}},
                      TraceCase{"PagedOnlyWithLogOff",
                                {"debugextendedinfo", "on", "log", "off", "page", "on"},
                                true,
                                extendedInfo({}),
                                true,
                                {},
                                0,
                                {tracePage}},
                      TraceCase{"SilentWithLogAndPageOff",
                                {"debugextendedinfo", "on", "log", "off"},
                                true,
                                extendedInfo({harness::filled(1)}),
                                false,
                                {},
                                0,
                                {}},
                      TraceCase{"OffByDefault", {}, true, extendedInfo({}), true, {}, 0, {}},
                      TraceCase{"OffRefusalOnly",
                                {"debugextendedinfo", "off"},
                                true,
                                extendedInfo({harness::filled(1)}),
                                false,
                                {"length doesn't match data"},
                                2,
                                {}}),
    [](const ::testing::TestParamInfo<TraceCase> &param) { return std::string(param.param.name); });

// ---- passwords masked in the dump ----

// The dump lines of a screening: every log line that is not a "rejected" line.
std::vector<std::string> dumpLines(const harness::Screened &screened) {
  std::vector<std::string> lines;
  for (const std::string &line : screened.logLines()) {
    // Uses the same prefix as rejectionReasons, so a report line can't end up in both lists. The
    // order of the log is kept, and two dumps of one message therefore follow each other in the
    // result.
    if (line.rfind("Message '", 0) != 0) lines.push_back(line);
  }
  return lines;
}

// Spells the dump out as literal text, independent of harness::expectedDump, which the table
// further down relies on. That pins the column layout as well as the masking.
TEST_F(PluginTest, RefusedExtendedInfoDumpsPasswordsMasked) {
  start({"page", "on"});
  // A name, a password, and a password cut by the end of the payload.
  const Bytes payload = extendedInfo({entry("NAME", 4, counted(3, "Bob")), entry("PASS", 5, counted(4, "secr")),
                                      entry("PASS", 10, counted(9, "hunte"))});
  const harness::Screened screened = screen(plainUser(), "sInf", payload);
  EXPECT_FALSE(screened.passed);
  EXPECT_EQ(rejectionReasons(screened), std::vector<std::string>{"length doesn't match data"});
  // The payload starts at dump offset 12 and is 43 (0x2b) bytes long. The first password has its
  // length byte at payload offset 24, so its four characters lie at 25 to 28, dump offsets 0x25 to
  // 0x28. The second declares 10 bytes but has only 6, so masking stops at the end of the payload
  // after five characters. Both the hex and the text column are masked, while tags, lengths,
  // length bytes and the name remain readable. Tags read backwards because their words are stored
  // in host order, low byte first.
  EXPECT_EQ(dumpLines(screened), (std::vector<std::string>{
                                     "0000 666e4973 2b000000 00000000 a1b2c3d4  *fnIs............*",
                                     "0010 454d414e 04000000 03426f62 53534150  *EMAN.....BobSSAP*",
                                     "0020 05000000 04****** **535341 500a0000  *.....****SSAP...*",
                                     "0030 0009**** ******                      *..*****         *",
                                 }));
  // The page carries the reason but none of the dump, so no part of the payload reaches it.
  EXPECT_EQ(screened.pages(), std::vector<std::string>{"Message sInf from plain rejected, length doesn't match data"});
}

// The same masking must hold when the message passes, since the trace then dumps passwords that no
// rule objects to.
TEST_F(PluginTest, TracedExtendedInfoDumpsPasswordsMasked) {
  start({"debugextendedinfo", "on"});
  // A one-character password, and one that runs on into the next dump line.
  const Bytes payload = extendedInfo({entry("PASS", 2, counted(1, "x")), entry("TYPE", 4, harness::text("abcd")),
                                      entry("PASS", 12, counted(11, "password123"))});
  const harness::Screened screened = screen(plainUser(), "sInf", payload);
  EXPECT_TRUE(screened.passed);
  EXPECT_EQ(rejectionReasons(screened), std::vector<std::string>{"NOT: **debug log**"});
  // The single character "x" is at payload offset 13, dump offset 0x19. The second password covers
  // payload offsets 35 to 45, dump offsets 0x2f to 0x39: one character ends the line at 0020 and
  // ten begin the line at 0030. The data of 'TYPE' between them stays visible, so masking must
  // stop at the end of one entry and resume at the next password.
  EXPECT_EQ(dumpLines(screened), (std::vector<std::string>{
                                     "0000 666e4973 2e000000 00000000 a1b2c3d4  *fnIs............*",
                                     "0010 53534150 02000000 01**4550 59540400  *SSAP.....*EPYT..*",
                                     "0020 00006162 63645353 41500c00 00000b**  *..abcdSSAP.....**",
                                     "0030 ******** ******** ****               ***********      *",
                                 }));
}

struct MaskCase {
  const char *name;
  std::vector<std::string> parameters;
  Bytes payload;
  // Also sets how many dumps are expected, because each report is followed by one.
  std::vector<std::string> logged;  // the reasons of the "rejected" lines
  // Counted from the start of the payload; the test adds the 12 bytes that precede it. An empty
  // set means the dump must show the payload unmasked.
  std::set<size_t> maskedPayload;   // payload offsets masked in each dump
};

// Gives failure messages the case name in place of the struct's raw bytes, which here would
// include pointers and container internals.
void PrintTo(const MaskCase &testCase, std::ostream *out) { *out << testCase.name; }

class MaskTest : public PluginTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(MaskTest, EveryDumpMasksExactlyThePasswordCharacters) {
  const MaskCase &testCase = GetParam();
  start(testCase.parameters);
  const harness::Screened screened = screen(plainUser(), "sInf", testCase.payload);
  EXPECT_EQ(rejectionReasons(screened), testCase.logged);
  std::set<size_t> masked;
  // Shifts payload offsets to message offsets: the first password character of a leading 'PASS'
  // entry, payload offset 13, is byte 25 of the dump.
  for (const size_t at : testCase.maskedPayload) masked.insert(12 + at);
  // Every report dumps the same message with the same bytes masked, so one expected dump is built
  // and repeated.
  const std::vector<std::string> one =
      harness::expectedDump(standin::packMessage(standin::typeCode("sInf"), testCase.payload), masked);
  std::vector<std::string> expected;
  // One copy per report: TracedAndRefused has two reasons and so expects the masked dump twice.
  for (size_t report = 0; report < testCase.logged.size(); ++report)
    expected.insert(expected.end(), one.begin(), one.end());
  // Full equality works in both directions: a password character left visible fails, and so does
  // masking a byte too many.
  EXPECT_EQ(dumpLines(screened), expected);
}

// Half-open: first is included and last is not, so range(13, 16) gives 13, 14 and 15, and equal
// bounds give an empty set.
std::set<size_t> range(size_t first, size_t last) {
  std::set<size_t> offsets;
  for (size_t at = first; at < last; ++at) offsets.insert(at);
  return offsets;
}

// Masking reads entries by its own walk, so it goes on where the rules have stopped:
// EmptyThenPassword is refused at its first entry, yet the "pw" of the second, at 21 and 22, is
// masked. The extent comes from the entry's length L, not from the length byte: with L = 5 and a
// byte of 9, the characters at 13 to 16 are masked. An L past the end is cut there, so 0x7FFFFFFF
// masks 13 to 19 in a 20-byte payload. After a negative length no further entry can be located, so
// all remaining bytes are masked.
INSTANTIATE_TEST_SUITE_P(
    Masking, MaskTest,
    ::testing::Values(MaskCase{"LengthByteOnly",
                               {},
                               extendedInfo({entry("PASS", 1, counted(0, "")), harness::filled(1)}),
                               {"length doesn't match data"},
                               {}},
                      MaskCase{"EmptyThenPassword",
                               {},
                               extendedInfo({entry("PASS", 0), entry("PASS", 3, counted(2, "pw"))}),
                               {"too short for data"},
                               range(21, 23)},
                      MaskCase{"LengthByteWrongStillMasked",
                               {},
                               extendedInfo({entry("PASS", 5, counted(9, "abcd"))}),
                               {"too short for data"},
                               range(13, 17)},
                      MaskCase{
                          "AfterUnknownTag",
                          {"debugextendedinfo", "on"},
                          extendedInfo({entry("ABCD", 2, harness::text("zz")), entry("PASS", 4, counted(3, "abc"))}),
                          {"NOT: **debug log**"},
                          range(23, 26)},
                      MaskCase{"TracedAndRefused",
                               {"debugextendedinfo", "on"},
                               extendedInfo({entry("PASS", 4, counted(3, "abc")), harness::filled(2)}),
                               {"NOT: **debug log**", "length doesn't match data"},
                               range(13, 16)},
                      MaskCase{"AcrossThreeLines",
                               {},
                               extendedInfo({entry("PASS", 41, counted(40, "0123456789012345678901234567890123456789")),
                                             harness::filled(1)}),
                               {"length doesn't match data"},
                               range(13, 53)},
                      MaskCase{"LengthLargestCutAtEnd",
                               {},
                               extendedInfo({entry("PASS", 0x7FFFFFFF, counted(7, "letmein"))}),
                               {"too short for data"},
                               range(13, 20)},
                      MaskCase{"CutRightAfterLengthByte",
                               {},
                               extendedInfo({entry("PASS", 6, counted(5, ""))}),
                               {"length doesn't match data"},
                               {}},
                      MaskCase{"EverythingAfterANegativeLength",
                               {},
                               extendedInfo({entry("PASS", 3, counted(2, "pw")), entry("TYPE", -1),
                                             entry("PASS", 7, counted(6, "secret"))}),
                               {"negative internal length"},
                               [] {
                                 // The 'TYPE' entry has its tag at 15 and its negative length at
                                 // 19 to 22. From 23 to the end at 38 everything is masked,
                                 // including the tag and length of the 'PASS' entry there, because
                                 // entry boundaries can no longer be told.
                                 std::set<size_t> masked = range(23, 38);
                                 // The two characters of "pw" in the first entry, masked by the
                                 // ordinary rule. They don't join up with the range above: the
                                 // bytes from 15 to 22 between them stay readable.
                                 masked.insert({13, 14});
                                 return masked;
                               }()},
                      MaskCase{"OneByteAfterANegativeLength",
                               {"debugextendedinfo", "on"},
                               extendedInfo({entry("ABCD", INT32_MIN, harness::filled(1))}),
                               {"NOT: **debug log**", "negative internal length"},
                               range(12, 13)},
                      MaskCase{"NameShowsInTheClear",
                               {},
                               extendedInfo({entry("NAME", 4, counted(3, "Bob")), harness::filled(1)}),
                               {"length doesn't match data"},
                               {}}),
    [](const ::testing::TestParamInfo<MaskCase> &param) { return std::string(param.param.name); });

// Masking depends on the message type, not on what the bytes look like. The same 'PASS' entry that
// is masked under 'sInf' must appear unchanged under another type, whose payload has no entries to
// interpret.
TEST_F(PluginTest, OtherTypesDumpPasswordLikeBytesInTheClear) {
  start();
  const Bytes payload = extendedInfo({entry("PASS", 5, counted(4, "secr"))});
  const harness::Screened screened = screen(plainUser(), "zzzz", payload);
  // The empty set asks for a dump without masking, and the equality also requires that the message
  // is dumped exactly once.
  EXPECT_EQ(dumpLines(screened), harness::expectedDump(standin::packMessage(standin::typeCode("zzzz"), payload), {}));
}

}  // namespace
