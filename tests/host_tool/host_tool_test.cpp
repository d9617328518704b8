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

// A scenario and its transcript share a stem: "road" runs road.scenario and is compared with
// road.expected. The whole output has to match, so a changed space or log line fails the test as
// surely as a changed verdict.
TEST_P(ExampleTest, PrintsTheCheckedInTranscript) {
  const std::string name = GetParam();
  const ToolResult result = runTool({"run", example(name + ".scenario")});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, readFile(example(name + ".expected")));
}

// GoogleTest accepts only letters, digits and underscores in the name of a parameterised test, so
// the hyphens are taken out: "non-operator" runs as nonoperator, while the file names keep theirs.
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

// Standard error is compared whole, so the tool must stop at the first bad line with a single
// message of the form PATH:LINE: ERROR. A further complaint, or a msgsieve-host prefix as in
// FailureTest, would fail the case.
TEST_P(BadScenarioTest, NamesFileAndLineAndExitsTwo) {
  const BadScenarioCase &testCase = GetParam();
  const std::string path = scenarioFile(testCase.text);
  const ToolResult result = runTool({"--plugin", MSGSIEVE_VERDICT_PLUGIN, "run", path});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, path + ":" + std::to_string(testCase.line) + ": " + testCase.error + "\n");
}

// Some texts test the line reader as well: DuplicateUser ends its lines with CR LF, SetUnknownUser
// has no newline at all, and LongLine exceeds the limit inside a comment. Nul passes its length of
// 18 (16 characters, the NUL and the newline), since a string built from the bare literal would
// end before the NUL.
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
        BadScenarioCase{"NameOf32Characters", "user abcdefghijklmnopqrstuvwxyz012345\n", 1,
                        "user name 'abcdefghijklmnopqrstuvwxyz012345' is longer than 31 characters"},
        BadScenarioCase{"StartTwice", "start\nstart\n", 2,
                        "the plug-in has started already (restart starts it again)"}),
    [](const ::testing::TestParamInfo<BadScenarioCase> &param) { return std::string(param.param.name); });

// The longest name a user line takes fills the host's name field: the page,
// the log lines and the transcript show it whole.
TEST(Scenario, TheLongestNameIsShownWholeInAPage) {
  // The 26 letters and 5 digits make 31 characters, the most a user line takes; NameOf32Characters
  // above has one digit more and is rejected.
  const std::string name = "abcdefghijklmnopqrstuvwxyz01234";
  const ToolResult result = runTool({"run", "-"}, "user " + name + "\nparam page on\nsend " + name + " kill hex 01\n");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The plug-in starts only at the first send, so the param line before it still counts. In the
  // dump the type reads 6c6c696b, "llik", because the code of 'kill' lies in memory with its low
  // byte first; the length 1, a zero word and the one payload byte follow.
  EXPECT_EQ(result.out, "user " + name + ": operator bits 0, rank 1, room 0, id 1, logged on 0\n" +
                            "param page on\n"
                            "start with parameters page on\n"
                            "  allocate 8 bytes: ok\n"
                            "  log (no user) [msgsieve] msgsieve version 2.0.1: log on, page on, debugextendedinfo "
                            "off, frienfinder off, maxblowthru 32767 \n"
                            "line 3: " +
                            name + " sends 'kill' (1 bytes)\n  log " + name +
                            " [msgsieve] Message 'kill' rejected, too short\n  log " + name +
                            " [msgsieve] 0000 6c6c696b 01000000 00000000 01        *llik.........   *\n"
                            "  page to wizards: Message kill from " +
                            name +
                            " rejected, too short\n"
                            "  => refused: too short\n"
                            "stop\n"
                            "  release\n"
                            "1 sent: 0 passed, 1 refused, 0 dropped\n");
}

// What ran before the bad line stays in the transcript, and the plug-in is stopped.
TEST(BadScenario, KeepsWhatRanBefore) {
  // The second line is a send without its operands. The first has already started the plug-in and
  // passed a message, so both streams are checked: the error calls standard input <stdin>, and the
  // transcript still ends with the stop, the release and a count of one message sent.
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

// Unlike a BadScenarioCase, the error here includes the msgsieve-host prefix and the final
// newline, as nothing is added to it before the comparison.
struct FailureCase {
  const char *name;
  std::vector<std::string> arguments;
  std::string error;  // the whole of standard error
};

// Inputs that cannot be had; a bad command line is among the command line's tests.
class FailureTest : public ::testing::TestWithParam<FailureCase> {};

// Status 1 sets an input that cannot be opened or loaded apart from a scenario with a bad line,
// which gives 2. Nothing may reach standard output, so the failure has to come before a transcript
// or summary is begun.
TEST_P(FailureTest, GivesAClearErrorAndExitsOne) {
  const FailureCase &testCase = GetParam();
  const ToolResult result = runTool(testCase.arguments);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, testCase.error);
}

// In the two plug-in cases the path appears twice, first from the tool and then in the dynamic
// loader's own message, so the expected wording depends on the C library. MissingEntryPoint also
// puts -p after the operand. Its plug-in lacks shutdownServerPlugin, which must be found out at
// loading and not when the plug-in is stopped.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(FailureCase{"MissingPlugin",
                                  {"--plugin", "/nonexistent/msgsieve.so", "run", example("road.scenario")},
                                  "msgsieve-host: cannot load plug-in /nonexistent/msgsieve.so: "
                                  "/nonexistent/msgsieve.so: cannot open shared object file: No such file or "
                                  "directory\n"},
                      FailureCase{"MissingEntryPoint",
                                  {"replay", example("small.capture"), "-p", MSGSIEVE_INCOMPLETE_PLUGIN},
                                  std::string("msgsieve-host: cannot load plug-in ") + MSGSIEVE_INCOMPLETE_PLUGIN +
                                      ": " + MSGSIEVE_INCOMPLETE_PLUGIN + ": undefined symbol: shutdownServerPlugin\n"},
                      FailureCase{"MissingScenario",
                                  {"run", "/nonexistent.scenario"},
                                  "msgsieve-host: cannot open /nonexistent.scenario: No such file or directory\n"},
                      FailureCase{"MissingCapture",
                                  {"replay", "/nonexistent.capture"},
                                  "msgsieve-host: cannot open /nonexistent.capture: No such file or directory\n"}),
    [](const ::testing::TestParamInfo<FailureCase> &param) { return std::string(param.param.name); });

TEST(Options, HelpVersionAndParameters) {
  ToolResult result = runTool({"--help"});
  EXPECT_EQ(result.exitCode, 0);
  // The first 21 characters are exactly "Usage: msgsieve-host ", so the rest of the help can
  // change without touching the test.
  EXPECT_EQ(result.out.substr(0, 21), "Usage: msgsieve-host ");
  result = runTool({"-V"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out.substr(0, result.out.find('\n')), "msgsieve-host (msgsieve) 2.0.1");

  // Parameters reach the plug-in in order, options may follow the operands,
  // and a value may look like an option.
  result = runTool({"run", "-", "--param", "page", "on", "-P", "maxblowthru", "-5", "--keep-going"},
                   "param log off\nstart\n");
  // The command line's pairs come first, in the order given, and the scenario's own param line
  // after them: page on, maxblowthru -5, log off. The explicit start line prints them without a
  // message having to be sent.
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("start with parameters page on, maxblowthru -5, log off\n"), std::string::npos)
      << result.out;
  // The plug-in's complaint about -5 shows that the value reached it and was not taken for an
  // option of the tool.
  EXPECT_NE(result.out.find("bad maxblowthru: -5"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("log off, page on,"), std::string::npos) << result.out;
}

// Joins the records of the given types, with payloads of the given lengths filled with 0x33. No
// file header is put in front, which makes the bytes a version 1 capture whose first record starts
// at byte 0.
Bytes capture(std::initializer_list<std::pair<const char *, size_t>> messages) {
  Bytes whole;
  for (const auto &[type, length] : messages) {
    const Bytes record = standin::packMessage(standin::typeCode(type), Bytes(length, 0x33));
    whole.insert(whole.end(), record.begin(), record.end());
  }
  return whole;
}

// The view is made with an explicit size because a capture is full of zero bytes, at which a plain
// C string would end.
std::string captureFile(const Bytes &bytes) {
  std::string path = temporaryPath(".capture");
  writeFile(path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
  return path;
}

// The summary without its last line, which holds the timing.
std::string withoutTiming(const std::string &summary) {
  // The search starts at the character before the final newline, so it finds the newline that ends
  // the line above. For "a\nb\n", of size 4, it starts at index 2, finds index 1 and keeps "a\n".
  // A summary of one line, or an empty one, has no such newline and comes back whole.
  const size_t lastLine = summary.rfind('\n', summary.size() - 2);
  return lastLine == std::string::npos ? summary : summary.substr(0, lastLine + 1);
}

// Ten headers of 12 bytes and 18 bytes of payload make 138 bytes. That number is expected in the
// summaries below and is the offset of the damaged record in the CutCase errors, so adding a
// message or changing a length here means changing those too.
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

// The rows are in ascending order of type, not in the order of the capture, and the reasons stand
// indented under their type. The total splits the ten messages into 3 passed, 4 refused and 3
// dropped, which gives the 30.0%, 40.0% and 30.0% of the timing line.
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
  // The 27 characters end just before the time taken, which differs from run to run; the rate
  // after it is skipped too, and only the percentages are looked for.
  EXPECT_EQ(result.out.substr(withoutTiming(result.out).size(), 27), "10 messages (138 bytes) in ");
  EXPECT_NE(result.out.find(" messages per second; 30.0% passed, 40.0% refused, 30.0% dropped\n"), std::string::npos)
      << result.out;
  // The lines follow the order of the capture: refA, refB, refA, then trac. The 'trac' line says
  // "rejected" but is a debug trace marked NOT, so the summary counts that message as dropped and
  // lists no reason for it. The paged refusal leaves no line here, though its reason is in the
  // summary.
  EXPECT_EQ(toolrun::withLogStampsAsWord(readFile(logPath)),
            "STAMP \"sender\" test Message 'refX' rejected, reason A\n"
            "STAMP \"sender\" test Message 'refX' rejected, reason B\n"
            "STAMP \"sender\" test Message 'refX' rejected, reason A\n"
            "STAMP \"sender\" test Message 'trac' rejected, NOT: **debug log**\n");
}

// Every field of the document, with each count non-zero somewhere; the value
// of "seconds", which differs from run to run, left out.
TEST(Replay, EveryFieldOfTheJsonSummary) {
  // In this test the local path hides the function of the same name.
  const std::string capture = captureFile(mixedCapture);
  const ToolResult result = runTool({"replay", "--format=json", "--plugin", MSGSIEVE_VERDICT_PLUGIN, capture});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  std::string out = result.out;
  const size_t seconds = out.find("\n  \"seconds\": ");
  // The text searched for is 14 characters long, so the value starts at seconds + 14 and runs to
  // the next comma; it is replaced by S. If the field is missing the output stays as it is, and
  // the comparison below shows the difference.
  if (seconds != std::string::npos) out.replace(seconds + 14, out.find(',', seconds) - seconds - 14, "S");
  // 'page' and 'refB' both have one message, refused for one reason, so they share this piece,
  // which breaks off just before the reason's text.
  const std::string counts = R"("messages": 1, "passed": 0, "refused": 1, "dropped": 0, "reasons": [{"reason": )";
  // A type's code is its four characters read as one number, the first character highest: 'drop'
  // is 0x64726f70, which is 1685221232. Types without a refusal still carry an empty list of
  // reasons.
  EXPECT_EQ(out,
            "{\n  \"version\": 1,\n  \"command\": \"replay\",\n"
            R"(  "inputs": {"files": [")" +
                capture + R"("], "plugin": ")" + MSGSIEVE_VERDICT_PLUGIN +
                R"(", "parameters": []},)"
                "\n  \"types\": [\n"
                R"(    {"type": "drop", "code": 1685221232, "messages": 1, "passed": 0, "refused": 0, "dropped": 1, )"
                R"("reasons": []},)"
                "\n"
                R"(    {"type": "page", "code": 1885431653, )" +
                counts +
                R"("paged reason", "count": 1}]},)"
                "\n"
                R"(    {"type": "pass", "code": 1885434739, "messages": 3, "passed": 3, "refused": 0, "dropped": 0, )"
                R"("reasons": []},)"
                "\n"
                R"(    {"type": "refA", "code": 1919247937, "messages": 2, "passed": 0, "refused": 2, "dropped": 0, )"
                R"("reasons": [{"reason": "reason A", "count": 2}]},)"
                "\n"
                R"(    {"type": "refB", "code": 1919247938, )" +
                counts +
                R"("reason B", "count": 1}]},)"
                "\n"
                R"(    {"type": "trac", "code": 1953653091, "messages": 1, "passed": 0, "refused": 0, "dropped": 1, )"
                R"("reasons": []},)"
                "\n"
                R"(    {"type": "zzzz", "code": 2054847098, "messages": 1, "passed": 0, "refused": 0, "dropped": 1, )"
                R"("reasons": []})"
                "\n  ],\n"
                R"(  "total": {"messages": 10, "passed": 3, "refused": 4, "dropped": 3},)"
                "\n  \"bytes\": 138,\n  \"seconds\": S,\n  \"complete\": true,\n  \"errors\": []\n}\n");
}

// Past the 1024 types that get a row, the rest are counted in one row of
// their own, with their reasons.
TEST(Replay, TypesPastTheLastRowAreCountedTogether) {
  // The 1024 numbered codes are all different and come first, so they use up the rows. The refused
  // types follow, and only then is there no row left for them.
  Bytes bytes;
  for (uint32_t index = 0; index < 1024; ++index) {
    const Bytes record = standin::packMessage(0x01000000U + index, {});
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  for (const char *type : {"refA", "refB", "refA"}) {
    const Bytes record = standin::packMessage(standin::typeCode(type), {});
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  const std::string path = captureFile(bytes);
  ToolResult result = runTool({"replay", "--plugin", MSGSIEVE_VERDICT_PLUGIN, path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The three late messages share the row (other), with reason A counted twice and reason B once,
  // although they are of two types. The total covers all 1027 messages, 1024 of them dropped.
  EXPECT_NE(result.out.find("\n(other)                 3            0            3            0\n"
                            "    reason A                                      2\n"
                            "    reason B                                      1\n"
                            "total                1027            0            3         1024\n"),
            std::string::npos)
      << result.out.substr(result.out.size() - 400);
  result = runTool({"replay", "--format=json", "--plugin", MSGSIEVE_VERDICT_PLUGIN, path});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // In JSON the shared row is not an entry of "types" but an object after that list, with no type
  // or code. The size is 1027 bare headers of 12 bytes, 12324 bytes.
  EXPECT_NE(result.out.find("\n  ],\n"
                            R"(  "other_types": {"messages": 3, "passed": 0, "refused": 3, "dropped": 0, "reasons": [)"
                            "\n"
                            R"(    {"reason": "reason A", "count": 2},)"
                            "\n"
                            R"(    {"reason": "reason B", "count": 1})"
                            "\n  ]},\n"
                            R"(  "total": {"messages": 1027, "passed": 0, "refused": 3, "dropped": 1024},)"
                            "\n  \"bytes\": 12324,\n"),
            std::string::npos)
      << result.out.substr(result.out.size() - 400);
}

// The view refers to the bytes without copying them, so they must outlive it. A temporary may be
// passed when the view is used up within the same statement, as in the writeFile call of the
// LogFile test.
std::string_view asText(const Bytes &bytes) {
  return std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// A file header the tool does not read is named, by replay and compare alike,
// before any record: replay fails (1), compare is in trouble (2).
TEST(Replay, NamesAFileHeaderItDoesNotRead) {
  // The checked-in capture supplies what follows the replaced header. It has to be at least as
  // long as the longest such header, 16 bytes, or substr would throw.
  const std::string small = readFile(example("small.capture"));
  struct Case {
    const char *name;
    std::string header;  // the file's first bytes, in place of small.capture's
    std::string error;   // after "msgsieve-host: PATH: "
  };
  // The headers hold zero bytes, so their lengths are given: 8 characters of "MSGSIEVE" and 4
  // bytes of version make 12, and 4 bytes of byte order after them make 16. The cut header stops
  // at 10, inside the version.
  const Case cases[] = {
      {"other byte order", std::string("MSGSIEVE\x02\0\0\0\x01\x02\x03\x04", 16),
       "the capture was written on a host of another byte order, which msgsieve-host does not read"},
      {"version 3", std::string("MSGSIEVE\x03\0\0\0", 12),
       "a version 3 capture, which msgsieve-host does not read (it reads versions 1 and 2)"},
      {"cut inside the file header", std::string("MSGSIEVE\x02\0", 10),
       "the capture ends inside its 16-byte file header (only 10 bytes are there)"},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.name);
    const std::string path = temporaryPath(".capture");
    // The cut header is the whole file, as the file has to end there. The other two are followed
    // by the rest of small.capture, so that the header's contents and not a missing end are what
    // the tool objects to.
    writeFile(path, item.name == std::string("cut inside the file header")
                        ? item.header
                        : item.header + small.substr(item.header.size()));
    const std::string error = "msgsieve-host: " + path + ": " + item.error + "\n";
    ToolResult result = runTool({"replay", path});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, error);
    // Replay still prints its summary, with a total of zero throughout, which shows that no record
    // was screened before the header was rejected.
    EXPECT_NE(result.out.find("\ntotal                   0            0            0            0\n"),
              std::string::npos)
        << result.out;
    // Compare reads the same file and must give the same words; only its status differs.
    result = runTool({"compare", "--against-param", "log", "on", path});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, error);
  }
}

// The log file holds each log call of the plug-in as "tag text" after a
// time stamp, and the sender's name in double quotes on a line about a
// user's message: the settings line, each report and its dump (a password
// masked), a trace, the undumped 'sRom' of nobody; compare's holds both
// sides' lines in the order written.
TEST(LogFile, HoldsEachLogLineAsTagAndText) {
  const std::string log = temporaryPath(".log");
  // The 'ping' and 'talk' messages are there for what they do not do: neither leaves a line in the
  // log expected below.
  ToolResult result = runTool({"-l", log, "run", "-"},
                              "user sender\nparam debugextendedinfo on\nsend sender kill hex 0100\nsend sender ping\n"
                              "send sender sInf u32 0 tag PASS i32 7 u8 5 text \"secret\"\nsend nobody sRom\n"
                              "send sender talk chat hello\n");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string settings =
      "STAMP msgsieve msgsieve version 2.0.1: log on, page off, debugextendedinfo on, frienfinder "
      "off, maxblowthru 32767 \n";
  // The payload 01 00 gives the length 02000000 in the dump. The same text is expected again from
  // compare further down, which therefore sends the same two bytes.
  const std::string kill =
      "STAMP \"sender\" msgsieve Message 'kill' rejected, too short\n"
      "STAMP \"sender\" msgsieve 0000 6c6c696b 02000000 00000000 0100      *llik..........  *\n";
  // The 'sInf' payload is 4 + 4 + 4 + 1 + 6 = 19 bytes, 13 in hex. After the byte 05 the six
  // characters of "secret" appear as stars, in the hex columns and in the text column alike.
  const std::string extendedInfo =
      "STAMP \"sender\" msgsieve 0000 666e4973 13000000 00000000 00000000  *fnIs............*\n"
      "STAMP \"sender\" msgsieve 0010 53534150 07000000 05****** ******    *SSAP.....****** *\n";
  // With debugextendedinfo on, 'sInf' is dumped twice, once after the trace and once after the
  // actual report. The line about nobody's 'sRom' has no quoted name, as there is no user to name.
  EXPECT_EQ(toolrun::withLogStampsAsWord(readFile(log)),
            settings + kill + "STAMP \"sender\" msgsieve Message 'sInf' rejected, NOT: **debug log**\n" + extendedInfo +
                "STAMP \"sender\" msgsieve Message 'sInf' rejected, too short for data\n" + extendedInfo +
                "STAMP msgsieve Message 'sRom' rejected, user does not exist\n");

  const std::string capture = temporaryPath(".capture");
  writeFile(capture, asText(standin::packMessage(standin::typeCode("kill"), Bytes{1, 0})));
  const std::string compareLog = temporaryPath(".log");
  // The sides differ only in their log setting: side A keeps it on, side B turns it off, and both
  // page.
  result = runTool({"-l", compareLog, "compare", "-P", "page", "on", "--against-param", "log", "off", "--against-param",
                    "page", "on", capture});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Both settings lines come before the first report, and side B writes its own even with log off.
  // The report on 'kill' and its dump then appear once, from side A. The status of 0 above shows
  // that differing log output alone is no difference to compare.
  EXPECT_EQ(toolrun::withLogStampsAsWord(readFile(compareLog)),
            "STAMP msgsieve msgsieve version 2.0.1: log on, page on, debugextendedinfo off, frienfinder off, "
            "maxblowthru 32767 \n"
            "STAMP msgsieve msgsieve version 2.0.1: log off, page on, debugextendedinfo off, frienfinder off, "
            "maxblowthru 32767 \n" +
                kill);
}

TEST(Replay, ReadsStandardInputAndAScenarioCapture) {
  // The third argument of runTool chooses whether standard input is a pipe or a file. The summary
  // must not depend on it.
  for (const bool throughPipe : {false, true}) {
    const ToolResult result = runTool({"-p", MSGSIEVE_VERDICT_PLUGIN, "replay", "-", "--sender", "nobody"},
                                      asText(mixedCapture), throughPipe);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(withoutTiming(result.out), mixedSummary) << (throughPipe ? "through a pipe" : "from a file");
  }

  // A capture written from a scenario replays to the same verdicts.
  const std::string written = temporaryPath(".capture");
  // The three messages are chosen for one verdict each: 'pass' passes, 'refA' is refused and
  // 'drop' is dropped. The replay's total must therefore read 3, 1, 1, 1.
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
  // The loop goes on until the capture holds at least 3 MiB. The payload lengths run through 0 to
  // 40 bytes, for example 7 at index 1 and 1 at index 6, and each thousandth record, from index 0
  // on, gets 70000 bytes more. The uneven lengths keep the records from lining up with the blocks.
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
  // Two summaries that were both empty would also be equal, so one of them is first checked for a
  // reason that only refused messages can produce.
  EXPECT_NE(fromFile.out.find("    reason B "), std::string::npos) << fromFile.out;
  // The last line is cut from both, since the time taken differs between any two runs.
  EXPECT_EQ(withoutTiming(fromFile.out), withoutTiming(throughPipe.out));
}

// The tail is appended to mixedCapture, so the damage always begins at byte 138, behind ten good
// records.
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
  // The damage must not cost the records before it: the summary is the same as for the undamaged
  // capture, and only the status and the error tell of the tail.
  EXPECT_EQ(withoutTiming(result.out), mixedSummary);
  EXPECT_EQ(result.err, "msgsieve-host: " + path + ": " + GetParam().error + "\n");
}

Bytes headerClaiming(uint32_t length, size_t payloadPresent) {
  Bytes record = standin::packMessage(standin::typeCode("pass"), Bytes(payloadPresent, 0));
  // Overwrites the length that packMessage stored, which lies after the 4-byte type, in the host's
  // own byte order. The payload really present stays as it is, so the header can claim more than
  // there is.
  std::memcpy(record.data() + 4, &length, sizeof length);
  return record;
}

// InsidePayload claims 10 bytes and has 9, so 12 + 9 = 21 of 12 + 10 = 22 bytes are there.
// Oversized has no payload at all, yet it must be reported for its claim of 4294967295 bytes and
// not as a cut: the limit of 67108864 is checked before the bytes present.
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
