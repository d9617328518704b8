// msgsieve-host refusals as an operator runs it. The main test is the round
// trip: a scenario run with --log gives a log; refusals on it, and on the
// same log as hosts and logrotate leave it (prefixes, CRLF, foreign lines,
// gzip, two files), counts the scenario's refusals per type and reason; the
// capture it rebuilds holds the refused and traced messages byte for byte,
// and replay refuses them for the same reasons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "capture_reader.h"
#include "log_reader.h"
#include "scenario.h"
#include "tool_runner.h"

namespace {

using toolrun::readFile;
using toolrun::runTool;
using toolrun::temporaryPath;
using toolrun::ToolResult;
using toolrun::writeFile;
using Bytes = std::vector<unsigned char>;

// The messages cover every kind of report: plain refusals, types that print
// short, a dump past offset 0xffff, an 'sRom' without a dump, traces of
// 'sInf' that pass and one that is then refused, and passwords masked.
constexpr char roundTripScenario[] = R"(user sender
param debugextendedinfo on
send sender kill hex 0100
send sender ping
send sender draw hex 00000000 02 00 0000 0000
send sender usrC i16 5
send sender abcd hex 00
send sender 0x00000000
send sender 0x61620000
send sender sInf u32 0 tag NAME i32 4 u8 3 text "bob"
send sender sInf u32 0 tag PASS i32 7 u8 5 text "secret"
send sender sInf u32 0 tag PASS i32 7 u8 6 text "secret"
send sender blow fill 70000 0
send nobody sRom
send sender talk chat hello
send sender talk text "no end"
)";

// "TYPE\tREASON" -> count.
using Tally = std::map<std::string, int>;

// getline drops the newline but leaves a carriage return at the end of the line. A last line
// without a newline still counts as one, and a newline at the very end adds no empty line after
// it.
std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The refusals of a run's transcript, by the type of each message's line.
Tally transcriptRefusals(const std::string &transcript) {
  // The refusal is printed on a line below the one that names the message, so the type is carried
  // in a variable from line to line. A refusal is booked on the type of the last "sends" line
  // before it.
  Tally tally;
  std::string type;
  for (const std::string &line : linesOf(transcript)) {
    const size_t sends = line.find(" sends ");
    if (line.rfind("line ", 0) == 0 && sends != std::string::npos) {
      // Seven is the length of " sends ". The search for the closing space starts one character
      // into the type. If no space follows, find gives npos, and the huge count that results is
      // clipped by substr to the end of the line.
      const size_t begin = sends + 7;
      type = line.substr(begin, line.find(' ', begin + 1) - begin);
    }
    const std::string refused = "  => refused: ";
    // The key joins type and reason with a tab, the same form jsonRefusals builds, so the two
    // tallies can be compared with ==. operator[] starts a new key at zero.
    if (line.rfind(refused, 0) == 0) ++tally[type + "\t" + line.substr(refused.size())];
  }
  return tally;
}

// What jq makes of a summary in JSON: with query, one "CODE\tCOUNT\tREASON"
// line per reason; the exit status of jq -e too.
std::string jq(const std::string &json, const std::string &query) {
  // The document goes through a file rather than the command line, so its quotes and length don't
  // matter to the shell; only the query and the two paths need quoting. Standard error is sent to
  // the same output file as the result.
  const std::string input = temporaryPath(".json");
  const std::string output = temporaryPath(".jq");
  writeFile(input, json);
  const std::string command = "jq -r " + toolrun::shellQuoted(query) + " <" + toolrun::shellQuoted(input) + " >" +
                              toolrun::shellQuoted(output) + " 2>&1";
  const int status = std::system(command.c_str());
  std::string result = readFile(output);
  // A failure is marked in the returned text instead of being thrown. A caller that compares the
  // result with an expected string then fails and prints jq's own message.
  if (status != 0) result = "jq failed: " + result;
  return result;
}

// Builds from the JSON summary the same tally transcriptRefusals builds from a transcript. That
// lets a test hold the tool's count against what the scenario run itself said.
Tally jsonRefusals(const std::string &json) {
  Tally tally;
  // The reason comes last in each line because it is free text: only the first two tabs are taken
  // as separators, so a tab within a reason would stay part of it.
  const std::string lines = jq(json, R"jq(.types[] | .code as $c | .reasons[] | "\($c)\t\(.count)\t\(.reason)")jq");
  for (const std::string &line : linesOf(lines)) {
    const size_t tab = line.find('\t');
    const size_t second = line.find('\t', tab + 1);
    // If the first tab is missing, tab + 1 wraps round to 0 and the second search starts at the
    // beginning, which is harmless because both results are tested here before either is used. A
    // line of jq's error text without two tabs ends up here too and fails the test.
    if (tab == std::string::npos || second == std::string::npos) {
      ADD_FAILURE() << "not a reason line: " << line;
      continue;
    }
    const auto code = static_cast<uint32_t>(std::stoul(line.substr(0, tab)));
    // The middle substring takes in the second tab, where stoi stops reading. For "7\t3\tlate" it
    // is "3\t" and gives 3. The code is turned back into a name by the scenario's own function so
    // that the key matches the transcript's, and += adds up lines that share a key.
    tally[scenario::typeName(code) + "\t" + line.substr(second + 1)] += std::stoi(line.substr(tab + 1, second - tab));
  }
  return tally;
}

// The messages of a capture of either version, in order.
std::vector<Bytes> captureMessages(const std::string &path) {
  // A file that can't be opened gives an empty list, and reading stops at the first status other
  // than a record, whether that is the end or damage. Callers therefore have to check the number
  // of messages as well as their bytes.
  std::vector<Bytes> messages;
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return messages;
  {
    // The inner block ends the reader's life before fclose, so the reader never outlives the FILE
    // it was given. The messages are copied out of it and stay valid afterwards.
    capture::Reader reader(file);
    while (reader.next() == capture::ReadStatus::record) {
      messages.emplace_back(reader.bytes(), reader.bytes() + reader.size());
    }
  }
  std::fclose(file);
  return messages;
}

// Reads the first four bytes in the byte order of the machine, through memcpy because a byte
// vector promises no alignment for a uint32_t. The message must hold at least four bytes; nothing
// here checks that.
uint32_t typeOf(const Bytes &message) {
  uint32_t type = 0;
  std::memcpy(&type, message.data(), sizeof type);
  return type;
}

// Compresses into a new file next to the original, which -c leaves in place, so callers can go on
// using the plain log. The check is an EXPECT because ASSERT macros can't be used in a function
// that returns a value.
std::string gzipped(const std::string &path) {
  std::string compressed = path + ".gz";
  const std::string command = "gzip -c " + toolrun::shellQuoted(path) + " >" + toolrun::shellQuoted(compressed);
  EXPECT_EQ(std::system(command.c_str()), 0);
  return compressed;
}

// One scenario run serves every test of the suite: its log, the capture written with -w and the
// tally of its transcript are made once and then only read. A test that changed them would disturb
// the ones after it, so variants of the log are written to paths of their own.
class RefusalsRoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logPath_ = new std::string(temporaryPath(".log"));
    allPath_ = new std::string(temporaryPath(".capture"));
    // The log and the capture come from the same run, so the capture can stand as the original
    // when the messages rebuilt from the log are compared byte for byte.
    const ToolResult run =
        runTool({"--log", *logPath_, "-w", *allPath_, "run", toolrun::scenarioFile(roundTripScenario)});
    // A failed assertion leaves this function before the tally is made, so expected_ stays null;
    // deleting a null pointer in the teardown is harmless.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expected_ = new Tally(transcriptRefusals(run.out));
  }
  static void TearDownTestSuite() {
    delete logPath_;
    delete allPath_;
    delete expected_;
  }

  // Pointers because the suite's set-up and tear-down are static functions, which have no fixture
  // object to keep the values in. They are null outside the time between the two.
  static std::string *logPath_;
  static std::string *allPath_;
  static Tally *expected_;
};
std::string *RefusalsRoundTrip::logPath_ = nullptr;
std::string *RefusalsRoundTrip::allPath_ = nullptr;
Tally *RefusalsRoundTrip::expected_ = nullptr;

// The prefixes hosts write, each a log of its own.
const std::vector<std::string> hostPrefixes = {
    "Dec 21 06:35:29 chat1 chatd[812]: ",
    "2026-12-21T06:35:29.123+01:00 chat1 chatd: [user Message 'x' rejected, fake] ",
    "[2026-12-21 06:35:29] <alice> ",
};

// Each line of the log rewritten by how a host or logrotate would leave it.
std::string rewritten(const std::string &log, const std::string &how) {
  std::string text;
  for (const std::string &line : linesOf(log)) {
    // The host's prefix, with its own time stamp, takes the place of the
    // tool's stamp.
    if (how.rfind("prefix ", 0) == 0) {
      // The number after "prefix " is the index into hostPrefixes, so "prefix 1" picks the second.
      // That one itself contains "Message 'x' rejected, fake", which must not be counted as a
      // report.
      text += hostPrefixes[std::stoul(how.substr(7))];
      // Cuts the line after its first space, which drops the stamp. Without a space find gives
      // npos, npos + 1 wraps to 0 and the whole line is kept.
      text += line.substr(line.find(' ') + 1);
    } else {
      text += line;
    }
    text += how == "crlf" ? "\r\n" : "\n";
    // The foreign line follows every line of the log, so it also lands between a report and its
    // dump and between the lines of one dump. Its "0000 deadbeef  *x*" looks like a dump line but
    // lacks the "msgsieve" tag.
    if (how == "foreign") text += "Dec 21 06:35:29 chat1 chatd[812]: bob says 0000 deadbeef  *x*\n";
  }
  return text;
}

TEST_F(RefusalsRoundTrip, CountsTheScenariosRefusalsInEveryFormOfTheLog) {
  // With an empty tally the comparisons below would hold for a tool that found nothing at all, so
  // the scenario must first be shown to have refusals.
  ASSERT_FALSE(expected_->empty());
  const std::string log = readFile(*logPath_);
  // Each entry pairs a name for the failure message with the files to pass, in the order they go
  // on the command line. All entries hold the same reports and so share one expected result.
  std::vector<std::pair<std::string, std::vector<std::string>>> variants;
  variants.push_back({"as written", {*logPath_}});
  std::vector<std::string> hows = {"crlf", "foreign"};
  for (size_t index = 0; index < hostPrefixes.size(); ++index) hows.push_back("prefix " + std::to_string(index));
  for (const std::string &how : hows) {
    std::string name = how;
    // The name becomes part of a file name, where "prefix 0" turns into "prefix-0"; the trace
    // message keeps the form with the space.
    std::replace(name.begin(), name.end(), ' ', '-');
    const std::string path = temporaryPath("." + name + ".log");
    writeFile(path, rewritten(log, how));
    variants.push_back({how, {path}});
  }
  variants.push_back({"gzip", {gzipped(*logPath_)}});
  // Rotated in the middle of the long dump: the older part compressed, the
  // newer plain, the last line of all without its newline.
  const size_t middle = log.find('\n', log.size() / 2) + 1;
  const std::string older = temporaryPath(".log.1");
  const std::string newer = temporaryPath(".log");
  // The cut falls just after a newline, the first one at or past half the log's length, so no line
  // is split between the two files. A dump may be, and its report must still be put together
  // across them.
  writeFile(older, log.substr(0, middle));
  // What is left after the cut is log.size() - middle characters long; one less drops the final
  // newline.
  writeFile(newer, log.substr(middle, log.size() - middle - 1));
  variants.push_back({"split in two, the first gzip", {gzipped(older), newer}});
  // Two gzip members one after the other are one stream.
  const std::string members = temporaryPath(".log.gz");
  writeFile(members, readFile(gzipped(older)) + readFile(gzipped(newer)));
  variants.push_back({"two gzip members", {members}});

  for (const auto &[name, files] : variants) {
    SCOPED_TRACE(name);
    std::vector<std::string> arguments = {"refusals", "--format=json"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    const ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(jsonRefusals(result.out), *expected_);
    // Nine refusals and three traces: eight types other than 'sInf' are refused once each, and one
    // of the three traced 'sInf' messages is refused as well. No form of the log may leave a
    // report incomplete.
    EXPECT_EQ(jq(result.out, R"jq("\(.total.traces) \(.total.incomplete) \(.total.refused)")jq"), "3 0 9\n");
  }
}

TEST_F(RefusalsRoundTrip, RebuildsTheMessagesThatReplayRefusesAlike) {
  const std::string rebuilt = temporaryPath(".capture");
  const ToolResult result = runTool({"refusals", "-w", rebuilt, *logPath_});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Ten messages come from twelve reports. The refused 'sRom' has no dump to rebuild from, and the
  // 'sInf' that is both traced and refused is written once: 9 + 3 - 1 - 1 = 10. The two masked
  // ones are those with a 'PASS' entry.
  EXPECT_NE(result.out.find("10 messages written to " + rebuilt + ", 2 of them masked\n"), std::string::npos)
      << result.out;

  // The refused and traced messages of the run, in order; 'sRom' has no dump.
  std::vector<Bytes> expected;
  for (const Bytes &message : captureMessages(*allPath_)) {
    // The capture of the run holds every message sent, so those that left no dump in the log are
    // filtered out here: two types that were not refused, and 'sRom'.
    const uint32_t type = typeOf(message);
    const bool refused = type != 0x70696E67 /* ping */ && type != 0x75737243 /* usrC */ && type != 0x73526F6D;
    // Of the two 'talk' messages only the one with "hello" passed. Its text starts at byte 12,
    // after the header, where the refused one has the 'n' of "no end". The size is tested first so
    // that a message of 12 bytes or fewer isn't read past its end.
    const bool hello = type == 0x74616C6B && message.size() > 12 && message[12] == 'h';
    if (refused && !hello) expected.push_back(message);
  }
  std::vector<Bytes> messages = captureMessages(rebuilt);
  // Must stop the test on a mismatch, because the loop below uses the index of one list in the
  // other.
  ASSERT_EQ(messages.size(), expected.size());
  for (size_t index = 0; index < messages.size(); ++index) {
    SCOPED_TRACE("message " + std::to_string(index));
    Bytes original = expected[index];
    // The password characters of a 'PASS' entry come back as asterisks.
    const std::string secret = "secret";
    auto found = std::search(original.begin(), original.end(), secret.begin(), secret.end());
    // If the text isn't found, search returns end and the message is compared unchanged. Only
    // 'sInf' messages are masked, so the same bytes in another type would have to come back as
    // they were sent.
    if (typeOf(original) == 0x73496E66 && found != original.end()) {
      // All six characters are expected as asterisks, also in the entry whose length byte says 5.
      // The lengths themselves are not masked, which is why replay can still reach the same
      // verdicts.
      std::fill(found, found + static_cast<long>(std::min<size_t>(secret.size(), original.end() - found)), '*');
    }
    EXPECT_EQ(messages[index], original);
  }

  // The scenario's "param debugextendedinfo on" is given again as an option, since a capture
  // carries messages and not the settings they were checked under. The exit status is 0 although
  // messages are refused: refusals are the result here, not an error.
  const ToolResult replay =
      runTool({"-P", "debugextendedinfo", "on", "replay", "--format=json", "--sender", "sender", rebuilt});
  ASSERT_EQ(replay.exitCode, 0) << replay.err;
  // The refusal of 'sRom' can't be repeated, because the log had no dump to rebuild that message
  // from. Every other count must match the first run.
  Tally withoutUndumped = *expected_;
  withoutUndumped.erase("'sRom'\tuser does not exist");
  EXPECT_EQ(jsonRefusals(replay.out), withoutUndumped);
}

// One complete report in two lines, without a time stamp, so each copy adds one refusal, two lines
// and one undated report to a summary. The dump is 14 bytes: the type with its low byte first
// ("llik"), a length of 2, a zero word and the two bytes 0100.
constexpr char killReport[] =
    "chat: msgsieve Message 'kill' rejected, too short\n"
    "chat: msgsieve 0000 6c6c696b 02000000 00000000 0100      *llik..........  *\n";

// The line that counts the reports without a time stamp read, count of
// them, the first at line 1 of first.
std::string undatedLine(int count, const std::string &first) {
  // The list of stamp forms is taken from the log reader's constant, so a form added there doesn't
  // break these tests. The verb changes with the count: "1 report has", "2 reports have".
  return (count == 1 ? std::string("1 report has") : std::to_string(count) + " reports have") +
         " no time stamp msgsieve-host reads (the first at " + first + ":1); it reads " +
         std::string(logread::knownStampForms) + "; --time-format reads others\n";
}

// The summary of count refusals of 'kill' in lines lines, with the lines
// that name the incomplete reports and the one that counts the undated.
std::string killSummary(int count, int lines,
                        const std::string &incomplete = "incomplete                                        0\n",
                        const std::string &undated = "") {
  // The counts carry no first and last time because killReport has no stamps. The three numbers
  // are the same since 'kill' with one reason is all that is refused.
  char counts[512];
  std::snprintf(counts, sizeof counts,
                "type                                        refused  first seen           last seen\n"
                "'kill'                                        %5d\n"
                "    too short                                 %5d\n"
                "total                                         %5d\n"
                "traces                                            0\n",
                count, count, count);
  std::string lineCount = std::to_string(lines);
  // Puts a comma before every third digit from the right. The position moves down by three before
  // each insert, so earlier commas don't shift it: for "86189" it goes from 5 to 2 and gives
  // "86,189". Three digits or fewer stay as they are.
  for (size_t comma = lineCount.size(); comma > 3;) lineCount.insert(comma -= 3, ",");
  return counts + incomplete + undated + lineCount + (lines == 1 ? " line read\n" : " lines read\n");
}

TEST(Refusals, NamesWhatItCannotReadAfterTheSummaryOfTheRest) {
  const std::string log = temporaryPath(".log");
  writeFile(log, killReport);
  const std::string whole = readFile(gzipped(log));
  // Only the trailer is cut short: the report itself is there.
  const std::string cut = temporaryPath(".log.gz");
  // A gzip member ends in eight bytes, a CRC and a length. Cutting six leaves two of them, with
  // all of the compressed text still there to be read.
  writeFile(cut, whole.substr(0, whole.size() - 6));
  // A whole member, then one cut inside its dump line.
  const std::string cutSecond = temporaryPath(".log.gz");
  // Thirty bytes reach past the eight of the trailer and take 22 off the compressed data, so the
  // end of the text itself is lost.
  writeFile(cutSecond, whole + whole.substr(0, whole.size() - 30));
  const std::string damaged = temporaryPath(".log.gz");
  std::string broken = whole;
  // The CRC is the first half of the trailer and so starts eight bytes before the end. XOR with a
  // value other than zero is sure to change the byte, whatever it was.
  broken[broken.size() - 8] = static_cast<char>(broken[broken.size() - 8] ^ 0x55);  // its CRC
  writeFile(damaged, broken);
  // Expected outcome for a bad file followed by the plain log. The error is given without the
  // tool's name in front, and refused and lines are totals over both files. Most cases leave no
  // report incomplete, which is the default.
  struct Case {
    const char *name;
    std::vector<std::string> files;
    std::string error;
    int refused;
    int lines;
    std::string incomplete = "incomplete                                        0\n";
  };
  const std::string early = ": the gzip stream ends early, after ";
  const Case cases[] = {
      {"missing", {"/nonexistent/host.log", log}, "cannot open /nonexistent/host.log: No such file or directory", 1, 2},
      {"gzip cut short", {cut, log}, cut + early + std::to_string(whole.size() - 6) + " bytes", 2, 4},
      {"gzip member after a whole one cut short",
       {cutSecond, log},
       cutSecond + early + std::to_string(2 * whole.size() - 30) + " bytes",
       2,
       6,
       "incomplete                                        1\n    " + cutSecond +
           ":3: 'kill' too short: the dump is cut short\n"},
      {"gzip damaged",
       {damaged, log},
       damaged + ": damaged gzip member at compressed byte 0 (its data does not match the check in its trailer)",
       2,
       4},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.name);
    std::vector<std::string> arguments = {"refusals"};
    arguments.insert(arguments.end(), item.files.begin(), item.files.end());
    const ToolResult result = runTool(arguments);
    // Any file that couldn't be read in full makes the status 1, although the summary of
    // everything else is still printed.
    EXPECT_EQ(result.exitCode, 1);
    // The order read first (neither has a time stamp: as given), then what went wrong.
    const std::string order = "msgsieve-host: reading the logs oldest first: " + item.files[0] + ", " + log + "\n";
    // The whole of standard error is compared, so a second complaint about the same file would
    // fail the test.
    EXPECT_EQ(result.err, order + "msgsieve-host: " + item.error + "\n");
    // The plain log after the bad one is counted all the same.
    const int reports = item.lines / 2;
    // A missing file holds no first report, so the plain log is named instead. The number of
    // undated reports is half the lines, which counts the incomplete one too: 6 lines, 3 reports.
    const std::string &firstRead = item.files[0] == "/nonexistent/host.log" ? log : item.files[0];
    EXPECT_EQ(result.out, killSummary(item.refused, item.lines, item.incomplete, undatedLine(reports, firstRead)));
  }
}

// A small member, then one that inflates to megabytes, many times the
// reader's block, its report at the very end.
TEST(Refusals, ReadsAGzipMemberOfMegabytesAfterASmallOne) {
  const std::string small = temporaryPath(".log");
  writeFile(small, killReport);
  std::string text;
  const std::string foreign = "Dec 21 06:35:29 chat1 chatd[812]: bob says hello to everyone in the room\n";
  while (text.size() < size_t{6} << 20U) text += foreign;
  // The text is nothing but copies of the foreign line so far, so the division is exact: 86,185
  // lines of 73 bytes are the first to reach six megabytes.
  const int foreignLines = static_cast<int>(text.size() / foreign.size());
  text += killReport;
  const std::string large = temporaryPath(".log");
  writeFile(large, text);
  const std::string both = temporaryPath(".log.gz");
  writeFile(both, readFile(gzipped(small)) + readFile(gzipped(large)));
  const ToolResult result = runTool({"refusals", both});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, killSummary(2, 4 + foreignLines, "incomplete                                        0\n",
                                    undatedLine(2, both)));
}

TEST(Refusals, ReadsStandardInputAndTellsIncompleteReportsByFileAndLine) {
  // No report here is followed by a dump, so every one of them, 1 'kill' and 12 'draw', has to end
  // up as incomplete: 13.
  std::string log = "Dec 21 06:35:29 chat: msgsieve Message 'kill' rejected, too short\n";
  for (int index = 0; index < 12; ++index)
    log += "Dec 21 06:35:30 chat: msgsieve Message 'draw' rejected, bad draw type\n";
  const ToolResult result = runTool({"refusals", "-"}, log, true);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Standard input has no path, so it is called <stdin> in the list.
  EXPECT_NE(result.out.find("incomplete                                       13\n"
                            "    <stdin>:1: 'kill' too short: the dump is cut short\n"
                            "    <stdin>:2: 'draw' bad draw type: the dump is cut short\n"),
            std::string::npos)
      << result.out;
  // The list stops after ten reports and only counts the rest: 13 - 10 = 3.
  EXPECT_NE(result.out.find("    and 3 more\n"), std::string::npos) << result.out;
}

TEST(Refusals, DrawsATimeLineWithinTheLimits) {
  std::string log;
  // Two reports in minute 06:00, none in 06:01, one in 06:02, one an hour later, and one with no
  // stamp at all, for which the loop also leaves out the space.
  const char *stamps[] = {"2026-12-21T06:00:10Z", "2026-12-21T06:00:50Z", "2026-12-21T06:02:05Z",
                          "2026-12-21T07:00:00Z", ""};
  for (const char *stamp : stamps) {
    log += std::string(stamp) + (*stamp != '\0' ? " " : "") + "msgsieve Message 'sRom' rejected, user does not exist\n";
  }
  const std::string path = temporaryPath(".log");
  writeFile(path, log);
  // The limits are written in two forms, with Z and with a numeric offset, a space for the T and
  // no seconds. Both carry their zone, so the window doesn't depend on where the test runs.
  const ToolResult byMinute =
      runTool({"refusals", "--by=minute", "--since=2026-12-21T06:00:00Z", "--until=2026-12-21 06:03+00:00", path});
  EXPECT_EQ(byMinute.exitCode, 0) << byMinute.err;
  EXPECT_NE(byMinute.out.find("refusals per minute\n"), std::string::npos) << byMinute.out;
  // The longest bar is 50 characters and stands for the highest count, here 2; a count of 1 gets
  // 25.
  EXPECT_NE(byMinute.out.find(" 2 " + std::string(50, '#') + "\n"), std::string::npos) << byMinute.out;
  EXPECT_NE(byMinute.out.find(" 0 \n"), std::string::npos) << byMinute.out;  // the empty minute between
  EXPECT_NE(byMinute.out.find(" 1 " + std::string(25, '#') + "\n"), std::string::npos) << byMinute.out;
  // The report at 07:00 lies past the limit, and the one without a stamp can't be placed inside
  // it, so both are left out.
  EXPECT_NE(byMinute.out.find("2 reports outside --since/--until (or without a time stamp) left out\n"),
            std::string::npos)
      << byMinute.out;

  const ToolResult json = runTool({"refusals", "--format=json", "--by=hour", path});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  // Without limits all four stamped reports are in the time line, three in the first hour and one
  // in the next. The fifth is not dropped but counted as undated.
  EXPECT_EQ(jq(json.out, R"([.time_line.buckets[].refused] | map(tostring) | join(" "))"), "3 1\n");
  EXPECT_EQ(jq(json.out, ".time_line.undated"), "1\n");

  // The rebuilt capture must not overwrite a log it reads.
  const ToolResult over = runTool({"refusals", "-w", path, path});
  // The status is 2, unlike the 1 of a log that can't be read. Reading the log back shows that it
  // was refused before the file was opened for writing, which would have emptied it.
  EXPECT_EQ(over.exitCode, 2);
  EXPECT_NE(over.err.find("are the same file"), std::string::npos) << over.err;
  EXPECT_EQ(readFile(path), log);
}

// A log with a report of every kind, each count of the summary non-zero: a
// report before --since and one at it, one just before --until and one at
// it, two traces, a report whose dump is missing, one without a time stamp; per
// minute 1, 2, 0, 1 and 3 refusals, which do not divide the bar's width.
constexpr char everyKindOfReport[] =
    "2026-12-21T05:59:59Z chat: msgsieve Message 'sRom' rejected, user does not exist\n"
    "2026-12-21T06:00:00Z chat: msgsieve Message 'sRom' rejected, user does not exist\n"
    "2026-12-21T06:00:30Z chat: msgsieve Message 'kill' rejected, too short\n"
    "2026-12-21T06:00:30Z chat: msgsieve 0000 6c6c696b 02000000 00000000 0100      *llik..........  *\n"
    "2026-12-21T06:01:10Z chat: msgsieve Message 'sInf' rejected, NOT: **debug log**\n"
    "2026-12-21T06:01:10Z chat: msgsieve 0000 666e4973 10000000 00000000 00000000  *fnIs............*\n"
    "2026-12-21T06:01:10Z chat: msgsieve 0010 454d414e 04000000 03626f62           *EMAN.....bob    *\n"
    "2026-12-21T06:01:20Z chat: msgsieve Message 'sInf' rejected, NOT: **debug log**\n"
    "2026-12-21T06:01:20Z chat: msgsieve 0000 666e4973 10000000 00000000 00000000  *fnIs............*\n"
    "2026-12-21T06:01:20Z chat: msgsieve 0010 454d414e 04000000 03626f62           *EMAN.....bob    *\n"
    "2026-12-21T06:02:00Z chat: msgsieve Message 'draw' rejected, bad draw type\n"
    "chat: msgsieve Message 'sRom' rejected, user does not exist\n"
    "2026-12-21T06:02:59Z chat: msgsieve Message 'sRom' rejected, user does not exist\n"
    "2026-12-21T06:03:00Z chat: msgsieve Message 'sRom' rejected, user does not exist\n"
    "2026-12-21T06:03:30Z chat: msgsieve Message 'sRom' rejected, user does not exist\n"
    "2026-12-21T06:03:40Z chat: msgsieve Message 'sRom' rejected, user does not exist\n";

TEST(Refusals, EveryFieldOfBothSummariesOfEveryKindOfReport) {
  setenv("TZ", "UTC", 1);  // the summary shows its times in local time
  const std::string path = temporaryPath(".log");
  writeFile(path, everyKindOfReport);
  // The code is the type's four characters as one number: 'kill' is 0x6b696c6c, which is
  // 1802071148. This row is the same with and without the limits further down, because the one
  // 'kill' falls inside them.
  const std::string kill =
      R"(    {"type": "kill", "code": 1802071148, "refused": 1, "reasons": [{"reason": "too short", "count": 1, )"
      R"("first": "2026-12-21T06:00:30+00:00", "last": "2026-12-21T06:00:30+00:00"}]},)"
      "\n";
  // Everything up to the first row of types, which differs between the runs only in the list of
  // files.
  const auto opening = [](const std::vector<std::string> &files) {
    std::string text = "{\n  \"version\": 1,\n  \"command\": \"refusals\",\n  \"inputs\": {\"files\": [";
    for (size_t index = 0; index < files.size(); ++index) text += (index == 0 ? "\"" : ", \"") + files[index] + "\"";
    return text + "], \"order\": \"oldest first\"},\n  \"types\": [\n";
  };
  const std::string incomplete = "  \"incomplete_reports\": [\n    {\"file\": \"" + path +
                                 R"(", "line": 11, "type": "draw", "reason": "bad draw type", )"
                                 R"("fault": "the dump is cut short"})"
                                 "\n  ],\n"
                                 R"(  "untagged_reports": {"count": 0, "file": null, "line": null},)"
                                 "\n  \"undated_reports\": {\"count\": 1, \"file\": \"" +
                                 path + "\", \"line\": 12},\n";
  const std::string incompleteText = "incomplete                                        1\n    " + path +
                                     ":11: 'draw' bad draw type: the dump is cut short\n1 report has no time stamp "
                                     "msgsieve-host reads (the first at " +
                                     path + ":12); it reads " + std::string(logread::knownStampForms) +
                                     "; --time-format reads others\n";

  // The missing file is given last, so the figures are those of the good log alone, while
  // "complete" turns false and its error is repeated inside the document.
  ToolResult result = runTool({"refusals", "--format=json", "--by=minute", path, "/nonexistent/host.log"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "msgsieve-host: reading the logs oldest first: " + path +
                            ", /nonexistent/host.log\n"
                            "msgsieve-host: cannot open /nonexistent/host.log: No such file or directory\n");
  // Seven 'sRom' and one 'kill' make 8. The buckets add up to 1 + 2 + 0 + 1 + 3 = 7, and the
  // undated report is the eighth. Minute 06:01 holds only traces and shows 0; the incomplete
  // 'draw' of 06:02 isn't counted in its bucket either.
  EXPECT_EQ(
      result.out,
      opening({path, "/nonexistent/host.log"}) + kill +
          R"(    {"type": "sRom", "code": 1934782317, "refused": 7, "reasons": [{"reason": )"
          R"("user does not exist", "count": 7, "first": "2026-12-21T05:59:59+00:00", )"
          R"("last": "2026-12-21T06:03:40+00:00"}]})"
          "\n  ],\n"
          R"(  "total": {"refused": 8, "traces": 2, "incomplete": 1},)"
          "\n" +
          incomplete +
          "  \"left_out\": 0,\n"
          R"(  "time_line": {"by": "minute", "undated": 1, "buckets": [)"
          "\n"
          R"(    {"start": "2026-12-21T05:59:00+00:00", "refused": 1, "reasons": [{"reason": "user does not exist", "count": 1}]},)"
          "\n"
          R"(    {"start": "2026-12-21T06:00:00+00:00", "refused": 2, "reasons": [{"reason": "user does not exist", "count": 1}, )"
          R"({"reason": "too short", "count": 1}]},)"
          "\n"
          R"(    {"start": "2026-12-21T06:01:00+00:00", "refused": 0, "reasons": []},)"
          "\n"
          R"(    {"start": "2026-12-21T06:02:00+00:00", "refused": 1, "reasons": [{"reason": "user does not exist", "count": 1}]},)"
          "\n"
          R"(    {"start": "2026-12-21T06:03:00+00:00", "refused": 3, "reasons": [{"reason": "user does not exist", "count": 3}]})"
          "\n  ], \"folded\": null},\n  \"lines\": 16,\n  \"complete\": false,\n"
          R"(  "errors": ["cannot open /nonexistent/host.log: No such file or directory"])"
          "\n}\n");

  // Bars round up: a third of 50 is 17 characters, two thirds 34.
  result = runTool({"refusals", "--by=minute", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The same figures as in the JSON. The undated report gets a row of its own below the bars, and
  // the empty minute keeps its row so that the time axis has no gap.
  EXPECT_EQ(result.out,
            "type                                        refused  first seen           last seen\n"
            "'kill'                                            1\n"
            "    too short                                     1  2026-12-21 06:00:30  2026-12-21 06:00:30\n"
            "'sRom'                                            7\n"
            "    user does not exist                           7  2026-12-21 05:59:59  2026-12-21 06:03:40\n"
            "total                                             8\n"
            "traces                                            2\n" +
                incompleteText +
                "\n"
                "refusals per minute\n"
                "2026-12-21 05:59            1 " +
                std::string(17, '#') + "\n2026-12-21 06:00            2 " + std::string(34, '#') +
                "\n2026-12-21 06:01            0 \n2026-12-21 06:02            1 " + std::string(17, '#') +
                "\n2026-12-21 06:03            3 " + std::string(50, '#') +
                "\n(no time stamp)             1\n16 lines read\n");

  // --since takes the report at its instant, --until leaves it out.
  const std::vector<std::string> limits = {"--since=2026-12-21T06:00:00Z", "--until=2026-12-21T06:03:00Z"};
  // The option for JSON has to stay at index 1, because it is erased from there for the second
  // run.
  std::vector<std::string> arguments = {"refusals", "--format=json", path};
  arguments.insert(arguments.end(), limits.begin(), limits.end());
  result = runTool(arguments);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Left out are the report of 05:59:59, the undated one and the three from 06:03:00 on: 5. The
  // 'kill' and two 'sRom' remain. Without --by there is no time line in the document.
  EXPECT_EQ(result.out, opening({path}) + kill +
                            R"(    {"type": "sRom", "code": 1934782317, "refused": 2, "reasons": [{"reason": )"
                            R"("user does not exist", "count": 2, "first": "2026-12-21T06:00:00+00:00", )"
                            R"("last": "2026-12-21T06:02:59+00:00"}]})"
                            "\n  ],\n"
                            R"(  "total": {"refused": 3, "traces": 2, "incomplete": 1},)"
                            "\n" +
                            incomplete +
                            "  \"left_out\": 5,\n  \"lines\": 16,\n  \"complete\": true,\n  \"errors\": []\n}\n");
  // Takes out --format=json and leaves the path and limits, so the text summary is made from
  // exactly the same selection.
  arguments.erase(arguments.begin() + 1);
  result = runTool(arguments);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "type                                        refused  first seen           last seen\n"
            "'kill'                                            1\n"
            "    too short                                     1  2026-12-21 06:00:30  2026-12-21 06:00:30\n"
            "'sRom'                                            2\n"
            "    user does not exist                           2  2026-12-21 06:00:00  2026-12-21 06:02:59\n"
            "total                                             3\n"
            "traces                                            2\n" +
                incompleteText +
                "5 reports outside --since/--until (or without a time stamp) left out\n"
                "16 lines read\n");
}

// Past the 1024 types that get a row, the rest are counted in one row of
// their own, with their reasons.
TEST(Refusals, TypesPastTheLastRowAreCountedTogether) {
  std::string log;
  const auto report = [&log](const std::string &type, const char *reason) {
    // An empty message of the type, its characters shown from the top byte.
    log += "msgsieve Message '" + type + "' rejected, " + reason + "\nmsgsieve 0000 ";
    std::string shown;
    // The dump shows the bytes as they lie in memory, low byte first, so the characters are
    // written backwards: "x001" becomes 31303078 with "100x" beside it. Two zero words complete
    // the 12 bytes of a message with no content.
    for (auto character = type.rbegin(); character != type.rend(); ++character) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(*character));
      log += pair;
      shown += *character;
    }
    log += " 00000000 00000000           *" + shown + "........    *\n";
  };
  // The names run from x000 to x3ff, all different and all four characters long, which fills the
  // 1024 rows exactly.
  for (int index = 0; index < 1024; ++index) {
    char type[8];
    std::snprintf(type, sizeof type, "x%03x", index);
    report(type, "x");
  }
  // These come after the table is full. A type past the limit must still be counted, and its two
  // reasons kept apart: "late" twice and "later" once.
  report("zzzz", "late");
  report("zzzz", "later");
  report("zzzz", "late");
  const std::string path = temporaryPath(".log");
  writeFile(path, log);
  ToolResult result = runTool({"refusals", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The total is 1024 + 3 = 1027, so the reports without a row of their own are part of it.
  EXPECT_NE(result.out.find("\n(other)                                           3\n"
                            "    late                                          2\n"
                            "    later                                         1\n"
                            "total                                          1027\n"),
            std::string::npos)
      << result.out.substr(result.out.size() - 400);
  result = runTool({"refusals", "--format=json", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // In JSON the shared row is an object after the list of types rather than an entry in it, since
  // it has no single type or code. The times are null because the log has no stamps.
  EXPECT_NE(result.out.find("\n  ],\n"
                            R"(  "other_types": {"refused": 3, "reasons": [)"
                            "\n"
                            R"(    {"reason": "late", "count": 2, "first": null, "last": null},)"
                            "\n"
                            R"(    {"reason": "later", "count": 1, "first": null, "last": null})"
                            "\n  ]},"
                            "\n"
                            R"(  "total": {"refused": 1027, "traces": 0, "incomplete": 0},)"
                            "\n"),
            std::string::npos)
      << result.out.substr(result.out.size() - 400);
}

// In a zone with summer time the summary's times carry the offset of their
// day, --since takes a date as its local midnight, a day bucket of the
// change is 25 hours long and its hour of 02:00 comes twice.
TEST(Refusals, ShowsLocalTimesInAZoneWithSummerTime) {
  // Both zones are looked for before TZ is touched, so a skipped test leaves the environment as it
  // was.
  for (const char *name : {"Europe/Berlin", "Asia/Kolkata"}) {
    std::FILE *zone = std::fopen((std::string("/usr/share/zoneinfo/") + name).c_str(), "rb");
    if (zone == nullptr) GTEST_SKIP() << "no zone data for " << name;
    std::fclose(zone);
  }
  const char *const previous = std::getenv("TZ");
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string saved = previous != nullptr ? previous : "";
  setenv("TZ", "Europe/Berlin", 1);
  const std::string path = temporaryPath(".log");
  // Clocks go back on 25 October. The first report is from the day before; the second has no
  // offset and must be read as local time, +01:00 by noon; the third is 00:30 on the 26th in
  // Berlin; the last has no year.
  writeFile(path,
            "2026-10-24T12:00:00+02:00 chat: msgsieve Message 'sRom' rejected, user does not exist\n"
            "2026-10-25 12:00:00 chat: msgsieve Message 'sRom' rejected, user does not exist\n"
            "2026-10-25T23:30:00Z chat: msgsieve Message 'sRom' rejected, user does not exist\n"
            "Oct 26 12:00:00 chat: msgsieve Message 'sRom' rejected, user does not exist\n");
  ToolResult result = runTool({"refusals", "--by=day", "--format=json", "--since=2026-10-25", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // --since as a bare date begins at midnight, still +02:00, and leaves out the report of the
  // 24th. The 25th keeps one report and the 26th gets two, as 23:30Z already belongs to it by the
  // local clock.
  EXPECT_EQ(
      result.out,
      "{\n  \"version\": 1,\n  \"command\": \"refusals\",\n"
      R"(  "inputs": {"files": [")" +
          path +
          R"("], "order": "oldest first"},)"
          "\n  \"types\": [\n"
          R"(    {"type": "sRom", "code": 1934782317, "refused": 3, "reasons": [{"reason": "user does not exist", )"
          R"("count": 3, "first": "2026-10-25T12:00:00+01:00", "last": "2026-10-26T12:00:00+01:00"}]})"
          "\n  ],\n"
          R"(  "total": {"refused": 3, "traces": 0, "incomplete": 0},)"
          "\n  \"incomplete_reports\": [],\n"
          R"(  "untagged_reports": {"count": 0, "file": null, "line": null},)"
          "\n"
          R"(  "undated_reports": {"count": 0, "file": null, "line": null},)"
          "\n  \"left_out\": 1,\n"
          R"(  "time_line": {"by": "day", "undated": 0, "buckets": [)"
          "\n"
          R"(    {"start": "2026-10-25T00:00:00+02:00", "refused": 1, "reasons": [{"reason": "user does not exist", "count": 1}]},)"
          "\n"
          R"(    {"start": "2026-10-26T00:00:00+01:00", "refused": 2, "reasons": [{"reason": "user does not exist", "count": 2}]})"
          "\n  ], \"folded\": null},\n  \"lines\": 4,\n  \"complete\": true,\n  \"errors\": []\n}\n");
  result = runTool({"refusals", "--by=hour", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The two rows of 02:00 are different hours, the first at +02:00 and the second at +01:00. The
  // text shows no offset, so they look alike, but dropping one would lose an hour.
  EXPECT_NE(result.out.find("\n2026-10-25 01:00            0 \n2026-10-25 02:00            0 \n"
                            "2026-10-25 02:00            0 \n2026-10-25 03:00            0 \n"),
            std::string::npos)
      << result.out;
  // An hour is cut by the local clock, also where it is half an hour off UTC's.
  setenv("TZ", "Asia/Kolkata", 1);
  // 12:10 at +05:30 is 06:40 in UTC. Cutting by UTC's hours would start the bucket at 06:00Z,
  // which is 11:30 on the local clock; 12:00 is expected.
  writeFile(path, "2026-10-24T12:10:00+05:30 chat: msgsieve Message 'sRom' rejected, user does not exist\n");
  result = runTool({"refusals", "--by=hour", "--format=json", path});
  EXPECT_NE(
      result.out.find(
          R"({"start": "2026-10-24T12:00:00+05:30", "refused": 1, "reasons": [{"reason": "user does not exist", "count": 1}]})"),
      std::string::npos)
      << result.out;
  // An unset TZ and an empty one don't mean the same, so a variable that wasn't there is removed
  // again instead of being set to the saved empty string.
  if (previous != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

// On a terminal a bar is drawn in eighths of a block, rounded up: a third of
// 400 eighths is 16 blocks and 6 eighths, two thirds 33 and 3. script(1)
// gives the tool a terminal.
TEST(Refusals, BarsOnATerminalAreDrawnInEighthsOfABlock) {
  setenv("TZ", "UTC", 1);
  const std::string path = temporaryPath(".log");
  writeFile(path, everyKindOfReport);
  const std::string shown = temporaryPath(".terminal");
  // The command passes through two shells, the one of std::system and the one script starts. The
  // paths are therefore quoted for the inner shell, and the finished command once more for the
  // outer. -e hands on the tool's exit status, so the check below covers the tool as well as
  // script.
  const std::string command = "script -qec " +
                              toolrun::shellQuoted(toolrun::shellQuoted(MSGSIEVE_HOST_TOOL) + " refusals --by=minute " +
                                                   toolrun::shellQuoted(path)) +
                              " /dev/null >" + toolrun::shellQuoted(shown);
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string blocks;
  // Each block takes three bytes in UTF-8, which is why the cuts below multiply by 3: 16 blocks
  // are 48 bytes. The character added after them is the partial block, six eighths wide for a
  // third and three eighths for two thirds.
  for (int count = 0; count < 50; ++count) blocks += "\u2588";
  const std::string third = blocks.substr(0, size_t{16} * 3) + "\u258a";
  const std::string twoThirds = blocks.substr(0, size_t{33} * 3) + "\u258d";
  // Lines end in \r\n because the terminal turns every newline the tool writes into both
  // characters.
  EXPECT_NE(readFile(shown).find("refusals per minute\r\n"
                                 "2026-12-21 05:59            1 " +
                                 third +
                                 "\r\n"
                                 "2026-12-21 06:00            2 " +
                                 twoThirds +
                                 "\r\n"
                                 "2026-12-21 06:01            0 \r\n"
                                 "2026-12-21 06:02            1 " +
                                 third +
                                 "\r\n"
                                 "2026-12-21 06:03            3 " +
                                 blocks + "\r\n"),
            std::string::npos)
      << readFile(shown);
}

TEST(Refusals, EscapesTheExactBytesOfTypesAndReasonsInJson) {
  const std::string path = temporaryPath(".log");
  // The reason mixes characters JSON has to escape with a control character and the byte 0xff,
  // which can't occur in valid UTF-8.
  writeFile(path, "msgsieve Message 'sRom' rejected, a \"quoted\" \\ reason \x01\xff\n");
  const ToolResult result = runTool({"refusals", "--format=json", path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // A byte outside ASCII is written as the code point of the same number, so the document stays
  // valid and the exact byte can be recovered from it.
  EXPECT_NE(result.out.find(R"("reason": "a \"quoted\" \\ reason \u0001\u00ff")"), std::string::npos) << result.out;
  EXPECT_EQ(jq(result.out, ".types[0].type"), "sRom\n");

  const ToolResult replay = runTool({"replay", "--format=json", toolrun::example("small.capture")});
  EXPECT_EQ(replay.exitCode, 0) << replay.err;
  // explode lists the code points of the string. The first type is four zero bytes and has to
  // arrive as four characters, not as an empty string.
  EXPECT_EQ(jq(replay.out, R"jq("\(.total.messages) \(.total.refused) \(.types[0].type | explode)")jq"),
            "15 6 [0,0,0,0]\n");
  EXPECT_EQ(jq(replay.out, ".complete"), "true\n");

  // A capture cut inside its last record: the document says it is not the
  // whole capture, as the exit status does.
  const std::string whole = readFile(toolrun::example("small.capture"));
  const std::string cut = temporaryPath(".capture");
  // One byte less is enough to make the last record unreadable, and the 14 whole ones before it
  // are still replayed and counted.
  writeFile(cut, whole.substr(0, whole.size() - 1));
  const ToolResult cutReplay = runTool({"replay", "--format=json", cut});
  EXPECT_EQ(cutReplay.exitCode, 1);
  EXPECT_EQ(jq(cutReplay.out, "\"\\(.complete) \\(.total.messages)\""), "false 14\n");
}

}  // namespace
