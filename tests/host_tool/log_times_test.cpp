// refusals over several logs and over time: the order the logs are read in,
// the forms of time stamp and of --since/--until, the time line past its
// rows, dates outside 1970-2038 in every build, only the plug-in's lines
// taken, and an interrupt acted on inside a gzip bomb.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "capture_reader.h"
#include "log_order.h"
#include "log_reader.h"
#include "summary.h"
#include "tool_limits.h"
#include "tool_runner.h"

namespace {

using toolrun::readFile;
using toolrun::runTool;
using toolrun::temporaryPath;
using toolrun::ToolResult;
using toolrun::writeFile;

// Times in these tests are counts of microseconds since the epoch, and the units below build on
// each other: aDay comes to 86,400,000,000, which needs the 64 bits.
constexpr int64_t second = 1000000;
constexpr int64_t aMinute = 60 * second;
constexpr int64_t anHour = 60 * aMinute;
constexpr int64_t aDay = 24 * anHour;

// setenv alone does not reach the C library's idea of the zone; tzset makes it read TZ again.
// Stamps without a zone are read as local time, so a test that compares such stamps calls this
// first.
void useUtc() {
  setenv("TZ", "UTC", 1);
  tzset();
}

// Seconds since the epoch of a UTC date and time, in microseconds; through
// the tool's own calendar arithmetic so that no 32-bit time_t is involved.
int64_t utc(int year, int month, int day, int hour = 0, int minute = 0, int seconds = 0) {
  // For 2026, 12, 21, 6, 35, 29 this builds "2026-12-21T06:35:29Z". The Z fixes the zone, so the
  // result does not depend on TZ.
  const std::string text = [&] {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute, seconds);
    return std::string(buffer);
  }();
  // The result is dereferenced unchecked, so callers must pass a date that exists; 31 February
  // would give an empty optional. The 0 given as the present time does no harm, since that
  // argument serves stamps without a year and this text has one.
  return *logread::leadingTimeStamp(text, 0);
}

// A 'kill' refusal (dump of one line) with prefix before each line.
std::string killReport(const std::string &stamp, const std::string &prefix = "chatd: msgsieve ") {
  // The dump is the 12 header bytes and a payload of two: the type, its bytes in little-endian
  // order so that 'kill' shows as "llik", the payload size 2, a zero field, then 01 00. Both lines
  // carry the same stamp and prefix. Tests that split the text at its first line end get the
  // report line and the dump line apart.
  return stamp + prefix + "Message 'kill' rejected, too short\n" + stamp + prefix +
         "0000 6c6c696b 02000000 00000000 0100      *llik..........  *\n";
}

// Runs query over json through two temporary files and returns what jq printed. With -r strings
// come without quotes but still with a line end, which is why the expected texts end in \n.
std::string jq(const std::string &json, const std::string &query) {
  const std::string input = temporaryPath(".json");
  const std::string output = temporaryPath(".jq");
  writeFile(input, json);
  // The order of the redirections matters: 2>&1 comes after the output file is set, so jq's own
  // error text lands in that file too and shows up in the failed comparison.
  const std::string command = "jq -r " + toolrun::shellQuoted(query) + " <" + toolrun::shellQuoted(input) + " >" +
                              toolrun::shellQuoted(output) + " 2>&1";
  const int status = std::system(command.c_str());
  std::string result = readFile(output);
  if (status != 0) result = "jq failed: " + result;
  return result;
}

TEST(LogOrder, OldestFirstByRotationNamesThenByFirstStamp) {
  struct Case {
    const char *name;
    std::vector<logorder::LogFile> files;
    // Indices into files in the order they are to be read: {2, 3, 1, 0} in the first case means
    // host.log.10.gz, host.log.2.gz, host.log.1 and last the live host.log.
    std::vector<size_t> expected;
  };
  // Rotation numbers compare as numbers, so 10 is older than 2, while date suffixes run the other
  // way, the smaller being the older. Between different logs the earliest stamp decides: a.log.1
  // with 10 pulls a.log with 50 ahead of b.log with 40. "host.1x" is no rotation, so it is placed
  // by its stamp, 1 before 2.
  const Case cases[] = {
      {"logrotate, as a glob gives it",
       {{"host.log", 9}, {"host.log.1", 5}, {"host.log.10.gz", 1}, {"host.log.2.gz", 3}},
       {2, 3, 1, 0}},
      {"numbers win over stamps within a log", {{"/v/host.log.1", 1}, {"/v/host.log.2", 9}}, {1, 0}},
      {"dateext", {{"host.log", {}}, {"host.log-20261221", {}}, {"host.log-20261220.gz", {}}}, {2, 1, 0}},
      {"hourly dateext", {{"h.log-2026122106", {}}, {"h.log-2026122105", {}}, {"h.log-20261220", {}}}, {2, 1, 0}},
      {"other names by their first stamp", {{"b.log", 20}, {"a.log", 30}, {"c.log", 10}}, {2, 0, 1}},
      {"a log's earliest stamp places all its rotations", {{"b.log", 40}, {"a.log", 50}, {"a.log.1", 10}}, {2, 1, 0}},
      {"without stamps, as given, after the rest", {{"x", {}}, {"y", 5}, {"-", {}}}, {1, 0, 2}},
      {"a number that is not a rotation", {{"host.log", 2}, {"host.1x", 1}}, {1, 0}},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(logorder::oldestFirst(item.files), item.expected);
  }
}

// Rotated in the middle of a dump: read as a glob lists them, the dump is
// cut in two and both halves are counted as incomplete; read oldest older,
// it is one report.
TEST(RefusalsOrder, ReadsRotatedLogsOldestFirstAndSaysSo) {
  useUtc();
  const std::string directory = temporaryPath(".d");
  ASSERT_EQ(std::system(("mkdir -p " + toolrun::shellQuoted(directory)).c_str()), 0);
  const std::string live = directory + "/host.log";
  const std::string older = directory + "/host.log.1";
  const std::string oldest = directory + "/host.log.2";
  const std::string whole = killReport("2026-12-21T06:00:02Z ");
  writeFile(oldest, killReport("2026-12-21T06:00:00Z "));
  writeFile(older, killReport("2026-12-21T06:00:01Z ") + whole.substr(0, whole.find('\n') + 1));
  writeFile(live, whole.substr(whole.find('\n') + 1) + killReport("2026-12-21T06:00:03Z "));

  const ToolResult ordered = runTool({"refusals", "--format=json", live, older, oldest});
  EXPECT_EQ(ordered.exitCode, 0) << ordered.err;
  EXPECT_EQ(ordered.err, "msgsieve-host: reading the logs oldest first: " + oldest + ", " + older + ", " + live + "\n");
  EXPECT_EQ(
      jq(ordered.out,
         R"jq("\(.inputs.order) \(.inputs.files | map(split("/") | last) | join(" ")) \(.total.refused) \(.total.incomplete)")jq"),
      "oldest first host.log.2 host.log.1 host.log 4 0\n");

  const ToolResult given = runTool({"refusals", "--format=json", "--as-given", live, older, oldest});
  EXPECT_EQ(given.exitCode, 0) << given.err;
  EXPECT_EQ(given.err, "msgsieve-host: reading the logs in the order given: " + live + ", " + older + ", " + oldest +
                           "\n"
                           "msgsieve-host: warning: the time stamps run backwards from " +
                           live + " (its last report at 2026-12-21 06:00:03) to " + older +
                           " (its first at 2026-12-21 06:00:01)\n"
                           "msgsieve-host: warning: the time stamps run backwards from " +
                           older + " (its last report at 2026-12-21 06:00:02) to " + oldest +
                           " (its first at 2026-12-21 06:00:00)\n");
  EXPECT_EQ(jq(given.out, R"jq("\(.inputs.order) \(.total.refused) \(.total.incomplete)")jq"), "as given 3 2\n");
  // A log that begins on the very stamp the one before ended on does not
  // run backwards.
  const std::string first = directory + "/same.log.1";
  const std::string newer = directory + "/same.log";
  writeFile(first, killReport("2026-12-21T06:00:00Z ") + killReport("2026-12-21T06:00:05Z "));
  writeFile(newer, killReport("2026-12-21T06:00:05Z "));
  const ToolResult touching = runTool({"refusals", "--as-given", first, newer});
  EXPECT_EQ(touching.exitCode, 0) << touching.err;
  EXPECT_EQ(touching.err, "msgsieve-host: reading the logs in the order given: " + first + ", " + newer + "\n");

  // Standard input is placed by its first stamp too, and the bytes read to
  // find it are read again as the log's.
  const ToolResult piped = runTool({"refusals", "--format=json", live, "-"}, killReport("2026-12-20T06:00:00Z "), true);
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.err, "msgsieve-host: reading the logs oldest first: <stdin>, " + live + "\n");
  EXPECT_EQ(jq(piped.out, R"jq("\(.total.refused) \(.total.incomplete) \(.types[0].reasons[0].first)")jq"),
            "2 1 2026-12-20T06:00:00+00:00\n");

  // The same file twice, by another name: refused before anything is read.
  const ToolResult twice =
      runTool({"refusals", live, directory + "/../" + directory.substr(directory.rfind('/') + 1) + "/host.log"});
  EXPECT_EQ(twice.exitCode, 2);
  EXPECT_EQ(twice.out, "");
  EXPECT_EQ(twice.err, "msgsieve-host: " + live + " and " + directory + "/../" +
                           directory.substr(directory.rfind('/') + 1) +
                           "/host.log are the same file; give each log once\n");
}

TEST(LogStamps, ReadsEpochSecondsTheCommonLogFormatAndAGivenFormat) {
  useUtc();
  const int64_t base = utc(2026, 12, 21, 6, 35, 29);
  struct Case {
    const char *format;  // empty: the built-in forms
    const char *text;
    std::optional<int64_t> expected;
    size_t length;
  };
  const Case cases[] = {
      {"", "1797834929 chat", base, 10},
      {"", "1797834929.25 chat", base + 250000, 13},
      {"", "[1797834929.5] chat", base + 500000, 13},
      {"", "179783492 chat", 179783492 * second, 9},
      {"", "12345678 chat", std::nullopt, 0},  // a count, not a time
      {"", "1797834929x chat", std::nullopt, 0},
      {"", "[21/Dec/2026:07:35:29 +0100] \"GET /\"", base, 27},
      {"", "[21/Dec/2026:06:35:29] x", std::nullopt, 0},  // the zone is part of the form
      {"", "[21/Foo/2026:06:35:29 +0000] x", std::nullopt, 0},
      {"%d.%m.%Y %H:%M:%S", "21.12.2026 06:35:29 chat", base, 19},
      {"%d.%m.%Y %H:%M:%S", "21.12.2026 06:35:29,125 chat", base + 125000, 23},
      {"%d.%m.%Y %H:%M:%S %z", "21.12.2026 08:35:29 +0200 chat", base, 25},
      {"%b %d %H:%M:%S", "Dec 21 06:35:29 chat", base, 15},  // no year: as syslog's
      // No year, with a zone: placed as syslog's too, not in this year's December.
      {"%b %d %H:%M:%S %z", "Dec 21 08:35:29 +0200 chat", base, 21},
      {"%d.%m.%Y %H:%M:%S", "2026-12-21 06:35:29 chat", std::nullopt, 0},
      {"%d.%m.%Y", "31.02.2026 chat", std::nullopt, 0},
  };
  constexpr int64_t now = 1'800'000'000'000'000;  // 2027-01-15
  for (const Case &item : cases) {
    SCOPED_TRACE(std::string(item.format) + " | " + item.text);
    const logread::StampReader reader(now, item.format);
    size_t length = 99;
    EXPECT_EQ(reader.read(item.text, length), item.expected);
    EXPECT_EQ(length, item.length);
  }
}

TEST(LogStamps, TakesJournalctlsFormsOfTime) {
  useUtc();
  // The half second tells two kinds of form apart: relative ones such as "-1h" keep it, while
  // those that name a second, such as "1797834929", come out at now - 500000.
  const int64_t now = utc(2026, 12, 21, 6, 35, 29) + 500000;
  // The start of the current day in UTC, from which the day words and bare clock times are
  // counted: "09:00" is nine hours after it, even though that is still ahead of now.
  const int64_t midnight = utc(2026, 12, 21);
  struct Case {
    const char *text;
    std::optional<int64_t> expected;
  };
  // One sign covers all the parts that follow it: "-2d 3h" goes back 2 * 86400 + 3 * 3600 = 183600
  // seconds. The m in "-1h30m" stands for minutes, making 5400 seconds. "@" takes counts of any of
  // the sizes tried here, even 0. A clock hour of 25 is refused and not carried into the next day,
  // as are a sign, an "@" or "ago" without a number.
  const Case cases[] = {
      {"now", now},
      {"today", midnight},
      {"yesterday", midnight - 86400 * second},
      {"tomorrow", midnight + 86400 * second},
      {"-1h", now - 3600 * second},
      {"+30min", now + 1800 * second},
      {"-2d 3h", now - (2 * 86400 + 3 * 3600) * second},
      {"-1h30m", now - 5400 * second},
      {"-1w", now - 7 * aDay},
      {"-500ms", now - 500000},
      {"2 hours ago", now - 7200 * second},
      {"1 hour ago", now - 3600 * second},
      {"10 min left", now + 600 * second},
      {"@1797828600", utc(2026, 12, 21, 4, 50, 0)},
      {"@1797828600.123", utc(2026, 12, 21, 4, 50, 0) + 123000},
      {"@0", 0},
      {"09:00", midnight + 9 * anHour},
      {"09:00:30", midnight + 9 * anHour + 30 * second},
      {"2026-12-21", midnight},
      {"2026-12-21T06:35:29Z", now - 500000},
      {"1797834929", now - 500000},
      {"25:00", std::nullopt},
      {"-1 fortnight", std::nullopt},
      {"-", std::nullopt},
      {"ago", std::nullopt},
      {"@", std::nullopt},
      {"@12x", std::nullopt},
      {"someday", std::nullopt},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.text);
    EXPECT_EQ(logread::parseTimeArgument(item.text, now), item.expected);
  }
}

// Dates past 2038 and before 1970 in every build: read, shown, and put in
// their buckets.
TEST(RefusalsTimes, DatesPast2038AndBefore1970) {
  const std::string log = temporaryPath(".log");
  // The last three stamps are 2^32, 2^32 + 1 and 2^32 + 2 seconds after the epoch, each in another
  // form. Cut to 32 bits they would become 0, 1 and 2 and land in 1970.
  writeFile(log, killReport("1969-07-20T20:17:40Z ") + killReport("2040-06-01T12:00:00Z ") +
                     killReport("2106-02-07T06:28:16Z ") + killReport("[07/Feb/2106:06:28:17 +0000] ") +
                     killReport("4294967298 "));
  useUtc();  // the tool inherits it
  // --since names a day and so means its midnight, which keeps the first report, made at 20:17:40
  // that day.
  const ToolResult byDay = runTool({"refusals", "--format=json", "--by=day", "--since=1969-07-20", log});
  ASSERT_EQ(byDay.exitCode, 0) << byDay.err;
  EXPECT_EQ(jq(byDay.out, R"jq(.types[0].reasons[0] | "\(.count) \(.first) \(.last)")jq"),
            "5 1969-07-20T20:17:40+00:00 2106-02-07T06:28:18+00:00\n");
  // From 1969-07-20 to 2106-02-07 there are 49876 days, both ends counted. The first 2000 have
  // rows, which leaves 47876 folded. The folded part is named by the first and last days in it
  // that hold a refusal, not by the day after the last row.
  EXPECT_EQ(
      jq(byDay.out,
         R"jq(.time_line | "\(.buckets[0].start) \(.buckets[0].refused) \(.folded.buckets) \(.folded.refused) \(.folded.first) \(.folded.last)")jq"),
      "1969-07-20T00:00:00+00:00 1 47876 4 2040-06-01T00:00:00+00:00 2106-02-07T00:00:00+00:00\n");
  const ToolResult text = runTool({"refusals", log});
  EXPECT_NE(
      text.out.find("    too short                                     5  1969-07-20 20:17:40  2106-02-07 06:28:18\n"),
      std::string::npos)
      << text.out;
}

// Past its rows the time line folds the rest into one line that says how
// many buckets it holds; past the summary's cap a refusal is folded too,
// never added to a bucket it does not fall in.
TEST(RefusalsTimes, FoldsThePastTheLastRowAndSaysSo) {
  useUtc();
  const std::string log = temporaryPath(".log");
  writeFile(log, killReport("2026-12-21T00:00:10Z ") + killReport("2026-12-21T00:01:10Z ") +
                     killReport("2026-12-22T17:00:00Z ") + killReport("2026-12-22T17:59:00Z "));
  const ToolResult text = runTool({"refusals", "--by=minute", log});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("refusals per minute\n"
                          "2026-12-21 00:00            1 " +
                          std::string(50, '#') +
                          "\n"
                          "2026-12-21 00:01            1 " +
                          std::string(50, '#') + "\n2026-12-21 00:02            0 \n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("2026-12-22 09:19            0 \n"
                          "(folded)" +
                          std::string(20, ' ') +
                          "2 in 520 more minutes, 2026-12-22 17:00 to 2026-12-22 17:59, "
                          "past the time line's 2000 rows\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("2026-12-22 09:20 "), std::string::npos);
  const ToolResult json = runTool({"refusals", "--format=json", "--by=hour", log});
  EXPECT_EQ(jq(json.out, R"jq(.time_line | "\(.buckets | length) \(.folded)")jq"), "42 null\n");

  hosttool::RefusalSummary summary;
  summary.by = hosttool::TimeBucket::minute;
  const int64_t start = utc(2026, 1, 1);
  for (size_t index = 0; index < limits::maxTimeBuckets; ++index) {
    summary.addRefusal(1, "r", start + static_cast<int64_t>(index) * 60 * second);
  }
  summary.addRefusal(1, "r", start + 200000 * aMinute);
  summary.addRefusal(1, "r", start + 150000 * aMinute);
  EXPECT_EQ(summary.buckets.size(), limits::maxTimeBuckets);
  EXPECT_EQ(summary.buckets.rbegin()->second, 1U);
  EXPECT_EQ(summary.overflowRefusals, 2U);
  EXPECT_EQ(summary.overflowFirst, start + 150000 * aMinute);
  EXPECT_EQ(summary.overflowLast, start + 200000 * aMinute);

  // Reports in reverse order: the earliest buckets are kept all the same,
  // and only buckets after every kept one are folded.
  hosttool::RefusalSummary backwards;
  backwards.by = hosttool::TimeBucket::minute;
  constexpr int64_t extra = 10;
  for (auto index = static_cast<int64_t>(limits::maxTimeBuckets) + extra - 1; index >= 0; --index) {
    backwards.addRefusal(1, "r", start + index * aMinute);
  }
  EXPECT_EQ(backwards.buckets.size(), limits::maxTimeBuckets);
  EXPECT_EQ(backwards.buckets.begin()->first, start);
  EXPECT_EQ(backwards.buckets.rbegin()->first, start + (static_cast<int64_t>(limits::maxTimeBuckets) - 1) * aMinute);
  EXPECT_EQ(backwards.overflowRefusals, static_cast<uint64_t>(extra));
  EXPECT_EQ(backwards.overflowFirst, start + static_cast<int64_t>(limits::maxTimeBuckets) * aMinute);
  EXPECT_EQ(backwards.overflowLast, start + (static_cast<int64_t>(limits::maxTimeBuckets) + extra - 1) * aMinute);
}

// What the summary says of lines it did not take, of a dump without its
// report line and of a report with no stamp it reads; -w writes only the
// bytes the plug-in logged.
TEST(RefusalsLines, NamesWhatItDidNotTakeAndWritesOnlyThePlugInsBytes) {
  useUtc();
  const std::string log = temporaryPath(".log");
  const std::string forged =
      "Dec 21 06:00:00 chatd: <eve> 0000 6c6c696b 02000000 00000000 4141      *llik........AA  *\n";
  const std::string real = killReport("2026-12-21T06:00:00Z ");
  const size_t cut = real.find('\n') + 1;
  writeFile(log, "Dec 21 06:00:00 chatd: <eve> Message 'sRom' rejected, user not wizard or god\n" +
                     real.substr(0, cut) + forged + real.substr(cut) +
                     "chatd: msgsieve Message '\nbcd' rejected, bad message type\n"
                     "chatd: msgsieve 0000 6463620a 00000000 00000000" +
                     std::string(11, ' ') + "*dcb.........    *\n" + killReport("21.12.2026 06:00:00 "));
  const std::string capture = temporaryPath(".capture");
  const ToolResult result = runTool({"refusals", "-w", capture, log});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "type                                        refused  first seen           last seen\n"
            "'kill'                                            2\n"
            "    too short                                     2  2026-12-21 06:00:00  2026-12-21 06:00:00\n"
            "total                                             2\n"
            "traces                                            0\n"
            "incomplete                                        1\n"
            "    " +
                log +
                ":7: '\\nbcd': a dump without its report line\n"
                "1 line holds the text of a report without the tag 'msgsieve' where the plug-in's lines carry it (the "
                "first at " +
                log +
                ":1): not the plug-in's, left out\n"
                "1 report has no time stamp msgsieve-host reads (the first at " +
                log + ":8); it reads " + std::string(logread::knownStampForms) +
                "; --time-format reads others\n"
                "2 messages written to " +
                capture +
                ", 0 of them masked\n"
                "9 lines read\n");
  const std::string kill = {0x6c, 0x6c, 0x69, 0x6b, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(readFile(capture).substr(readFile(capture).size() - 2 * kill.size()), kill + kill);

  const ToolResult formatted = runTool({"refusals", "--format=json", "--time-format=%d.%m.%Y %H:%M:%S", log});
  EXPECT_EQ(jq(formatted.out, R"jq("\(.undated_reports.count) \(.undated_reports.line) \(.untagged_reports.line)")jq"),
            "1 2 1\n");
  // A format that reads none of the stamps is said to be the wrong one.
  const ToolResult wrong = runTool({"refusals", "--time-format=%Y/%m/%d %H:%M:%S", log});
  EXPECT_EQ(wrong.err.substr(wrong.err.find("warning: --time-format")),
            "warning: --time-format '%Y/%m/%d %H:%M:%S' read the time stamp of none of the 2 reports (the first at " +
                log + ":2): write it as the log writes its stamps, or leave it out for the forms built in\n");
}

// A gzip bomb of one read's size inflates to a gigabyte: SIGINT once the
// tool has read it is acted on before all of it is inflated.
TEST(RefusalsInterrupt, ActsOnSigintInsideAGzipBomb) {
  const std::string member = temporaryPath(".member.gz");
  const std::string bomb = temporaryPath(".bomb.gz");
  // Comes to 805,306,368 line ends. Since each inflated byte is a line of its own, the tool's
  // count of lines read is also the number of bytes it has inflated.
  constexpr int members = 48;  // of 16 MiB of line ends each
  // Gzip members set end to end are one valid gzip file, so one member is compressed and then
  // copied, which avoids compressing the whole size.
  ASSERT_EQ(std::system(("head -c 16777216 /dev/zero | tr '\\0' '\\n' | gzip -9 >" + toolrun::shellQuoted(member) +
                         " && for i in $(seq " + std::to_string(members) + "); do cat " + toolrun::shellQuoted(member) +
                         "; done >" + toolrun::shellQuoted(bomb))
                            .c_str()),
            0);
  const size_t bombSize = readFile(bomb).size();
  // The wait below ends when the tool has read the whole file; a bomb that took several reads
  // would let inflating start long before that.
  ASSERT_LT(bombSize, size_t{1} << 20U);  // one read
  const std::string out = temporaryPath(".out");
  const std::string err = temporaryPath(".err");
  // The tool is spawned directly because the test needs its process number while it runs, to watch
  // it and to send the signal.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> arguments = {MSGSIEVE_HOST_TOOL, "refusals", bomb};
  // These pointers lead into the strings of arguments, which must stay alive and unchanged until
  // the spawn; the list has to end with a null pointer.
  std::vector<char *> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t process = 0;
  ASSERT_EQ(posix_spawn(&process, MSGSIEVE_HOST_TOOL, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // Until the tool has read the whole bomb (its read count, from /proc).
  const std::string io = "/proc/" + std::to_string(process) + "/io";
  // Looks every half millisecond, up to 20000 times, so for ten seconds or a little more. If the
  // count is not reached by then, the signal is sent all the same and the checks below decide.
  for (int waited = 0; waited < 20000; ++waited) {
    std::ifstream stream(io);
    std::string key;
    unsigned long long value = 0;
    bool done = false;
    while (stream >> key >> value) {
      // rchar counts the bytes the process got from its read calls, so it is compared with the
      // compressed size, not the inflated one.
      if (key == "rchar:" && value >= bombSize) done = true;
    }
    if (done) break;
    usleep(500);
  }
  // The process has not been waited for yet, so its number cannot have passed to another one, even
  // if it has already ended.
  kill(process, SIGINT);
  int status = 0;
  waitpid(process, &status, 0);
  // The tool must end by the signal itself and not by an exit code, so that its parent can see it
  // was interrupted. WTERMSIG has a meaning only when this holds.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  const std::string summary = readFile(out);
  const size_t lines = summary.rfind(" lines read");
  ASSERT_NE(lines, std::string::npos) << summary;
  // The number stands between the line end before it and " lines read". If that is the first line,
  // rfind returns npos and adding 1 wraps to 0, the start of the text.
  const size_t begin = summary.rfind('\n', lines) + 1;
  const unsigned long long read = std::stoull(summary.substr(begin, lines - begin));
  // Fewer lines than the bomb holds shows that the tool stopped inside it. The summary is still
  // printed before the tool ends, with the interrupt named on a line of its own.
  EXPECT_LT(read, 16777216ULL * members) << summary;
  EXPECT_NE(summary.find("\ninterrupted by SIGINT\n"), std::string::npos) << summary;
}

}  // namespace
