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

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "message_buffer.h"
#include "scenario.h"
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
  std::vector<std::string> arguments = testCase.arguments(paths);
  // refusals loads no plug-in, and takes no --plugin.
  if (std::find(arguments.begin(), arguments.end(), "refusals") == arguments.end()) {
    arguments.insert(arguments.begin(), {"-p", MSGSIEVE_VERDICT_PLUGIN});
  }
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
        OverwriteCase{"RefusalsWriteCaptureOverASecondLog", scenarioText,
                      [](const Paths &paths) {
                        return std::vector<std::string>{"refusals", "/dev/null", paths.hardLink, "-w", paths.input};
                      },
                      "--write-capture INPUT and LOG HARDLINK"},
        OverwriteCase{"RefusalsWriteCaptureOverStandardInput", scenarioText,
                      [](const Paths &paths) {
                        return std::vector<std::string>{"refusals", "-", "-w", paths.symbolicLink};
                      },
                      "--write-capture SYMLINK and LOG (standard input)", true},
        OverwriteCase{"LogOverThePlugin", scenarioText,
                      [](const Paths &paths) {
                        return std::vector<std::string>{"-p", paths.input, "--log", paths.hardLink, "run", "-"};
                      },
                      "--log HARDLINK and the plug-in INPUT"}),
    [](const ::testing::TestParamInfo<OverwriteCase> &param) { return std::string(param.param.name); });

// /dev/full takes no byte: each output's first write fails.
TEST(WriteFailure, LogOfAReplayIsNamedAtOnceAndStopsItAfterTheSummary) {
  // Each 'refA' logs a line: the log's buffer fills, and fails, long before the end.
  const std::string capture = temporaryPath(".capture");
  writeFile(capture, records("refA", 200000));
  const ToolResult result = runTool({"-p", MSGSIEVE_VERDICT_PLUGIN, "--log", "/dev/full", "replay", capture});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "msgsieve-host: cannot write /dev/full: No space left on device\n");
  EXPECT_NE(result.out.find("\ntotal "), std::string::npos) << result.out;
  const size_t note = result.out.find("stopped by a failed write after ");
  ASSERT_NE(note, std::string::npos) << result.out;
  EXPECT_LT(std::stoull(result.out.substr(note + 32)), 200000U) << result.out;
}

TEST(WriteFailure, EachOutputOfARunIsNamedWithTheReason) {
  // The first message is larger than any buffer: its capture record fails at once.
  const std::string scenario = toolrun::scenarioFile("send nobody pass fill 100000 0\nsend nobody refA\n");
  for (const char *option : {"--write-capture", "--log"}) {
    const ToolResult result = runTool({"-p", MSGSIEVE_VERDICT_PLUGIN, option, "/dev/full", "run", scenario});
    EXPECT_EQ(result.exitCode, 1) << option;
    EXPECT_EQ(result.err, "msgsieve-host: cannot write /dev/full: No space left on device\n") << option;
    // The summary line still comes.
    EXPECT_NE(result.out.find(" sent: "), std::string::npos) << result.out;
  }
  // The first message stops the run when its capture record fails.
  const ToolResult result = runTool({"-p", MSGSIEVE_VERDICT_PLUGIN, "-w", "/dev/full", "run", scenario});
  EXPECT_NE(result.out.find("\n1 sent: 1 passed, 0 refused, 0 dropped\nstopped by a failed write after line 1\n"),
            std::string::npos)
      << result.out;

  toolrun::RunSettings settings;
  settings.outputPath = "/dev/full";
  const ToolResult toFull = toolrun::runToolWith({"-p", MSGSIEVE_VERDICT_PLUGIN, "run", scenario}, {}, settings);
  EXPECT_EQ(toFull.exitCode, 1);
  EXPECT_EQ(toFull.err, "msgsieve-host: cannot write the results to standard output: No space left on device\n");
}

// Outputs so short that they fit their buffers: /dev/full refuses them only
// when they are flushed as the command ends, after everything ran. That is a
// failed write still, and compare says trouble, not that messages differ.
struct LateFailureCase {
  const char *name;
  std::vector<std::string> arguments;  // INPUT: a file of its command's kind
  bool resultsToFull = false;          // standard output is /dev/full, not the outputs named
  int exitCode = 1;
  const char *documentErrors = nullptr;  // a JSON document's errors, which name the cause of the exit status
};

void PrintTo(const LateFailureCase &testCase, std::ostream *out) { *out << testCase.name; }

class LateWriteFailureTest : public ::testing::TestWithParam<LateFailureCase> {};

TEST_P(LateWriteFailureTest, IsAFailedWrite) {
  const LateFailureCase &testCase = GetParam();
  const std::string scenario = toolrun::scenarioFile("send nobody refA\n");
  const std::string capture = temporaryPath(".capture");
  writeFile(capture, records("refA", 1));
  const std::string log = temporaryPath(".log");
  writeFile(log,
            "msgsieve Message 'refA' rejected, reason A\nmsgsieve 0000 41666572 00000000 00000000           "
            "*Afer........    *\n");
  std::vector<std::string> arguments;
  if (testCase.arguments[0] != "refusals" && testCase.arguments[0] != "records") {
    arguments = {"-p", MSGSIEVE_VERDICT_PLUGIN};
  }
  for (const std::string &argument : testCase.arguments) {
    const std::string &command = testCase.arguments[0];
    arguments.push_back(argument != "INPUT"     ? argument
                        : command == "run"      ? scenario
                        : command == "refusals" ? log
                                                : capture);
  }
  toolrun::RunSettings settings;
  if (testCase.resultsToFull) settings.outputPath = "/dev/full";
  const ToolResult result = toolrun::runToolWith(arguments, {}, settings);
  EXPECT_EQ(result.exitCode, testCase.exitCode);
  if (testCase.documentErrors != nullptr) {
    EXPECT_NE(result.out.find(std::string("\"errors\": ") + testCase.documentErrors + "\n"), std::string::npos)
        << result.out;
  }
  const std::string failedWrite =
      testCase.resultsToFull ? "msgsieve-host: cannot write the results to standard output: No space left on device\n"
                             : "msgsieve-host: cannot write /dev/full: No space left on device\n";
  // With a JSON document on standard output, a stop's note follows on standard error.
  EXPECT_EQ(result.err.substr(0, testCase.documentErrors != nullptr ? failedWrite.size() : std::string::npos),
            failedWrite);
}

INSTANTIATE_TEST_SUITE_P(
    WriteFailure, LateWriteFailureTest,
    ::testing::Values(
        LateFailureCase{"RunLog", {"run", "-l", "/dev/full", "INPUT"}},
        LateFailureCase{"RunCapture", {"run", "-w", "/dev/full", "INPUT"}},
        LateFailureCase{"ReplayLog", {"replay", "-l", "/dev/full", "INPUT"}},
        LateFailureCase{"RefusalsCapture", {"refusals", "-w", "/dev/full", "INPUT"}},
        LateFailureCase{"ReplayLogInTheDocument",
                        {"replay", "--format=json", "-l", "/dev/full", "INPUT"},
                        false,
                        1,
                        R"(["the log /dev/full was not written whole"])"},
        LateFailureCase{"RefusalsCaptureInTheDocument",
                        {"refusals", "--format=json", "-w", "/dev/full", "INPUT"},
                        false,
                        1,
                        R"(["stopped by a failed write", "the capture /dev/full was not written whole"])"},
        LateFailureCase{"RecordsSliceInTheDocument",
                        {"records", "--format=json", "-w", "/dev/full", "INPUT"},
                        false,
                        1,
                        R"(["stopped by a failed write after 1 record", "the slice /dev/full was not written whole"])"},
        LateFailureCase{"CompareLog", {"compare", "-l", "/dev/full", "--against-param", "x", "y", "INPUT"}, false, 2},
        LateFailureCase{
            "CompareCapture", {"compare", "-w", "/dev/full", "--against", MSGSIEVE_PLUGIN, "INPUT"}, false, 2},
        LateFailureCase{"RunResults", {"run", "INPUT"}, true},
        LateFailureCase{"ReplayResults", {"replay", "--format=json", "INPUT"}, true},
        LateFailureCase{"RefusalsResults", {"refusals", "INPUT"}, true},
        LateFailureCase{"CompareResults", {"compare", "--against-param", "x", "y", "INPUT"}, true, 2},
        LateFailureCase{
            "CompareDifferingResults", {"compare", "--format=json", "--against", MSGSIEVE_PLUGIN, "INPUT"}, true, 2}),
    [](const ::testing::TestParamInfo<LateFailureCase> &param) { return std::string(param.param.name); });

TEST(LineLimit, ALineThatNeverEndsIsCutOff) {
  // /dev/zero holds no newline: the line is refused once it passes the limit.
  const ToolResult result = runTool({"-p", MSGSIEVE_VERDICT_PLUGIN, "run", "/dev/zero"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, "/dev/zero:1: line longer than 65536 characters\n");
}

// text in a temporary file, read from its start.
std::FILE *fileHolding(const std::string &text) {
  std::FILE *file = tmpfile();
  if (file == nullptr) return nullptr;
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  return file;
}

TEST(LineLimit, CountsTheLineWithoutItsCarriageReturn) {
  const std::string longest = "#" + std::string(limits::maxScenarioLine - 1, 'x');
  // The longest line, ended by LF, CRLF, a CR at the end of the file, or the end alone.
  for (const std::string ending : {"\n", "\r\n", "\r", ""}) {
    const bool more = !ending.empty() && ending.back() == '\n';
    std::FILE *file = fileHolding(longest + ending + (more ? "start\n" : ""));
    ASSERT_NE(file, nullptr);
    std::string line;
    EXPECT_EQ(scenario::readLine(file, line), scenario::LineStatus::line) << ending.size();
    EXPECT_EQ(line, longest + (ending.substr(0, 1) == "\r" ? "\r" : ""));
    EXPECT_EQ(scenario::readLine(file, line), more ? scenario::LineStatus::line : scenario::LineStatus::end);
    if (more) {
      EXPECT_EQ(line, "start");
    }
    std::fclose(file);
  }
  // One character more is too long, with either end, and the reader stops
  // right after the limit.
  for (const std::string ending : {"x\n", "x\r\n", "\rx\n"}) {
    std::FILE *file = fileHolding(longest + ending + std::string(100000, 'y'));
    ASSERT_NE(file, nullptr);
    std::string line;
    EXPECT_EQ(scenario::readLine(file, line), scenario::LineStatus::tooLong) << ending.size();
    EXPECT_LE(std::ftell(file), static_cast<long>(limits::maxScenarioLine + 2));
    std::fclose(file);
  }
}

// Whether process has a handler for signal, from /proc: the tool is past
// its start and a signal now reaches the handler.
bool catches(pid_t process, int signal) {
  std::istringstream status(readFile("/proc/" + std::to_string(process) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1U) != 0;
  }
  return false;
}

struct Interrupted {
  int exitCode = -1;  // 128 + the signal when one ended the tool, as a shell says
  std::string out;
  std::string err;
};

// Whether process waits in a read from a pipe or FIFO; true as well when
// the kernel has no wchan file to say where a process waits. A "0" means the
// process is running, which is not yet waiting: a signal then may come
// before the tool's last look at its stop flag and leave it in the read.
// The tool's work is done by a process of its own, the tool's child, which is
// the one that reads.
bool waitsForPipe(pid_t process) {
  const std::string id = std::to_string(process);
  std::istringstream children(readFile("/proc/" + id + "/task/" + id + "/children"));
  pid_t worker = 0;
  // A command that screens nothing has no worker: its own main thread waits.
  if (!(children >> worker)) return readFile("/proc/" + id + "/wchan").find("pipe_read") != std::string::npos;
  const std::string where = readFile("/proc/" + std::to_string(worker) + "/wchan");
  return where.empty() || where.find("pipe_read") != std::string::npos;
}

// Replays standard input, which is input (a path), sends signal once the
// tool handles it (and, with untilBlocked, once it waits for the pipe), and
// waits for the end.
Interrupted replayInterrupted(const std::string &input, int signal, bool untilBlocked = false,
                              const std::vector<std::string> &command = {"replay", "-"}) {
  const std::string base = temporaryPath("");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> arguments = {MSGSIEVE_HOST_TOOL};
  // refusals loads no plug-in, and refuses --plugin.
  if (command.front() != "refusals") arguments.insert(arguments.end(), {"-p", MSGSIEVE_VERDICT_PLUGIN});
  arguments.insert(arguments.end(), command.begin(), command.end());
  std::vector<char *> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t process = 0;
  Interrupted result;
  const int spawned = posix_spawn(&process, MSGSIEVE_HOST_TOOL, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;
  // Waits for the tool to be ready, but not for ever: a tool that ended
  // early, or never gets there, fails the test instead of hanging it.
  int status = 0;
  bool ended = false;
  for (int waited = 0; !catches(process, signal) || (untilBlocked && !waitsForPipe(process)); ++waited) {
    if (waited == 60000 || waitpid(process, &status, WNOHANG) != 0) {
      ended = true;
      break;
    }
    usleep(1000);
  }
  if (ended) {
    kill(process, SIGKILL);
    waitpid(process, &status, 0);
    ADD_FAILURE() << "the tool ended or never became ready for the signal";
    result.out = readFile(base + ".out");
    result.err = readFile(base + ".err");
    return result;
  }
  kill(process, signal);
  // Should the tool go on, a second signal ends it (without its summary, so
  // the test fails) rather than leaving the test waiting.
  for (int tries = 0; waitpid(process, &status, WNOHANG) == 0; ++tries) {
    usleep(10000);
    if (tries == 1000) kill(process, signal);
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = readFile(base + ".out");
  result.err = readFile(base + ".err");
  return result;
}

// /dev/zero is an endless capture of empty records of type 0, each dropped;
// how many came before the signal depends on when it came.
TEST(Interrupt, ReplayPrintsTheSummarySoFarAndEndsAsTheSignalWould) {
  for (const int signal : {SIGINT, SIGTERM}) {
    const Interrupted result = replayInterrupted("/dev/zero", signal);
    EXPECT_EQ(result.exitCode, 128 + signal);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out.substr(0, 5), "type ") << result.out;
    const std::string note = std::string("\ninterrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + " after ";
    EXPECT_NE(result.out.find(note), std::string::npos) << result.out;
  }
}

// A replay that waits for a pipe that brings nothing is interrupted too.
TEST(Interrupt, ReplayWaitingForAPipe) {
  const std::string fifo = temporaryPath(".fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing, so that the tool's read waits instead of ending.
  const int writer = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  const Interrupted result = replayInterrupted(fifo, SIGTERM, true);
  close(writer);
  EXPECT_EQ(result.exitCode, 128 + SIGTERM);
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("\ntotal                   0 "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\ninterrupted by SIGTERM after 0 messages\n"), std::string::npos) << result.out;
}

// Logs read in parallel, one of them a pipe that brings nothing: it is read
// on the thread the signal reaches, so the signal ends its read as it would
// one after another, and the summary of what came follows.
TEST(Interrupt, RefusalsInParallelWaitingForAPipe) {
  const std::string log = temporaryPath(".log");
  writeFile(log, "Dec 21 06:35:29 chat: msgsieve Message 'sRom' rejected, user does not exist\n");
  const std::string fifo = temporaryPath(".fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int writer = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  const Interrupted result =
      replayInterrupted("/dev/null", SIGINT, true, {"refusals", "--as-given", "--jobs", "2", log, fifo, log + ".2"});
  close(writer);
  EXPECT_EQ(result.exitCode, 128 + SIGINT);
  EXPECT_NE(result.out.find("\ntotal                                             1\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\ninterrupted by SIGINT"), std::string::npos) << result.out;
}

// compare stops alike: the totals of the messages both sides screened.
TEST(Interrupt, ComparePrintsItsTotalsSoFar) {
  const Interrupted result =
      replayInterrupted("/dev/zero", SIGINT, false, {"compare", "--against-param", "log", "on", "-"});
  EXPECT_EQ(result.exitCode, 128 + SIGINT);
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("\ndifferent               0\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\ninterrupted by SIGINT after "), std::string::npos) << result.out;
}

}  // namespace
