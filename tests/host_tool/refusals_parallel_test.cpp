// msgsieve-host refusals on a rotated set read in parallel (--jobs): every
// byte of the summary in text and JSON, of standard error and of the
// rebuilt capture is what the one-at-a-time read gives, wherever the files
// were cut (inside a dump, just after a whole report, before the next
// report, among foreign lines, a file shorter than the watch for a dump's
// end), compressed or not, cut short, a file missing, and time stamps that
// run backwards from one file to the next.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

using toolrun::readFile;
using toolrun::runTool;
using toolrun::temporaryPath;
using toolrun::ToolResult;
using toolrun::writeFile;

// Reports of every kind, a dump of some 2000 lines, traces, and a whole
// report at the very end.
constexpr char setScenario[] = R"(user sender
user other
param debugextendedinfo on
send sender kill hex 0100
send other draw hex 00000000 02 00 0000 0000
send sender sInf u32 0 tag PASS i32 7 u8 5 text "secret"
send other sInf u32 0 tag PASS i32 7 u8 6 text "secret"
send sender blow fill 33000 0
send nobody sRom
send other talk chat hello
send sender talk text "no end"
send other kill hex 0100
)";

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string joined(const std::vector<std::string> &lines, size_t from, size_t to) {
  std::string text;
  for (size_t index = from; index < to && index < lines.size(); ++index) text += lines[index] + "\n";
  return text;
}

// The whole log, as one: the scenario's lines six times, each time followed
// by 80 lines of the host's own, every line stamped a second after the one
// before; where each kind of cut falls in it.
struct WholeLog {
  std::vector<std::string> lines;
  size_t insideDump = 0;    // in the middle of the long dump
  size_t afterWhole = 0;    // after the last report's dump, foreign lines next
  size_t beforeReport = 0;  // between a whole report and the next report
  size_t amongForeign = 0;  // far from any report
};

std::string stamp(int second) {
  char text[64];
  std::snprintf(text, sizeof text, "2026-12-21T%02d:%02d:%02d.000000+00:00", 6 + second / 3600, second / 60 % 60,
                second % 60);
  return text;
}

WholeLog wholeLog() {
  const std::string logPath = temporaryPath(".log");
  const ToolResult run = runTool({"--log", logPath, "run", toolrun::scenarioFile(setScenario)});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> scenarioLines = linesOf(readFile(logPath));
  WholeLog log;
  int second = 0;
  for (int block = 0; block < 6; ++block) {
    const size_t begin = log.lines.size();
    for (const std::string &line : scenarioLines) {
      log.lines.push_back(stamp(second++) + line.substr(line.find(' ')));
      if (block == 0 && line.find("'blow' rejected") != std::string::npos) log.insideDump = log.lines.size() + 90;
      if (block == 3 && line.find("'sInf' rejected") != std::string::npos && log.beforeReport == 0) {
        log.beforeReport = log.lines.size() - 1;
      }
    }
    if (block == 1) log.afterWhole = log.lines.size();
    for (int foreign = 0; foreign < 80; ++foreign) {
      log.lines.push_back(stamp(second++) + " chat1 chatd[812]: bob says hello " + std::to_string(foreign));
    }
    if (block == 4) log.amongForeign = log.lines.size() - 5;
    EXPECT_GT(log.lines.size(), begin);
  }
  return log;
}

std::string written(const std::string &text, const std::string &suffix) {
  std::string path = temporaryPath(suffix);
  writeFile(path, text);
  return path;
}

std::string gzipOf(const std::string &text, size_t cutBy = 0) {
  const std::string plain = written(text, ".log");
  std::string compressed = plain + ".gz";
  const std::string command = "gzip -c " + toolrun::shellQuoted(plain) + " >" + toolrun::shellQuoted(compressed);
  EXPECT_EQ(std::system(command.c_str()), 0);
  if (cutBy > 0) {
    const std::string whole = readFile(compressed);
    writeFile(compressed, whole.substr(0, whole.size() - cutBy));
  }
  return compressed;
}

struct RotatedSet {
  const char *name;
  std::vector<std::string> files;  // in the order given (--as-given)
  std::string mustSay;             // on standard error, in every reading
  std::string input = {};          // standard input, for a file -
};

std::vector<RotatedSet> rotatedSets(const WholeLog &log) {
  const std::vector<std::string> &lines = log.lines;
  const auto part = [&lines](size_t from, size_t to) { return joined(lines, from, to); };
  const size_t cuts[] = {0, log.insideDump, log.afterWhole, log.beforeReport, log.amongForeign, lines.size()};
  std::vector<std::string> parts;
  for (size_t index = 0; index + 1 < std::size(cuts); ++index) parts.push_back(part(cuts[index], cuts[index + 1]));
  std::vector<std::string> plain;
  plain.reserve(parts.size());
  for (const std::string &text : parts) plain.push_back(written(text, ".log"));
  std::vector<std::string> mixed = plain;
  for (size_t index = 1; index < mixed.size(); index += 2) mixed[index] = gzipOf(parts[index]);
  std::vector<std::string> cut = mixed;
  cut[3] = gzipOf(parts[3], 200);
  // A file of 10 foreign lines after one that ends on a whole report: the
  // report is still watched for in the file after the short one.
  const std::string shortFile = written(part(log.afterWhole, log.afterWhole + 10), ".log");
  // A dump line past the end of the whole report before the cut (a damaged
  // length word): the report is incomplete, as one log would have it.
  const std::string pastTheEnd = "2026-12-21T06:59:59.000000+00:00 \"other\" msgsieve 0010 41414141" +
                                 std::string(27, ' ') + "  *AAAA" + std::string(12, ' ') + "*\n";
  return {
      {"plain", plain, ""},
      {"gzip and plain", mixed, ""},
      {"a gzip file cut short", cut, ": the gzip stream ends early, after "},
      {"stamps running backwards", {plain[2], plain[1], mixed[3], plain[0]}, "time stamps run backwards from "},
      {"a file missing in the middle",
       {plain[0], plain[1], "/nonexistent/host.log.2", mixed[2], plain[3], mixed[4]},
       "cannot open /nonexistent/host.log.2: No such file or directory"},
      {"a short file after a whole report",
       {plain[0], written(part(log.insideDump, log.afterWhole), ".log"), shortFile,
        written(part(log.afterWhole + 10, lines.size()), ".log")},
       ""},
      {"standard input in the middle", {plain[0], "-", mixed[2], plain[3]}, "", parts[1]},
      {"a dump line past the end, in the next file",
       {written(part(0, log.afterWhole), ".log"), written(pastTheEnd + part(log.afterWhole, lines.size()), ".log")},
       ""},
      {"a dump line past the end, after a short file",
       {written(part(0, log.afterWhole), ".log"), shortFile,
        written(pastTheEnd + part(log.afterWhole + 10, lines.size()), ".log")},
       ""},
  };
}

TEST(RefusalsInParallel, GiveEveryByteTheOneAtATimeReadGives) {
  const WholeLog log = wholeLog();
  ASSERT_GT(log.insideDump, 0U);
  ASSERT_LT(log.insideDump, log.afterWhole);
  ASSERT_LT(log.afterWhole, log.beforeReport);
  ASSERT_LT(log.beforeReport, log.amongForeign);
  const std::vector<std::vector<std::string>> modes = {
      {}, {"--format=json"}, {"-w", "CAPTURE"}, {"--by-sender", "--by=minute", "--since=2026-12-21T06:01:00Z"}};
  for (const RotatedSet &set : rotatedSets(log)) {
    SCOPED_TRACE(set.name);
    for (const std::vector<std::string> &mode : modes) {
      SCOPED_TRACE(mode.empty() ? "text" : mode[0]);
      std::string captures[2];
      ToolResult results[2];
      for (int parallel = 0; parallel < 2; ++parallel) {
        std::vector<std::string> arguments = {"refusals", "--as-given", "--jobs", parallel == 0 ? "1" : "3"};
        for (const std::string &word : mode) {
          if (word != "CAPTURE") {
            arguments.push_back(word);
            continue;
          }
          captures[parallel] = temporaryPath(".capture");
          arguments.push_back(captures[parallel]);
        }
        arguments.insert(arguments.end(), set.files.begin(), set.files.end());
        results[parallel] = runTool(arguments, set.input, !set.input.empty());
        // The capture's own name aside.
        for (std::string *text : {&results[parallel].out, &results[parallel].err}) {
          const size_t at = captures[parallel].empty() ? std::string::npos : text->find(captures[parallel]);
          if (at != std::string::npos) text->replace(at, captures[parallel].size(), "CAPTURE");
        }
      }
      const ToolResult &serial = results[0];
      if (std::string(set.name).find("past the end") != std::string::npos && mode.empty()) {
        EXPECT_NE(serial.out.find("'kill' too short: the dump's length differs from its header's\n"), std::string::npos)
            << serial.out;
      }
      const ToolResult &apart = results[1];
      EXPECT_NE(serial.out.find("refused"), std::string::npos) << serial.out << serial.err;
      EXPECT_NE(serial.err.find(set.mustSay), std::string::npos) << serial.err;
      EXPECT_EQ(apart.exitCode, serial.exitCode);
      EXPECT_EQ(apart.out, serial.out);
      EXPECT_EQ(apart.err, serial.err);
      if (!captures[0].empty()) {
        const std::string rebuilt = readFile(captures[0]);
        EXPECT_GT(rebuilt.size(), 3000U);
        EXPECT_TRUE(readFile(captures[1]) == rebuilt);
      }
    }
  }
}

}  // namespace
