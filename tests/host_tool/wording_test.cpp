// Every command writes a count in prose the same way: digits grouped by
// thousands, and the noun in the singular for exactly one.
#include <string>
#include <vector>

#include "log_reader.h"
#include "tool_runner.h"

namespace {

using toolrun::runTool;

// One report in one line, with neither a dump nor a time stamp.
constexpr char undumpedRefusal[] = "msgsieve Message 'sRom' rejected, user not wizard or god\n";
// One report in three lines: the dump covers 22 bytes, a 12-byte header and the 10 (0a) bytes of
// payload it announces.
constexpr char dumpedRefusal[] =
    "msgsieve Message 'draw' rejected, bad draw type\n"
    "msgsieve 0000 77617264 0a000000 00000000 00000000  *ward............*\n"
    "msgsieve 0010 02000000 0000                        *......          *\n";

TEST(Wording, RefusalsCountsInTheSingularForOne) {
  const std::string log = toolrun::temporaryPath(".log");
  toolrun::writeFile(log, std::string(undumpedRefusal) + dumpedRefusal);
  const std::string capture = toolrun::temporaryPath(".capture");
  toolrun::ToolResult result = runTool({"refusals", "--no-progress", "-w", capture, log});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Both forms appear in one run: two reports lack a time stamp and four lines are read, but only
  // the dumped 'draw' can be written as a message, and only 'sRom' is left without a dump.
  EXPECT_EQ(result.out,
            "type                                        refused  first seen           last seen\n"
            "'draw'                                            1\n"
            "    bad draw type                                 1\n"
            "'sRom'                                            1\n"
            "    user not wizard or god                        1\n"
            "total                                             2\n"
            "traces                                            0\n"
            "incomplete                                        0\n"
            "2 reports have no time stamp msgsieve-host reads (the first at " +
                log + ":1); it reads " + std::string(logread::knownStampForms) +
                "; --time-format reads others\n"
                "1 message written to " +
                capture +
                ", 0 of them masked\n"
                "1 refusal without a dump ('sRom') is not in it\n"
                "4 lines read\n");

  // One line, left out by --since as it has no time stamp.
  toolrun::writeFile(log, undumpedRefusal);
  result = runTool({"refusals", "--no-progress", "--since", "2026-12-21", log});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The left-out report is missing from the table and the total, yet both notes and the line count
  // still mention it, now in the singular.
  EXPECT_EQ(result.out,
            "type                                        refused  first seen           last seen\n"
            "total                                             0\n"
            "traces                                            0\n"
            "incomplete                                        0\n"
            "1 report has no time stamp msgsieve-host reads (the first at " +
                log + ":1); it reads " + std::string(logread::knownStampForms) +
                "; --time-format reads others\n"
                "1 report outside --since/--until (or without a time stamp) left out\n"
                "1 line read\n");

  // Blank lines hold no report, so only the line count matters here. The newline searched for in
  // front of it makes sure that the number starts its line.
  toolrun::writeFile(log, std::string(1234, '\n'));
  result = runTool({"refusals", "--no-progress", log});
  EXPECT_NE(result.out.find("\n1,234 lines read\n"), std::string::npos) << result.out;
}

// The last line of replay and compare: one empty message of type 0, which
// the verdict plug-in drops.
TEST(Wording, ReplayAndCompareLastLinesAlike) {
  const std::string capture = toolrun::temporaryPath(".capture");
  // Each '~' stands for a figure that differs from run to run; matchesWithFigures accepts one or
  // more digits or number signs there.
  const std::string rate = " in ~ s: ~ messages per second";
  struct Case {
    std::vector<std::string> arguments;
    size_t messages;
    std::string lastLine;
  };
  // One message tests the singular and a thousand the grouping: 1000 times 12 bytes is 12,000.
  // Compare ends with the rate, while replay adds the shares of the verdicts.
  const std::vector<Case> cases = {
      {{"replay"}, 1, "1 message (12 bytes)" + rate + "; 0.0% passed, 0.0% refused, 100.0% dropped"},
      {{"compare", "--against-param", "page", "on"}, 1, "1 message (12 bytes)" + rate},
      {{"replay"}, 1000, "1,000 messages (12,000 bytes)" + rate + "; 0.0% passed, 0.0% refused, 100.0% dropped"},
      {{"compare", "--against-param", "page", "on"}, 1000, "1,000 messages (12,000 bytes)" + rate},
  };
  for (const Case &one : cases) {
    // Twelve zero bytes are a bare header with a length of 0. Type 0 matches none of the plug-in's
    // codes and falls through to its quiet drop, hence 100.0% dropped.
    toolrun::writeFile(capture, std::string(12 * one.messages, '\0'));
    std::vector<std::string> arguments = {"-p", MSGSIEVE_VERDICT_PLUGIN};
    arguments.insert(arguments.end(), one.arguments.begin(), one.arguments.end());
    arguments.insert(arguments.end(), {"--no-progress", "--sender", "nobody", capture});
    const toolrun::ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The search starts before the closing newline and so finds the one that ends the line above.
    // In "a\nb\n" it starts at 2, finds 1 and gives 2, where "b" begins. With a single line
    // nothing is found, and adding 1 to npos wraps to 0, the start of the output.
    const size_t lastLine = result.out.rfind('\n', result.out.size() - 2) + 1;
    EXPECT_TRUE(toolrun::matchesWithFigures(result.out.substr(lastLine), one.lastLine + "\n"))
        << one.arguments[0] << ": " << result.out;
  }
}

}  // namespace
