// A plug-in that ends the process while it screens (exit, abort, a fault) is
// named with the message it was screening and the lines that reproduce it,
// and the tool ends with status 2, whatever status the plug-in gave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_buffer.h"
#include "tool_runner.h"

namespace {

using toolrun::ToolResult;
using Bytes = std::vector<unsigned char>;

// Packs one message as the capture record the tool reads, a 12-byte header and then the payload.
// The string is built from an iterator pair, so the zero bytes of the header survive, where
// building it from a C string would stop at the first of them.
std::string record(const char *type, const Bytes &payload) {
  const Bytes bytes = standin::packMessage(standin::typeCode(type), payload);
  return std::string(bytes.begin(), bytes.end());
}

// A version 1 capture: 'pass', then the message that ends the process.
std::string captureEndingWith(const char *type, const Bytes &payload) {
  // The empty 'pass' is a bare 12-byte record, so the fatal message starts at byte 12, the offset
  // that atTwelve and senderScene spell out. Giving 'pass' a payload would shift both.
  std::string path = toolrun::temporaryPath(".capture");
  toolrun::writeFile(path, record("pass", {}) + record(type, payload));
  return path;
}

// A version 2 capture written by run with msgsieve.so, which refuses the
// test types: 'segv' sent by dave.
std::string recordedCapture() {
  // The fatal message is again the second one, here at byte 92 of the file. Dave's rank of 3
  // differs from the rank 1 in senderScene, so "user dave ... rank=3" in the expected error shows
  // that the sender was taken from the capture.
  std::string path = toolrun::temporaryPath(".capture");
  const std::string scenario = toolrun::scenarioFile("user dave rank=3\nsend nobody pass\nsend dave segv hex 01\n");
  const ToolResult written = toolrun::runTool({"-p", MSGSIEVE_PLUGIN, "run", scenario, "-w", path});
  // ASSERT_EQ cannot be used in a function that returns a value, so a failed recording is noted
  // here with the tool's errors and the path is returned all the same.
  EXPECT_EQ(written.exitCode, 0) << written.err;
  return path;
}

// The capture is held as a function so that its file is written when the test runs, not when the
// cases are registered. Its path is unknown until then, hence the CAPTURE placeholder. The lambdas
// below capture nothing and so convert to the plain pointer.
struct DeathCase {
  const char *name;
  std::vector<std::string> arguments;  // CAPTURE stands for the capture
  std::string (*capture)();
  std::string error;
};

class DyingPluginTest : public ::testing::TestWithParam<DeathCase> {};

TEST_P(DyingPluginTest, IsNamedWithItsMessageAndEndsTheToolWithTwo) {
  // GetParam gives a const case, so the placeholder is filled in on a copy.
  std::vector<std::string> arguments = GetParam().arguments;
  const std::string capture = GetParam().capture();
  for (std::string &argument : arguments) {
    if (argument == "CAPTURE") argument = capture;
  }
  const ToolResult result = toolrun::runTool(arguments);
  // The plug-in's own status must not come through: two cases have it call exit(0), others
  // exit(3), exit(5) or die of a signal, and the tool still ends with 2.
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "msgsieve-host: " + GetParam().error);
}

const std::string atTwelve = " while screening the message at byte offset 12:\n";
// The scenario lines of the command line's sender, as run takes them.
const std::string senderScene =
    "    # byte 12: sent by sender\n    user sender operator=0 rank=1 room=0 loggedon=0 id=1\n    room 0 props=0\n";

// With -p naming msgsieve.so, which refuses the test types, and --against naming the verdict
// plug-in, only side B can die, so the error must blame side B.
INSTANTIATE_TEST_SUITE_P(
    Deaths, DyingPluginTest,
    ::testing::Values(
        DeathCase{
            "ReplayExitThree",
            {"-p", MSGSIEVE_VERDICT_PLUGIN, "replay", "CAPTURE"},
            [] { return captureEndingWith("exit", {3}); },
            "the plug-in ended the process with exit(3)" + atTwelve + senderScene + "    send sender 'exit' hex 03\n"},
        DeathCase{"ReplayExitZero",
                  {"-p", MSGSIEVE_VERDICT_PLUGIN, "replay", "--sender", "nobody", "CAPTURE"},
                  [] { return captureEndingWith("exit", {0}); },
                  "the plug-in ended the process with exit(0)" + atTwelve +
                      "    # byte 12: sent by nobody\n    send nobody 'exit' hex 00\n"},
        DeathCase{"ReplayFault",
                  {"-p", MSGSIEVE_VERDICT_PLUGIN, "replay", "CAPTURE"},
                  [] {
                    // Both bytes are printable ASCII, so the reproducing line shows them as text
                    // "ab", where the payloads 00, 01, 03 and 05 of the other cases come out as
                    // hex.
                    return captureEndingWith("segv", {0x61, 0x62});
                  },
                  "the plug-in ended the process with SIGSEGV (Segmentation fault)" + atTwelve + senderScene +
                      "    send sender 'segv' text \"ab\"\n"},
        DeathCase{"ReplayAbort",
                  {"-p", MSGSIEVE_VERDICT_PLUGIN, "replay", "CAPTURE"},
                  [] { return captureEndingWith("abrt", {}); },
                  "the plug-in ended the process with SIGABRT (Aborted)" + atTwelve + senderScene +
                      "    send sender 'abrt'\n"},
        DeathCase{"CompareSideBExitsZeroInABatch",
                  {"-p", MSGSIEVE_PLUGIN, "compare", "--against", MSGSIEVE_VERDICT_PLUGIN, "CAPTURE"},
                  [] { return captureEndingWith("exit", {0}); },
                  "side B's plug-in ended the process with exit(0)" + atTwelve + senderScene +
                      "    send sender 'exit' hex 00\n"},
        DeathCase{"CompareSideBFaultsOnARecordedMessage",
                  {"-p", MSGSIEVE_PLUGIN, "compare", "--against", MSGSIEVE_VERDICT_PLUGIN, "CAPTURE"},
                  recordedCapture,
                  "side B's plug-in ended the process with SIGSEGV (Segmentation fault) while screening the message at "
                  "byte offset 92:\n    # byte 92: time not recorded, sent by dave\n"
                  "    user dave operator=0 rank=3 room=0 loggedon=0 id=1\n    send dave 'segv' hex 01\n"},
        DeathCase{"CompareSideAFaultsAgainstTheLiveVerdicts",
                  {"-p", MSGSIEVE_VERDICT_PLUGIN, "compare", "CAPTURE"},
                  recordedCapture,
                  "side A's plug-in ended the process with SIGSEGV (Segmentation fault) while screening the message at "
                  "byte offset 92:\n    # byte 92: time not recorded, sent by dave\n"
                  "    user dave operator=0 rank=3 room=0 loggedon=0 id=1\n    send dave 'segv' hex 01\n"},
        DeathCase{"CompareSideAExitsInTurn",
                  {"-p", MSGSIEVE_VERDICT_PLUGIN, "compare", "--reports", "--against-param", "x", "y", "CAPTURE"},
                  [] { return captureEndingWith("exit", {5}); },
                  "side A's plug-in ended the process with exit(5)" + atTwelve + senderScene +
                      "    send sender 'exit' hex 05\n"}),
    [](const ::testing::TestParamInfo<DeathCase> &each) { return std::string(each.param.name); });

}  // namespace
