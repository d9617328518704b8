// How the host tool hears the plug-in: which formats carry a report, and the
// stand-in's filter, which spares the listener every other event.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "session.h"
#include "standin.h"

namespace {

struct FormatCase {
  standin::EventKind kind;
  const char *format;
  bool isReport;
};

class ReportFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ReportFormatTest, KnowsTheFormatsReportsAreWrittenWith) {
  const FormatCase &testCase = GetParam();
  EXPECT_EQ(hosttool::isReportFormat(testCase.kind, testCase.format), testCase.isReport)
      << "'" << testCase.format << "'";
}

constexpr auto logLine = standin::EventKind::log;
constexpr auto page = standin::EventKind::wizardPage;

INSTANTIATE_TEST_SUITE_P(Formats, ReportFormatTest,
                         ::testing::Values(
                             // The reports themselves.
                             FormatCase{logLine, "Message '%s' rejected, %s", true},
                             FormatCase{page, "Message %s from %s rejected, %s", true},
                             // The dump, other log lines, and a report's words in the wrong service.
                             FormatCase{logLine, "%.4x %s  *%s*", false},
                             FormatCase{logLine, "bad keyword in parms: %s", false}, FormatCase{logLine, "", false},
                             FormatCase{logLine, "Message %s from %s rejected, %s", false},
                             FormatCase{page, "%s", false},
                             FormatCase{standin::EventKind::userMessage, "Message '%s' rejected, %s", false}));

struct Heard {
  std::vector<std::string> texts;
  std::vector<standin::EventKind> asked;
};

void listen(const standin::Event &event, void *context) { static_cast<Heard *>(context)->texts.push_back(event.text); }

// Only log lines whose format begins "keep".
bool keepOnly(standin::EventKind kind, const char *format, void *context) {
  static_cast<Heard *>(context)->asked.push_back(kind);
  return kind == standin::EventKind::log && std::string(format).rfind("keep", 0) == 0;
}

TEST(EventFilter, ADeclinedEventSkipsOnlyTheListener) {
  standin::resetHost();
  Heard heard;
  standin::setEventListener(&listen, &heard, &keepOnly);
  std::FILE *log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  standin::setLogFile(log);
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
  std::rewind(log);
  char contents[64] = {};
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
    nested->nesting = false;
    FormattedLogMessage(nullptr, "t", "inner %s", "line");
  }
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
  EXPECT_EQ(nested.texts, (std::vector<std::string>{"t inner line",
                                                    "outer Message 'talk' rejected, a reason long enough to need room",
                                                    "t 0010 short", " Message page from someone rejected, x"}));
  EXPECT_TRUE(standin::events().empty());
  standin::resetHost();
}

}  // namespace
