// What the tool does to its outputs and when it is stopped: no output is
// ever opened over an input, a failed write is named when it happens and
// stops the command after its summary, a line that never ends does not keep
// it busy, and SIGINT or SIGTERM during a replay still gives the summary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "message_buffer.h"
#include "tool_runner.h"

namespace {

using toolrun::readFile;
using toolrun::runTool;
using toolrun::temporaryPath;
using toolrun::ToolResult;
using toolrun::writeFile;
using Bytes = std::vector<unsigned char>;

std::string asText(const Bytes &bytes) {
  return std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// count records of type, each with a payload of length bytes.
std::string records(const char *type, size_t count, size_t length = 0) {
  const Bytes one = standin::packMessage(standin::typeCode(type), Bytes(length, 0x33));
  std::string whole;
  for (size_t index = 0; index < count; ++index) whole += asText(one);
  return whole;
}

// The paths of one case: the input and two more names for the same file.
struct Paths {
  std::string input;
  std::string hardLink;
  std::string symbolicLink;
};

// A command line that names one file as an input and as an output, and how
// the refusal names each side (INPUT, HARDLINK and SYMLINK stand for the paths).
struct OverwriteCase {
  const char *name;
  std::string inputText;
  std::vector<std::string> (*arguments)(const Paths &paths);
  std::string sides;
  bool inputOnStandardInput = false;
};

void replaceAll(std::string &text, const std::string &placeholder, const std::string &by) {
  for (size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos; at += by.size()) {
    text.replace(at, placeholder.size(), by);
  }
}

const std::string scenarioText = "send nobody pass\n";
const std::string captureText = records("pass", 3);

class OverwriteTest : public ::testing::TestWithParam<OverwriteCase> {};

TEST_P(OverwriteTest, RefusesBeforeWritingAndLeavesTheInput) {
  const OverwriteCase &testCase = GetParam();
  Paths paths{temporaryPath(".input"), temporaryPath(".hardlink"), temporaryPath(".symlink")};
  writeFile(paths.input, testCase.inputText);
  ASSERT_EQ(link(paths.input.c_str(), paths.hardLink.c_str()), 0);
  ASSERT_EQ(symlink(paths.input.c_str(), paths.symbolicLink.c_str()), 0);
  std::vector<std::string> arguments = {"-p", MSGSIEVE_VERDICT_PLUGIN};
  for (std::string &argument : testCase.arguments(paths)) arguments.push_back(std::move(argument));
  // Standard input is the input file itself, opened for reading by the shell.
  toolrun::RunSettings settings;
  if (testCase.inputOnStandardInput) settings.inputPath = paths.input;
  const ToolResult result = toolrun::runToolWith(arguments, {}, settings);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  std::string sides = testCase.sides;
  replaceAll(sides, "HARDLINK", paths.hardLink);
  replaceAll(sides, "SYMLINK", paths.symbolicLink);
  replaceAll(sides, "INPUT", paths.input);
  EXPECT_EQ(result.err, "msgsieve-host: " + sides +
                            " are the same file: an output must not overwrite an input or another output\n");
  EXPECT_EQ(readFile(paths.input), testCase.inputText);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OverwriteTest,
    ::testing::Values(
        OverwriteCase{"RunLog", scenarioText,
                      [](const Paths &paths) {
                        return std::vector<std::string>{"-l", paths.input, "run", paths.input};
                      },
                      "--log INPUT and SCENARIO INPUT"},
        OverwriteCase{"RunWriteCapture", scenarioText,
                      [](const Paths &paths) {
                        return std::vector<std::string>{"run", paths.input, "--write-capture=" + paths.input};
                      },
                      "--write-capture INPUT and SCENARIO INPUT"},
        OverwriteCase{"RunLogThroughHardLink", scenarioText,
                      [](const Paths &paths) {
                        return std::vector<std::string>{"run", paths.input, "--log", paths.hardLink};
                      },
                      "--log HARDLINK and SCENARIO INPUT"},
        OverwriteCase{"RunWriteCaptureOverLog", scenarioText,
                      [](const Paths &paths) {
                        return std::vector<std::string>{"run", "-", "--log", paths.input, "-w", paths.symbolicLink};
                      },
                      "--write-capture SYMLINK and --log INPUT"},
        OverwriteCase{"RunWriteCaptureFromStandardInput", scenarioText,
                      [](const Paths &paths) {
                        return std::vector<std::string>{"run", "-", "-w", paths.input};
                      },
                      "--write-capture INPUT and SCENARIO (standard input)", true},
        OverwriteCase{"ReplayLog", captureText,
                      [](const Paths &paths) {
                        return std::vector<std::string>{"replay", paths.input, "-l", paths.input};
                      },
                      "--log INPUT and CAPTURE INPUT"},
        OverwriteCase{"ReplayLogThroughSymbolicLink", captureText,
                      [](const Paths &paths) {
                        return std::vector<std::string>{"replay", paths.symbolicLink, "-l", paths.input};
                      },
                      "--log INPUT and CAPTURE SYMLINK"},
        OverwriteCase{"ReplayLogFromStandardInput", captureText,
                      [](const Paths &paths) {
                        return std::vector<std::string>{"--log", paths.hardLink, "replay", "-"};
                      },
                      "--log HARDLINK and CAPTURE (standard input)", true},
        OverwriteCase{"LogOverThePlugin", scenarioText,
                      [](const Paths &paths) {
                        return std::vector<std::string>{"-p", paths.input, "--log", paths.hardLink, "run", "-"};
                      },
                      "--log HARDLINK and the plug-in INPUT"}),
    [](const ::testing::TestParamInfo<OverwriteCase> &param) { return std::string(param.param.name); });

}  // namespace
