// Chat screening ('talk', 'whis', 'xtlk', 'xwis') and the operator commands
// carried in chat text.
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "plugin_harness.h"

namespace {

using harness::Bytes;
using harness::PluginTest;
using standin::EventKind;
using namespace std::string_literals;

// Builds the settings line that the tests compare character for character with the plug-in's
// answer, so the wording and the order of the settings here must match it exactly.
std::string status(const char *log, const char *page, const char *debug, const char *friends, long long limit) {
  return std::string("msgsieve: log ") + log + ", page " + page + ", debugextendedinfo " + debug + ", friendfinder " +
         friends + ", maxblowthru " + std::to_string(limit);
}

// The settings of a plug-in started without parameters. It has to be defined above commandCases,
// whose entries copy it: objects in one source file are initialized in the order they are written.
const std::string defaultStatus = status("on", "off", "off", "off", 32767);
const std::string helpPointer = ";`help msgsieve - help on msgsieve";
const std::string invalidLimit = "msgsieve: invalid value for maxblowthru";

// Sent as one answer per line. Tests compare the whole vector, so a missing, extra or reordered
// line fails them.
const std::vector<std::string> usage = {
    ";msgsieve usage:",
    ";`msgsieve list - Show the msgsieve plugin settings",
    ";`msgsieve log [on | off] - Write a log entry when a message is rejected",
    ";`msgsieve page [on | off] - Page wizards when a message is rejected",
    ";`msgsieve friendfinder [on | off] - Disable friend finder from logging on",
};

// The bytes a whisper carries before its text (its target); never examined.
const Bytes whisperTarget = harness::hex("ee ff 00 7f");

// An encoded text as a client sends it: L = text + 3, the encoded text, a terminator.
Bytes encodedText(const std::string &plain) {
  // The 3 counts the two bytes of L itself and the terminator. For "`help", five characters, L is
  // 8, and the payload is exactly 2 + 5 + 1 bytes long.
  return harness::concat(
      {harness::u16(static_cast<uint16_t>(plain.size() + 3)), standin::encodeChatText(plain), harness::hex("00")});
}

enum class ChatForm { talk, whisper, encodedTalk, encodedWhisper };

// Gives the four-character message type, and also the ending of the generated test names, so the
// results must stay distinct from each other.
const char *typeOf(ChatForm form) {
  switch (form) {
    case ChatForm::talk:
      return "talk";
    case ChatForm::whisper:
      return "whis";
    case ChatForm::encodedTalk:
      return "xtlk";
    case ChatForm::encodedWhisper:
      return "xwis";
  }
  return "";
}

// The payload of a well-formed chat message of that form carrying plain.
Bytes chatPayload(ChatForm form, const std::string &plain) {
  // Only the two plain forms use this. The encoded forms get their terminator from encodedText,
  // where it follows the encoded characters as a bare zero.
  Bytes nulEnded = harness::concat({harness::text(plain), harness::hex("00")});
  switch (form) {
    case ChatForm::talk:
      return nulEnded;
    case ChatForm::whisper:
      return harness::concat({whisperTarget, nulEnded});
    case ChatForm::encodedTalk:
      return encodedText(plain);
    case ChatForm::encodedWhisper:
      return harness::concat({whisperTarget, encodedText(plain)});
  }
  return {};
}

// The senders differ in their operator bits. The command table expects wizard and operatorBit1 to
// be obeyed, and the other two to have their commands passed on as ordinary chat.
enum class Sender { wizard, operatorBit1, plain, otherOperatorBits };

// One command, who sends it and what must come of it. The text is a std::string so that a case can
// hold a NUL in the middle.
struct CommandCase {
  const char *name;
  Sender sender;
  std::string text;
  bool passes;                       // false: dropped quietly
  // Independent of passes: a bare "`help" goes through to the chat and is answered as well.
  std::vector<std::string> answers;  // to the sender, in order
  std::string settingsAfter;         // the status line a later list shows
  // Settings given to start before the command, for cases that need something other than the
  // defaults. The empty default lets the other rows leave it out.
  std::vector<std::string> parameters = {};
};

// Test names say enough; gtest need not dump the whole case.
void PrintTo(const CommandCase &testCase, std::ostream *out) { *out << testCase.name; }

// Runs each command in each chat form with the same expectations, so a difference between the
// plain and encoded paths, or between talk and whisper, shows up as a failure.
class CommandTest : public PluginTest, public ::testing::WithParamInterface<std::tuple<CommandCase, ChatForm>> {
 protected:
  UserRecord *senderFor(Sender sender) {
    switch (sender) {
      case Sender::wizard:
        return wizard();
      case Sender::operatorBit1:
        // The values follow UserSpec's order: name, operator bits, loggedOn, user id, room id,
        // rank. 0x02 sets bit 1 alone, which must be enough to give commands.
        return standin::createUser(standin::UserSpec{"second", 0x02, 0, 21, 0, 1});
      case Sender::plain:
        return plainUser();
      case Sender::otherOperatorBits:
        // 0xFC sets bits 2 to 7 and leaves 0 and 1 clear. It shows that having some operator bit
        // is not enough.
        return standin::createUser(standin::UserSpec{"other", 0xFC, 0, 22, 0, 2});
    }
    return nullptr;
  }
};

// Starts the plug-in, sends the command in the form under test, and then reads the settings back
// with a second message, so that an answer claiming a change without making it is caught.
TEST_P(CommandTest, AnswersAndDecidesAsExpected) {
  const auto &[testCase, form] = GetParam();
  // An ASSERT, because the rest of the test has no meaning if the plug-in did not start.
  ASSERT_NE(start(testCase.parameters), nullptr);
  UserRecord *sender = senderFor(testCase.sender);
  const Bytes payload = chatPayload(form, testCase.text);
  const harness::Screened screened = screen(sender, typeOf(form), payload);

  EXPECT_EQ(screened.passed, testCase.passes);
  EXPECT_EQ(screened.answers(), testCase.answers);
  EXPECT_TRUE(screened.logLines().empty()) << "a command or chat text is never reported";
  EXPECT_TRUE(screened.pages().empty());
  // answers() gives just the texts, so the receiver of each one is checked here on the raw events.
  for (const standin::Event &event : screened.events) {
    if (event.kind == EventKind::userMessage) {
      EXPECT_EQ(event.user, sender) << "answers go to the sender only";
    }
  }

  // The storage already holds the change: the next message sees it.
  const Bytes list = chatPayload(ChatForm::talk, "`msgsieve list");
  // The list is sent by a wizard as plain talk whatever the case used, so reading the settings
  // back works even after a command from a sender who is not obeyed.
  const harness::Screened listed = screen(wizard(), "talk", list);
  EXPECT_FALSE(listed.passed);
  EXPECT_EQ(listed.answers(), std::vector<std::string>{testCase.settingsAfter});
}

// Each row runs once per chat form. Rows that change a setting expect the new status line twice,
// as the answer and in the later list. For maxblowthru the number is read up to the first
// character that does not belong to it, so "+250k" gives 250; values above 2147483647 are held at
// that limit; zero, negative or missing numbers bring the error line and then the status with the
// old limit. In "TextEndsAtItsNul" the s suffix keeps the characters after the NUL in the string,
// to show that the plug-in does not read them.
const CommandCase commandCases[] = {
    // Who may give commands.
    {"NonOperatorList", Sender::plain, "`msgsieve list", true, {}, defaultStatus},
    {"NonOperatorPageOn", Sender::plain, "`msgsieve page on", true, {}, defaultStatus},
    {"HigherOperatorBitsOnly", Sender::otherOperatorBits, "`msgsieve page on", true, {}, defaultStatus},
    {"NonOperatorHelp", Sender::plain, "`help msgsieve", true, {}, defaultStatus},
    {"OperatorBit1",
     Sender::operatorBit1,
     "`msgsieve page on",
     false,
     {status("on", "on", "off", "off", 32767)},
     status("on", "on", "off", "off", 32767)},
    // The prefix.
    {"NoPrefix", Sender::wizard, "msgsieve list", true, {}, defaultStatus},
    {"OtherPrefix", Sender::wizard, "!msgsieve list", true, {}, defaultStatus},
    {"BlankAfterPrefix", Sender::wizard, "` msgsieve list", true, {}, defaultStatus},
    {"PrefixAlone", Sender::wizard, "`", true, {}, defaultStatus},
    {"EmptyText", Sender::wizard, "", true, {}, defaultStatus},
    {"ApostropheList", Sender::wizard, "'msgsieve list", false, {defaultStatus}, defaultStatus},
    {"ApostropheHelp", Sender::wizard, "'help msgsieve", false, usage, defaultStatus},
    {"OtherFirstWord", Sender::wizard, "`hello msgsieve list", true, {}, defaultStatus},
    {"LongerFirstWord", Sender::wizard, "`msgsieves list", true, {}, defaultStatus},
    // help's three forms.
    {"HelpAlone", Sender::wizard, "`help", true, {helpPointer}, defaultStatus},
    {"HelpThenBlanks", Sender::wizard, "`help   ", true, {helpPointer}, defaultStatus},
    {"HelpMsgsieve", Sender::wizard, "`help msgsieve", false, usage, defaultStatus},
    {"HelpMsgsieveFolded", Sender::wizard, "`HELP  MsgSieve!", false, usage, defaultStatus},
    {"HelpOtherWord", Sender::wizard, "`help page", true, {}, defaultStatus},
    {"HelpFormatCharacters", Sender::wizard, "`help %s%n%x", true, {}, defaultStatus},
    // msgsieve without a known sub-command brings the usage.
    {"MsgsieveAlone", Sender::wizard, "`msgsieve", false, usage, defaultStatus},
    {"MsgsieveOnlyBlanks", Sender::wizard, "`msgsieve     ", false, usage, defaultStatus},
    {"UnknownSubCommand", Sender::wizard, "`msgsieve status", false, usage, defaultStatus},
    {"TabBeforeList", Sender::wizard, "`msgsieve\tlist", false, usage, defaultStatus},
    {"SubCommandFormatCharacters", Sender::wizard, "`msgsieve %s%n", false, usage, defaultStatus},
    {"ListFolded", Sender::wizard, "`msgsieve LIST.", false, {defaultStatus}, defaultStatus},
    // The on/off settings.
    {"PageOn",
     Sender::wizard,
     "`msgsieve page on",
     false,
     {status("on", "on", "off", "off", 32767)},
     status("on", "on", "off", "off", 32767)},
    {"LogOff",
     Sender::wizard,
     "`msgsieve log off",
     false,
     {status("off", "off", "off", "off", 32767)},
     status("off", "off", "off", "off", 32767)},
    {"LogOnFolded", Sender::wizard, "`msgsieve LOG On", false, {defaultStatus}, defaultStatus, {"log", "off"}},
    {"LogWithoutValue",
     Sender::wizard,
     "`msgsieve log",
     false,
     {status("off", "off", "off", "off", 32767)},
     status("off", "off", "off", "off", 32767),
     {"log", "off"}},
    {"PageOtherValue", Sender::wizard, "`msgsieve page yes", false, {defaultStatus}, defaultStatus},
    {"PageValueAfterTab", Sender::wizard, "`msgsieve page \ton", false, {defaultStatus}, defaultStatus},
    {"TextEndsAtItsNul", Sender::wizard, "`msgsieve page\0 on"s, false, {defaultStatus}, defaultStatus},
    {"DebugExtendedInfoOn",
     Sender::wizard,
     "`msgsieve debugextendedinfo on!",
     false,
     {status("on", "off", "on", "off", 32767)},
     status("on", "off", "on", "off", 32767)},
    {"FriendFinderOn",
     Sender::wizard,
     "'msgsieve   FriendFinder   ON",
     false,
     {status("on", "off", "off", "on", 32767)},
     status("on", "off", "off", "on", 32767)},
    {"FriendFinderOff",
     Sender::wizard,
     "`msgsieve friendfinder off",
     false,
     {defaultStatus},
     defaultStatus,
     {"friendfinder", "on"}},
    // maxblowthru.
    {"MaxBlowThruSet",
     Sender::wizard,
     "`msgsieve maxblowthru 100",
     false,
     {status("on", "off", "off", "off", 100)},
     status("on", "off", "off", "off", 100)},
    {"MaxBlowThruStopsAtLetter",
     Sender::wizard,
     "`msgsieve MAXBLOWTHRU +250k",
     false,
     {status("on", "off", "off", "off", 250)},
     status("on", "off", "off", "off", 250)},
    {"MaxBlowThruNegative",
     Sender::wizard,
     "`msgsieve maxblowthru -3",
     false,
     {invalidLimit, status("on", "off", "off", "off", 500)},
     status("on", "off", "off", "off", 500),
     {"maxblowthru", "500"}},
    {"MaxBlowThruZero", Sender::wizard, "`msgsieve maxblowthru 0", false, {invalidLimit, defaultStatus}, defaultStatus},
    {"MaxBlowThruMissing",
     Sender::wizard,
     "`msgsieve maxblowthru",
     false,
     {invalidLimit, defaultStatus},
     defaultStatus},
    {"MaxBlowThruNotANumber",
     Sender::wizard,
     "`msgsieve maxblowthru %s%n",
     false,
     {invalidLimit, defaultStatus},
     defaultStatus},
    {"MaxBlowThruHuge",
     Sender::wizard,
     "`msgsieve maxblowthru 99999999999999999999",
     false,
     {status("on", "off", "off", "off", 2147483647)},
     status("on", "off", "off", "off", 2147483647)},
    {"MaxBlowThruJustOverLimit",
     Sender::wizard,
     "`msgsieve maxblowthru 2147483648",
     false,
     {status("on", "off", "off", "off", 2147483647)},
     status("on", "off", "off", "off", 2147483647)},
    {"MaxBlowThruHugeNegative",
     Sender::wizard,
     "`msgsieve maxblowthru -99999999999999999999",
     false,
     {invalidLimit, defaultStatus},
     defaultStatus},
};

// Combine pairs each command with each form. The name joins the two, as in "PageOn_xtlk"; gtest
// wants these names unique and made of letters, digits and underscores, so a row's name cannot
// contain blanks or hyphens.
INSTANTIATE_TEST_SUITE_P(Chat, CommandTest,
                         ::testing::Combine(::testing::ValuesIn(commandCases),
                                            ::testing::Values(ChatForm::talk, ChatForm::whisper, ChatForm::encodedTalk,
                                                              ChatForm::encodedWhisper)),
                         [](const ::testing::TestParamInfo<std::tuple<CommandCase, ChatForm>> &param) {
                           return std::string(std::get<0>(param.param).name) + "_" + typeOf(std::get<1>(param.param));
                         });

// What one malformed or boundary chat message comes to.
struct LengthCase {
  const char *name;
  const char *type;
  Bytes payload;
  const char *reason;     // null: passes
  // For an encoded message that passes this is L - 3, so L = 10 gives 7. Plain talk and whispers
  // keep -1 even when they pass, as they are not decoded.
  int decodedCount = -1;  // the count handed to the decoder; -1: no decoding
};

// A payload of total bytes: before (if any), then L, then encoded filler text.
Bytes encodedFrame(const Bytes &before, uint16_t count, size_t total) {
  // count is written as given and need not agree with total, which is how a case claims more or
  // fewer bytes than it carries.
  Bytes payload = harness::concat({before, harness::u16(count)});
  const size_t rest = total > payload.size() ? total - payload.size() : 0;
  std::string plain;
  while (plain.size() < rest) plain += "hello world ";
  // The loop overshoots in steps of 12 characters, and this trims the text to the exact length: a
  // rest of 8 leaves "hello wo".
  plain.resize(rest);
  const Bytes encoded = standin::encodeChatText(plain);
  payload.insert(payload.end(), encoded.begin(), encoded.end());
  // Matters when total is smaller than what stands before the text. With the 4-byte target and a
  // total of 5, the payload is cut after the first byte of L.
  payload.resize(total);
  return payload;
}

// Repeats the same phrase as encodedFrame, so the first L - 3 characters decoded from a frame must
// equal fillerText(L - 3). The two loops have to stay alike.
std::string fillerText(size_t count) {
  std::string plain;
  while (plain.size() < count) plain += "hello world ";
  plain.resize(count);
  return plain;
}

// gtest finds this function through the namespace of its argument, so it has to stay in the same
// namespace as LengthCase.
void PrintTo(const LengthCase &testCase, std::ostream *out) { *out << testCase.name; }

// Adds no state of its own; a separate fixture is needed because its parameter type differs from
// CommandTest's.
class LengthTest : public PluginTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(LengthTest, RefusesOrPassesAtTheBoundary) {
  const LengthCase &testCase = GetParam();
  // Paging is off by default. It is turned on so that a refusal can be checked in the page as well
  // as in the log.
  start({"page", "on"});
  const harness::Screened screened = screen(plainUser(), testCase.type, testCase.payload);
  if (testCase.reason == nullptr) {
    EXPECT_TRUE(screened.passed);
    // A message that passes must leave no trace for people to see, even with paging on.
    EXPECT_EQ(screened.outputCount(), 0U);
  } else {
    EXPECT_FALSE(screened.passed);
    EXPECT_EQ(rejectionReason(screened), testCase.reason);
    // For "TalkEmpty" this is "Message talk from plain rejected, no NUL": the type without quotes,
    // then the sender's name.
    EXPECT_EQ(screened.pages(), std::vector<std::string>{"Message " + std::string(testCase.type) +
                                                         " from plain rejected, " + testCase.reason});
  }
  const std::vector<std::string> decoded = screened.texts(EventKind::decrypt);
  // Covers refused messages and plain chat alike. It returns here because the checks below need a
  // decoded text.
  if (testCase.decodedCount < 0) {
    EXPECT_TRUE(decoded.empty()) << "nothing is decoded before the length tests pass";
    return;
  }
  // Stops the test unless there is exactly one decoded text, as front() on an empty vector is
  // undefined.
  ASSERT_EQ(decoded.size(), 1U);
  for (const standin::Event &event : screened.events) {
    // Other events may stand between, so the decrypt event is picked out by kind to check the
    // count and flags the plug-in passed.
    if (event.kind != EventKind::decrypt) continue;
    EXPECT_EQ(event.first, testCase.decodedCount);
    EXPECT_EQ(event.second, 0);
  }
  // Comparing the text, and not just its length, catches a decoder started one byte off: the key
  // depends on the position, so the result would be garbled.
  EXPECT_EQ(decoded.front(), fillerText(static_cast<size_t>(testCase.decodedCount))) << "decoding starts just after L";
}

// The rows sit on both sides of each limit. A plain text needs a NUL, and in a whisper it must
// come after the 4-byte target. An encoded message without the two whole bytes of L gives "too
// short (1)". After that L must lie between 3 and 258 and not exceed what follows the target, or
// the reason is "too short (2)". In a 20-byte whisper 16 bytes follow the target, so L = 16 passes
// and 17 does not. Bytes beyond L do no harm: 258 passes in a payload of 400.
INSTANTIATE_TEST_SUITE_P(
    Chat, LengthTest,
    ::testing::Values(
        LengthCase{"TalkEmpty", "talk", {}, "no NUL"}, LengthCase{"TalkNoNul", "talk", harness::text("abc"), "no NUL"},
        LengthCase{"TalkOnlyNul", "talk", harness::hex("00"), nullptr},
        LengthCase{"TalkNulInside", "talk", harness::text("ab\0cd"s), nullptr},
        LengthCase{"WhisperEmpty", "whis", {}, "no NUL"},
        LengthCase{"WhisperNulOnlyInTarget", "whis", harness::hex("00 00 00 00"), "no NUL"},
        LengthCase{"WhisperTargetThenText", "whis", harness::hex("00 00 00 00 41"), "no NUL"},
        LengthCase{"WhisperEmptyText", "whis", harness::hex("41 41 41 41 00"), nullptr},
        LengthCase{"WhisperShort", "whis", harness::hex("00 00 00"), "no NUL"},
        LengthCase{"EncodedTalkEmpty", "xtlk", {}, "too short (1)"},
        LengthCase{"EncodedTalkOneByte", "xtlk", harness::hex("03"), "too short (1)"},
        LengthCase{"EncodedTalkCountZero", "xtlk", encodedFrame({}, 0, 10), "too short (2)"},
        LengthCase{"EncodedTalkCount2", "xtlk", encodedFrame({}, 2, 10), "too short (2)"},
        LengthCase{"EncodedTalkCount3OverLength", "xtlk", encodedFrame({}, 3, 2), "too short (2)"},
        LengthCase{"EncodedTalkCount3", "xtlk", encodedFrame({}, 3, 3), nullptr, 0},
        LengthCase{"EncodedTalkCountIsLength", "xtlk", encodedFrame({}, 10, 10), nullptr, 7},
        LengthCase{"EncodedTalkCountLengthPlus1", "xtlk", encodedFrame({}, 11, 10), "too short (2)"},
        LengthCase{"EncodedTalkCount258", "xtlk", encodedFrame({}, 258, 258), nullptr, 255},
        LengthCase{"EncodedTalkCount258LongPayload", "xtlk", encodedFrame({}, 258, 400), nullptr, 255},
        LengthCase{"EncodedTalkCount259", "xtlk", encodedFrame({}, 259, 400), "too short (2)"},
        LengthCase{"EncodedTalkCountMax", "xtlk", encodedFrame({}, 0xFFFF, 400), "too short (2)"},
        LengthCase{"EncodedWhisperFiveBytes", "xwis", encodedFrame(whisperTarget, 3, 5), "too short (1)"},
        LengthCase{"EncodedWhisperCount2", "xwis", encodedFrame(whisperTarget, 2, 10), "too short (2)"},
        LengthCase{"EncodedWhisperCount3InSix", "xwis", encodedFrame(whisperTarget, 3, 6), "too short (2)"},
        LengthCase{"EncodedWhisperCount3", "xwis", encodedFrame(whisperTarget, 3, 7), nullptr, 0},
        LengthCase{"EncodedWhisperCountFits", "xwis", encodedFrame(whisperTarget, 16, 20), nullptr, 13},
        LengthCase{"EncodedWhisperCountOneOver", "xwis", encodedFrame(whisperTarget, 17, 20), "too short (2)"},
        LengthCase{"EncodedWhisperCount258", "xwis", encodedFrame(whisperTarget, 258, 262), nullptr, 255},
        LengthCase{"EncodedWhisperCount258Short", "xwis", encodedFrame(whisperTarget, 258, 261), "too short (2)"},
        LengthCase{"EncodedWhisperCount259", "xwis", encodedFrame(whisperTarget, 259, 400), "too short (2)"}),
    [](const ::testing::TestParamInfo<LengthCase> &param) { return std::string(param.param.name); });

// Sends each chat type without a user, once with an empty payload and once with a command. The
// empty one would fail the length tests too, so getting "user does not exist" for it shows which
// test comes first.
TEST_F(PluginTest, ChatWithoutUserIsRefusedBeforeAnyLengthTest) {
  start();
  for (const char *type : {"talk", "whis", "xtlk", "xwis"}) {
    for (const Bytes &payload : {Bytes{}, chatPayload(ChatForm::talk, "`msgsieve list")}) {
      const harness::Screened screened = screen(nullptr, type, payload);
      EXPECT_FALSE(screened.passed) << type;
      EXPECT_EQ(rejectionReason(screened), "user does not exist") << type;
      EXPECT_TRUE(screened.texts(EventKind::decrypt).empty()) << type;
      // The payload holds a valid list command, so an answer here would mean that commands are
      // carried out for a sender who does not exist.
      EXPECT_TRUE(screened.answers().empty()) << type;
    }
  }
}

// The longest text fills the buffer to its last byte but one; the command
// reader walks all of it and stops at the NUL that ends the buffer.
TEST_F(PluginTest, LongestEncodedTextIsReadUpToTheBuffersNul) {
  start();
  // The prefix, the word and the blank make 10 characters, and 245 more bring the text to 255. Its
  // L is then 258, the largest that passes.
  const std::string unknownWord = "`msgsieve " + std::string(245, 'a');
  ASSERT_EQ(unknownWord.size(), 255U);
  harness::Screened screened = screen(wizard(), "xtlk", encodedText(unknownWord));
  EXPECT_FALSE(screened.passed);
  // The long word is no known sub-command, so the reader has to go through it to the end before
  // the usage is sent.
  EXPECT_EQ(screened.answers(), usage);

  std::string paddedList = "`msgsieve list";
  // "`msgsieve list" has 14 characters, so 241 blanks follow it. They must not keep the command
  // from being recognized, and this time the text arrives in a whisper.
  paddedList.resize(255, ' ');
  screened = screen(wizard(), "xwis", harness::concat({whisperTarget, encodedText(paddedList)}));
  EXPECT_FALSE(screened.passed);
  EXPECT_EQ(screened.answers(), std::vector<std::string>{defaultStatus});

  // One more byte does not fit: refused, nothing decoded.
  screened = screen(wizard(), "xtlk", encodedText(unknownWord + "a"));
  // 256 characters make L 259, one above the limit, although the payload really holds all the
  // bytes it claims.
  EXPECT_FALSE(screened.passed);
  EXPECT_EQ(rejectionReason(screened), "too short (2)");
  EXPECT_TRUE(screened.texts(EventKind::decrypt).empty());
}

// Each carried-out command is seen by the very next one, in 32 and 64 bits alike.
TEST_F(PluginTest, SettingsChangeCommandByCommand) {
  start();
  UserRecord *operatorUser = wizard();
  // Pairs a command with the full list of answers it must bring, error line included.
  struct Step {
    const char *text;
    std::vector<std::string> answers;
  };
  // The steps run against one plug-in and build on each other, so their order matters: each status
  // line also shows the changes made before it. Refused limits keep the old value, 4096 after "-3"
  // and 2147483647 after "-2147483649", while the too large 2147483647000 is held at 2147483647.
  // The closing list repeats the last status without changing it.
  const Step steps[] = {
      {"`msgsieve page on", {status("on", "on", "off", "off", 32767)}},
      {"`msgsieve maxblowthru 4096", {status("on", "on", "off", "off", 4096)}},
      {"`msgsieve maxblowthru -3", {invalidLimit, status("on", "on", "off", "off", 4096)}},
      {"`msgsieve maxblowthru 2147483647000", {status("on", "on", "off", "off", 2147483647)}},
      {"`msgsieve maxblowthru -2147483649", {invalidLimit, status("on", "on", "off", "off", 2147483647)}},
      {"`msgsieve log off", {status("off", "on", "off", "off", 2147483647)}},
      {"`msgsieve friendfinder on", {status("off", "on", "off", "on", 2147483647)}},
      {"`msgsieve page off", {status("off", "off", "off", "on", 2147483647)}},
      {"`msgsieve list", {status("off", "off", "off", "on", 2147483647)}},
  };
  // The sender is created once and used for all steps, and the step's text is added to each
  // failure message, as the loop alone would not tell which step failed.
  for (const Step &step : steps) {
    const harness::Screened screened = screen(operatorUser, "talk", chatPayload(ChatForm::talk, step.text));
    EXPECT_FALSE(screened.passed) << step.text;
    EXPECT_EQ(screened.answers(), step.answers) << step.text;
  }
}

// A wizard turns paging on from the chat; the next bad drawing is logged with
// its dump and paged to every wizard.
TEST_F(PluginTest, PageOnThroughEncodedTalkThenABadDrawingIsLoggedAndPaged) {
  start();
  UserRecord *operatorUser = wizard();
  // Ten payload bytes that the plug-in refuses as a drawing. The same bytes are sent before and
  // after the command, so that paging is the only thing that differs.
  const Bytes badDrawing = harness::hex("00 00 00 00 02 00 00 00 00 00");
  // The dump covers the header too: 12 + 10 = 22 bytes, 16 in the first row and 6 in the second.
  // The type 'draw' appears as 77617264, "ward", and the length 10 as 0a000000, because the header
  // is in host order; these rows therefore fit a little-endian host.
  const std::vector<std::string> dump = {
      "0000 77617264 0a000000 00000000 00000000  *ward............*",
      "0010 02000000 0000                        *......          *",
  };

  const harness::Screened before = screen(operatorUser, "draw", badDrawing);
  EXPECT_FALSE(before.passed);
  EXPECT_TRUE(before.pages().empty()) << "paging is off by default";

  const harness::Screened command = screen(operatorUser, "xtlk", encodedText("'msgsieve page on"));
  EXPECT_FALSE(command.passed);
  // The decrypt event holds the decoded text, which shows that the command really came in through
  // the encoded path.
  EXPECT_EQ(command.texts(EventKind::decrypt), std::vector<std::string>{"'msgsieve page on"});
  EXPECT_EQ(command.answers(), std::vector<std::string>{status("on", "on", "off", "off", 32767)});
  EXPECT_TRUE(command.logLines().empty());
  EXPECT_TRUE(command.pages().empty());

  const harness::Screened after = screen(operatorUser, "draw", badDrawing);
  EXPECT_FALSE(after.passed);
  // The reason is taken from the result and checked against the two allowed wordings first; the
  // expected log and page below are then built from it, so both must give the same one.
  const std::string reason = rejectionReason(after);
  // The drawing rule names the kind; without it the type itself is unknown.
  EXPECT_TRUE(reason == "bad draw type" || reason == "bad message type") << reason;
  // The log puts the type in quotes and the page does not. The dump rows follow the headline as
  // log lines of their own, in order.
  std::vector<std::string> expectedLog = {"Message 'draw' rejected, " + reason};
  expectedLog.insert(expectedLog.end(), dump.begin(), dump.end());
  EXPECT_EQ(after.logLines(), expectedLog);
  EXPECT_EQ(after.pages(), std::vector<std::string>{"Message draw from wizard rejected, " + reason});
  // The dump rows are checked as well as the headline: each log line has to name the user who sent
  // the drawing.
  for (const standin::Event &event : after.events) {
    if (event.kind == EventKind::log) {
      EXPECT_EQ(event.user, operatorUser);
    }
  }
}

}  // namespace
