// msgsieve-host as an operator runs it: the example transcripts, the replay
// summary, and a clear error with the right exit status for each bad input.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "message_buffer.h"
#include "tool_runner.h"

namespace {

using Bytes = std::vector<unsigned char>;
using namespace toolrun;

// The example transcripts are checked in; after a change to the rules,
// regenerate them with the command in the README and review the difference.
// They are read from the build tree's copies, which carry the configured
// upgrade address in place of the default one.
class ExampleTest : public ::testing::TestWithParam<const char *> {};

TEST_P(ExampleTest, PrintsTheCheckedInTranscript) {
  const std::string name = GetParam();
  const ToolResult result = runTool({"run", example(name + ".scenario")});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, readFile(example(name + ".expected")));
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleTest, ::testing::Values("road", "outdated-logon", "non-operator"),
                         [](const ::testing::TestParamInfo<const char *> &param) {
                           std::string name = param.param;
                           std::erase(name, '-');
                           return name;
                         });

struct BadScenarioCase {
  const char *name;
  std::string text;
  size_t line;
  std::string error;
};

class BadScenarioTest : public ::testing::TestWithParam<BadScenarioCase> {};

TEST_P(BadScenarioTest, NamesFileAndLineAndExitsTwo) {
  const BadScenarioCase &testCase = GetParam();
  const std::string path = scenarioFile(testCase.text);
  const ToolResult result = runTool({"--plugin", MSGSIEVE_VERDICT_PLUGIN, "run", path});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, path + ":" + std::to_string(testCase.line) + ": " + testCase.error + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, BadScenarioTest,
    ::testing::Values(
        BadScenarioCase{"UnknownCommand", "user al\n\nshout\n", 3,
                        "unknown command 'shout' (user, set, room, param, start, restart, send)"},
        BadScenarioCase{"UnknownSender", "send bob pass\n", 1,
                        "unknown user 'bob' (declare it with a user line, or send from nobody)"},
        BadScenarioCase{"DuplicateUser", "user al\r\nuser al\r\n", 2, "user al is declared already (set changes it)"},
        BadScenarioCase{"SetUnknownUser", "set bob rank=2", 1, "unknown user 'bob' (declare it with a user line)"},
        BadScenarioCase{"BadHex", "user al\nsend al pass hex 0a 0\n", 2, "hex '0' has an odd number of digits"},
        BadScenarioCase{"HugeNumber", "send nobody pass fill 99999999999999999999 0\n", 1,
                        "fill count: 99999999999999999999 is out of range (0 to 16777216)"},
        BadScenarioCase{"LongLine", "# " + std::string(70000, 'x') + "\nsend nobody pass\n", 1,
                        "line longer than 65536 characters"},
        BadScenarioCase{"Nul", std::string("send nobody pass\0\n", 18), 1, "the line holds a NUL character"},
        BadScenarioCase{"StartTwice", "start\nstart\n", 2,
                        "the plug-in has started already (restart starts it again)"}),
    [](const ::testing::TestParamInfo<BadScenarioCase> &param) { return std::string(param.param.name); });

// What ran before the bad line stays in the transcript, and the plug-in is stopped.
TEST(BadScenario, KeepsWhatRanBefore) {
  const ToolResult result = runTool({"--plugin", MSGSIEVE_VERDICT_PLUGIN, "run", "-"}, "send nobody pass\nsend\n");
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, "<stdin>:2: send needs a sender (a user or nobody) and a type code\n");
  EXPECT_EQ(result.out,
            "start with no parameters\n"
            "  allocate 4 bytes: ok\n"
            "line 1: nobody sends 'pass' (0 bytes)\n"
            "  => passed\n"
            "stop\n"
            "  release\n"
            "1 sent: 1 passed, 0 refused, 0 dropped\n");
}

struct FailureCase {
  const char *name;
  std::vector<std::string> arguments;
  int exitCode;
  std::string errorStart;  // the first part of standard error
  std::string errorPart;   // somewhere in standard error
};

class FailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, GivesAClearErrorAndTheExitStatus) {
  const FailureCase &testCase = GetParam();
  const ToolResult result = runTool(testCase.arguments);
  EXPECT_EQ(result.exitCode, testCase.exitCode);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.substr(0, testCase.errorStart.size()), testCase.errorStart) << result.err;
  EXPECT_NE(result.err.find(testCase.errorPart), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(
        FailureCase{"MissingPlugin",
                    {"--plugin", "/nonexistent/msgsieve.so", "run", example("road.scenario")},
                    1,
                    "msgsieve-host: cannot load plug-in /nonexistent/msgsieve.so: ",
                    "No such file"},
        FailureCase{"MissingEntryPoint",
                    {"replay", example("small.capture"), "-p", MSGSIEVE_INCOMPLETE_PLUGIN},
                    1,
                    std::string("msgsieve-host: cannot load plug-in ") + MSGSIEVE_INCOMPLETE_PLUGIN + ": ",
                    "undefined symbol: shutdownServerPlugin"},
        FailureCase{"MissingScenario",
                    {"run", "/nonexistent.scenario"},
                    1,
                    "msgsieve-host: cannot open /nonexistent.scenario: No such file or directory\n",
                    ""},
        FailureCase{"MissingCapture",
                    {"replay", "/nonexistent.capture"},
                    1,
                    "msgsieve-host: cannot open /nonexistent.capture: No such file or directory\n",
                    ""},
        FailureCase{"NoCommand",
                    {},
                    2,
                    "msgsieve-host: missing command: run SCENARIO or replay CAPTURE... or refusals LOG... or records "
                    "CAPTURE... or compare CAPTURE\n",
                    "--help"},
        FailureCase{"UnknownCommand", {"walk", "x"}, 2, "msgsieve-host: unknown command 'walk'\n", ""},
        FailureCase{"UnknownOption",
                    {"--frobnicate", "run", "x"},
                    2,
                    "msgsieve-host: unrecognized option '--frobnicate'\n",
                    ""},
        FailureCase{"UnknownShortOption", {"-z", "run", "x"}, 2, "msgsieve-host: invalid option -- 'z'\n", ""},
        FailureCase{"OptionWithoutValue",
                    {"run", "x", "--plugin"},
                    2,
                    "msgsieve-host: option '--plugin' requires an argument\n",
                    ""},
        FailureCase{"ParamWithoutValue",
                    {"run", "x", "--param", "page"},
                    2,
                    "msgsieve-host: --param needs a KEY and a VALUE\n",
                    ""},
        FailureCase{"TwoScenarios",
                    {"run", "a", "b"},
                    2,
                    "msgsieve-host: run needs exactly one SCENARIO (- for standard input)\n",
                    ""},
        FailureCase{"BadSender",
                    {"replay", "x", "--sender", "al rank=x"},
                    2,
                    "msgsieve-host: --sender 'al rank=x': rank: 'x' is not a number\n",
                    ""},
        FailureCase{"BadRoom",
                    {"replay", "x", "--room", "1 seats=2"},
                    2,
                    "msgsieve-host: --room '1 seats=2': expected props=N, not 'seats=2'\n",
                    ""}),
    [](const ::testing::TestParamInfo<FailureCase> &param) { return std::string(param.param.name); });

TEST(Options, HelpVersionAndParameters) {
  ToolResult result = runTool({"--help"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out.substr(0, 21), "Usage: msgsieve-host ");
  result = runTool({"-V"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out.substr(0, result.out.find('\n')), "msgsieve-host (msgsieve) 2.0.1");

  // Parameters reach the plug-in in order, options may follow the operands,
  // and a value may look like an option.
  result = runTool({"run", "-", "--param", "page", "on", "-P", "maxblowthru", "-5"}, "param log off\nstart\n");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("start with parameters page on, maxblowthru -5, log off\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("bad maxblowthru: -5"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("log off, page on,"), std::string::npos) << result.out;
}

Bytes capture(std::initializer_list<std::pair<const char *, size_t>> messages) {
  Bytes whole;
  for (const auto &[type, length] : messages) {
    const Bytes record = standin::packMessage(standin::typeCode(type), Bytes(length, 0x33));
    whole.insert(whole.end(), record.begin(), record.end());
  }
  return whole;
}

std::string captureFile(const Bytes &bytes) {
  std::string path = temporaryPath(".capture");
  writeFile(path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
  return path;
}

// The summary without its last line, which holds the timing.
std::string withoutTiming(const std::string &summary) {
  const size_t lastLine = summary.rfind('\n', summary.size() - 2);
  return lastLine == std::string::npos ? summary : summary.substr(0, lastLine + 1);
}

const Bytes mixedCapture = capture({{"pass", 0},
                                    {"refA", 3},
                                    {"drop", 1},
                                    {"pass", 7},
                                    {"refB", 0},
                                    {"refA", 0},
                                    {"page", 2},
                                    {"trac", 0},
                                    {"pass", 0},
                                    {"zzzz", 5}});

const char mixedSummary[] =
    "type             messages       passed      refused      dropped\n"
    "'drop'                  1            0            0            1\n"
    "'page'                  1            0            1            0\n"
    "    paged reason                                  1\n"
    "'pass'                  3            3            0            0\n"
    "'refA'                  2            0            2            0\n"
    "    reason A                                      2\n"
    "'refB'                  1            0            1            0\n"
    "    reason B                                      1\n"
    "'trac'                  1            0            0            1\n"
    "'zzzz'                  1            0            0            1\n"
    "total                  10            3            4            3\n";

TEST(Replay, CountsEachTypeAndReason) {
  const std::string logPath = temporaryPath(".log");
  const ToolResult result =
      runTool({"replay", "--plugin", MSGSIEVE_VERDICT_PLUGIN, "--log", logPath, captureFile(mixedCapture)});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(withoutTiming(result.out), mixedSummary);
  EXPECT_EQ(result.out.substr(withoutTiming(result.out).size(), 27), "10 messages (138 bytes) in ");
  EXPECT_NE(result.out.find(" messages per second; 30.0% passed, 40.0% refused, 30.0% dropped\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(toolrun::withLogStampsAsWord(readFile(logPath)),
            "STAMP \"sender\" test Message 'refX' rejected, reason A\n"
            "STAMP \"sender\" test Message 'refX' rejected, reason B\n"
            "STAMP \"sender\" test Message 'refX' rejected, reason A\n"
            "STAMP \"sender\" test Message 'trac' rejected, NOT: **debug log**\n");
}

std::string_view asText(const Bytes &bytes) {
  return std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

TEST(Replay, ReadsStandardInputAndAScenarioCapture) {
  for (const bool throughPipe : {false, true}) {
    const ToolResult result = runTool({"-p", MSGSIEVE_VERDICT_PLUGIN, "replay", "-", "--sender", "nobody"},
                                      asText(mixedCapture), throughPipe);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(withoutTiming(result.out), mixedSummary) << (throughPipe ? "through a pipe" : "from a file");
  }

  // A capture written from a scenario replays to the same verdicts.
  const std::string written = temporaryPath(".capture");
  ToolResult result = runTool({"-p", MSGSIEVE_VERDICT_PLUGIN, "run", "-w", written, "-"},
                              "send nobody pass\nsend nobody refA text \"abc\"\nsend nobody drop hex 00\n");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  result = runTool({"-p", MSGSIEVE_VERDICT_PLUGIN, "replay", written});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("total                   3            1            1            1\n"), std::string::npos)
      << result.out;
}

// A file is mapped and a pipe read in blocks: a capture of a few blocks, its
// records straddling their ends, counts the same either way.
TEST(Replay, PipeAndFileCountAlike) {
  Bytes bytes;
  const char *types[] = {"pass", "refA", "drop", "pass", "refB", "page", "zzzz"};
  for (size_t index = 0; bytes.size() < 3 * (size_t{1} << 20U); ++index) {
    const Bytes one = standin::packMessage(standin::typeCode(types[index % std::size(types)]),
                                           Bytes((index * 7) % 41 + (index % 1000 == 0 ? 70000 : 0), 0x33));
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  const std::string path = captureFile(bytes);
  const ToolResult fromFile = runTool({"-p", MSGSIEVE_VERDICT_PLUGIN, "replay", path});
  const ToolResult throughPipe = runTool({"-p", MSGSIEVE_VERDICT_PLUGIN, "replay", "-"}, asText(bytes), true);
  EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
  EXPECT_EQ(throughPipe.exitCode, 0) << throughPipe.err;
  EXPECT_NE(fromFile.out.find("    reason B "), std::string::npos) << fromFile.out;
  EXPECT_EQ(withoutTiming(fromFile.out), withoutTiming(throughPipe.out));
}

struct CutCase {
  const char *name;
  Bytes tail;
  std::string error;
};

class CutCaptureTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutCaptureTest, SummarisesWhatCameBeforeAndNamesTheOffset) {
  Bytes bytes = mixedCapture;
  bytes.insert(bytes.end(), GetParam().tail.begin(), GetParam().tail.end());
  const std::string path = captureFile(bytes);
  const ToolResult result = runTool({"replay", "-p", MSGSIEVE_VERDICT_PLUGIN, path});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(withoutTiming(result.out), mixedSummary);
  EXPECT_EQ(result.err, "msgsieve-host: " + path + ": " + GetParam().error + "\n");
}

Bytes headerClaiming(uint32_t length, size_t payloadPresent) {
  Bytes record = standin::packMessage(standin::typeCode("pass"), Bytes(payloadPresent, 0));
  std::memcpy(record.data() + 4, &length, sizeof length);
  return record;
}

INSTANTIATE_TEST_SUITE_P(
    Truncated, CutCaptureTest,
    ::testing::Values(CutCase{"InsideHeader", Bytes(5, 0),
                              "the capture ends inside the record at byte offset 138 (only 5 bytes of its 12-byte "
                              "header are there)"},
                      CutCase{"InsidePayload", headerClaiming(10, 9),
                              "the capture ends inside the record at byte offset 138 (21 of its 22 bytes are there)"},
                      CutCase{"Oversized", headerClaiming(0xFFFFFFFF, 0),
                              "the record at byte offset 138 claims a payload of 4294967295 bytes, more than the "
                              "67108864 this host holds"}),
    [](const ::testing::TestParamInfo<CutCase> &param) { return std::string(param.param.name); });

}  // namespace
