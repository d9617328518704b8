// A plug-in that ends the process that loads it (any exit status, _exit and
// exit_group included, a fault, abort, SIGKILL, a heap it damaged), in any of
// its three entry points, or that hangs, does not make the tool lie: the
// supervisor names the side, the phase and the message, with the lines that
// reproduce it, after the summary of what was screened before, and the tool
// ends with status 2. A plug-in's fork whose child exits is no death at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "capture_reader.h"
#include "message_buffer.h"
#include "tool_runner.h"

namespace {

using toolrun::ToolResult;
using Bytes = std::vector<unsigned char>;

// Under AddressSanitizer (which the reader's holding each record apart
// tells): the sanitizer reports a fault itself and aborts, and each record
// is held in a block of libc's heap.
constexpr bool sanitized = capture::holdsEachRecordApart;

std::string record(const char *type, const Bytes &payload) {
  const Bytes bytes = standin::packMessage(standin::typeCode(type), payload);
  return std::string(bytes.begin(), bytes.end());
}

// A version 1 capture of four messages; the third, at byte 26, is the one
// the plug-in dies on.
const std::string &capture() {
  static const std::string path = [] {
    std::string file = toolrun::temporaryPath(".capture");
    toolrun::writeFile(file,
                       record("pass", {}) + record("pass", {0x61, 0x62}) + record("die ", {1}) + record("pass", {}));
    return file;
  }();
  return path;
}

// The same messages as a scenario; the third is its line 3.
const std::string &scenario() {
  static const std::string path = toolrun::scenarioFile(
      "send nobody pass\nsend nobody pass hex 6162\nsend nobody 'die ' hex 01\nsend nobody pass\n");
  return path;
}

enum class Where { run, replay, compareA, compareB };

struct DeathCase {
  std::string name;
  Where where;
  std::string when;  // start, screen or stop
  std::string how;   // as the dying plug-in takes it
};

bool isNoDeath(const DeathCase &death) { return death.how == "fork"; }

std::vector<std::string> argumentsOf(const DeathCase &death) {
  const std::vector<std::string> dying = {"when", death.when, "how", death.how};
  std::vector<std::string> arguments = {"-p", MSGSIEVE_DYING_PLUGIN, "--message-timeout", "0.3"};
  switch (death.where) {
    case Where::run:
      arguments.insert(arguments.end(), {"-P", "when", death.when, "-P", "how", death.how, "run", scenario()});
      break;
    case Where::replay:
      arguments.insert(arguments.end(), {"-P", "when", death.when, "-P", "how", death.how, "replay", capture()});
      break;
    case Where::compareA:
      // Each message to side A and then to side B.
      arguments.insert(arguments.end(), {"-P", "when", death.when, "-P", "how", death.how, "compare", "--reports",
                                         "--against-param", "x", "y", capture()});
      break;
    case Where::compareB:
      // Side B screens its copies in a batch.
      arguments.insert(arguments.end(), {"-P", "x", "y", "compare", "--against-param", "when", death.when,
                                         "--against-param", "how", death.how, capture()});
      break;
  }
  return arguments;
}

std::string sideOf(Where where) {
  if (where == Where::compareA) return "side A's plug-in";
  if (where == Where::compareB) return "side B's plug-in";
  return "the plug-in";
}

// What the tool prints on standard output when the plug-in dies after
// `screened` messages (4: all, and the summary came before shut-down; 0 at
// start-up), '~' standing for the figures of time.
std::string outputAfter(const DeathCase &death, int screened) {
  const bool atStart = death.when == "start";
  if (death.where == Where::run) {
    std::string text = "start with parameters when " + death.when + ", how " + death.how + "\n";
    if (atStart) return text + "0 sent: 0 passed, 0 refused, 0 dropped\n";
    text += "  allocate 544 bytes: ok\n";
    const char *lines[] = {"line 1: nobody sends 'pass' (0 bytes)\n", "line 2: nobody sends 'pass' (2 bytes)\n",
                           "line 3: nobody sends 'die ' (1 bytes)\n", "line 4: nobody sends 'pass' (0 bytes)\n"};
    for (int line = 0; line < 4 && line <= screened; ++line) {
      text += lines[line];
      if (line < screened) text += "  => passed\n";
    }
    if (screened == 4) text += isNoDeath(death) ? "stop\n  release\n" : "stop\n";
    return text + std::to_string(screened) + " sent: " + std::to_string(screened) + " passed, 0 refused, 0 dropped\n";
  }
  if (atStart) return "";
  const std::string bytes = screened == 4 ? "51" : "26";
  if (death.where == Where::replay) {
    const std::string rows = screened == 4 ? "'die '                  1            1            0            0\n"
                                             "'pass'                  3            3            0            0\n"
                                             "total                   4            4            0            0\n"
                                           : "'pass'                  2            2            0            0\n"
                                             "total                   2            2            0            0\n";
    return "type             messages       passed      refused      dropped\n" + rows + std::to_string(screened) +
           " messages (" + bytes +
           " bytes) in ~ s: ~ messages per second; 100.0% passed, 0.0% refused, 0.0% "
           "dropped\n";
  }
  const std::string plugin = MSGSIEVE_DYING_PLUGIN;
  const std::string dying = "parameters when " + death.when + " how " + death.how;
  const std::string count = std::to_string(screened);
  return "A: " + plugin + ", " + (death.where == Where::compareA ? dying : "parameters x y") + "\nB: " + plugin + ", " +
         (death.where == Where::compareB ? dying : "parameters x y") +
         "\nsender: user sender operator=0 rank=1 room=0 loggedon=0 id=1\nmessages                " + count +
         "\nsame                    " + count +
         "\ndifferent               0\n"
         "  newly refused         0\n  newly passed          0\n  reason changed        0\n"
         "  other                 0\n" +
         count + " messages (" + bytes + " bytes) in ~ s: ~ messages per second\n";
}

std::string reportOf(const DeathCase &death) {
  std::string how;
  if (death.how == "_exit0" || death.how == "exit_group") how = "exit(0)";
  if (death.how == "exit3") how = "exit(3)";
  if (death.how == "segv") how = sanitized ? "SIGABRT (Aborted)" : "SIGSEGV (Segmentation fault)";
  if (death.how == "abort" || death.how == "heap") how = "SIGABRT (Aborted)";
  if (death.how == "kill") how = "SIGKILL (Killed)";
  const std::string side = sideOf(death.where);
  std::string text = "msgsieve-host: " + side +
                     (death.how == "loop" ? " did not return within 0.3 s" : " ended the process with " + how) +
                     " while ";
  if (death.when == "start") return text + "starting up (initializeServerPlugin)\n";
  if (death.when == "stop") return text + "shutting down (shutdownServerPlugin), after the summary\n";
  if (death.where == Where::run) {
    return text + "screening the message of line 3 of " + scenario() + ":\n    send nobody 'die ' hex 01\n";
  }
  return text +
         "screening the message at byte offset 26:\n    # byte 26: sent by sender\n"
         "    user sender operator=0 rank=1 room=0 loggedon=0 id=1\n    room 0 props=0\n    param when " +
         death.when + "\n    param how " + death.how + "\n    send sender 'die ' hex 01\n";
}

class PluginDeathTest : public ::testing::TestWithParam<DeathCase> {};

TEST_P(PluginDeathTest, IsNamedAfterTheSummarySoFarAndEndsTheToolWithTwo) {
  const DeathCase &death = GetParam();
  if (sanitized && death.how == "heap") GTEST_SKIP() << "the sanitizer's heap does not check itself as libc's does";
  const ToolResult result = toolrun::runTool(argumentsOf(death));
  if (isNoDeath(death)) {
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(toolrun::matchesWithFigures(result.out, outputAfter(death, 4))) << result.out;
    return;
  }
  EXPECT_EQ(result.exitCode, 2);
  const int screened = death.when == "start" ? 0 : death.when == "stop" ? 4 : 2;
  EXPECT_TRUE(toolrun::matchesWithFigures(result.out, outputAfter(death, screened))) << result.out << "\nnot\n"
                                                                                     << outputAfter(death, screened);
  const std::string report = reportOf(death);
  if (death.how == "heap" || (sanitized && death.how == "segv")) {
    // libc, or the sanitizer, says first what it found.
    ASSERT_GE(result.err.size(), report.size()) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - report.size()), report);
  } else {
    EXPECT_EQ(result.err, report);
  }
}

std::vector<DeathCase> deathCases() {
  std::vector<DeathCase> cases;
  const std::vector<std::pair<Where, std::string>> places = {{Where::run, "Run"},
                                                             {Where::replay, "Replay"},
                                                             {Where::compareA, "CompareSideA"},
                                                             {Where::compareB, "CompareSideB"}};
  for (const auto &[where, place] : places) {
    for (const char *when : {"start", "stop"}) {
      for (const char *how : {"_exit0", "exit_group"}) {
        cases.push_back({place + (when == std::string("start") ? "Start" : "Stop") + how, where, when, how});
      }
    }
    for (const char *how : {"_exit0", "exit_group", "exit3", "segv", "abort", "kill", "heap", "loop", "fork"}) {
      cases.push_back({place + "Screen" + how, where, "screen", how});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Deaths, PluginDeathTest, ::testing::ValuesIn(deathCases()),
                         [](const ::testing::TestParamInfo<DeathCase> &each) { return each.param.name; });

// A capture read from a pipe cannot be read again: the message comes from
// the reader's block, which the supervisor sees.
TEST(PluginDeaths, AMessageFromAPipeIsNamedWithItsBytes) {
  if (sanitized) GTEST_SKIP() << "under the sanitizer each record is held in a block of libc's heap";
  const DeathCase death{"", Where::replay, "screen", "_exit0"};
  const ToolResult result =
      toolrun::runTool({"-p", MSGSIEVE_DYING_PLUGIN, "-P", "when", "screen", "-P", "how", "_exit0", "replay", "-"},
                       toolrun::readFile(capture()), true);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, reportOf(death));
  EXPECT_TRUE(toolrun::matchesWithFigures(result.out, outputAfter(death, 2))) << result.out;
}

// A JSON document cut short by a death holds it among its errors, and stays
// one document of its schema.
TEST(PluginDeaths, AJsonSummaryNamesTheDeathAmongItsErrors) {
  const ToolResult result = toolrun::runTool(
      {"-p", MSGSIEVE_DYING_PLUGIN, "-P", "when", "screen", "-P", "how", "kill", "--format=json", "replay", capture()});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_TRUE(toolrun::holdsWithFigures(
      result.out,
      "\n  \"complete\": false,\n  \"errors\": [\"the plug-in ended the process with SIGKILL (Killed) "
      "while screening the message at byte offset 26\"]\n}\n"))
      << result.out;
}

// A version 2 capture written by run with msgsieve.so, which refuses the
// test types: 'segv' sent by dave, at byte 92.
std::string recordedCapture() {
  std::string path = toolrun::temporaryPath(".capture");
  const std::string scene = toolrun::scenarioFile("user dave rank=3\nsend nobody pass\nsend dave segv hex 01\n");
  const ToolResult written = toolrun::runTool({"-p", MSGSIEVE_PLUGIN, "run", scene, "-w", path});
  EXPECT_EQ(written.exitCode, 0) << written.err;
  return path;
}

// A recorded sender is named as recorded, against the live verdicts too.
TEST(PluginDeaths, ARecordedMessageIsNamedWithItsSender) {
  const std::string path = recordedCapture();
  const std::string lines = std::string(" ended the process with ") +
                            (sanitized ? "SIGABRT (Aborted)" : "SIGSEGV (Segmentation fault)") +
                            " while screening the message at byte offset 92:\n"
                            "    # byte 92: time not recorded, sent by dave\n"
                            "    user dave operator=0 rank=3 room=0 loggedon=0 id=1\n    send dave 'segv' hex 01\n";
  const ToolResult sideB =
      toolrun::runTool({"-p", MSGSIEVE_PLUGIN, "compare", "--against", MSGSIEVE_VERDICT_PLUGIN, path});
  EXPECT_EQ(sideB.exitCode, 2);
  EXPECT_TRUE(sideB.err.ends_with("msgsieve-host: side B's plug-in" + lines)) << sideB.err;
  EXPECT_TRUE(toolrun::holdsWithFigures(sideB.out, "\nmessages                1\n")) << sideB.out;
  const ToolResult live = toolrun::runTool({"-p", MSGSIEVE_VERDICT_PLUGIN, "compare", path});
  EXPECT_EQ(live.exitCode, 2);
  EXPECT_TRUE(live.err.ends_with("msgsieve-host: side A's plug-in" + lines)) << live.err;
  EXPECT_TRUE(toolrun::holdsWithFigures(live.out, "\nmessages                1\n")) << live.out;
}

// Spawns the tool on the dying plug-in with how, which leaves a child that
// writes its process id to pidfile; returns the tool's process id.
pid_t spawnWithAChild(const std::string &how, const std::string &pidfile, const std::string &base) {
  std::vector<std::string> arguments = {
      MSGSIEVE_HOST_TOOL, "-p",    MSGSIEVE_DYING_PLUGIN, "-P", "when",   "screen", "-P", "how", how, "-P",
      "pidfile",          pidfile, "--message-timeout",   "0",  "replay", capture()};
  std::vector<char *> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t process = 0;
  const int spawned = posix_spawn(&process, MSGSIEVE_HOST_TOOL, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? process : -1;
}

// The first line of pidfile once it has one, waiting a bounded time.
std::string firstLineOf(const std::string &pidfile) {
  for (int waited = 0; waited < 5000; ++waited) {
    const std::string text = toolrun::readFile(pidfile);
    if (text.find('\n') != std::string::npos) return text.substr(0, text.find('\n'));
    usleep(1000);
  }
  return {};
}

// Whether process is gone (or a zombie, dead but not yet reaped by its new
// parent), waiting a bounded time.
bool ends(pid_t process) {
  for (int waited = 0; waited < 2000; ++waited) {
    const std::string status = toolrun::readFile("/proc/" + std::to_string(process) + "/stat");
    if (status.empty() || status.find(") Z ") != std::string::npos) return true;
    usleep(1000);
  }
  return false;
}

// SIGINT (Ctrl-C) or SIGTERM while a plug-in hangs: at the first one, the
// summary so far and the message it is stuck in; the signal reaches what
// the plug-in forked; the tool ends as the signal ends it.
TEST(PluginDeaths, ASignalWhileAPlugInHangsNamesItsMessage) {
  for (const int signal : {SIGINT, SIGTERM}) {
    const std::string base = toolrun::temporaryPath("");
    const std::string pidfile = base + ".pid";
    const pid_t tool = spawnWithAChild("orphanloop", pidfile, base);
    ASSERT_GT(tool, 0);
    const std::string child = firstLineOf(pidfile);
    ASSERT_FALSE(child.empty());
    kill(tool, signal);
    int status = 0;
    for (int waited = 0; waitpid(tool, &status, WNOHANG) == 0; ++waited) {
      if (waited == 5000) kill(tool, SIGKILL);
      usleep(1000);
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_TRUE(toolrun::holdsWithFigures(toolrun::readFile(base + ".out"),
                                          "\ntotal                   2            2            0            0\n"));
    const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
    const std::string first =
        "msgsieve-host: interrupted by " + name + " while the plug-in was screening the message at byte offset 26:\n";
    EXPECT_EQ(toolrun::readFile(base + ".err").substr(0, first.size()), first);
    EXPECT_TRUE(ends(std::stoi(child)));
    // SIGTERM reached the child, which says so; SIGINT ends it as it comes.
    if (signal == SIGTERM) {
      std::string expected = child;
      expected += "\n";
      expected += child;
      expected += " terminated\n";
      EXPECT_EQ(toolrun::readFile(pidfile), expected);
    }
  }
}

void expectTheChildEnds(const char *how);

// What a plug-in forks is not left running when the tool ends, even a
// process that left the tool's process group.
TEST(PluginDeaths, APlugInsChildEndsWithTheTool) {
  for (const char *how : {"orphan", "escapee"}) {
    SCOPED_TRACE(how);
    expectTheChildEnds(how);
  }
}

void expectTheChildEnds(const char *how) {
  const std::string base = toolrun::temporaryPath("");
  const std::string pidfile = base + ".pid";
  const pid_t tool = spawnWithAChild(how, pidfile, base);
  ASSERT_GT(tool, 0);
  int status = 0;
  ASSERT_EQ(waitpid(tool, &status, 0), tool);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string child = firstLineOf(pidfile);
  ASSERT_FALSE(child.empty());
  EXPECT_TRUE(ends(std::stoi(child)));
  EXPECT_EQ(toolrun::readFile(base + ".err"), "");
}

}  // namespace
