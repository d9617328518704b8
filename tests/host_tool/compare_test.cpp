// msgsieve-host compare as an operator runs it: the same build finds nothing,
// another setting or another build finds exactly the messages it treats
// differently, each with a send line that reproduces it, and the reports
// tell apart what the verdicts do not.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "capture_writer.h"
#include "message_buffer.h"
#include "message_mix.h"
#include "session.h"
#include "tool_runner.h"

namespace {

using Bytes = std::vector<unsigned char>;
using toolrun::ToolResult;

ToolResult host(const std::vector<std::string> &arguments, std::string_view input = {}) {
  return toolrun::runTool(arguments, input);
}

std::string_view asText(const Bytes &bytes) { return {reinterpret_cast<const char *>(bytes.data()), bytes.size()}; }

std::string fileWith(const Bytes &bytes) {
  std::string path = toolrun::temporaryPath(".capture");
  toolrun::writeFile(path, asText(bytes));
  return path;
}

// The sender and room the bench mix is written for.
const std::vector<std::string> mixScene = {"--sender", "sender rank=2 room=0", "--room", "0 props=16"};

std::vector<std::string> with(std::vector<std::string> first, const std::vector<std::string> &then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

void append(Bytes &capture, const char *type, const Bytes &payload) {
  const Bytes record = standin::packMessage(standin::typeCode(type), payload);
  capture.insert(capture.end(), record.begin(), record.end());
}

// A 'blow' of length bytes with an empty item list, which passes unless the
// limit is below its length.
Bytes blowPayload(size_t length) {
  Bytes payload(length, 0);
  payload[0] = 7;
  return payload;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> all;
  size_t start = 0;
  for (size_t end = 0; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    all.push_back(text.substr(start, end - start));
  }
  return all;
}

// The kinds of difference: the lines that begin with a type code.
std::vector<std::string> kindLines(const std::string &out) {
  std::vector<std::string> kinds;
  for (const std::string &line : lines(out)) {
    if (!line.empty() && (line[0] == '\'' || line.rfind("0x", 0) == 0)) kinds.push_back(line);
  }
  return kinds;
}

struct ExampleLine {
  uint64_t offset = 0;
  std::string send;      // its last line
  std::string scenario;  // all its lines, as a scenario file holds them
};

// The examples under the kinds, in order: each a comment "    # byte N: ..."
// and the lines after it that are indented by four blanks alone.
std::vector<ExampleLine> examples(const std::string &out) {
  std::vector<ExampleLine> found;
  const std::string marker = "    # byte ";
  bool inExample = false;
  for (const std::string &line : lines(out)) {
    if (line.rfind(marker, 0) == 0) {
      const size_t colon = line.find(": ");
      found.push_back(ExampleLine{std::stoull(line.substr(marker.size(), colon - marker.size())), {}, {}});
      inExample = true;
    } else if (!inExample || line.rfind("    ", 0) != 0 || line.rfind("     ", 0) == 0) {
      inExample = false;
      continue;
    }
    found.back().send = line.substr(4);
    found.back().scenario += line.substr(4) + "\n";
  }
  return found;
}

std::string totals(uint64_t messages, uint64_t same) {
  const auto row = [](const char *label, uint64_t count) {
    char text[64];
    std::snprintf(text, sizeof text, "%-12s %12llu\n", label, static_cast<unsigned long long>(count));
    return std::string(text);
  };
  return row("messages", messages) + row("same", same) + row("different", messages - same);
}

// The lines that split the different: newly refused, newly passed, reason
// changed, other.
std::string split(uint64_t newlyRefused, uint64_t newlyPassed, uint64_t reasonChanged, uint64_t other) {
  char text[256];
  std::snprintf(text, sizeof text,
                "  newly refused  %8llu\n  newly passed   %8llu\n  reason changed %8llu\n  other          %8llu\n",
                static_cast<unsigned long long>(newlyRefused), static_cast<unsigned long long>(newlyPassed),
                static_cast<unsigned long long>(reasonChanged), static_cast<unsigned long long>(other));
  return text;
}

// The verdict the transcript gives for the one message of a scenario.
std::string verdictOfScenario(const std::string &plugin, const std::string &scenario) {
  const ToolResult result = host({"-p", plugin, "run", "-"}, scenario);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const size_t verdict = result.out.find("  => ");
  return verdict == std::string::npos ? result.out
                                      : result.out.substr(verdict + 5, result.out.find('\n', verdict) - verdict - 5);
}

Bytes mixCapture() { return mix::generate(20000); }

// The messages of a version 2 capture as they stand one after another,
// without the file header and the record prefixes; empty when it is not one.
Bytes messagesOf(const std::string &written) {
  const Bytes bytes(written.begin(), written.end());
  Bytes messages;
  if (bytes.size() < 16 || std::memcmp(bytes.data(), "MSGSIEVE", 8) != 0) return messages;
  for (size_t at = 16; at + 64 + 12 <= bytes.size();) {
    uint32_t length = 0;
    std::memcpy(&length, bytes.data() + at + 64 + 4, sizeof length);
    const size_t end = at + 64 + 12 + length;
    if (end > bytes.size()) break;
    messages.insert(messages.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 64),
                    bytes.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
  return messages;
}

TEST(Compare, SameBuildAndSettingsFindNothing) {
  std::vector<std::string> captures = {std::string(MSGSIEVE_EXAMPLES_DIR) + "/small.capture"};
  for (const char *scenario : {"road", "outdated-logon", "non-operator"}) {
    const std::string written = toolrun::temporaryPath(".capture");
    const ToolResult run =
        host({"run", "-w", written, std::string(MSGSIEVE_EXAMPLES_DIR) + "/" + scenario + ".scenario"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    captures.push_back(written);
  }
  for (const std::string &capture : captures) {
    // Side B named by its parameters, by its path, and by both.
    for (const auto &sideB : std::vector<std::vector<std::string>>{
             {"--against-param", "log", "on"},
             {"--against", MSGSIEVE_PLUGIN},
             {"--against", MSGSIEVE_PLUGIN, "-P", "page", "on", "--against-param", "page", "on"}}) {
      const ToolResult result = host(with(with({"compare", capture}, sideB), {"--reports"}));
      EXPECT_EQ(result.exitCode, 0) << capture << "\n" << result.out << result.err;
      EXPECT_NE(result.out.find("\ndifferent               0\n"), std::string::npos) << result.out;
      EXPECT_TRUE(kindLines(result.out).empty()) << result.out;
    }
  }

  const Bytes bench = mixCapture();
  const ToolResult result = host(with(mixScene, {"compare", "--against-param", "log", "on", fileWith(bench)}));
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find(totals(20000, 20000)), std::string::npos) << result.out;
}

TEST(Compare, ALowerBlowLimitFindsTheBlowsOverIt) {
  Bytes capture;
  std::vector<uint64_t> overOffsets;
  for (const size_t length : {12, 99, 100, 101, 64, 150, 100, 101}) {
    if (length > 100) overOffsets.push_back(capture.size());
    append(capture, "blow", blowPayload(length));
    append(capture, "ping", {});
  }
  const std::string path = fileWith(capture);
  const std::string written = toolrun::temporaryPath(".capture");
  const ToolResult result = host({"compare", "--against-param", "maxblowthru", "100", "-w", written, path});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_NE(result.out.find(totals(16, 13)), std::string::npos) << result.out;
  const std::vector<std::string> kinds = kindLines(result.out);
  ASSERT_EQ(kinds.size(), 1U) << result.out;
  EXPECT_EQ(kinds[0], "'blow': 3 messages; A: passed; B: refused: exceeds max blowthru size");
  const std::vector<ExampleLine> found = examples(result.out);
  ASSERT_EQ(found.size(), 3U) << result.out;
  EXPECT_EQ(found[0].offset, overOffsets[0]);
  EXPECT_EQ(found[1].offset, overOffsets[1]);
  EXPECT_EQ(found[2].offset, overOffsets[2]);
  EXPECT_EQ(found[0].send, "send sender 'blow' hex 07000000 fill 97 0x00");

  // Each send line reproduces its message: passed with the defaults,
  // refused with the lower limit.
  // The example as it stands, pasted, is side B's.
  for (const ExampleLine &example : found) {
    EXPECT_EQ(verdictOfScenario(MSGSIEVE_PLUGIN, "user sender\n" + example.send + "\n"), "passed");
    EXPECT_EQ(verdictOfScenario(MSGSIEVE_PLUGIN, "user sender\nparam maxblowthru 100\n" + example.send + "\n"),
              "refused: exceeds max blowthru size");
    EXPECT_EQ(verdictOfScenario(MSGSIEVE_PLUGIN, example.scenario), "refused: exceeds max blowthru size");
  }
  EXPECT_EQ(found[0].scenario, "# byte " + std::to_string(overOffsets[0]) +
                                   ": sent by sender\n"
                                   "user sender operator=0 rank=1 room=0 loggedon=0 id=1\n"
                                   "room 0 props=0\n"
                                   "param maxblowthru 100\n"
                                   "send sender 'blow' hex 07000000 fill 97 0x00\n");

  // The differing messages are written out whole, in order, as a capture.
  Bytes differing;
  for (const size_t length : {101, 150, 101}) append(differing, "blow", blowPayload(length));
  EXPECT_TRUE(messagesOf(toolrun::readFile(written)) == differing);

  const ToolResult json = host({"compare", "--format=json", "--against-param", "maxblowthru", "100", path});
  EXPECT_EQ(json.exitCode, 1) << json.err;
  EXPECT_NE(json.out.find("\n  \"total\": {\"messages\": 16, \"same\": 13, \"different\": 3, \"newly_refused\": 3, "
                          "\"newly_passed\": 0, \"reason_changed\": 0, \"other_change\": 0},\n  \"differences\": [\n"),
            std::string::npos)
      << json.out;
  EXPECT_NE(
      json.out.find(R"({"type": "blow", "code": 1651273591, "count": 3, "a": {"verdict": "passed"}, )"
                    R"("b": {"verdict": "refused", "reason": "exceeds max blowthru size"}, )"
                    R"("reports_differ": false, "examples": [{"offset": )" +
                    std::to_string(overOffsets[0]) + R"(, "send": "send sender 'blow' hex 07000000 fill 97 0x00", )" +
                    R"("scenario": ["# byte )" + std::to_string(overOffsets[0]) +
                    R"(: sent by sender", "user sender operator=0 rank=1 room=0 loggedon=0 id=1", )"
                    R"("room 0 props=0", "param maxblowthru 100", "send sender 'blow' hex 07000000 fill 97 0x00"]})"),
      std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\n  \"complete\": true,\n"), std::string::npos) << json.out;
}

TEST(Compare, ABuildThatRefusesOneMoreTypeIsFoundWithItsMessages) {
  const Bytes capture = mixCapture();
  std::vector<const unsigned char *> starts;
  ASSERT_TRUE(mix::splitMessages(capture, starts));
  std::vector<uint64_t> pongs;
  for (const unsigned char *start : starts) {
    uint32_t type = 0;
    std::memcpy(&type, start, sizeof type);
    if (type == standin::typeCode("pong")) pongs.push_back(static_cast<uint64_t>(start - capture.data()));
  }
  ASSERT_GE(pongs.size(), 3U);

  const ToolResult result = host(
      with(mixScene, {"compare", "-p", MSGSIEVE_PLUGIN, "--against", MSGSIEVE_STRICTER_PLUGIN, fileWith(capture)}));
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_NE(result.out.find(totals(20000, 20000 - pongs.size())), std::string::npos) << result.out;
  const std::vector<std::string> kinds = kindLines(result.out);
  ASSERT_EQ(kinds.size(), 1U) << result.out;
  EXPECT_EQ(kinds[0], "'pong': " + std::to_string(pongs.size()) +
                          " messages; A: passed; B: refused: pong refused by the stricter build");
  const std::vector<ExampleLine> found = examples(result.out);
  ASSERT_EQ(found.size(), 3U) << result.out;
  const std::string scene = "user sender rank=2 room=0\nroom 0 props=16\n";
  for (size_t index = 0; index < found.size(); ++index) {
    EXPECT_EQ(found[index].offset, pongs[index]);
    EXPECT_EQ(verdictOfScenario(MSGSIEVE_PLUGIN, scene + found[index].send + "\n"), "passed");
    EXPECT_EQ(verdictOfScenario(MSGSIEVE_STRICTER_PLUGIN, scene + found[index].send + "\n"),
              "refused: pong refused by the stricter build");
  }
}

// out with its timing, which differs from run to run, left out: the text
// of the last line after " in ", the value of "seconds" in JSON.
std::string untimed(std::string out) {
  const size_t seconds = out.find("\"seconds\": ");
  if (seconds != std::string::npos) {
    return out.replace(seconds + 11, out.find_first_of(",\n", seconds) - seconds - 11, "S");
  }
  const size_t last = out.rfind('\n', out.size() - 2) + 1;
  const size_t timing = out.find(" in ", last);
  return timing == std::string::npos ? out : out.replace(timing, out.size() - timing, " in S\n");
}

// A 'blow' of 101 bytes whose item count runs past its end: too short for
// its data by default, over the limit of 100 before that is looked at.
Bytes overlongBlow() {
  Bytes payload = blowPayload(101);
  payload[4] = payload[5] = payload[6] = payload[7] = 0xFF;
  return payload;
}

// A message both sides refuse, for different reasons, is a difference of its
// own; both refusing for the same reason is not.
TEST(Compare, TwoRefusalsForDifferentReasonsDiffer) {
  Bytes capture;
  append(capture, "ping", {});
  append(capture, "blow", overlongBlow());
  append(capture, "blow", blowPayload(101));
  Bytes oneItemTooMany(12, 0);
  oneItemTooMany[4] = 1;
  append(capture, "blow", oneItemTooMany);  // too short for data on both sides
  append(capture, "blow", overlongBlow());
  const std::string path = fileWith(capture);
  const std::string plugin = MSGSIEVE_PLUGIN;
  // The lines before an example's send line: run takes them as they stand.
  const auto scenarioLines = [](int offset) {
    return std::vector<std::string>{"# byte " + std::to_string(offset) + ": sent by sender",
                                    "user sender operator=0 rank=1 room=0 loggedon=0 id=1", "room 0 props=0",
                                    "param maxblowthru 100"};
  };
  const auto scenarioAt = [&scenarioLines](int offset) {
    std::string text;
    for (const std::string &line : scenarioLines(offset)) text += "    " + line + "\n";
    return text;
  };
  const auto scenarioJson = [&scenarioLines](int offset, const std::string &send) {
    std::string text = R"("scenario": [)";
    for (const std::string &line : scenarioLines(offset)) text += "\"" + line + "\", ";
    return text + "\"" + send + "\"], ";
  };
  ToolResult result = host({"compare", "-p", plugin, "--against-param", "maxblowthru", "100", path});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(untimed(result.out),
            "A: " + plugin + ", no parameters\nB: " + plugin +
                ", parameters maxblowthru 100\n"
                "sender: user sender operator=0 rank=1 room=0 loggedon=0 id=1\n" +
                totals(5, 2) + split(1, 0, 2, 0) +
                "'blow': 1 message; A: passed; B: refused: exceeds max blowthru size\n" + scenarioAt(125) +
                "    send sender 'blow' hex 07000000 fill 97 0x00\n" +
                "'blow': 2 messages; A: refused: too short for data; B: refused: exceeds max "
                "blowthru size\n" +
                scenarioAt(12) + "    send sender 'blow' hex 07000000 u32 4294967295 fill 93 0x00\n" + scenarioAt(262) +
                "    send sender 'blow' hex 07000000 u32 4294967295 fill 93 0x00\n" + "5 messages (375 bytes) in S\n");

  // Every field of the document, the host calls that part the sides too.
  result = host({"compare", "-p", plugin, "--reports", "--format=json", "--against-param", "maxblowthru", "100", path});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  const std::string blowCall = R"("log sender [msgsieve] Message 'blow' rejected, )";
  const std::string overlongSend = "send sender 'blow' hex 07000000 u32 4294967295 fill 93 0x00";
  const auto overlong = [&](int offset) {
    return R"({"offset": )" + std::to_string(offset) + R"(, "send": ")" + overlongSend + "\", " +
           scenarioJson(offset, overlongSend) + R"("host_call": 1, "a_call": )" + blowCall +
           R"(too short for data", "b_call": )" + blowCall + R"(exceeds max blowthru size"})";
  };
  const std::string first = overlong(12);
  const std::string second = overlong(262);
  EXPECT_EQ(untimed(result.out),
            "{\n  \"version\": 1,\n  \"command\": \"compare\",\n  \"inputs\": {\"files\": [\"" + path +
                "\"], \"a\": {\"plugin\": \"" + plugin + "\", \"parameters\": []}, \"b\": {\"plugin\": \"" + plugin +
                "\", \"parameters\": [[\"maxblowthru\", \"100\"]]}, "
                "\"sender\": \"user sender operator=0 rank=1 room=0 loggedon=0 id=1\"},\n"
                R"(  "total": {"messages": 5, "same": 2, "different": 3, "newly_refused": 1, "newly_passed": 0, )"
                R"("reason_changed": 2, "other_change": 0},)"
                "\n  \"differences\": [\n"
                R"(    {"type": "blow", "code": 1651273591, "count": 1, "a": {"verdict": "passed"}, )"
                R"("b": {"verdict": "refused", "reason": "exceeds max blowthru size"}, "reports_differ": false, )"
                R"("examples": [{"offset": 125, "send": "send sender 'blow' hex 07000000 fill 97 0x00", )" +
                scenarioJson(125, "send sender 'blow' hex 07000000 fill 97 0x00") +
                R"("host_call": 1, )"
                R"("a_call": null, "b_call": )" +
                blowCall +
                R"(exceeds max blowthru size"}]},)"
                "\n"
                R"(    {"type": "blow", "code": 1651273591, "count": 2, )"
                R"("a": {"verdict": "refused", "reason": "too short for data"}, )"
                R"("b": {"verdict": "refused", "reason": "exceeds max blowthru size"}, "reports_differ": false, )"
                R"("examples": [)" +
                first + ", " + second +
                "]}\n  ],\n  \"other_differences\": 0,\n  \"complete\": true,\n  \"bytes\": 375,\n"
                "  \"seconds\": S,\n  \"errors\": []\n}\n");
}

// With paging on both sides every refusal is known by its page on both, so
// the verdicts agree while the log lines tell the sides apart.
TEST(Compare, ReportsTellLogOnFromLogOffWhereVerdictsAgree) {
  const std::string path = fileWith(mixCapture());
  const ToolResult replay = host(with(mixScene, {"replay", "-P", "page", "on", path}));
  ASSERT_EQ(replay.exitCode, 0) << replay.err;
  const size_t total = replay.out.find("\ntotal ");
  ASSERT_NE(total, std::string::npos) << replay.out;
  // "total  MESSAGES  PASSED  REFUSED  DROPPED"
  char *at = nullptr;
  const uint64_t messages = std::strtoull(replay.out.c_str() + total + 7, &at, 10);
  (void)std::strtoull(at, &at, 10);
  const uint64_t refused = std::strtoull(at, &at, 10);
  ASSERT_GT(refused, 0U);

  const std::vector<std::string> sides = {"-P",  "page", "on", "--against-param", "page", "on", "--against-param",
                                          "log", "off"};
  const ToolResult verdictsOnly = host(with(with(mixScene, sides), {"compare", path}));
  EXPECT_EQ(verdictsOnly.exitCode, 0) << verdictsOnly.out << verdictsOnly.err;

  const ToolResult reports = host(with(with(mixScene, sides), {"compare", "--reports", path}));
  EXPECT_EQ(reports.exitCode, 1) << reports.err;
  EXPECT_NE(reports.out.find(totals(messages, messages - refused)), std::string::npos) << reports.out;
  const std::vector<std::string> kinds = kindLines(reports.out);
  ASSERT_FALSE(kinds.empty());
  for (const std::string &kind : kinds) {
    // "'T': N messages; A: V; B: V; the host calls differ", the same V twice.
    const size_t a = kind.find("; A: ");
    const size_t b = kind.find("; B: ");
    const size_t end = kind.rfind("; the host calls differ");
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos && end == kind.size() - 23) << kind;
    EXPECT_EQ(kind.substr(a + 5, b - a - 5), kind.substr(b + 5, end - b - 5)) << kind;
    EXPECT_EQ(kind.substr(a + 5, 9), "refused: ") << kind;
  }
  // Side A logs the refusal first; side B, with its log off, pages at once.
  EXPECT_NE(reports.out.find("\n        A, host call 1: log sender [msgsieve] Message '"), std::string::npos)
      << reports.out;
  EXPECT_NE(reports.out.find("\n        B, host call 1: page to wizards: Message "), std::string::npos) << reports.out;
}

// A command from an operator in the traffic changes the settings of each
// side's own storage: side B pages until the command turns its paging off.
TEST(Compare, OperatorCommandsChangeEachSidesOwnSettings) {
  Bytes capture;
  append(capture, "zzzz", {});
  const std::string command = "`msgsieve page off";
  append(capture, "talk", Bytes(command.begin(), command.end() + 1));
  append(capture, "zzzz", {});
  const ToolResult result = host({"compare", "--sender", "wizard operator=1 rank=2 loggedon=1", "--against-param",
                                  "page", "on", "--reports", fileWith(capture)});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_NE(result.out.find(totals(3, 2)), std::string::npos) << result.out;
  const std::vector<ExampleLine> found = examples(result.out);
  ASSERT_EQ(found.size(), 1U) << result.out;
  EXPECT_EQ(found[0].offset, 0U);
  EXPECT_EQ(found[0].send, "send wizard 'zzzz'");
}

// Two paths are two loads, even to one file; one path with two sets of
// parameters is one load with two storages. The test plug-in refuses every
// message to the second storage made in one loaded copy of it.
TEST(Compare, TwoPathsLoadApartAndOnePathLoadsOnce) {
  Bytes capture;
  for (int index = 0; index < 5; ++index) append(capture, "inst", {});
  const std::string path = fileWith(capture);
  const std::string first = toolrun::temporaryPath("");
  const std::string second = toolrun::temporaryPath("");
  ASSERT_EQ(mkdir(first.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(second.c_str(), 0700), 0);
  const std::string plugin = toolrun::readFile(MSGSIEVE_INSTANCE_PLUGIN);
  toolrun::writeFile(first + "/instance.so", plugin);
  toolrun::writeFile(second + "/instance.so", plugin);
  const std::string link = first + "/link.so";
  ASSERT_EQ(symlink((first + "/instance.so").c_str(), link.c_str()), 0);

  for (const std::string &against : {second + "/instance.so", link}) {
    const ToolResult result = host({"compare", "-p", first + "/instance.so", "--against", against, path});
    EXPECT_EQ(result.exitCode, 0) << against << "\n" << result.out << result.err;
    EXPECT_NE(result.out.find(totals(5, 5)), std::string::npos) << result.out;
  }
  const ToolResult once = host({"compare", "-p", first + "/instance.so", "--against-param", "x", "y", path});
  EXPECT_EQ(once.exitCode, 1) << once.err;
  EXPECT_NE(once.out.find("'inst': 5 messages; A: passed; B: refused: storage 2 of one load\n"), std::string::npos)
      << once.out;
}

TEST(Compare, AMessageTooLongForAScenarioLineIsNamedAndWritten) {
  Bytes payload(40000);
  for (size_t index = 0; index < payload.size(); ++index) payload[index] = static_cast<unsigned char>(index * 7 + 1);
  payload[4] = payload[5] = payload[6] = payload[7] = 0;  // no items
  Bytes capture;
  append(capture, "blow", payload);
  const std::string written = toolrun::temporaryPath(".capture");
  const ToolResult result = host({"compare", "-P", "maxblowthru", "50000", "--against-param", "maxblowthru", "100",
                                  "-w", written, fileWith(capture)});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_NE(result.out.find("\n    param maxblowthru 100\n    # too long to show as a scenario line; -w writes it\n"),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(messagesOf(toolrun::readFile(written)) == capture);
}

// A capture as msgsieve-record writes one on a live server: version 2, each
// message with its sender and the verdict msgsieve gave it, every seventh
// verdict not recorded. The verdicts come from msgsieve itself, screened
// here as the host screened them; flipped names records whose verdict is
// written the other way round.
struct RecordedCapture {
  std::string path;
  uint64_t messages = 0;
  uint64_t notRecorded = 0;
  std::vector<uint64_t> offsets;
};

RecordedCapture recordLive(const Bytes &stream, const std::vector<size_t> &flipped = {}) {
  std::vector<const unsigned char *> starts;
  EXPECT_TRUE(mix::splitMessages(stream, starts));
  RecordedCapture recorded;
  recorded.path = toolrun::temporaryPath(".capture");
  std::FILE *file = std::fopen(recorded.path.c_str(), "wb");
  EXPECT_NE(file, nullptr);
  capture::Writer writer(file);
  EXPECT_TRUE(writer.writeHeader());
  hosttool::Session session;
  std::string error;
  EXPECT_TRUE(session.load(MSGSIEVE_PLUGIN, error)) << error;
  UserRecord *sender = standin::createUser(mix::senderSpec());
  const RoomRecord *room = standin::addRoom(mix::senderRoom, mix::propsInRoom);
  session.start();
  uint64_t offset = capture_format::fileHeaderSize;
  for (size_t index = 0; index < starts.size(); ++index) {
    uint32_t length = 0;
    std::memcpy(&length, starts[index] + 4, sizeof length);
    const size_t size = 12 + size_t{length};
    standin::MessageBuffer buffer(std::span<const unsigned char>(starts[index], size), standin::Placement::aligned);
    const bool passed = session.screen(sender, buffer.record()).disposition == hosttool::Disposition::passed;
    const bool flip = std::find(flipped.begin(), flipped.end(), index) != flipped.end();
    auto verdict = passed != flip ? capture_format::liveVerdictPassed : capture_format::liveVerdictNull;
    if (index % 7 == 3 && !flip) {
      verdict = capture_format::liveVerdictUnknown;
      ++recorded.notRecorded;
    }
    const capture::RecordDetails details =
        capture::detailsOf(sender, mix::senderSpec().rank, room, 1'700'000'000'000'000 + index, verdict);
    EXPECT_TRUE(writer.writeRecord(details, reinterpret_cast<const MessageRecord *>(starts[index]), size));
    recorded.offsets.push_back(offset);
    offset += capture_format::recordPrefixSize + size;
  }
  session.stop();
  std::fclose(file);
  recorded.messages = starts.size();
  return recorded;
}

std::string notRecordedRow(uint64_t count) {
  char text[64];
  std::snprintf(text, sizeof text, "%-12s %12llu\n", "not recorded", static_cast<unsigned long long>(count));
  return text;
}

TEST(Compare, ACaptureRecordedLiveAgreesWithTheSameBuild) {
  const Bytes stream = mix::generate(5000);
  const RecordedCapture recorded = recordLive(stream);
  // Each message from its recorded sender, as the live server had it.
  ToolResult result = host({"compare", recorded.path});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("B: the live verdicts the capture recorded\n"), std::string::npos) << result.out;
  // Every message is counted; those without a recorded verdict apart.
  const std::string expected = totals(recorded.messages, recorded.messages - recorded.notRecorded);
  const std::string zeroDifferent = expected.substr(0, expected.rfind("different")) + "different               0\n";
  EXPECT_NE(result.out.find(zeroDifferent + split(0, 0, 0, 0) + notRecordedRow(recorded.notRecorded)),
            std::string::npos)
      << result.out;

  // Two plug-in sides read a version 2 capture alike.
  result = host({"compare", "--against-param", "log", "on", recorded.path});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  result = host(with(mixScene, {"compare", "--against-param", "log", "on", recorded.path}));
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

// Against the live verdicts, every field of the document: the recorded side,
// a record without its verdict, and the sender each record names.
TEST(Compare, EveryFieldAgainstTheLiveVerdicts) {
  Bytes stream;
  for (int index = 0; index < 4; ++index) append(stream, "ping", {});
  const RecordedCapture recorded = recordLive(stream, {1});
  const std::string plugin = MSGSIEVE_PLUGIN;
  const ToolResult result = host({"compare", "-p", plugin, "--format=json", recorded.path});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(
      untimed(result.out),
      "{\n  \"version\": 1,\n  \"command\": \"compare\",\n  \"inputs\": {\"files\": [\"" + recorded.path +
          "\"], \"a\": {\"plugin\": \"" + plugin +
          "\", \"parameters\": []}, "
          R"("b": {"recorded": true}, "sender": "recorded"},)"
          "\n"
          R"(  "total": {"messages": 4, "same": 2, "different": 1, "newly_refused": 1, "newly_passed": 0, )"
          R"("reason_changed": 0, "other_change": 0, "not_recorded": 1},)"
          "\n  \"differences\": [\n"
          R"(    {"type": "ping", "code": 1885957735, "count": 1, "a": {"verdict": "passed"}, )"
          R"("b": {"verdict": "refused or dropped", "recorded": true}, "reports_differ": false, )"
          R"("examples": [{"offset": 92, "send": "send regular 'ping'", )"
          R"("scenario": ["# byte 92: received 2023-11-14T22:13:20.000001+00:00, sent by regular", )"
          R"("user regular operator=0 rank=2 room=0 loggedon=0 id=7", "room 0 props=16", "send regular 'ping'"]}]})"
          "\n  ],\n  \"other_differences\": 0,\n  \"complete\": true,\n  \"bytes\": 320,\n"
          "  \"seconds\": S,\n  \"errors\": []\n}\n");
}

// Past the 1024 kinds of difference that are kept, the rest are counted
// together: msgsieve refuses each unknown type, the test plug-in drops it.
TEST(Compare, KindsPastTheLastKeptAreCountedTogether) {
  Bytes capture;
  for (uint32_t index = 0; index < 1026; ++index) {
    const Bytes record = standin::packMessage(0x01000000U + index, {});
    capture.insert(capture.end(), record.begin(), record.end());
  }
  const std::string path = fileWith(capture);
  ToolResult result = host({"compare", "--against", MSGSIEVE_VERDICT_PLUGIN, path});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(kindLines(result.out).size(), 1024U);
  EXPECT_NE(result.out.find("\n(other differences): 2 messages\n1,026 messages (12,312 bytes) in "), std::string::npos)
      << result.out.substr(result.out.size() - 200);
  result = host({"compare", "--format=json", "--against", MSGSIEVE_VERDICT_PLUGIN, path});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_NE(result.out.find("\n  ],\n  \"other_differences\": 2,\n  \"complete\": true,\n  \"bytes\": 12312,\n"),
            std::string::npos)
      << result.out.substr(result.out.size() - 200);
}

// A verdict the live server gave otherwise is found, at its record's offset,
// and written out with its record's prefix.
TEST(Compare, AVerdictUnlikeTheRecordedOneIsFound) {
  const Bytes stream = mix::generate(2000);
  const RecordedCapture recorded = recordLive(stream, {10, 1500});
  const std::string written = toolrun::temporaryPath(".capture");
  const ToolResult result = host({"compare", "-w", written, "--format=json", recorded.path});
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_NE(result.out.find(R"("b": {"recorded": true})"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(R"(", "user regular operator=0 rank=2 room=0 loggedon=0 id=7", "room 0 props=16", )"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\"different\": 2, \"newly_refused\": 2, \"newly_passed\": 0, \"reason_changed\": 0, "
                            "\"other_change\": 0, \"not_recorded\": "),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(R"({"offset": )" + std::to_string(recorded.offsets[10]) + ","), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(R"({"offset": )" + std::to_string(recorded.offsets[1500]) + ","), std::string::npos)
      << result.out;
  const std::string out = toolrun::readFile(written);
  ASSERT_EQ(out.size(), capture_format::fileHeaderSize + 2 * capture_format::recordPrefixSize +
                            (recorded.offsets[11] - recorded.offsets[10] - capture_format::recordPrefixSize) +
                            (recorded.offsets[1501] - recorded.offsets[1500] - capture_format::recordPrefixSize));
  const std::string original = toolrun::readFile(recorded.path);
  EXPECT_TRUE(out.compare(capture_format::fileHeaderSize, recorded.offsets[11] - recorded.offsets[10], original,
                          recorded.offsets[10], recorded.offsets[11] - recorded.offsets[10]) == 0);
}

struct FailureCase {
  const char *name;
  std::vector<std::string> arguments;
  std::string error;  // the whole of standard error, <capture> for the path
};

class CompareFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CompareFailureTest, SaysWhatIsWrongAndExitsTwo) {
  Bytes capture;
  append(capture, "ping", {});
  const std::string path = fileWith(capture);
  std::vector<std::string> arguments = GetParam().arguments;
  for (std::string &argument : arguments) {
    if (argument == "CAPTURE") argument = path;
  }
  std::string error = GetParam().error;
  for (size_t at = error.find("<capture>"); at != std::string::npos; at = error.find("<capture>", at)) {
    error.replace(at, 9, path);
  }
  const ToolResult result = host(arguments);
  EXPECT_EQ(result.exitCode, 2) << result.out;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, error);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CompareFailureTest,
    ::testing::Values(
        FailureCase{"SideBNotLoaded",
                    {"compare", "--against", "/nonexistent/msgsieve.so", "CAPTURE"},
                    "msgsieve-host: cannot load plug-in /nonexistent/msgsieve.so: /nonexistent/msgsieve.so: cannot "
                    "open shared object file: No such file or directory\n"},
        FailureCase{"SideANotLoaded",
                    {"compare", "-p", "/nonexistent/a.so", "--against-param", "log", "on", "CAPTURE"},
                    "msgsieve-host: cannot load plug-in /nonexistent/a.so: /nonexistent/a.so: cannot open shared "
                    "object file: No such file or directory\n"},
        FailureCase{"NoVerdictsRecorded",
                    {"compare", "CAPTURE"},
                    "msgsieve-host: <capture> is a version 1 capture, which records no live verdicts: name side B with "
                    "--against PATH or --against-param KEY VALUE\n"},
        FailureCase{
            "OutputOverTheCapture",
            {"compare", "--against-param", "log", "on", "-w", "CAPTURE", "CAPTURE"},
            "msgsieve-host: --write-capture <capture> and CAPTURE <capture> are the same file: an output must not "
            "overwrite an input or another output\n"},
        FailureCase{"NoCapture",
                    {"compare", "--against-param", "log", "on", "/nonexistent/capture"},
                    "msgsieve-host: cannot open /nonexistent/capture: No such file or directory\n"}),
    [](const ::testing::TestParamInfo<FailureCase> &param) { return std::string(param.param.name); });

// A capture cut inside a record: what came before is compared and the cut
// named as replay names it.
TEST(Compare, ACutCaptureIsComparedUpToTheCut) {
  Bytes capture;
  append(capture, "ping", {});
  append(capture, "blow", blowPayload(150));
  const Bytes cut = standin::packMessage(standin::typeCode("ping"), Bytes(10, 0));
  capture.insert(capture.end(), cut.begin(), cut.end() - 1);
  const std::string path = fileWith(capture);
  const ToolResult result = host({"compare", "--against-param", "maxblowthru", "100", path});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.out.find(totals(2, 1)), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "msgsieve-host: " + path +
                            ": the capture ends inside the record at byte offset 174 (21 of its 22 bytes are there)\n");
}

// Each way a message can differ, made by hand: the split of the totals and
// of each sender's row names it, in the text and in the JSON document.
TEST(CompareSplit, EachKindOfDifferenceIsCountedAsItself) {
  // A 'blow' of 200 bytes whose item count fits: over a limit of 100, under
  // one of 1000; with a count past its end, too short for its data.
  const std::string fits = "send al 'blow' u32 0 u32 1 fill 192 0";
  const std::string overlong = "send al 'blow' u32 0 u32 99 fill 192 0";
  struct Case {
    const char *name;
    std::vector<std::string> sides;
    std::string send;
    std::string split;  // the four counts
    const char *json;
  };
  const std::vector<Case> cases = {
      {"NewlyRefused",
       {"--against-param", "maxblowthru", "100"},
       fits,
       split(1, 0, 0, 0),
       R"("newly_refused": 1, "newly_passed": 0, "reason_changed": 0, "other_change": 0})"},
      {"NewlyPassed",
       {"-P", "maxblowthru", "100", "--against-param", "maxblowthru", "1000"},
       fits,
       split(0, 1, 0, 0),
       R"("newly_refused": 0, "newly_passed": 1, "reason_changed": 0, "other_change": 0})"},
      {"ReasonChanged",
       {"-P", "maxblowthru", "100", "--against-param", "maxblowthru", "1000"},
       overlong,
       split(0, 0, 1, 0),
       R"("newly_refused": 0, "newly_passed": 0, "reason_changed": 1, "other_change": 0})"},
      // With the log off a refusal is a quiet drop: refused against dropped.
      {"RefusedAgainstDropped",
       {"--against-param", "log", "off"},
       "send al 'kill' hex 0102",
       split(0, 0, 0, 1),
       R"("newly_refused": 0, "newly_passed": 0, "reason_changed": 0, "other_change": 1})"},
  };
  for (const Case &each : cases) {
    SCOPED_TRACE(each.name);
    const std::string capture = toolrun::temporaryPath(".capture");
    const ToolResult made =
        host({"run", "-w", capture, toolrun::scenarioFile("user al id=5 room=1\nsend al 'ping'\n" + each.send + "\n")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::vector<std::string> arguments = {"compare", "--by-sender"};
    arguments.insert(arguments.end(), each.sides.begin(), each.sides.end());
    arguments.push_back(capture);
    ToolResult result = host(arguments);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.out.find(totals(2, 1) + each.split), std::string::npos) << result.out;
    // The sender's row: 2 messages, 1 different and its split.
    const std::string row = result.out.substr(result.out.find("\n\"al\"") + 1);
    const std::string columns = row.substr(34 + 1 + 11 + 13 * 4, 13 + 14 + 13 + 15 + 9);
    std::string counts = each.split;
    char expected[96];
    const auto at = [&counts](const char *label) {
      const size_t line = counts.find(label);
      return std::stoull(counts.substr(line + 17, 8));
    };
    std::snprintf(expected, sizeof expected, " %12d %13llu %12llu %14llu %8llu", 1, at("newly refused"),
                  at("newly passed"), at("reason changed"), at("other"));
    EXPECT_EQ(columns, expected) << row;
    arguments.insert(arguments.begin() + 1, "--format=json");
    result = host(arguments);
    EXPECT_NE(result.out.find(R"("total": {"messages": 2, "same": 1, "different": 1, )" + std::string(each.json)),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(R"("different": 1, )" +
                              std::string(each.json).substr(0, std::string(each.json).size() - 1) + R"(, "passed": )"),
              std::string::npos)
        << result.out;
  }
}

}  // namespace
