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

}  // namespace
