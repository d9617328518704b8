// The rejection report: its log line, the dump byte for byte, and the page.
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_harness.h"

namespace {

using harness::Bytes;
using harness::PluginTest;

// The dump lines of a screening (every log line after the "rejected" one).
std::vector<std::string> dumpLines(const harness::Screened &screened) {
  std::vector<std::string> lines = screened.logLines();
  // With logging off there is no line at all, and erasing begin() of an empty vector is undefined,
  // hence the check.
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

// Each dump starts with a 12-byte header: the type code's four bytes last one first ("usrC" shows
// as "Crsu"), the payload length low byte first, and four bytes that are zero here. The payload
// follows, so "draw" with 10 bytes makes 22 bytes: a line of 16, then one of 6 whose columns are
// padded to keep the stars aligned.
TEST_F(PluginTest, DumpMatchesTheTwoWorkedExamples) {
  start();
  const Bytes colour = harness::hex("10 00");
  const harness::Screened first = screen(plainUser(), "usrC", colour);
  EXPECT_FALSE(first.passed);
  EXPECT_EQ(dumpLines(first), std::vector<std::string>{"0000 43727375 02000000 00000000 1000      *Crsu..........  *"});

  const Bytes drawing = harness::hex("00 00 00 00 02 00 00 00 00 00");
  const harness::Screened second = screen(plainUser(), "draw", drawing);
  EXPECT_FALSE(second.passed);
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // between the two strings.
  EXPECT_EQ(dumpLines(second), (std::vector<std::string>{
                                   "0000 77617264 0a000000 00000000 00000000  *ward............*",
                                   "0010 02000000 0000                        *......          *",
                               }));
}

TEST_F(PluginTest, LogLineCarriesUserTagTypeAndReason) {
  start();
  UserRecord *user = plainUser();
  const harness::Screened screened = screen(user, "abcd", {});
  // An empty event list would let the loop below check nothing and leave front() without an
  // element.
  ASSERT_FALSE(screened.events.empty());
  for (const standin::Event &event : screened.events) {
    EXPECT_EQ(event.kind, standin::EventKind::log);
    EXPECT_EQ(event.user, user);
    EXPECT_EQ(event.tag, "msgsieve");
  }
  EXPECT_EQ(screened.logLines().front(), "Message 'abcd' rejected, bad message type");
  EXPECT_TRUE(screened.pages().empty()) << "paging is off by default";
}

// totalBytes counts the 12-byte header, so it must be at least 12: the payload size is found by an
// unsigned subtraction that would wrap. lastOffset is the hexadecimal text that opens the last
// line.
struct DumpSizeCase {
  size_t totalBytes;
  size_t expectedLines;
  const char *lastOffset;
};

// PluginTest already brings the gtest fixture base, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class DumpSizeTest : public PluginTest, public ::testing::WithParamInterface<DumpSizeCase> {};

TEST_P(DumpSizeTest, EveryByteOnceInFullWidthLines) {
  const DumpSizeCase &testCase = GetParam();
  start();
  Bytes payload(testCase.totalBytes - 12);
  // Multiplying by 7, which is odd, gives 256 different values before the pattern repeats, so a
  // byte skipped, doubled or swapped with a near one changes the dump.
  for (size_t index = 0; index < payload.size(); ++index) payload[index] = static_cast<unsigned char>(index * 7 + 3);
  const harness::Screened screened = screen(nullptr, "zzzz", payload);
  const std::vector<std::string> lines = dumpLines(screened);
  ASSERT_EQ(lines.size(), testCase.expectedLines);
  EXPECT_EQ(lines, harness::expectedDump(standin::packMessage(standin::typeCode("zzzz"), payload)));
  // Checks the offset against a literal, apart from the helper that built the expected dump.
  EXPECT_EQ(lines.back().substr(0, lines.back().find(' ')), testCase.lastOffset);
}

// The sizes sit at line boundaries: header only, one byte into a second line, two lines exactly
// full with no empty third, and one byte more. 70000 bytes make 4375 full lines, the last at 4374
// * 16 = 69984 = 0x11160, so an offset grows past four digits when it must.
INSTANTIATE_TEST_SUITE_P(Sizes, DumpSizeTest,
                         ::testing::Values(DumpSizeCase{12, 1, "0000"}, DumpSizeCase{17, 2, "0010"},
                                           DumpSizeCase{32, 2, "0010"}, DumpSizeCase{33, 3, "0020"},
                                           DumpSizeCase{70000, 4375, "11160"}));

TEST_F(PluginTest, HighBytesBlanksAndPunctuationShowAsDots) {
  start();
  Bytes payload = harness::text("Wxyz");  // the high bytes then fill lines 1 to 8 exactly
  // The counter is wider than a byte because an unsigned char would wrap from 0xFF to 0 and the
  // loop would never end.
  for (unsigned value = 0x80; value <= 0xFF; ++value) payload.push_back(static_cast<unsigned char>(value));
  const Bytes tail = harness::text(" %!Az09");
  payload.insert(payload.end(), tail.begin(), tail.end());
  const harness::Screened screened = screen(nullptr, "zzzz", payload);
  const std::vector<std::string> lines = dumpLines(screened);
  ASSERT_EQ(lines.size(), 10U);
  for (size_t line = 1; line <= 8; ++line) {
    // The last 18 characters are the text column: sixteen dots between two stars.
    EXPECT_EQ(lines[line].substr(lines[line].size() - 18), "*................*");
  }
  // Header and "Wxyz" take 16 bytes and the high bytes 128, so the tail starts at 144 = 0x90. In
  // this column even the blank, '%' and '!' turn into dots, whereas the log line and page keep
  // them in a type code.
  EXPECT_EQ(lines.back(), "0090 20252141 7a3039                      *...Az09         *");
}

TEST_F(PluginTest, RoomSwitchIsLoggedWithoutDumpButPaged) {
  start({"page", "on"});
  const Bytes payload = harness::hex("01 02 03 04");
  // Whatever its rule decides, a refused 'sRom' is reported without a dump.
  UserRecord *user = standin::createUser(standin::UserSpec{"guest", 0, 0, 3, 0, 1});
  const harness::Screened screened = screen(user, "sRom", payload);
  ASSERT_FALSE(screened.passed);
  // These 16 bytes would fill one dump line, so a dump would make the count 2.
  EXPECT_EQ(screened.logLines().size(), 1U);
  EXPECT_EQ(screened.pages().size(), 1U);
}

TEST_F(PluginTest, BitsActIndependently) {
  struct Case {
    std::vector<std::string> parameters;
    size_t logLines;
    size_t pages;
  };
  // Two log lines are the rejection and a single dump line, as 12 + 4 bytes fill exactly one. The
  // case without parameters follows one with both settings reversed, so it also shows that a start
  // returns to the defaults.
  const std::vector<Case> cases = {
      {{"log", "off"}, 0, 0}, {{"log", "off", "page", "on"}, 0, 1}, {{}, 2, 0}, {{"page", "on"}, 2, 1}};
  for (const Case &testCase : cases) {
    start(testCase.parameters);
    const harness::Screened screened = screen(nullptr, "abcd", harness::hex("00 01 02 03"));
    EXPECT_FALSE(screened.passed);
    EXPECT_EQ(screened.logLines().size(), testCase.logLines);
    EXPECT_EQ(screened.pages().size(), testCase.pages);
    // The total leaves no room for output of some other kind.
    EXPECT_EQ(screened.outputCount(), testCase.logLines + testCase.pages);
  }
}

TEST_F(PluginTest, PageNamesTheSenderOrNoUser) {
  start({"page", "on"});
  EXPECT_EQ(screen(nullptr, "abcd", {}).pages(),
            std::vector<std::string>{"Message abcd from **no user** rejected, bad message type"});
  // The conversions in the name must reach the page as plain text, not be expanded by a formatting
  // call.
  UserRecord *named = standin::createUser(standin::UserSpec{"Ann %s%n%x", 0, 0, 5, 0, 1});
  EXPECT_EQ(screen(named, "abcd", {}).pages(),
            std::vector<std::string>{"Message abcd from Ann %s%n%x rejected, bad message type"});
}

TEST_F(PluginTest, OverlongNameLengthIsCutTo31Characters) {
  start({"page", "on"});
  UserRecord *user = standin::createUser(standin::UserSpec{});
  unsigned char field[32];
  // The first byte is the name's length and only 31 characters can follow it in the field, so
  // trusting 200 would read far past the end.
  field[0] = 200;
  for (size_t index = 1; index < 32; ++index) field[index] = static_cast<unsigned char>('a' + index % 26);
  standin::setRawName(user, field);
  // The length is given because the field has no terminating NUL. The name runs from 'b' to 'f',
  // so a cut off by one at either end would show.
  const std::string expectedName(reinterpret_cast<const char *>(field + 1), 31);
  EXPECT_EQ(screen(user, "abcd", {}).pages(),
            std::vector<std::string>{"Message abcd from " + expectedName + " rejected, bad message type"});
}

TEST_F(PluginTest, FormatCharactersInTheTypeCodeStayText) {
  start({"page", "on"});
  const harness::Screened screened = screen(nullptr, "%s%n", harness::text("%s%n"));
  EXPECT_EQ(screened.logLines().front(), "Message '%s%n' rejected, bad message type");
  EXPECT_EQ(screened.pages().front(), "Message %s%n from **no user** rejected, bad message type");
}

// A type code is the client's to choose: in the log line and the page a
// control character or a byte from 0x80 shows as a dot, a NUL ends the text,
// and the dump shows every byte as it is. The host's log file holds the
// report as one line.
struct TypeTextCase {
  const char *name;
  std::string_view type;  // the four bytes of the type code, first one first
  const char *shown;
};

// gtest finds this by argument-dependent lookup and prints the case's name instead of the struct's
// raw bytes.
void PrintTo(const TypeTextCase &testCase, std::ostream *out) { *out << testCase.name; }

class TypeTextTest : public PluginTest, public ::testing::WithParamInterface<TypeTextCase> {};

TEST_P(TypeTextTest, ShowsOnlyPrintableCharactersOfTheTypeCode) {
  const TypeTextCase &testCase = GetParam();
  start({"page", "on"});
  std::FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  standin::setLogFile(file);
  const harness::Screened screened = screen(nullptr, testCase.type, {});
  // Detached before the file is closed below, so that later log output cannot go to a closed
  // stream.
  standin::setLogFile(nullptr);
  const std::string shown = testCase.shown;
  EXPECT_EQ(screened.pages(),
            std::vector<std::string>{"Message " + shown + " from **no user** rejected, bad message type"});
  const std::vector<std::string> dump =
      harness::expectedDump(standin::packMessage(standin::typeCode(testCase.type), {}));
  std::vector<std::string> expectedLines{"Message '" + shown + "' rejected, bad message type"};
  expectedLines.insert(expectedLines.end(), dump.begin(), dump.end());
  EXPECT_EQ(screened.logLines(), expectedLines);
  std::string expectedFile;
  // Every line in the file carries the tag and one newline, so a line break let through from the
  // type code would show up here as an extra line.
  for (const std::string &line : expectedLines) expectedFile += "msgsieve " + line + "\n";
  // A stream opened for update must be repositioned between writing and reading.
  std::rewind(file);
  std::string written(512, '\0');
  written.resize(std::fread(written.data(), 1, written.size(), file));
  std::fclose(file);
  EXPECT_EQ(written, expectedFile);
}

using namespace std::string_view_literals;

// The sv suffix keeps bytes after a NUL, which a conversion from a plain literal would cut off.
// The line feed is written \n because a \x escape takes all hex digits after it and would swallow
// the "bc".
INSTANTIATE_TEST_SUITE_P(ByteClasses, TypeTextTest,
                         ::testing::Values(TypeTextCase{"PrintableUnchanged", " ~%A"sv, " ~%A"},
                                           TypeTextCase{"LineBreaks", "\nbc\r"sv, ".bc."},
                                           TypeTextCase{"EscapeSequence", "\x1b[2J"sv, ".[2J"},
                                           TypeTextCase{"LowestControlAndDelete", "\x01\x1f\x7f!"sv, "...!"},
                                           TypeTextCase{"HighBytes", "\x80\xc3\xa9\xff"sv, "...."},
                                           TypeTextCase{"NulEndsTheText", "ab\0\n"sv, "ab"},
                                           TypeTextCase{"NulFirst", "\0abc"sv, ""}),
                         [](const ::testing::TestParamInfo<TypeTextCase> &param) {
                           // gtest appends this to the test's name, so each must be unique and
                           // made of letters, digits or underscores.
                           return std::string(param.param.name);
                         });

}  // namespace
