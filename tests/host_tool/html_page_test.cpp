// The HTML page of replay, refusals and compare, as a reader gets it: the
// page is validated by HTML Tidy, opened in headless Chromium, and the DOM
// the browser holds after load is held against the JSON document of the
// same run (check_page.py): a bar per bucket, every table's figures, the
// hostile senders' names as text, nothing that ran or was asked for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "browser.h"
#include "document.h"
#include "html_markup.h"
#include "html_page.h"
#include "tool_runner.h"

namespace {

using toolrun::readFile;
using toolrun::runTool;
using toolrun::shellQuoted;
using toolrun::temporaryPath;
using toolrun::writeFile;

const std::string scriptName = "<script>alert(1)</script>";
const std::string attributeName = "\"><svg onload=alert(2)>";

// One report of the tool's own --log, with its dump: a sender, a minute
// after 2026-12-21 06:30 UTC, and one of three refusals.
std::string reportLines(const std::string &sender, int minute, int kind) {
  std::string name;
  for (const char character : sender)
    name += character == '"' || character == '\\' ? std::string("\\") + character : std::string(1, character);
  const std::time_t when = 1797834600 + static_cast<std::time_t>(minute) * 60;
  std::tm parts{};
  gmtime_r(&when, &parts);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000000+00:00", &parts);
  static const char *const reports[3][2] = {
      {"Message 'talk' rejected, no NUL", "0000 6b6c6174 02000000 00000000 6869      *klat........hi  *"},
      {"Message 'kill' rejected, too short", "0000 6c6c696b 01000000 00000000 01        *llik.........   *"},
      {"Message 'draw' rejected, too short (1)", "0000 77617264 02000000 00000000 0100      *ward..........  *"}};
  const std::string prefix = std::string(stamp) + " \"" + name + "\" msgsieve ";
  return prefix + reports[kind % 3][0] + "\n" + prefix + reports[kind % 3][1] + "\n";
}

// A flood over a dozen minutes from four senders, two of them named to
// break out of the page.
std::string hostileLog() {
  const std::vector<std::string> senders = {"eve", "bob", scriptName, attributeName};
  std::string log;
  for (int minute = 0; minute < 12; ++minute) {
    if (minute == 5) continue;  // an empty bucket, drawn as none
    for (int kind = 0; kind < 3; ++kind) log += reportLines(senders[(minute + kind) % 4], minute, minute + kind);
  }
  return log;
}

struct PageRun {
  std::string pagePath;
  std::string documentPath;
};

// The tool with arguments, writing the page with --html and the JSON
// document of the same run to standard output.
PageRun runWithPage(std::vector<std::string> arguments) {
  PageRun run{temporaryPath(".html"), temporaryPath(".json")};
  arguments.insert(arguments.begin() + 1, {"--format=json", "--html", run.pagePath});
  const toolrun::ToolResult result = runTool(arguments);
  EXPECT_LE(result.exitCode, 1) << result.err;
  writeFile(run.documentPath, result.out);
  return run;
}

// HTML Tidy (Debian's tidy, HTML5 rules) finds neither an error nor a warning.
void expectValidMarkup(const std::string &pagePath) {
  const std::string report = pagePath + ".tidy";
  const std::string command = "tidy -q -e -utf8 " + shellQuoted(pagePath) + " 2>" + shellQuoted(report);
  EXPECT_EQ(std::system(command.c_str()), 0) << "tidy: " << readFile(report);
}

// The checker's verdict on a DOM (given a document, or "-" for none) and
// the browser's logs.
int checkPage(const browser::Opened &opened, const std::string &documentPath, const std::vector<std::string> &names,
              std::string &said) {
  const std::string domPath = temporaryPath(".dom.html");
  writeFile(domPath, opened.dom);
  std::string command = shellQuoted(MSGSIEVE_PYTHON) + " " + shellQuoted(MSGSIEVE_PAGE_CHECKER) + " --browser-log " +
                        shellQuoted(opened.logPath) + " --net-log " + shellQuoted(opened.netLogPath) + " " +
                        shellQuoted(domPath) + " " + shellQuoted(documentPath);
  for (const std::string &name : names) command += " " + shellQuoted(name);
  const std::string out = domPath + ".said";
  const int status = std::system((command + " >" + shellQuoted(out) + " 2>&1").c_str());
  said = readFile(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void expectShownAsItSays(const PageRun &run, const std::vector<std::string> &names) {
  expectValidMarkup(run.pagePath);
  const browser::Opened opened = browser::open(run.pagePath);
  ASSERT_TRUE(opened.finished) << readFile(opened.logPath);
  std::string said;
  EXPECT_EQ(checkPage(opened, run.documentPath, names, said), 0) << said;
}

#define SKIP_WITHOUT_BROWSER()                                                                            \
  do {                                                                                                    \
    if (browser::chromiumPath().empty()) GTEST_SKIP() << "skipped: chromium is not installed";            \
    if (std::system("command -v tidy >/dev/null") != 0) GTEST_SKIP() << "skipped: tidy is not installed"; \
  } while (false)

TEST(HtmlPage, RefusalsStackedBySenderAndByReason) {
  SKIP_WITHOUT_BROWSER();
  const std::string logPath = temporaryPath(".log");
  writeFile(logPath, hostileLog());
  // By sender: the time line stacked by the table's senders, and the heat map.
  const PageRun bySender = runWithPage({"refusals", "--by", "minute", "--by-sender", logPath});
  const std::string page = readFile(bySender.pagePath);
  EXPECT_NE(page.find("id=\"heat-map-table\""), std::string::npos);
  EXPECT_NE(page.find("Refusals per minute, by sender"), std::string::npos);
  expectShownAsItSays(bySender, {scriptName, attributeName, "eve", "bob"});
  // By reason, without a table of senders.
  const PageRun byReason = runWithPage({"refusals", "--by", "minute", logPath});
  EXPECT_NE(readFile(byReason.pagePath).find("Refusals per minute, by reason"), std::string::npos);
  expectShownAsItSays(byReason, {});
  // And as a picture: a PNG, looked at while the page was made.
  const std::string screenshot = temporaryPath(".png");
  ASSERT_TRUE(browser::open(bySender.pagePath, screenshot).finished);
  EXPECT_EQ(readFile(screenshot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(HtmlPage, ReplayAndComparePages) {
  SKIP_WITHOUT_BROWSER();
  const std::string capture = std::string(MSGSIEVE_EXAMPLES_DIR) + "/small.capture";
  for (const std::vector<std::string> &arguments :
       std::vector<std::vector<std::string>>{{"replay", "--by-sender", capture},
                                             {"replay", capture},
                                             {"compare", "--against-param", "maxblowthru", "8", "--by-sender", capture},
                                             {"compare", capture}}) {
    SCOPED_TRACE(arguments[0] + " " + arguments[1]);
    expectShownAsItSays(runWithPage(arguments), {});
  }
}

// A sweep: a point per value on the curve of the newly refused, and the
// rows in a table, as the document has them.
TEST(HtmlPage, ASweepsCurve) {
  SKIP_WITHOUT_BROWSER();
  // Two senders; against a limit of 500, 100 newly refuses three messages
  // of both, 1000 and 4000 newly pass those of one.
  const std::string capture = temporaryPath(".capture");
  const toolrun::ToolResult made =
      runTool({"run", "-w", capture,
               toolrun::scenarioFile("user al id=5 room=1\nuser bo id=6 room=1\n"
                                     "send al 'blow' u32 0 u32 1 fill 142 0\nsend bo 'blow' u32 0 u32 1 fill 142 0\n"
                                     "send bo 'blow' u32 0 u32 1 fill 592 0\nsend al 'blow' u32 0 u32 99 fill 192 0\n"
                                     "send bo 'blow' u32 0 u32 1 fill 2992 0\n")});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const PageRun run =
      runWithPage({"compare", "-P", "maxblowthru", "500", "--sweep", "maxblowthru", "100,1000,4000", capture});
  const std::string page = readFile(run.pagePath);
  EXPECT_NE(page.find("id=\"sweep-table\""), std::string::npos);
  EXPECT_NE(page.find("<polyline "), std::string::npos);
  expectShownAsItSays(run, {});
}

// A ring's files, each a bar of the time it covers, and the lengths of a
// type with the candidate limit drawn where it falls.
TEST(HtmlPage, CaptureSummaryAndLengthHistogram) {
  SKIP_WITHOUT_BROWSER();
  const std::string scenario = toolrun::scenarioFile(
      "user al id=3\nsend al blow hex 00000000\nsend al blow fill 40 0x00\nsend al blow fill 300 0x00\n"
      "send al talk chat hello\n");
  const std::string ring = temporaryPath(".capture");
  ASSERT_EQ(runTool({"-p", MSGSIEVE_PLUGIN, "run", scenario, "-w", ring}).exitCode, 0);
  ASSERT_EQ(runTool({"-p", MSGSIEVE_PLUGIN, "run", scenario, "-w", ring + ".1"}).exitCode, 0);
  const PageRun summary = runWithPage({"records", "--summary", ring, ring + ".1"});
  expectShownAsItSays(summary, {});
  const PageRun histogram = runWithPage({"records", "--histogram", "--maxblowthru", "100", ring});
  expectShownAsItSays(histogram, {});
  EXPECT_NE(readFile(histogram.pagePath).find(">maxblowthru 100</text>"), std::string::npos);
  EXPECT_NE(readFile(runWithPage({"records", "--histogram", ring}).pagePath)
                .find("; maxblowthru (default) 32767 above every length"),
            std::string::npos);
  const toolrun::ToolResult refused = runTool({"records", "--html", temporaryPath(".html"), ring});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("--html draws a summary: give it with --summary or --histogram"), std::string::npos);
}

// The checker is only as good as what it catches: a page that runs a
// script and asks for an image fails it on every count.
TEST(HtmlPage, TheCheckerSeesWhatRunsAndLoads) {
  SKIP_WITHOUT_BROWSER();
  const std::string pagePath = temporaryPath(".html");
  writeFile(pagePath,
            "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>t</title></head><body>"
            "<img src=\"http://127.0.0.1:9/x.png\" alt=\"\"><script>console.log('ran')</script></body></html>");
  const browser::Opened opened = browser::open(pagePath);
  ASSERT_TRUE(opened.finished);
  std::string said;
  EXPECT_EQ(checkPage(opened, "-", {}, said), 1);
  for (const char *complaint : {"the page's console", "the page asked for http://127.0.0.1:9/x.png",
                                "an element <script>", "content security polic"}) {
    EXPECT_NE(said.find(complaint), std::string::npos) << complaint << " not in:\n" << said;
  }
}

// The page is an output as every other: it replaces nothing without
// --force, is made for its owner alone, is never an input, and - is
// standard output, the summary going to standard error then.
TEST(HtmlPage, OutputRules) {
  const std::string capture = std::string(MSGSIEVE_EXAMPLES_DIR) + "/small.capture";
  const std::string existing = temporaryPath(".html");
  writeFile(existing, "keep");
  toolrun::ToolResult result = runTool({"replay", "--html", existing, capture});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("--html " + existing + ": the file exists"), std::string::npos) << result.err;
  EXPECT_EQ(readFile(existing), "keep");
  result = runTool({"replay", "-f", "--html", existing, capture});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFile(existing).substr(0, 15), "<!DOCTYPE html>");

  const std::string fresh = temporaryPath(".html");
  result = runTool({"refusals", "--html", fresh, "-"}, hostileLog());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  struct stat status {};
  ASSERT_EQ(stat(fresh.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);

  result = runTool({"replay", "--html", "-", capture});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out.substr(0, 15), "<!DOCTYPE html>");
  EXPECT_NE(result.err.find("15 messages (1,217 bytes)"), std::string::npos) << result.err;

  result = runTool({"replay", "-f", "--html", capture, capture});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("are the same file"), std::string::npos) << result.err;
  result = runTool({"compare", "--html", "-", "-w", "-", capture});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("are the same file"), std::string::npos) << result.err;
}

// A plug-in that ends the process while it screens: the summary of what
// was screened before is printed by the tool that outlived it, and so is
// the page, which says it was cut short and why.
TEST(HtmlPage, WrittenWhenAPlugInEndsTheProcess) {
  const std::string scenario = toolrun::scenarioFile("user al\nsend al pass\nsend al 'die ' hex 01\nsend al pass\n");
  const std::string capture = temporaryPath(".capture");
  ASSERT_EQ(runTool({"-p", MSGSIEVE_PLUGIN, "run", scenario, "-w", capture}).exitCode, 0);
  for (const std::vector<std::string> &command : std::vector<std::vector<std::string>>{
           {"replay", capture}, {"compare", "--against", MSGSIEVE_DYING_PLUGIN, capture}}) {
    SCOPED_TRACE(command[0]);
    const std::string pagePath = temporaryPath(".html");
    std::vector<std::string> arguments = {
        "-p", MSGSIEVE_DYING_PLUGIN, "-P", "when", "screen", "-P", "how", "kill", "--html", pagePath};
    if (command[0] == "compare") arguments = {"-p", MSGSIEVE_PLUGIN, "--html", pagePath};
    arguments.insert(arguments.end(), command.begin(), command.end());
    if (command[0] == "compare")
      arguments.insert(arguments.end(), {"--against-param", "when", "screen", "--against-param", "how", "kill"});
    const toolrun::ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 2) << result.err;
    const std::string page = readFile(pagePath);
    EXPECT_NE(page.find("<h2>Cut short</h2>"), std::string::npos) << page;
    EXPECT_NE(page.find("ended the process with SIGKILL"), std::string::npos) << page;
    EXPECT_NE(page.find("</html>\n"), std::string::npos);
  }
}

// However long the time line and however many the senders, the page keeps
// to its bounds: the text's 2000 buckets (the rest folded, and said), 200
// senders (the rest summed, and said), a few MiB.
TEST(HtmlPage, FoldedAndBounded) {
  std::string log;
  for (int minute = 0; minute < 2600; ++minute)
    log += reportLines("sender" + std::to_string(minute % 300), minute, minute);
  const std::string logPath = temporaryPath(".log");
  writeFile(logPath, log);
  const PageRun run = runWithPage({"refusals", "--by", "minute", "--by-sender", "--top", "1000", logPath});
  const std::string page = readFile(run.pagePath);
  EXPECT_LT(page.size(), size_t{8} << 20U);
  size_t bars = 0;
  for (size_t at = page.find("<g class=\"bucket\">"); at != std::string::npos;
       at = page.find("<g class=\"bucket\">", at + 1))
    ++bars;
  EXPECT_EQ(bars, 2000U);
  EXPECT_NE(page.find("Folded: 600 refusals in 600 more minutes"), std::string::npos);
  EXPECT_NE(page.find("The page shows the first 200 senders"), std::string::npos);
  EXPECT_NE(page.find("(100 other senders)"), std::string::npos);
  // The page's own markup, read as the browser would before load, holds
  // the document's figures too.
  const std::string said = run.pagePath + ".said";
  const std::string command = shellQuoted(MSGSIEVE_PYTHON) + " " + shellQuoted(MSGSIEVE_PAGE_CHECKER) + " " +
                              shellQuoted(run.pagePath) + " " + shellQuoted(run.documentPath) + " >" +
                              shellQuoted(said) + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << readFile(said);
}

// What the page stacks is in the JSON document too: each bucket's
// refusals per reason (the first 16 reasons met, the rest together) and,
// with a table of senders, per sender the table shows.
TEST(HtmlPage, TheTimeLineOfTheDocumentPerReasonAndSender) {
  const char *const previous = std::getenv("TZ");
  const std::string saved = previous != nullptr ? previous : "";
  setenv("TZ", "UTC", 1);
  const std::string logPath = temporaryPath(".log");
  writeFile(logPath,
            reportLines("eve", 0, 0) + reportLines("bob", 0, 1) + reportLines("eve", 1, 2) + reportLines("eve", 1, 0));
  toolrun::ToolResult result =
      runTool({"refusals", "--format=json", "--by", "minute", "--by-sender", "--top", "1", logPath});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(
      result.out.find(
          R"(    {"start": "2026-12-21T06:30:00+00:00", "refused": 2, "reasons": [{"reason": "no NUL", )"
          R"("count": 1}, {"reason": "too short", "count": 1}], "senders": [{"name": "eve", "refused": 1}]},)"
          "\n"
          R"(    {"start": "2026-12-21T06:31:00+00:00", "refused": 2, "reasons": [{"reason": "no NUL", )"
          R"j("count": 1}, {"reason": "too short (1)", "count": 1}], "senders": [{"name": "eve", "refused": 2}]})j"
          "\n"),
      std::string::npos)
      << result.out;
  std::string many;
  for (int reason = 0; reason < 18; ++reason) {
    many += "2026-12-21T06:30:0" + std::to_string(reason % 10) + " chat: msgsieve Message 'sRom' rejected, reason " +
            std::to_string(reason) + "\n";
  }
  writeFile(logPath, many);
  result = runTool({"refusals", "--format=json", "--by", "hour", logPath});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find(R"j({"reason": "reason 15", "count": 1}, {"reason": "(other reasons)", "count": 2}]})j"),
            std::string::npos)
      << result.out;
  if (previous != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

// A ring's silences, from the document straight to the page: a capture
// named to break out of it stays its name.
TEST(HtmlPage, TheSilencesOfARing) {
  using hosttool::document::Value;
  Value document = Value::object()
                       .with("version", Value::count(1))
                       .with("command", Value::text("records"))
                       .with("inputs", Value::object().with("files", Value::list()));
  Value &captures = document.add("captures", Value::list());
  captures.push(Value::object()
                    .with("file", Value::text(scriptName))
                    .with("version", Value::count(2))
                    .with("records", Value::count(3))
                    .with("bytes", Value::count(276)));
  Value &gaps = document.add("all", Value::object()).add("gaps", Value::list());
  gaps.push(Value::object()
                .with("from", Value::text("2026-12-21T06:30:00.000000+00:00"))
                .with("to", Value::text("2026-12-21T06:45:00.500000+00:00"))
                .with("seconds", Value::seconds(900.5)));
  document.add("complete", Value::flag(true));
  document.add("errors", Value::list());
  char *text = nullptr;
  size_t size = 0;
  std::FILE *out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  hosttool::html::writePage(out, document);
  std::fclose(out);
  const std::string page(text, size);
  std::free(text);
  EXPECT_NE(page.find("<tr><th scope=\"row\">2026-12-21T06:30:00.000000+00:00</th><td>2026-12-21T06:45:00.500000+00:00"
                      "</td><td class=\"n\">900.500000</td></tr>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<th scope=\"row\">&lt;script&gt;alert(1)&lt;/script&gt;</th>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(HtmlMarkup, ClientBytesStayText) {
  using hosttool::html::escaped;
  const struct {
    std::string bytes;
    std::string markup;
  } cases[] = {
      {scriptName, "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {attributeName, "\\&quot;&gt;&lt;svg onload=alert(2)&gt;"},
      {"it's & <b>", "it&#39;s &amp; &lt;b&gt;"},
      {std::string("\0\x01\x7f\x80\xff\\", 6), "\\x00\\x01\\x7f\\x80\\xff\\\\"},
      {"a\nb\tc\r", "a\\nb\\tc\\r"},
      {"&#60;", "&amp;#60;"},
  };
  for (const auto &one : cases) EXPECT_EQ(escaped(one.bytes), one.markup) << one.bytes;
  EXPECT_EQ(escaped("abcdef", 3), "abc... (6 bytes)");
  EXPECT_EQ(escaped("abc", 3), "abc");
}

}  // namespace
