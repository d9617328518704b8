// compare --sweep: one read of a capture through side A and one side B per
// value; each row is what a compare of that one value finds, and a bad list
// of values is refused before anything is screened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_mix.h"
#include "tool_runner.h"

namespace {

using toolrun::ToolResult;

ToolResult host(const std::vector<std::string> &arguments) { return toolrun::runTool(arguments); }

// Timing differs from run to run, so everything from the key up to the next comma becomes a fixed
// "~". The comma itself stays, which keeps the rest of the JSON comparable character for
// character. Output without the key, such as the text format, comes back unchanged.
std::string untimed(std::string out) {
  const size_t at = out.find("\"seconds\": ");
  if (at != std::string::npos) out.replace(at, out.find(',', at) - at, "\"seconds\": ~");
  return out;
}

// The split a compare of one value prints in its JSON totals, as a sweep's row
// writes it: from "different" to "other_change".
std::string splitOf(const std::string &json) {
  const size_t begin = json.find("\"different\": ");
  // The totals object is flat, so the first closing brace after "different" ends it. The brace is
  // left out of the result because a sweep row goes on with ", \"senders\": N" inside the same
  // object.
  const size_t end = json.find('}', begin);
  EXPECT_NE(begin, std::string::npos) << json;
  return json.substr(begin, end - begin);
}

// Two senders, and a 'blow' of each kind of change against a limit of 500:
// over 100 (al and bo), over 500 (bo), over 1000 and 4000 (bo), and one whose
// item count runs past its end (al), refused for another reason over 100.
std::string twoSendersCapture() {
  std::string capture = toolrun::temporaryPath(".capture");
  // Each 'blow' is two u32 fields, 8 bytes, plus its fill: 142 gives 150 bytes, 592 gives 600, 192
  // gives 200, 2992 gives 3000 and 42 gives 50. Changing a fill can move a message across one of
  // the swept limits and so change the expected counts below.
  const ToolResult made = host({"run", "-w", capture,
                                toolrun::scenarioFile("user al id=5 room=1\n"
                                                      "user bo id=6 room=1\n"
                                                      "send al 'ping'\n"
                                                      "send al 'blow' u32 0 u32 1 fill 142 0\n"
                                                      "send bo 'blow' u32 0 u32 1 fill 142 0\n"
                                                      "send bo 'blow' u32 0 u32 1 fill 592 0\n"
                                                      "send al 'blow' u32 0 u32 99 fill 192 0\n"
                                                      "send bo 'blow' u32 0 u32 1 fill 2992 0\n"
                                                      "send al 'blow' u32 0 u32 1 fill 42 0\n")});
  // An ASSERT cannot be used in a function that returns a value, so a failed run is reported here
  // and the test carries on.
  EXPECT_EQ(made.exitCode, 0) << made.err;
  return capture;
}

TEST(CompareSweep, EachRowIsWhatACompareOfThatValueFinds) {
  const std::string plugin = MSGSIEVE_PLUGIN;
  const std::string capture = twoSendersCapture();
  // The values are deliberately not in ascending order, so a sweep that sorted its rows would
  // fail. The last one equals side A's own limit and must give a row of zeros.
  const std::vector<std::string> values = {"100", "1000", "4000", "500"};
  // How many senders have at least one differing message, value by value. At 100 both do: each has
  // a 150-byte blow newly refused. At 1000 only bo's 600-byte blow newly passes, at 4000 bo's
  // 3000-byte one as well, and at 500 nothing differs.
  const std::vector<int> senders = {2, 1, 1, 0};
  ToolResult swept = host(
      {"compare", "-P", "maxblowthru", "500", "--sweep", "maxblowthru", "100,1000,4000,500", "--format=json", capture});
  // One differing row is enough for exit code 1, even though the row for 500 finds nothing.
  EXPECT_EQ(swept.exitCode, 1) << swept.err;
  std::string rows;
  for (size_t index = 0; index < values.size(); ++index) {
    // Side A keeps its limit of 500 in each single compare, as in the sweep; only side B's value
    // changes.
    const ToolResult one = host({"compare", "-P", "maxblowthru", "500", "--against-param", "maxblowthru", values[index],
                                 "--format=json", capture});
    EXPECT_EQ(one.exitCode, values[index] == "500" ? 0 : 1) << one.err;
    // Rows are joined by a comma and a newline, with none before the first, because the finished
    // text is compared with the sweep's output exactly.
    rows += std::string(index == 0 ? "" : ",\n") + R"(    {"value": ")" + values[index] + R"(", )" + splitOf(one.out) +
            R"(, "senders": )" + std::to_string(senders[index]) + "}";
  }
  // The byte count is the size of the capture file, counted once however many values are swept.
  EXPECT_EQ(untimed(swept.out), "{\n  \"version\": 1,\n  \"command\": \"compare\",\n  \"inputs\": {\"files\": [\"" +
                                    capture + "\"], \"a\": {\"plugin\": \"" + plugin +
                                    "\", \"parameters\": [[\"maxblowthru\", \"500\"]]}, \"sender\": \"recorded\"},\n"
                                    "  \"total\": {\"messages\": 7},\n"
                                    "  \"sweep\": {\"key\": \"maxblowthru\", \"rows\": [\n" +
                                    rows + "\n  ]},\n  \"complete\": true,\n  \"bytes\": " +
                                    std::to_string(toolrun::readFile(capture).size()) +
                                    ",\n  \"seconds\": ~,\n  \"errors\": []\n}\n");
  // The text: side A, the setting, a row a value, in the order given.
  swept = host({"compare", "-P", "maxblowthru", "500", "--sweep", "maxblowthru", "100,1000,4000,500", capture});
  EXPECT_EQ(swept.exitCode, 1) << swept.err;
  // For 100, the 3 different are two blows of 150 bytes newly refused and the overlong blow, whose
  // reason changes from its item count to its length. The blows of 600 and 3000 bytes are over
  // both limits, so they count as the same.
  EXPECT_EQ(swept.out,
            "A: " + plugin +
                ", parameters maxblowthru 500\n"
                "B: side A's parameters with maxblowthru set to each value below\n"
                "messages 7\n"
                "maxblowthru       different  newly refused  newly passed  reason changed  other  senders\n"
                "100                       3              2             0               1      0        2\n"
                "1000                      1              0             1               0      0        1\n"
                "4000                      2              0             2               0      0        1\n"
                "500                       0              0             0               0      0        0\n");
  EXPECT_EQ(swept.err, "");
}

// The bench mix from one sender of the command line: compare hands it to side
// B in batches, the sweep in turn; the rows are the same.
TEST(CompareSweep, TheMixSweptIsTheMixComparedValueByValue) {
  const std::vector<unsigned char> stream = mix::generate(4000);
  const std::string capture = toolrun::temporaryPath(".capture");
  toolrun::writeFile(capture, std::string_view(reinterpret_cast<const char *>(stream.data()), stream.size()));
  // The generated stream names no senders, so the sender and room must come from the command line,
  // identically for the sweep and for each single compare.
  const std::vector<std::string> scene = {"--sender", "sender rank=2 room=0", "--room", "0 props=16"};
  std::vector<std::string> arguments = scene;
  arguments.insert(arguments.begin(), "compare");
  std::vector<std::string> sweep = arguments;
  for (const char *argument : {"--sweep", "maxblowthru", "16,64,512,16000", "--format=json"})
    sweep.emplace_back(argument);
  sweep.push_back(capture);
  const ToolResult swept = host(sweep);
  EXPECT_EQ(swept.exitCode, 1) << swept.err;
  // The search for each row starts where the previous one was found, so the rows must also appear
  // in the order the values were given.
  size_t at = 0;
  for (const char *value : {"16", "64", "512", "16000"}) {
    std::vector<std::string> one = arguments;
    for (const char *argument : {"--against-param", "maxblowthru", value, "--format=json"}) one.emplace_back(argument);
    one.push_back(capture);
    const ToolResult compared = host(one);
    const std::string split = splitOf(compared.out);
    // Searching backwards from position 0 makes this a prefix test: the split begins with the
    // count of different messages, and zero there means exit code 0 and no senders.
    const bool differs = split.rfind("\"different\": 0,", 0) != 0;
    EXPECT_EQ(compared.exitCode, differs ? 1 : 0) << compared.err;
    // The whole capture comes from one sender, so the sender count can only be 1 or 0.
    const std::string row =
        R"({"value": ")" + std::string(value) + R"(", )" + split + R"(, "senders": )" + (differs ? "1" : "0") + "}";
    const size_t found = swept.out.find(row, at);
    EXPECT_NE(found, std::string::npos) << row << "\n" << swept.out;
    // If a row is missing, the position stays put so that the later rows are still looked for.
    at = found == std::string::npos ? at : found;
  }
  // The total counts the messages of the capture, not messages times values: 4000 for four values.
  EXPECT_NE(swept.out.find("\"total\": {\"messages\": 4000}"), std::string::npos) << swept.out;
}

TEST(CompareSweep, ExitsZeroWhenNoValueChangesAVerdict) {
  const std::string capture = twoSendersCapture();
  // Both limits are above the longest blow, 3000 bytes, and side A runs with its default settings.
  const ToolResult result = host({"compare", "--sweep", "maxblowthru", "16000,20000", capture});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The leading newline ties the match to the start of a line. Only the last row is checked here;
  // the exit code covers the other.
  EXPECT_NE(
      result.out.find("\n20000                     0              0             0               0      0        0\n"),
      std::string::npos)
      << result.out;
}

TEST(CompareSweep, ABadListOfValuesIsRefusedBeforeAnythingIsScreened) {
  const std::string capture = twoSendersCapture();
  struct Case {
    // Placed between "compare" and the capture's path.
    std::vector<std::string> arguments;
    std::string error;  // the whole of standard error
  };
  // The repeated 100 is not next to its twin, so comparing neighbours alone would miss it. In the
  // last case the second value is spelled with letters O, so only its leading 1 is read as a
  // number.
  const std::vector<Case> cases = {
      {{"--sweep", "maxblowthru", "100,,4000"},
       "msgsieve-host: --sweep maxblowthru '100,,4000': a value is empty (values are separated by commas)\n"},
      {{"--sweep", "maxblowthru", "100,"},
       "msgsieve-host: --sweep maxblowthru '100,': a value is empty (values are separated by commas)\n"},
      {{"--sweep", "maxblowthru", ""},
       "msgsieve-host: --sweep maxblowthru '': a value is empty (values are separated by commas)\n"},
      {{"--sweep", "maxblowthru", "100,4000,100"},
       "msgsieve-host: --sweep maxblowthru '100,4000,100': 100 is given twice\n"},
      {{"--sweep", "", "100"}, "msgsieve-host: --sweep needs a setting's name; it is empty\n"},
      {{"--sweep", "maxblowthru", "100", "--against-param", "log", "on"},
       "msgsieve-host: --sweep compares side A with one side B per value: it takes no --against, --against-param, "
       "--reports, -w or --by-sender\n"},
      // A value the plug-in takes in part: that side B is not the one asked for.
      {{"--sweep", "maxblowthru", "100,1OO"},
       "msgsieve-host: warning: side B's plug-in (maxblowthru 1OO) took a setting in part at start-up: maxblowthru "
       "1OO was taken as 1\n"
       "msgsieve-host: side B's plug-in (maxblowthru 1OO) complained at start-up: nothing compared (--keep-going "
       "screens anyway)\n"},
  };
  for (const Case &each : cases) {
    std::vector<std::string> arguments = {"compare"};
    arguments.insert(arguments.end(), each.arguments.begin(), each.arguments.end());
    arguments.push_back(capture);
    // Index 0 is "compare" and 1 is "--sweep", so the trace shows the setting and its list. Every
    // case must therefore begin with the option and its two arguments.
    SCOPED_TRACE(arguments[2] + " " + arguments[3]);
    const ToolResult result = host(arguments);
    // Exit code 2 sets a refusal apart from 1, differences found, and 0, none found. Standard
    // output must be empty, so no partial table is printed first.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, each.error);
  }
}

}  // namespace
