// msgsieve-host as a newcomer uses it, from its manual and --help alone:
// what it answers to texts that cannot be written, to empty option values,
// and whether what it prints holds up when used as it says.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

using toolrun::RunSettings;
using toolrun::runTool;
using toolrun::runToolWith;
using toolrun::ToolResult;

// --help and --version print to standard output like every result, so a
// text that cannot be written there fails as a result does.
TEST(NewcomerTrial, HelpAndVersionThatCannotBeWrittenFail) {
  for (const char *option : {"--help", "--version"}) {
    RunSettings settings;
    settings.outputPath = "/dev/full";
    const ToolResult result = runToolWith({option}, "", settings);
    EXPECT_EQ(result.exitCode, 1) << option;
    EXPECT_EQ(result.err, "msgsieve-host: cannot write the results to standard output: No space left on device\n")
        << option;
  }
}

// A version 2 capture gives each message its recorded sender and room
// unless --sender or --room is given; --help must not say that every
// message comes from the stand-in 'sender'.
TEST(NewcomerTrial, HelpGivesTheRecordedSenderAsTheDefault) {
  const ToolResult result = runTool({"--help"});
  ASSERT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out.find("(default: sender)"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("(default: each record's own\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("(default: each record's room;"), std::string::npos) << result.out;
}

// An empty value names nothing: "-l \"$LOG\"" with LOG unset must not run
// without the log the operator asked for, nor replay as if no sender were
// named.
struct EmptyValueCase {
  const char *name;
  std::vector<std::string> arguments;
  std::string error;
};

class EmptyValueTest : public ::testing::TestWithParam<EmptyValueCase> {};

TEST_P(EmptyValueTest, IsABadCommandLine) {
  const ToolResult result = runTool(GetParam().arguments);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "msgsieve-host: " + GetParam().error + "\nTry 'msgsieve-host --help' for more information.\n");
}

INSTANTIATE_TEST_SUITE_P(
    NewcomerTrial, EmptyValueTest,
    ::testing::Values(EmptyValueCase{"Log", {"-l", "", "run", "-"}, "--log needs a file; it is empty"},
                      EmptyValueCase{"LogLong", {"replay", "--log=", "-"}, "--log needs a file; it is empty"},
                      EmptyValueCase{"RunCapture", {"run", "-w", "", "-"}, "--write-capture needs a file; it is empty"},
                      EmptyValueCase{"RefusalsCapture",
                                     {"refusals", "--write-capture=", "-"},
                                     "--write-capture needs a file; it is empty"},
                      EmptyValueCase{"Sender", {"replay", "-s", "", "-"}, "--sender needs a user; it is empty"}),
    [](const ::testing::TestParamInfo<EmptyValueCase> &param) { return std::string(param.param.name); });

}  // namespace
