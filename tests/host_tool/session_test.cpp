// How the host tool hears the plug-in: which of the plug-in's lines and pages
// are reports and what they say, and the stand-in's filter, which spares the
// listener every other event.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "message_buffer.h"
#include "plugin_loader.h"
#include "report_text.h"
#include "session.h"
#include "standin.h"

namespace {

// What the tool makes of the plug-in's own output: for every line and page
// the plug-in writes, whether its format is a report's and the reason read
// back from its text ("-": no report).
struct HeardLine {
  standin::EventKind kind;
  std::string text;
  // Judged from the format string before the text is made, so a text that merely reads like a
  // report does not count.
  bool reportFormat;
  std::string reason;
  bool operator==(const HeardLine &) const = default;
};

// GoogleTest finds this by name when a comparison fails and prints an entry through it; the kind
// comes out as its number.
void PrintTo(const HeardLine &heard, std::ostream *out) {
  *out << static_cast<int>(heard.kind) << " '" << heard.text << "' " << heard.reportFormat << " " << heard.reason;
}

struct PluginOutput {
  // Carries the filter's answer to the listener. It holds for one event only: noteFormat
  // overwrites it before noteEvent reads it for the same event.
  bool lastFormatIsReport = false;
  std::vector<HeardLine> heard;
};

// Installed as the filter because that is where the format can be seen. It declines nothing, so
// the listener still hears the whole output.
bool noteFormat(standin::EventKind kind, const char *format, void *context) {
  static_cast<PluginOutput *>(context)->lastFormatIsReport = hosttool::isReportFormat(kind, format);
  return true;
}

void noteEvent(const standin::Event &event, void *context) {
  auto *output = static_cast<PluginOutput *>(context);
  // Other kinds are left out of the list. noteFormat has set the flag for them too, which does no
  // harm, as the next event sets it again.
  if (event.kind != standin::EventKind::log && event.kind != standin::EventKind::wizardPage) return;
  // Stays in place when no reason can be read from the text, which is why the return value is not
  // needed.
  std::string_view reason = "-";
  (void)hosttool::reportedReason(event, reason);
  // The reason is copied out of its view, so the entry can still be compared after the event is
  // gone.
  output->heard.push_back(HeardLine{event.kind, event.text, output->lastFormatIsReport, std::string(reason)});
}

TEST(ReportRecognition, KnowsThePluginsOwnReportsAndNothingElse) {
  standin::resetHost();
  standin::LoadedPlugin plugin;
  std::string error;
  ASSERT_TRUE(standin::loadPlugin(MSGSIEVE_PLUGIN, plugin, error)) << error;
  PluginOutput output;
  // Set before the plug-in starts, or its version line, the first entry expected below, would be
  // missed.
  standin::setEventListener(&noteEvent, &output, &noteFormat);
  // The program's name, then pairs of name and value. Here "page" brings the wizard pages and
  // "debugextendedinfo" the hex dumps in the expected list.
  std::vector<std::string> strings{"host", "page", "on", "debugextendedinfo", "on"};
  std::vector<char *> vector;
  vector.reserve(strings.size());
  // These pointers lead into strings, which must not be changed or destroyed while the plug-in may
  // read its arguments.
  for (std::string &text : strings) vector.push_back(text.data());
  PluginStorage *storage = plugin.initialize(nullptr, static_cast<int32_t>(vector.size()), vector.data());
  ASSERT_NE(storage, nullptr);
  // A name may hold the report's words; the reason is what follows the last.
  UserRecord *user = standin::createUser(standin::UserSpec{"a rejected, b"});
  // Sends one message through the plug-in. All three messages below are meant to be refused, so a
  // null result is expected each time.
  const auto screen = [&](UserRecord *sender, const char *type, std::vector<unsigned char> payload) {
    standin::MessageBuffer message(standin::typeCode(type), payload);
    // The plug-in takes the address of the host's user pointer, so a null sender is still passed
    // as a valid address that holds null.
    UserRecord *hostPointer = sender;
    EXPECT_EQ(plugin.handle(&hostPointer, storage, message.record()), nullptr) << type;
  };
  screen(nullptr, "abcd", {});
  // Thirteen bytes of payload (0d in the dump), which with the 12-byte header make 25: one dump
  // line of 16 and one of 9. The last number says 9 but a single byte follows, so after the debug
  // trace the same message is also refused for its length.
  screen(user, "sInf", {0xa1, 0xb2, 0xc3, 0xd4, 'E', 'P', 'Y', 'T', 9, 0, 0, 0, 'x'});
  screen(nullptr, "sRom", {1, 0, 0, 0});
  // The listener is still set here, so a line written during shut-down would become an extra entry
  // and fail the comparison.
  plugin.shutdown(nullptr, storage);
  // The listener's context is a local of this test and must not be used after it returns.
  standin::setEventListener(nullptr, nullptr);
  standin::unloadPlugin(plugin);
  standin::resetHost();

  constexpr auto log = standin::EventKind::log;
  constexpr auto page = standin::EventKind::wizardPage;
  // In order of arrival: a refusal's log line, its dump if it has one, then its page. Dump lines
  // are no reports although they belong to one. The dump shows the type as stored, lowest byte
  // first, so 'abcd' reads 64636261 and "dcba".
  const std::vector<HeardLine> expected = {
      {log, "msgsieve version 2.0.1: log on, page on, debugextendedinfo on, frienfinder off, maxblowthru 32767 ", false,
       "-"},
      {log, "Message 'abcd' rejected, bad message type", true, "bad message type"},
      {log, "0000 64636261 00000000 00000000           *dcba........    *", false, "-"},
      {page, "Message abcd from **no user** rejected, bad message type", true, "bad message type"},
      {log, "Message 'sInf' rejected, NOT: **debug log**", true, "NOT: **debug log**"},
      {log, "0000 666e4973 0d000000 00000000 a1b2c3d4  *fnIs............*", false, "-"},
      {log, "0010 45505954 09000000 78                 *EPYT....x       *", false, "-"},
      {page, "Message sInf from a rejected, b rejected, NOT: **debug log**", true, "NOT: **debug log**"},
      {log, "Message 'sInf' rejected, length doesn't match data", true, "length doesn't match data"},
      {log, "0000 666e4973 0d000000 00000000 a1b2c3d4  *fnIs............*", false, "-"},
      {log, "0010 45505954 09000000 78                 *EPYT....x       *", false, "-"},
      {page, "Message sInf from a rejected, b rejected, length doesn't match data", true, "length doesn't match data"},
      {log, "Message 'sRom' rejected, user does not exist", true, "user does not exist"},
      {page, "Message sRom from **no user** rejected, user does not exist", true, "user does not exist"},
  };
  EXPECT_EQ(output.heard, expected);
}

// A report's format in a service it never goes through is no report.
struct FormatCase {
  standin::EventKind kind;
  const char *format;
};

class ForeignFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ForeignFormatTest, IsNoReport) {
  const FormatCase &testCase = GetParam();
  EXPECT_FALSE(hosttool::isReportFormat(testCase.kind, testCase.format)) << "'" << testCase.format << "'";
}

// The page format is tried as a log line and both formats as a user message, so a check of the
// format that ignored the kind would fail. A bare "%s" is no report even in a page.
INSTANTIATE_TEST_SUITE_P(Formats, ForeignFormatTest,
                         ::testing::Values(FormatCase{standin::EventKind::log, reporttext::pageFormat},
                                           FormatCase{standin::EventKind::userMessage, reporttext::refusalLineFormat},
                                           FormatCase{standin::EventKind::userMessage, reporttext::pageFormat},
                                           FormatCase{standin::EventKind::log, ""},
                                           FormatCase{standin::EventKind::wizardPage, "%s"}));

struct Heard {
  std::vector<std::string> texts;
  // Holds the kind of every event the filter was asked about, also of those it then declined.
  std::vector<standin::EventKind> asked;
};

void listen(const standin::Event &event, void *context) { static_cast<Heard *>(context)->texts.push_back(event.text); }

// Only log lines whose format begins "keep".
bool keepOnly(standin::EventKind kind, const char *format, void *context) {
  // Noted before the decision, so that declined events are counted too.
  static_cast<Heard *>(context)->asked.push_back(kind);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. The format is not looked at unless the kind is log.
  return kind == standin::EventKind::log && std::string(format).rfind("keep", 0) == 0;
}

TEST(EventFilter, ADeclinedEventSkipsOnlyTheListener) {
  standin::resetHost();
  Heard heard;
  standin::setEventListener(&listen, &heard, &keepOnly);
  std::FILE *log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  standin::setLogFile(log);
  // Gives the lookup below a room to find. Adding it raises no event, as the count of four shows.
  standin::addRoom(3, 0);
  FormattedLogMessage(nullptr, "t", "keep %d", 1);
  FormattedLogMessage(nullptr, "t", "drop %d", 2);
  WizGlobalMessage("page %d", 3);
  (void)GetRoom(3);
  EXPECT_EQ(heard.texts, std::vector<std::string>{"keep 1"});
  EXPECT_EQ(heard.asked,
            (std::vector<standin::EventKind>{standin::EventKind::log, standin::EventKind::log,
                                             standin::EventKind::wizardPage, standin::EventKind::roomQuery}));
  // The recording and the log file still take every event and line.
  EXPECT_EQ(standin::events().size(), 4U);
  // A stream that was just written to must be repositioned before it may be read.
  std::rewind(log);
  char contents[64] = {};
  // Two lines of 9 characters each; the page and the room lookup add nothing to the file. The byte
  // left unread keeps contents terminated.
  EXPECT_EQ(std::fread(contents, 1, sizeof contents - 1, log), 18U);
  EXPECT_STREQ(contents, "t keep 1\nt drop 2\n");
  standin::resetHost();
  std::fclose(log);
}

// The stand-in formats with the C library: the texts read as printf prints them.
TEST(StandinFormatting, ReadsAsPrintfWouldPrint) {
  standin::resetHost();
  FormattedLogMessage(nullptr, "t", "Message '%s' rejected, %s", "talk", "no NUL");
  FormattedLogMessage(nullptr, "t", "100%% %s%s.", "sure", "");
  FormattedLogMessage(nullptr, "t", "%s", "whole");
  // Padded left to 5, padded right to 3, cut to 2 characters, and a plain number: "   ab", "c  ",
  // "xy" and "7".
  FormattedLogMessage(nullptr, "t", "%5s|%-3s|%.2s|%d", "ab", "c", "xyz", 7);
  WizGlobalMessage("Message %s from %s rejected, %s", "page", "someone", "a reason");
  std::vector<std::string> texts;
  for (const standin::Event &event : standin::events()) texts.push_back(event.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Message 'talk' rejected, no NUL", "100% sure.", "whole", "   ab|c  |xy|7",
                                             "Message page from someone rejected, a reason"}));
  standin::resetHost();
}

// With nothing recorded, a listener that calls a service in turn still hears
// both events whole.
struct Nested {
  std::vector<std::string> texts;
  bool nesting = true;
};

void listenAndLogAgain(const standin::Event &event, void *context) {
  auto *nested = static_cast<Nested *>(context);
  if (nested->nesting) {
    // Cleared before the call below, which enters this listener again; otherwise it would recurse
    // without end.
    nested->nesting = false;
    FormattedLogMessage(nullptr, "t", "inner %s", "line");
  }
  // Read only after the inner call has formatted its own text, so an outer text overwritten by it
  // would show here. It also puts the inner line first in the list.
  nested->texts.push_back(event.tag + " " + event.text);
}

TEST(StandinFormatting, AListenerAloneHearsEveryTextWhole) {
  standin::resetHost();
  standin::setRecording(standin::Recording::none);
  Nested nested;
  standin::setEventListener(&listenAndLogAgain, &nested);
  FormattedLogMessage(nullptr, "outer", "Message '%s' rejected, %s", "talk", "a reason long enough to need room");
  FormattedLogMessage(nullptr, "t", "%.4x %s", 16U, "short");
  WizGlobalMessage("Message %s from %s rejected, %s", "page", "someone", "x");
  // The long outer text must survive the short inner one. "%.4x" turns 16 into 0010, and the page
  // has no tag, so its entry starts with the blank.
  EXPECT_EQ(nested.texts, (std::vector<std::string>{"t inner line",
                                                    "outer Message 'talk' rejected, a reason long enough to need room",
                                                    "t 0010 short", " Message page from someone rejected, x"}));
  EXPECT_TRUE(standin::events().empty());
  standin::resetHost();
}

}  // namespace
