// The simple message rules: each family at its length boundary on both sides,
// the sender test, the room prop test, the rank test and the quiet drops.
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "plugin_harness.h"
#include "rule_table.h"

namespace {

using harness::Bytes;
using harness::concat;
using harness::dumpLineCount;
using harness::Expect;
using harness::filled;
using harness::noRoom;
using harness::PluginTest;
using harness::RuleCase;
using harness::senderRoom;
using standin::EventKind;

// The cast keeps the bit pattern, so a negative field can go through the unsigned helper: s16(-1)
// hands on 65535, and INT16_MIN hands on 32768.
Bytes s16(int16_t value) { return harness::u16(static_cast<uint16_t>(value)); }
// Works as s16 does, for 32-bit fields: s32(-1) hands on 0xffffffff, which a rule reading a signed
// value sees as -1 again.
Bytes s32(int32_t value) { return harness::u32(static_cast<uint32_t>(value)); }
// head followed by filler up to length bytes in all.
Bytes padded(Bytes head, size_t length) {
  // The filler is not zero, so bytes after the head don't look like an empty text or a zero count.
  // A length below the head's own size would cut the head, so callers pass at least that size.
  head.resize(length, 0x41);
  return head;
}

// The modifiers take the case by value and return the changed copy, so they can be nested around a
// finished case, as in ofRank(missingUser(...), 2).
RuleCase noUser(RuleCase testCase) {
  testCase.hasUser = false;
  return testCase;
}
// The room id goes both to the room the test adds and to the sender placed in it, so the two can't
// drift apart. Passing noRoom as props still places the sender in roomId but adds no such room.
RuleCase inRoom(RuleCase testCase, int32_t props, int16_t roomId = senderRoom) {
  testCase.roomProps = props;
  testCase.roomId = roomId;
  return testCase;
}
RuleCase ofRank(RuleCase testCase, int32_t rank) {
  testCase.rank = rank;
  return testCase;
}

// No reason is given, since the test reads it in the refuse branch alone.
RuleCase passes(const char *name, const char *type, Bytes payload) {
  return RuleCase{name, type, std::move(payload), Expect::pass};
}
// The reason must be the exact text that follows "rejected, " in the page, because the test
// compares both the logged reason and the whole page with it.
RuleCase refuses(const char *name, const char *type, Bytes payload, const char *reason) {
  return RuleCase{name, type, std::move(payload), Expect::refuse, reason};
}
RuleCase drops(const char *name, const char *type, Bytes payload) {
  return RuleCase{name, type, std::move(payload), Expect::drop};
}
// Expects the sender's absence to be the reason whatever the payload holds. KillShortWithoutUser
// sends 3 bytes where the rule needs 4 and still expects this reason, which pins the sender test
// ahead of the length test.
RuleCase missingUser(const char *name, const char *type, Bytes payload) {
  return noUser(refuses(name, type, std::move(payload), "user does not exist"));
}

// Joins the plugin fixture with the parameter source, so every suite instantiated below runs
// through the one test body, with a new fixture object for each case.
class SimpleRuleTest : public PluginTest, public ::testing::WithParamInterface<RuleCase> {};

// Builds the world a case describes, with its settings, perhaps a room and perhaps a sender, then
// screens one message. The verdict, log lines and pages are compared with the expectation.
// Settings go in first, then the room, then the sender who stands in it.
TEST_P(SimpleRuleTest, ScreensAsTheRuleSays) {
  const RuleCase &testCase = GetParam();
  std::vector<std::string> parameters = testCase.parameters;
  // Paging is turned on for every case, so a refusal must produce a page, and the absence of
  // output after a pass or a quiet drop is a real result and not the effect of a setting.
  parameters.insert(parameters.end(), {"page", "on"});
  start(parameters);
  // A case marked noRoom leaves the sender in a room id that was never added, which is how the
  // room lookup is made to fail.
  if (testCase.roomProps != noRoom) {
    standin::addRoom(testCase.roomId, static_cast<uint16_t>(testCase.roomProps));
  }
  // Stays null for a case without a user, and that null is what the rules see as a missing sender.
  UserRecord *user = nullptr;
  if (testCase.hasUser) {
    user = standin::createUser(standin::UserSpec{"sender", 0, 0, 21, testCase.roomId, testCase.rank});
  }
  const harness::Screened screened = screen(user, testCase.type, testCase.payload);

  switch (testCase.expect) {
    case Expect::pass:
      EXPECT_TRUE(screened.passed);
      EXPECT_EQ(screened.outputCount(), 0U);
      break;
    // Differs from a pass in the verdict alone: the message is stopped, yet neither branch allows
    // any output.
    case Expect::drop:
      EXPECT_FALSE(screened.passed);
      EXPECT_EQ(screened.outputCount(), 0U) << "a quiet drop reports nothing";
      break;
    case Expect::refuse: {
      EXPECT_FALSE(screened.passed);
      EXPECT_EQ(rejectionReason(screened), testCase.reason);
      // A refused 'sRom' is logged as a single line with no payload dump. The other refused types
      // log the reason line plus the dump, whose line count depends on the payload size.
      const bool dumped = std::string(testCase.type) != "sRom";
      EXPECT_EQ(screened.logLines().size(), 1 + (dumped ? dumpLineCount(testCase.payload.size()) : 0));
      // Without a sender there is no name to report, so this fixed text takes its place in the
      // page.
      const std::string name = testCase.hasUser ? "sender" : "**no user**";
      // Comparing whole vectors demands exactly one page as well as the right text, for example
      // "Message kill from sender rejected, too short".
      EXPECT_EQ(screened.pages(), std::vector<std::string>{std::string("Message ") + testCase.type + " from " + name +
                                                           " rejected, " + testCase.reason});
      break;
    }
  }
}

// 'usrD' head: two 16-bit values, then the prop count.
Bytes described(int16_t first, int16_t second, int32_t count, size_t length) {
  // The head takes 2 + 2 + 4 = 8 bytes and the filler stands for the props. described(0, 0, 10,
  // 88) therefore has room for ten props of 8 bytes, while a length of 15 with count 1 is one byte
  // short.
  return padded(concat({s16(first), s16(second), s32(count)}), length);
}

// These types have no payload condition in the cases: 'bye ' passes with 0 bytes and with 300.
// 'ping' and 'pong' pass without a sender too, while the others need one. The lambda makes the
// case name the test name, so names must be unique within a suite and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    SenderOnly, SimpleRuleTest,
    ::testing::Values(noUser(passes("PingWithoutUser", "ping", {})),
                      noUser(passes("PingWithoutUserAnyPayload", "ping", filled(40))),
                      noUser(passes("PongWithoutUser", "pong", filled(3))), passes("PongWithUser", "pong", {}),
                      passes("ByeEmpty", "bye ", {}), passes("ByeAnyLength", "bye ", filled(300)),
                      missingUser("ByeWithoutUser", "bye ", {}), passes("NewRoom", "nRom", filled(2)),
                      missingUser("NewRoomWithoutUser", "nRom", filled(2)), passes("OpSn", "opSn", {}),
                      missingUser("OpSnWithoutUser", "opSn", {}), passes("RoomList", "rLst", {}),
                      missingUser("RoomListWithoutUser", "rLst", {}), passes("UserList", "uLst", filled(1)),
                      missingUser("UserListWithoutUser", "uLst", filled(1))),
    [](const ::testing::TestParamInfo<RuleCase> &param) { return std::string(param.param.name); });

// The length is a lower bound, not an exact size: 'qAst' needs 12 bytes, is refused at 11 and
// still passes at 100. The pairs at the limit and one below it would expose a comparison that is
// off by one.
INSTANTIATE_TEST_SUITE_P(
    MinimumLength, SimpleRuleTest,
    ::testing::Values(passes("NavRAt2", "navR", filled(2)), refuses("NavRAt1", "navR", filled(1), "too short"),
                      missingUser("NavRWithoutUser", "navR", filled(2)), passes("OpSdAt2", "opSd", filled(2)),
                      refuses("OpSdEmpty", "opSd", {}, "too short"), passes("KillAt4", "kill", filled(4)),
                      refuses("KillAt3", "kill", filled(3), "too short"),
                      missingUser("KillShortWithoutUser", "kill", filled(3)),
                      missingUser("KillLongWithoutUser", "kill", filled(4)), passes("LockAt4", "lock", filled(4)),
                      refuses("LockAt3", "lock", filled(3), "too short"), passes("UnlockAt4", "unlo", filled(4)),
                      refuses("UnlockAt3", "unlo", filled(3), "too short"), passes("ULocAt4", "uLoc", filled(4)),
                      refuses("ULocAt3", "uLoc", filled(3), "too short"), passes("SStaAt6", "sSta", filled(6)),
                      refuses("SStaAt5", "sSta", filled(5), "too short"), passes("CoLsAt8", "coLs", filled(8)),
                      refuses("CoLsAt7", "coLs", filled(7), "too short"), passes("PLocAt8", "pLoc", filled(8)),
                      refuses("PLocAt7", "pLoc", filled(7), "too short"),
                      missingUser("PLocWithoutUser", "pLoc", filled(8)), passes("NPrpAt12", "nPrp", filled(12)),
                      refuses("NPrpAt11", "nPrp", filled(11), "too short"), passes("QAstAt12", "qAst", filled(12)),
                      refuses("QAstAt11", "qAst", filled(11), "too short"), passes("QAstLonger", "qAst", filled(100))),
    [](const ::testing::TestParamInfo<RuleCase> &param) { return std::string(param.param.name); });

// The first byte is the text length n, so the payload needs n + 1 bytes: 05 passes at 6 and fails
// at 5. It is read unsigned, so ff needs 256 bytes. An empty payload lacks even the length byte
// and is refused, except for 'autr', where it passes before the sender is tested; with one byte,
// 'autr' needs a sender like the rest.
INSTANTIATE_TEST_SUITE_P(
    PrefixedText, SimpleRuleTest,
    ::testing::Values(refuses("QFilEmpty", "qFil", {}, "too short for data"),
                      passes("QFilTextFits", "qFil", padded(harness::hex("05"), 6)),
                      refuses("QFilTextOneShort", "qFil", padded(harness::hex("05"), 5), "too short for data"),
                      passes("QFilEmptyText", "qFil", harness::hex("00")),
                      passes("QFilLongestText", "qFil", padded(harness::hex("ff"), 256)),
                      refuses("QFilLongestTextOneShort", "qFil", padded(harness::hex("ff"), 255), "too short for data"),
                      missingUser("QFilWithoutUser", "qFil", padded(harness::hex("05"), 6)),
                      passes("SusrTextFits", "susr", padded(harness::hex("03"), 4)),
                      refuses("SusrTextOneShort", "susr", padded(harness::hex("03"), 3), "too short for data"),
                      missingUser("SusrWithoutUser", "susr", {}),
                      passes("UsrNTextFits", "usrN", padded(harness::hex("0a"), 11)),
                      refuses("UsrNTextOneShort", "usrN", padded(harness::hex("0a"), 10), "too short for data"),
                      refuses("UsrNEmpty", "usrN", {}, "too short for data"),
                      noUser(passes("AutrEmptyWithoutUser", "autr", {})), passes("AutrEmptyWithUser", "autr", {}),
                      missingUser("AutrOneByteWithoutUser", "autr", harness::hex("00")),
                      passes("AutrEmptyText", "autr", harness::hex("00")),
                      passes("AutrTextFits", "autr", padded(harness::hex("03"), 4)),
                      refuses("AutrTextOneShort", "autr", padded(harness::hex("03"), 3), "too short for data")),
    [](const ::testing::TestParamInfo<RuleCase> &param) { return std::string(param.param.name); });

// The terminator must lie inside the payload but may be at any position, so bytes after an early
// NUL do no harm. SmsgWithoutUser has no NUL either, yet expects the sender's reason, because that
// test comes first.
INSTANTIATE_TEST_SUITE_P(NulTerminated, SimpleRuleTest,
                         ::testing::Values(refuses("GmsgEmpty", "gmsg", {}, "no NUL"),
                                           passes("GmsgNulInLastByte", "gmsg", harness::hex("41 42 43 44 00")),
                                           passes("GmsgNulFirst", "gmsg", harness::hex("00 41 42")),
                                           refuses("GmsgNoNul", "gmsg", filled(5), "no NUL"),
                                           missingUser("GmsgWithoutUser", "gmsg", harness::hex("00")),
                                           passes("RmsgNulInLastByte", "rmsg", harness::hex("41 00")),
                                           refuses("RmsgNoNul", "rmsg", filled(300), "no NUL"),
                                           passes("SmsgOnlyNul", "smsg", harness::hex("00")),
                                           refuses("SmsgNoNul", "smsg", filled(1, 0xff), "no NUL"),
                                           missingUser("SmsgWithoutUser", "smsg", filled(1))),
                         [](const ::testing::TestParamInfo<RuleCase> &param) { return std::string(param.param.name); });

// The default room has three props, so 2 passes and 3 fails. 'dPrp' also takes -1, even in an
// empty room, but not when the room is missing; 'mPrp' refuses -1 everywhere. With 65535 props,
// prop 65534 must pass, which would fail if the count were read as a signed 16-bit -1.
// MPrpAt7Negative breaks two rules and expects "too short", so length is tested before the prop
// id.
INSTANTIATE_TEST_SUITE_P(
    RoomProps, SimpleRuleTest,
    ::testing::Values(
        passes("DPrpMinusOne", "dPrp", s32(-1)), refuses("DPrpMinusTwo", "dPrp", s32(-2), "bad propID"),
        refuses("DPrpMostNegative", "dPrp", s32(INT32_MIN), "bad propID"), passes("DPrpZero", "dPrp", s32(0)),
        passes("DPrpLastProp", "dPrp", s32(2)), refuses("DPrpEqualToPropCount", "dPrp", s32(3), "bad propID"),
        refuses("DPrpLargest", "dPrp", s32(INT32_MAX), "bad propID"),
        inRoom(passes("DPrpMinusOneInEmptyRoom", "dPrp", s32(-1)), 0),
        inRoom(refuses("DPrpZeroInEmptyRoom", "dPrp", s32(0), "bad propID"), 0),
        inRoom(refuses("DPrpMinusOneNoRoom", "dPrp", s32(-1), "bad propID"), noRoom),
        inRoom(refuses("DPrpZeroNoRoom", "dPrp", s32(0), "bad propID"), noRoom),
        inRoom(passes("DPrpPropCountReadUnsigned", "dPrp", s32(65534)), 65535),
        inRoom(refuses("DPrpEqualToLargePropCount", "dPrp", s32(65535), "bad propID"), 65535),
        inRoom(passes("DPrpNegativeRoomId", "dPrp", s32(0)), 1, -2), passes("DPrpLonger", "dPrp", padded(s32(1), 9)),
        refuses("DPrpAt3", "dPrp", filled(3, 0), "too short"), missingUser("DPrpWithoutUser", "dPrp", s32(0)),
        passes("MPrpZero", "mPrp", padded(s32(0), 8)), passes("MPrpLastProp", "mPrp", padded(s32(2), 8)),
        refuses("MPrpMinusOne", "mPrp", padded(s32(-1), 8), "bad propID"),
        inRoom(refuses("MPrpMinusOneInEmptyRoom", "mPrp", padded(s32(-1), 8), "bad propID"), 0),
        refuses("MPrpEqualToPropCount", "mPrp", padded(s32(3), 8), "bad propID"),
        inRoom(refuses("MPrpNoRoom", "mPrp", padded(s32(0), 8), "bad propID"), noRoom),
        refuses("MPrpAt7", "mPrp", padded(s32(0), 7), "too short"),
        refuses("MPrpAt7Negative", "mPrp", padded(s32(-1), 7), "too short"),
        missingUser("MPrpWithoutUser", "mPrp", padded(s32(0), 8))),
    [](const ::testing::TestParamInfo<RuleCase> &param) { return std::string(param.param.name); });

// 'sRom' depends on the sender and the rank, with 2 and 3 accepted, and has no minimum length.
// 'usrC' and 'usrF' read a signed 16-bit value that must be 0 to 15; a payload under 2 bytes and a
// value out of range share one reason.
INSTANTIATE_TEST_SUITE_P(
    RankAndValues, SimpleRuleTest,
    ::testing::Values(refuses("SRomRankOne", "sRom", filled(4), "user not wizard or god"),
                      ofRank(refuses("SRomRankZero", "sRom", {}, "user not wizard or god"), 0),
                      ofRank(refuses("SRomNegativeRank", "sRom", {}, "user not wizard or god"), -5),
                      ofRank(passes("SRomWizard", "sRom", filled(4)), 2), ofRank(passes("SRomGod", "sRom", {}), 3),
                      ofRank(missingUser("SRomWithoutUser", "sRom", filled(4)), 2),
                      passes("UsrCFifteen", "usrC", s16(15)), passes("UsrCZero", "usrC", s16(0)),
                      passes("UsrCLonger", "usrC", padded(s16(3), 5)),
                      refuses("UsrCSixteen", "usrC", s16(16), "too short or bad color"),
                      refuses("UsrCMinusOne", "usrC", s16(-1), "too short or bad color"),
                      refuses("UsrCAt1", "usrC", harness::hex("05"), "too short or bad color"),
                      refuses("UsrCEmpty", "usrC", {}, "too short or bad color"),
                      missingUser("UsrCWithoutUser", "usrC", s16(3)), passes("UsrFFifteen", "usrF", s16(15)),
                      refuses("UsrFSixteen", "usrF", s16(16), "too short or bad face"),
                      refuses("UsrFMostNegative", "usrF", s16(INT16_MIN), "too short or bad face"),
                      refuses("UsrFAt1", "usrF", harness::hex("00"), "too short or bad face"),
                      missingUser("UsrFWithoutUser", "usrF", s16(3))),
    [](const ::testing::TestParamInfo<RuleCase> &param) { return std::string(param.param.name); });

// A prop takes 8 bytes and at most nine are allowed: 'usrP' needs 4 + 8n bytes (76 for nine),
// 'usrD' 8 + 8n (80 for nine). The count is judged before the size, so INT32_MAX is refused for
// its range and never for missing data. A malformed 'usrD' head is dropped quietly, but a good
// head with too few props is reported, and a missing sender is reported before either.
INSTANTIATE_TEST_SUITE_P(
    PropLists, SimpleRuleTest,
    ::testing::Values(passes("UsrPNoProps", "usrP", s32(0)), passes("UsrPTwoPropsFit", "usrP", padded(s32(2), 20)),
                      refuses("UsrPTwoPropsOneShort", "usrP", padded(s32(2), 19), "too short for data"),
                      passes("UsrPNinePropsFit", "usrP", padded(s32(9), 76)),
                      refuses("UsrPNinePropsOneShort", "usrP", padded(s32(9), 75), "too short for data"),
                      refuses("UsrPTenProps", "usrP", padded(s32(10), 84), "too short or bad nbrProps"),
                      refuses("UsrPNegativeCount", "usrP", padded(s32(-1), 12), "too short or bad nbrProps"),
                      refuses("UsrPHugeCount", "usrP", s32(INT32_MAX), "too short or bad nbrProps"),
                      refuses("UsrPAt3", "usrP", filled(3, 0), "too short or bad nbrProps"),
                      missingUser("UsrPWithoutUser", "usrP", s32(0)),
                      passes("UsrDNoProps", "usrD", described(0, 0, 0, 8)),
                      passes("UsrDOnePropFits", "usrD", described(15, 15, 1, 16)),
                      refuses("UsrDOnePropOneShort", "usrD", described(1, 2, 1, 15), "too short for data"),
                      passes("UsrDNinePropsFit", "usrD", described(3, 4, 9, 80)),
                      refuses("UsrDNinePropsOneShort", "usrD", described(3, 4, 9, 79), "too short for data"),
                      drops("UsrDTenProps", "usrD", described(0, 0, 10, 88)),
                      drops("UsrDNegativeCount", "usrD", described(0, 0, -1, 8)),
                      drops("UsrDAt7", "usrD", filled(7, 0)), drops("UsrDEmpty", "usrD", {}),
                      drops("UsrDFirstValueSixteen", "usrD", described(16, 0, 0, 8)),
                      drops("UsrDFirstValueNegative", "usrD", described(-1, 0, 0, 8)),
                      drops("UsrDSecondValueSixteen", "usrD", described(0, 16, 0, 8)),
                      drops("UsrDSecondValueNegative", "usrD", described(0, -1, 1, 16)),
                      missingUser("UsrDWithoutUser", "usrD", described(0, 0, 0, 8)),
                      missingUser("UsrDMalformedWithoutUser", "usrD", {})),
    [](const ::testing::TestParamInfo<RuleCase> &param) { return std::string(param.param.name); });

// Only the room prop test asks for the room, and only 'sRom' asks for a rank.
TEST_F(PluginTest, OnlyPropRulesConsultTheRoomAndOnlyRoomSwitchTheRank) {
  start();
  // The negative id makes the lookup recognisable in the events and shows that the id reaches the
  // host with its sign kept.
  standin::addRoom(-2, 4);
  // Rank 3 lets 'sRom' pass, so one sender suits all the codes in the list.
  UserRecord *user = standin::createUser(standin::UserSpec{"god", 0, 0, 30, -2, 3});
  const std::vector<std::string> codes = {"autr", "bye ", "coLs", "dPrp", "gmsg", "kill", "lock", "mPrp",
                                          "navR", "nPrp", "nRom", "opSd", "opSn", "pLoc", "ping", "pong",
                                          "qAst", "qFil", "rLst", "rmsg", "smsg", "sRom", "sSta", "susr",
                                          "uLoc", "uLst", "unlo", "usrC", "usrD", "usrF", "usrN", "usrP"};
  // Zeros suit every simple rule: empty texts, prop 0, value 0, no props.
  const Bytes zeros(12, 0);
  // Twelve bytes meet the longest minimum among these rules, that of 'nPrp' and 'qAst', so a
  // failure here points to the lookups and not to the payload.
  for (const std::string &type : codes) {
    const harness::Screened screened = screen(user, type, zeros);
    EXPECT_TRUE(screened.passed) << type;
    std::vector<int32_t> roomQueries;
    size_t rankQueries = 0;
    for (const standin::Event &event : screened.events) {
      if (event.kind == EventKind::roomQuery) roomQueries.push_back(event.first);
      if (event.kind == EventKind::rankQuery) ++rankQueries;
    }
    const bool propRule = type == "dPrp" || type == "mPrp";
    // Comparing the list of ids checks two things at once: a prop rule asks for the room exactly
    // once, and it asks for the sender's room. The other types must leave the list empty.
    EXPECT_EQ(roomQueries, propRule ? std::vector<int32_t>{-2} : std::vector<int32_t>{}) << type;
    EXPECT_EQ(rankQueries, type == "sRom" ? 1U : 0U) << type;
  }
}

// 'mPrp' has no use for -1, so a negative id can be refused without a lookup, whereas 'dPrp' must
// know that the room exists before it accepts -1.
TEST_F(PluginTest, NegativeMovedPropIsRefusedBeforeTheRoomIsConsulted) {
  start();
  standin::addRoom(0, 4);
  for (const int32_t propId : {-1, -2, INT32_MIN}) {
    // Eight bytes satisfy the length rule, which leaves the prop id as the one cause for refusal.
    const harness::Screened screened = screen(plainUser(), "mPrp", padded(s32(propId), 8));
    EXPECT_EQ(rejectionReason(screened), "bad propID");
    for (const standin::Event &event : screened.events) EXPECT_NE(event.kind, EventKind::roomQuery);
  }
}

TEST_F(PluginTest, WithoutSenderNoRoomOrRankIsLookedUp) {
  start();
  // No sender: the sender test decides before any room or rank is looked up.
  for (const char *type : {"dPrp", "mPrp", "sRom"}) {
    // Eight zero bytes are long enough for all three types and name prop 0, so the null sender is
    // the first thing that can stop the message.
    const harness::Screened screened = screen(nullptr, type, Bytes(8, 0));
    EXPECT_EQ(rejectionReason(screened), "user does not exist") << type;
    for (const standin::Event &event : screened.events) {
      EXPECT_NE(event.kind, EventKind::roomQuery) << type;
      EXPECT_NE(event.kind, EventKind::rankQuery) << type;
    }
  }
}

TEST_F(PluginTest, PingAndPongPassUnderEverySetting) {
  const std::vector<std::vector<std::string>> settings = {
      {},
      {"log", "off"},
      {"page", "on"},
      {"log", "off", "page", "on", "debugextendedinfo", "on", "friendfinder", "on"}};
  for (const std::vector<std::string> &parameters : settings) {
    // The plugin is started again for each list of settings, so both types are screened under
    // every combination.
    start(parameters);
    for (const char *type : {"ping", "pong"}) {
      const harness::Screened screened = screen(nullptr, type, filled(5));
      EXPECT_TRUE(screened.passed) << type;
      // Stricter than counting output: room and rank lookups are events too, so this also shows
      // that neither was made.
      EXPECT_TRUE(screened.events.empty()) << type;
    }
  }
}

TEST_F(PluginTest, QuietDropStaysQuietWithLoggingAndPagingOn) {
  start({"log", "on", "page", "on"});
  UserRecord *user = plainUser();
  // The 88 bytes would hold ten full props, so the count above nine is the sole cause of the drop.
  const harness::Screened screened = screen(user, "usrD", described(0, 0, 10, 88));
  EXPECT_FALSE(screened.passed);
  EXPECT_TRUE(screened.events.empty());
  // The same sender's short prop list is reported: the quiet path is only for a malformed head.
  const harness::Screened reported = screen(user, "usrD", described(0, 0, 1, 15));
  EXPECT_EQ(rejectionReason(reported), "too short for data");
  // The page proves that paging was working for this sender, so the silence after the first
  // message came from the rule itself.
  EXPECT_EQ(reported.pages().size(), 1U);
}

}  // namespace
