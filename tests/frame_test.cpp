// Start-up parameters, the settings line, storage life and dispatch.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "plugin_harness.h"

namespace {

using harness::Bytes;
using harness::PluginTest;
using standin::EventKind;

// Builds the whole line a start-up is expected to log. It is compared as one string, so the
// wording, the order of the settings and the blank at the end all have to match the plug-in's
// text. A new setting in that line has to be added here, and then every caller follows.
std::string settingsLine(const char *log, const char *page, const char *debug, const char *friends, int limit) {
  return std::string("msgsieve version 2.0.1: log ") + log + ", page " + page + ", debugextendedinfo " + debug +
         ", frienfinder " + friends + ", maxblowthru " + std::to_string(limit) + " ";
}

// The log lines of start-up, each as "tag|text".
std::vector<std::string> startupLog() {
  // Reads the events without removing them, so a test that starts the plug-in more than once must
  // clear them in between or it sees earlier lines again. The check on the user is an EXPECT
  // because an ASSERT cannot be used in a function that returns a value.
  std::vector<std::string> lines;
  for (const standin::Event &event : standin::events()) {
    if (event.kind == EventKind::log) {
      EXPECT_EQ(event.user, nullptr);
      lines.push_back(event.tag + "|" + event.text);
    }
  }
  return lines;
}

// One row of the start-up table. The parameters alternate keyword and value, and an odd count
// leaves a keyword without a value at the end. The name becomes part of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct ParameterCase {
  const char *name;
  std::vector<std::string> parameters;
  std::vector<std::string> expectedLog;  // before the settings line, "tag|text"
  std::string expectedSettings;
};

// Joins the shared fixture with the table, so that PluginTest itself stays free of parameters for
// the TEST_F cases below.
class ParameterTest : public PluginTest, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ParameterTest, AppliesPairsAndLogsTheSettings) {
  const ParameterCase &testCase = GetParam();
  ASSERT_NE(start(testCase.parameters), nullptr);
  std::vector<std::string> expected = testCase.expectedLog;
  // The settings line goes last because complaints about bad pairs are logged while the pairs are
  // read. Whole vectors are compared, so a missing, extra or reordered line fails the test too.
  expected.push_back("msgsieve|" + testCase.expectedSettings);
  EXPECT_EQ(startupLog(), expected);
}

// The rows fix how values are read. Only the leading word counts: "off!" after "log=on" turns log
// off, while "logs" is an unknown keyword. A number stops at the first other character, so "100k"
// gives 100. 2147483648, one above the largest 32-bit signed value, becomes 2147483647. Zero and
// negative numbers are refused, the log quotes the string as given, and the default 32767 stays.
// Keywords holding format characters must come back in the log unchanged. The lambda at the end
// names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    StartUp, ParameterTest,
    ::testing::Values(
        ParameterCase{"Defaults", {}, {}, settingsLine("on", "off", "off", "off", 32767)},
        ParameterCase{"CaseFolded", {"LOG", "OFF", "Page", "on"}, {}, settingsLine("off", "on", "off", "off", 32767)},
        ParameterCase{"EveryBitOn",
                      {"debugextendedinfo", "on", "friendfinder", "ON"},
                      {},
                      settingsLine("on", "off", "on", "on", 32767)},
        ParameterCase{
            "WordsOnlyTakePart", {"log=on", "off!", "page", "on;"}, {}, settingsLine("off", "on", "off", "off", 32767)},
        ParameterCase{"LongerWordDoesNotMatch",
                      {"logs", "off"},
                      {"msgsieve|bad keyword in parms: logs"},
                      settingsLine("on", "off", "off", "off", 32767)},
        ParameterCase{
            "OtherValueChangesNothing", {"log", "yes", "page", ""}, {}, settingsLine("on", "off", "off", "off", 32767)},
        ParameterCase{
            "TrailingKeywordIgnored", {"page", "on", "log"}, {}, settingsLine("on", "on", "off", "off", 32767)},
        ParameterCase{"UnknownKeyword",
                      {"verbose", "%s%n"},
                      {"msgsieve|bad keyword in parms: verbose"},
                      settingsLine("on", "off", "off", "off", 32767)},
        ParameterCase{"UnknownKeywordWithFormatCharacters",
                      {"%x%s%n", "1"},
                      {"msgsieve|bad keyword in parms: %x%s%n"},
                      settingsLine("on", "off", "off", "off", 32767)},
        ParameterCase{"MaxBlowThruZero",
                      {"maxblowthru", "0"},
                      {"msgsieve|bad maxblowthru: 0"},
                      settingsLine("on", "off", "off", "off", 32767)},
        ParameterCase{"MaxBlowThruNegative",
                      {"maxblowthru", "-5"},
                      {"msgsieve|bad maxblowthru: -5"},
                      settingsLine("on", "off", "off", "off", 32767)},
        ParameterCase{"MaxBlowThruNotANumber",
                      {"maxblowthru", "abc%s"},
                      {"msgsieve|bad maxblowthru: abc%s"},
                      settingsLine("on", "off", "off", "off", 32767)},
        ParameterCase{
            "MaxBlowThruStopsAtLetter", {"maxblowthru", "100k"}, {}, settingsLine("on", "off", "off", "off", 100)},
        ParameterCase{
            "MaxBlowThruSpacesAndSign", {"MaxBlowThru", " \t+250"}, {}, settingsLine("on", "off", "off", "off", 250)},
        // Every space strtol skips: a carriage return, a vertical tab, a form feed, a line end.
        ParameterCase{
            "MaxBlowThruControlSpaces", {"maxblowthru", "\r\v\f\n77"}, {}, settingsLine("on", "off", "off", "off", 77)},
        ParameterCase{"MaxBlowThruSaturatesHigh",
                      {"maxblowthru", "99999999999999999999"},
                      {},
                      settingsLine("on", "off", "off", "off", 2147483647)},
        ParameterCase{"MaxBlowThruJustOverLimit",
                      {"maxblowthru", "2147483648"},
                      {},
                      settingsLine("on", "off", "off", "off", 2147483647)},
        ParameterCase{"MaxBlowThruSaturatesLow",
                      {"maxblowthru", "-99999999999999999999"},
                      {"msgsieve|bad maxblowthru: -99999999999999999999"},
                      settingsLine("on", "off", "off", "off", 32767)},
        ParameterCase{"ErrorsDoNotStopTheRest",
                      {"verbose", "x", "page", "on", "maxblowthru", "0", "log", "off"},
                      {"msgsieve|bad keyword in parms: verbose", "msgsieve|bad maxblowthru: 0"},
                      settingsLine("off", "on", "off", "off", 32767)}),
    [](const ::testing::TestParamInfo<ParameterCase> &param) { return std::string(param.param.name); });

// The count decides what is read, not the vector's contents: the same vector is passed each time,
// and even with a count of 2 "page" has no value, so the page setting stays off. These calls
// bypass the fixture's start, so each storage is shut down here.
TEST_F(PluginTest, TwoOrFewerStringsHoldNoPairs) {
  char program[] = "chatserver";
  char keyword[] = "page";
  char *vector[] = {program, keyword, nullptr};
  for (const int32_t count : {0, 1, 2}) {
    // Without this, the second round would also find the settings line of the first and the
    // comparison would fail.
    standin::clearEvents();
    PluginStorage *storage = plugin().initialize(nullptr, count, vector);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(startupLog(), std::vector<std::string>{"msgsieve|" + settingsLine("on", "off", "off", "off", 32767)});
    plugin().shutdown(nullptr, storage);
  }
  standin::clearEvents();
  // A negative count with a null vector must still give usable storage. Only that is checked here,
  // not the log.
  PluginStorage *storage = plugin().initialize(nullptr, -1, nullptr);
  ASSERT_NE(storage, nullptr);
  plugin().shutdown(nullptr, storage);
}

TEST_F(PluginTest, AllocationFailureIsLoggedAndLeavesNoStorage) {
  // Must come before the start, since the plug-in asks for its storage while it initializes.
  standin::setAllocationFailure(true);
  EXPECT_EQ(start({"page", "on"}), nullptr);
  // Exactly two events, the failed request and the log line about it: neither the "page" pair nor
  // a settings line leaves a trace.
  ASSERT_EQ(standin::events().size(), 2U);
  EXPECT_EQ(standin::events()[0].kind, EventKind::allocation);
  // The size of the storage block in bytes; it has to change here if the plug-in's storage grows
  // or shrinks.
  EXPECT_EQ(standin::events()[0].first, 8);
  const standin::Event &line = standin::events()[1];
  EXPECT_EQ(line.kind, EventKind::log);
  EXPECT_EQ(line.user, nullptr);
  EXPECT_EQ(line.tag, "DISASTER: ");
  EXPECT_EQ(line.text, "Unable to allocate storage for msgsieve plugin");

  // Without storage every message passes untouched and shut-down does nothing.
  const Bytes payload = harness::hex("00");
  const harness::Screened screened = screenWith(nullptr, nullptr, "abcd", payload);
  EXPECT_TRUE(screened.passed);
  EXPECT_TRUE(screened.events.empty());
  standin::clearEvents();
  plugin().shutdown(nullptr, nullptr);
  EXPECT_TRUE(standin::events().empty());
}

TEST_F(PluginTest, StorageIsOneZeroedBlockReleasedAtShutdown) {
  ASSERT_NE(start(), nullptr);
  EXPECT_EQ(standin::liveAllocations(), 1);
  stop();
  EXPECT_EQ(standin::liveAllocations(), 0);
  // The release has to be the last event, so the plug-in may make no recorded host call after
  // giving its storage back.
  EXPECT_EQ(standin::events().back().kind, EventKind::release);
}

TEST_F(PluginTest, UnknownTypeIsRefusedWithOrWithoutUser) {
  start({"page", "on"});
  // The cast gives both list elements the same type; a bare nullptr beside a UserRecord pointer
  // would not compile in this loop.
  for (UserRecord *user : {static_cast<UserRecord *>(nullptr), plainUser()}) {
    const Bytes payload = harness::hex("01 02 03");
    const harness::Screened screened = screen(user, "abcd", payload);
    EXPECT_FALSE(screened.passed);
    EXPECT_EQ(rejectionReason(screened), "bad message type");
    // With paging on, a refusal sends one page even when there is no user to name.
    EXPECT_EQ(screened.pages().size(), 1U);
  }
}

// Every type code that has a rule.
constexpr const char *ruleCodes[] = {
    "blow", "draw", "rAst", "regi", "sInf", "talk", "whis", "xtlk", "xwis", "ping", "pong", "bye ", "nRom", "opSn",
    "rLst", "uLst", "navR", "opSd", "kill", "lock", "unlo", "uLoc", "sSta", "coLs", "pLoc", "nPrp", "qAst", "qFil",
    "susr", "usrN", "autr", "gmsg", "rmsg", "smsg", "dPrp", "mPrp", "sRom", "usrC", "usrF", "usrP", "usrD",
};

// Undoes standin::typeCode, taking the most significant byte first: 0x61626364 is shifted by 24,
// 16, 8 and 0 bits to give "abcd". The string always has four characters, so code 0 becomes four
// NULs rather than an empty string.
std::string codeText(uint32_t code) {
  std::string text(4, '\0');
  for (size_t index = 0; index < 4; ++index) {
    text[index] = static_cast<char>(code >> (24U - 8U * index));
  }
  return text;
}

// A code without a rule that falls in the slot of a code that has one must be
// refused as surely as one that falls in an empty slot; so must code 0 and the
// codes one bit away from those with rules.
TEST_F(PluginTest, EveryCodeWithoutARuleIsRefused) {
  start({"page", "off"});
  std::set<uint32_t> known;
  for (const char *code : ruleCodes) {
    known.insert(standin::typeCode(code));
  }
  // The set drops duplicates, so a code listed twice makes the count fall short. A rule added to
  // or removed from the list needs this number changed with it.
  ASSERT_EQ(known.size(), 41U);
  std::vector<uint32_t> codes = {0U, 0xFFFFFFFFU, standin::typeCode("abcd")};
  for (const uint32_t code : known) {
    for (uint32_t bit = 0; bit < 32; ++bit) {
      // Flips each bit in turn, 41 times 32 or 1312 codes. Some land on another code that has a
      // rule: "usrD" with bit 1 flipped is "usrF". The loop below therefore skips known codes.
      codes.push_back(code ^ (1U << bit));
    }
  }
  uint32_t state = 12345;
  for (int count = 0; count < 1000; ++count) {
    // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same 1000 codes in every
    // run, so a failure can be repeated.
    state = state * 1664525U + 1013904223U;
    codes.push_back(state);
  }
  const Bytes payload = harness::hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  for (const uint32_t code : codes) {
    if (known.contains(code)) {
      continue;
    }
    const harness::Screened screened = screen(plainUser(), codeText(code), payload);
    EXPECT_FALSE(screened.passed) << std::hex << code;
    // The reason is checked as well as the refusal, so a code turned away by some other rule does
    // not count as a pass. The code is printed in hexadecimal to identify it on failure.
    EXPECT_EQ(rejectionReason(screened), "bad message type") << std::hex << code;
  }
}

// The first call has a valid message but no user reference, the second has neither. Both use live
// storage, so the early way out for null storage cannot hide a missing null check, and both must
// return null.
TEST_F(PluginTest, NullUserRefAndNullMessageDoNotCrash) {
  start();
  standin::MessageBuffer message(standin::typeCode("abcd"), {});
  EXPECT_EQ(plugin().handle(nullptr, storage(), message.record()), nullptr);
  EXPECT_EQ(plugin().handle(nullptr, storage(), nullptr), nullptr);
}

}  // namespace
