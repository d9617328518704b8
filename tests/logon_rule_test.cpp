// The logon rule: logged-on and short logons, outdated clients told where to
// upgrade, and friend finders logged off while that setting is on.
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "plugin_harness.h"
#include "rule_table.h"

#ifndef MSGSIEVE_UPGRADE_ADDRESS
#error "the tests need the upgrade address the plug-in was built with"
#endif

namespace {

using harness::Bytes;
using harness::dumpLineCount;
using harness::PluginTest;
using standin::EventKind;

// Payload offset, not counting the 12-byte message header. A three-byte signature here occupies
// bytes 98 to 100, so 101 is the shortest payload that holds one whole.
constexpr size_t signatureOffset = 98;
const std::string upgradeText =
    std::string("Sorry, that version of VelmoraChat is to old please upgrade ") + MSGSIEVE_UPGRADE_ADDRESS;

// A logon payload of length bytes (zeros elsewhere) with signature at offset.
Bytes logonPayload(const Bytes &signature, size_t length = 128, size_t offset = signatureOffset) {
  // The loop below stops at length, so a short payload keeps only the part of the signature that
  // fits: with length 100 and "VC1", bytes 98 and 99 hold "VC" and the "1" is dropped. With length
  // 0 nothing is written.
  Bytes payload(length, 0);
  for (size_t index = 0; index < signature.size() && offset + index < length; ++index) {
    payload[offset + index] = signature[index];
  }
  return payload;
}

// Keeps the same four kinds that Screened::outputCount counts, in the order they happened, and
// drops the rest, such as queries and allocations. Tests compare the whole list, so a missing,
// repeated or misplaced output fails.
std::vector<EventKind> outputKinds(const harness::Screened &screened) {
  std::vector<EventKind> kinds;
  for (const standin::Event &event : screened.events) {
    if (event.kind == EventKind::log || event.kind == EventKind::wizardPage || event.kind == EventKind::userMessage ||
        event.kind == EventKind::logoff) {
      kinds.push_back(event.kind);
    }
  }
  return kinds;
}

// Each pair is an event's two numbers: first is the user id given to createUser, second the code
// sent with it. Repeats are kept, so logging the same user off twice would not compare equal to a
// single expected pair.
std::vector<std::pair<int32_t, int32_t>> logoffs(const harness::Screened &screened) {
  std::vector<std::pair<int32_t, int32_t>> found;
  for (const standin::Event &event : screened.events) {
    if (event.kind == EventKind::logoff) found.emplace_back(event.first, event.second);
  }
  return found;
}

// The three ways a full-length logon from a user who is not logged on can end; the test's switch
// maps each to its exact set of outputs.
enum class Expected : uint8_t { pass, outdated, friendFinder };

// One row of the table below. Length and offset come last with defaults, so a row names them only
// when it departs from a 128-byte payload with the signature in its usual place. Offset moves
// where the test writes the signature, not where the plug-in looks for it.
struct SignatureCase {
  const char *name;
  Bytes signature;
  bool friendFinderOn;
  Expected expected;
  size_t length = 128;
  size_t offset = signatureOffset;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of SignatureCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const SignatureCase &testCase, std::ostream *out) { *out << testCase.name; }

// WithParamInterface is added separately because PluginTest already derives from testing::Test;
// deriving from TestWithParam as well would bring in a second Test base.
class SignatureTest : public PluginTest, public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(SignatureTest, IsComparedAsExactBytesAtItsOffset) {
  const SignatureCase &testCase = GetParam();
  start(testCase.friendFinderOn ? std::vector<std::string>{"friendfinder", "on"} : std::vector<std::string>{});
  // The fields are name, operator bits, logged-on value, user id, room and rank. Logged-on must be
  // 0 here, or the signature would never be looked at; the id 77 returns in the expected log-off
  // below.
  UserRecord *user = standin::createUser(standin::UserSpec{"guest", 0, 0, 77, 0, 1});
  const Bytes payload = logonPayload(testCase.signature, testCase.length, testCase.offset);
  const harness::Screened screened = screen(user, "regi", payload);

  switch (testCase.expected) {
    case Expected::pass:
      EXPECT_TRUE(screened.passed);
      EXPECT_EQ(screened.outputCount(), 0U);
      break;
    case Expected::outdated:
      EXPECT_FALSE(screened.passed);
      EXPECT_EQ(rejectionReason(screened), "Invalid velmorachat version");
      // The size is checked exactly: one report line plus the dump lines for this payload length.
      // A second report, or a dump cut short, would fail.
      EXPECT_EQ(screened.logLines().size(), 1 + dumpLineCount(testCase.length)) << "one report, with its dump";
      EXPECT_EQ(screened.answers(), std::vector<std::string>{upgradeText});
      // An outdated client is answered but not logged off; the friend finder case below is the
      // reverse, logged off without an answer.
      EXPECT_TRUE(logoffs(screened).empty());
      break;
    case Expected::friendFinder:
      EXPECT_FALSE(screened.passed);
      EXPECT_EQ(rejectionReason(screened), "Friend finder");
      EXPECT_EQ(screened.logLines().size(), 1 + dumpLineCount(testCase.length)) << "one report, with its dump";
      EXPECT_TRUE(screened.answers().empty());
      EXPECT_EQ(logoffs(screened), (std::vector<std::pair<int32_t, int32_t>>{{77, 14}}));
      break;
  }
  // Holds for all three outcomes, since neither set of start parameters above mentions page.
  EXPECT_TRUE(screened.pages().empty()) << "paging is off by default";
}

// The rows with a NUL inside the signature catch a comparison that stops at a NUL or skips it, and
// the rows one byte early or late catch a wrong offset: written at 99, "VC1" leaves 00 56 43 at
// 98. "VC1x" and "VCH12" show that bytes after the prefix do not matter. The names become test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Logon, SignatureTest,
    ::testing::Values(
        SignatureCase{"VC1x", harness::text("VC1x"), false, Expected::outdated},
        SignatureCase{"VC1H", harness::text("VC1H"), false, Expected::outdated},
        SignatureCase{"VC1ThenNul", harness::hex("56 43 31 00"), false, Expected::outdated},
        SignatureCase{"VCH12", harness::text("VCH12"), false, Expected::outdated},
        SignatureCase{"VCH1InALongLogon", harness::text("VCH1"), true, Expected::outdated, 300},
        SignatureCase{"VC2", harness::text("VC2"), false, Expected::pass},
        SignatureCase{"LowerCaseVc1", harness::text("vc1"), false, Expected::pass},
        SignatureCase{"VCH2", harness::text("VCH2"), false, Expected::pass},
        SignatureCase{"VCHThenNulThen1", harness::hex("56 43 48 00 31"), false, Expected::pass},
        SignatureCase{"VCThenNulThen1", harness::hex("56 43 00 31"), false, Expected::pass},
        SignatureCase{"VC1OneByteLate", harness::text("VC1"), false, Expected::pass, 128, signatureOffset + 1},
        SignatureCase{"VC1OneByteEarly", harness::text("VC1"), false, Expected::pass, 128, signatureOffset - 1},
        SignatureCase{"Empty", {}, true, Expected::pass},
        SignatureCase{"FndWithFriendFinderOff", harness::text("FND"), false, Expected::pass},
        SignatureCase{"FndWithFriendFinderOn", harness::text("FNDx"), true, Expected::friendFinder},
        SignatureCase{"LowerCaseFndWithFriendFinderOn", harness::text("fnd"), true, Expected::pass},
        SignatureCase{"FnThenNulThenDWithFriendFinderOn", harness::hex("46 4e 00 44"), true, Expected::pass},
        SignatureCase{"VC1WithFriendFinderOn", harness::text("VC1"), true, Expected::outdated}),
    [](const ::testing::TestParamInfo<SignatureCase> &param) { return std::string(param.param.name); });

// The length is checked before the signature, even one that fits.
TEST_F(PluginTest, LogonShorterThan128BytesIsTooShortWhateverItsSignature) {
  start({"friendfinder", "on"});
  // 100 cuts the signature to "VC", 101 holds all of "VC1", and 127 is one byte below the minimum.
  // Each must give "too short" and no upgrade text.
  for (const size_t length : {0U, 100U, 101U, 127U}) {
    // The cast gives both list elements the same type; a bare nullptr would stop the loop's list
    // type from being deduced.
    for (UserRecord *user : {static_cast<UserRecord *>(nullptr), plainUser()}) {
      const harness::Screened screened = screen(user, "regi", logonPayload(harness::text("VC1"), length));
      EXPECT_FALSE(screened.passed) << length;
      EXPECT_EQ(rejectionReason(screened), "too short") << length;
      EXPECT_TRUE(screened.answers().empty()) << length;
      EXPECT_TRUE(logoffs(screened).empty()) << length;
    }
  }
}

TEST_F(PluginTest, NoUserWithOneHundredBytesIsTooShort) {
  // Paging is turned on because the log line does not name the sender; the "**no user**" wording
  // can be seen only in the page.
  start({"page", "on"});
  const harness::Screened screened = screen(nullptr, "regi", harness::filled(100));
  EXPECT_FALSE(screened.passed);
  EXPECT_EQ(screened.logLines().front(), "Message 'regi' rejected, too short");
  EXPECT_EQ(screened.pages(), std::vector<std::string>{"Message regi from **no user** rejected, too short"});
}

TEST_F(PluginTest, LogonNeedsNoUserRecordToPass) {
  // With the setting on, the payload is subject to both signature rules, and "VC2" matches
  // neither, so a null user must get through without a single output.
  start({"friendfinder", "on"});
  const harness::Screened screened = screen(nullptr, "regi", logonPayload(harness::text("VC2")));
  EXPECT_TRUE(screened.passed);
  EXPECT_EQ(screened.outputCount(), 0U);
}

TEST_F(PluginTest, LoggedOnUserIsRefusedBeforeAnyOtherCheck) {
  start({"page", "on", "friendfinder", "on"});
  // Any non-zero 16-bit value counts, the high byte alone included.
  for (const uint16_t loggedOn : {uint16_t{1}, uint16_t{0x0100}, uint16_t{0xFFFF}}) {
    UserRecord *user = standin::createUser(standin::UserSpec{"again", 0, loggedOn, 9, 0, 1});
    // Taken alone, these payloads would be too short, outdated, a friend finder and acceptable.
    // All four must give the logged-on reason, which shows that this check comes first and that no
    // later one adds an answer or a log-off.
    for (const Bytes &payload : {harness::filled(5), logonPayload(harness::text("VC1")),
                                 logonPayload(harness::text("FND")), logonPayload(harness::text("VC2"))}) {
      const harness::Screened screened = screen(user, "regi", payload);
      EXPECT_FALSE(screened.passed) << loggedOn;
      EXPECT_EQ(screened.logLines().front(), "Message 'regi' rejected, user already logged on");
      EXPECT_EQ(screened.pages(), std::vector<std::string>{"Message regi from again rejected, user already logged on"});
      EXPECT_TRUE(screened.answers().empty());
      EXPECT_TRUE(logoffs(screened).empty());
    }
  }
}

TEST_F(PluginTest, OutdatedClientIsReportedOnceThenToldWhereToUpgrade) {
  start({"page", "on"});
  UserRecord *user = standin::createUser(standin::UserSpec{"oldie", 0, 0, 21, 0, 1});
  const harness::Screened screened = screen(user, "regi", logonPayload(harness::text("VCH1")));
  EXPECT_FALSE(screened.passed);

  // Builds the full expected sequence: the report and its dump as log events, then the page, then
  // the text to the user. A changed order fails even when the counts agree.
  std::vector<EventKind> expectedKinds(1 + dumpLineCount(128), EventKind::log);
  expectedKinds.push_back(EventKind::wizardPage);
  expectedKinds.push_back(EventKind::userMessage);
  EXPECT_EQ(outputKinds(screened), expectedKinds) << "the report comes first, then the text";
  EXPECT_EQ(screened.logLines().front(), "Message 'regi' rejected, Invalid velmorachat version");
  EXPECT_EQ(screened.pages(),
            std::vector<std::string>{"Message regi from oldie rejected, Invalid velmorachat version"});
  // The sequence check above already proves there is exactly one user message, so this loop cannot
  // pass by finding none. It adds that the text went to the sender's own record.
  for (const standin::Event &event : screened.events) {
    if (event.kind == EventKind::userMessage) {
      EXPECT_EQ(event.user, user);
      EXPECT_EQ(event.text, upgradeText);
    }
  }
}

TEST_F(PluginTest, OutdatedClientGetsTheTextEvenWithLogAndPageOff) {
  start({"log", "off", "page", "off"});
  UserRecord *user = plainUser();
  // One signature for each outdated prefix, "VC1" and "VCH1", since the answer must not depend on
  // which of them matched.
  for (const char *signature : {"VC1x", "VCH12"}) {
    const harness::Screened screened = screen(user, "regi", logonPayload(harness::text(signature)));
    EXPECT_FALSE(screened.passed) << signature;
    EXPECT_TRUE(screened.logLines().empty()) << signature;
    EXPECT_TRUE(screened.pages().empty()) << signature;
    EXPECT_EQ(screened.answers(), std::vector<std::string>{upgradeText}) << signature;
  }
}

TEST_F(PluginTest, FriendFinderIsReportedThenLoggedOffByItsUserId) {
  start({"page", "on", "friendfinder", "on"});
  // Extreme identifiers go through unchanged, sign included.
  for (const int32_t userId : {int32_t{4242}, int32_t{-7}, int32_t{0x7FFFFFFF}}) {
    UserRecord *user = standin::createUser(standin::UserSpec{"finder", 0, 0, userId, 0, 1});
    const harness::Screened screened = screen(user, "regi", logonPayload(harness::text("FND")));
    EXPECT_FALSE(screened.passed);
    // The same sequence as for an outdated client, except that the last event is a log-off instead
    // of a text.
    std::vector<EventKind> expectedKinds(1 + dumpLineCount(128), EventKind::log);
    expectedKinds.push_back(EventKind::wizardPage);
    expectedKinds.push_back(EventKind::logoff);
    EXPECT_EQ(outputKinds(screened), expectedKinds) << "the report comes first, then the log-off";
    EXPECT_EQ(screened.logLines().front(), "Message 'regi' rejected, Friend finder");
    EXPECT_EQ(screened.pages(), std::vector<std::string>{"Message regi from finder rejected, Friend finder"});
    EXPECT_EQ(logoffs(screened), (std::vector<std::pair<int32_t, int32_t>>{{userId, 14}}));
  }

  // With log and page off the log-off still happens, silently.
  start({"log", "off", "friendfinder", "on"});
  UserRecord *user = standin::createUser(standin::UserSpec{"finder", 0, 0, 5, 0, 1});
  const harness::Screened quiet = screen(user, "regi", logonPayload(harness::text("FND")));
  EXPECT_FALSE(quiet.passed);
  // Comparing the whole list shows that the log-off is the only output left. The restart above
  // began from fresh settings, so the page setting of the first half no longer applies.
  EXPECT_EQ(outputKinds(quiet), std::vector<EventKind>{EventKind::logoff});
  EXPECT_EQ(logoffs(quiet), (std::vector<std::pair<int32_t, int32_t>>{{5, 14}}));
}

// Without a user record there is nobody to send the text to or to log off:
// the report alone is made and the logon is dropped.
TEST_F(PluginTest, TurnedAwayLogonWithoutUserIsOnlyReported) {
  // Log is on by default and page is turned on here, so both forms of the report can be checked
  // for a missing sender.
  start({"page", "on", "friendfinder", "on"});
  struct Case {
    const char *signature;
    const char *reason;
  };
  for (const Case &testCase : {Case{"VC1x", "Invalid velmorachat version"},
                               Case{"VCH12", "Invalid velmorachat version"}, Case{"FND", "Friend finder"}}) {
    const harness::Screened screened = screen(nullptr, "regi", logonPayload(harness::text(testCase.signature)));
    EXPECT_FALSE(screened.passed) << testCase.signature;
    EXPECT_EQ(screened.logLines().front(), std::string("Message 'regi' rejected, ") + testCase.reason);
    EXPECT_EQ(screened.logLines().size(), 1 + dumpLineCount(128));
    EXPECT_EQ(screened.pages(),
              std::vector<std::string>{std::string("Message regi from **no user** rejected, ") + testCase.reason});
    EXPECT_TRUE(screened.answers().empty()) << testCase.signature;
    EXPECT_TRUE(logoffs(screened).empty()) << testCase.signature;
    // Goes through events of every kind, not just the four output kinds, so a query made for some
    // user would be caught as well.
    for (const standin::Event &event : screened.events) {
      EXPECT_EQ(event.user, nullptr);
    }
  }
}

}  // namespace
