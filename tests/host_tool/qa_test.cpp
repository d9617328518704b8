// msgsieve-host as a newcomer uses it, from its manual and --help alone:
// what it answers to texts that cannot be written, to empty option values,
// and whether what it prints holds up when used as it says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "capture_writer.h"
#include "message_buffer.h"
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
  // A command's synopsis as wide as the column stands on a line of its own,
  // not run into its help.
  EXPECT_NE(result.out.find("\n  replay CAPTURE...\n                   screen a capture"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n  records CAPTURE...\n                   list the records"), std::string::npos)
      << result.out;
}

using Bytes = std::vector<unsigned char>;

// A version 2 capture of one 'talk' without its NUL from each named sender.
std::string capturedFrom(const std::vector<std::string> &names) {
  unsigned char header[capture_format::fileHeaderSize];
  capture::writeFileHeader(header);
  Bytes bytes(header, header + sizeof header);
  int32_t userId = 10;
  for (const std::string &name : names) {
    capture::RecordDetails details;
    details.senderPresent = true;
    details.userId = ++userId;
    details.receivedMicros = 1797828600123456U + static_cast<uint64_t>(userId);  // 2026-12-21 04:50 UTC
    details.rank = 1;
    details.liveVerdict = capture_format::liveVerdictPassed;
    details.name[0] = static_cast<unsigned char>(name.size());
    std::memcpy(details.name + 1, name.data(), name.size());
    Bytes prefix(capture_format::recordPrefixSize);
    capture::writeDetails(details, prefix.data());
    const Bytes message = standin::packMessage(standin::typeCode("talk"), Bytes{'x'});
    bytes.insert(bytes.end(), prefix.begin(), prefix.end());
    bytes.insert(bytes.end(), message.begin(), message.end());
  }
  std::string path = toolrun::temporaryPath(".capture");
  toolrun::writeFile(path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
  return path;
}

// Each difference's example is a scenario, pasted as it stands, that sends
// the message again with side B's parameters, whatever name the host recorded for its sender: a name
// a user line cannot hold is replaced by one made of the user id.
TEST(NewcomerTrial, CompareReproducersRunAsScenarios) {
  const std::string capture = capturedFrom({"a=b", "rank=2", "eve"});
  const ToolResult compared = runTool({"compare", "--against-param", "log", "off", capture});
  ASSERT_EQ(compared.exitCode, 1) << compared.err;
  std::istringstream lines(compared.out);
  std::string line;
  std::vector<std::string> scenarios;
  while (std::getline(lines, line)) {
    if (line.rfind("    # byte ", 0) == 0) scenarios.emplace_back();
    if (scenarios.empty() || line.rfind("    ", 0) != 0) continue;
    scenarios.back() += line.substr(4) + "\n";
  }
  for (const std::string &scenario : scenarios) {
    const ToolResult rerun = runTool({"run", toolrun::scenarioFile(scenario)});
    EXPECT_EQ(rerun.exitCode, 0) << scenario << rerun.err;
    // With side B's parameters: no report, so the refusal shows as a drop.
    EXPECT_NE(rerun.out.find("=> dropped"), std::string::npos) << rerun.out;
  }
  EXPECT_EQ(scenarios.size(), 3U) << compared.out;
  EXPECT_EQ(compared.out.find("user a=b"), std::string::npos) << compared.out;
  EXPECT_NE(compared.out.find(", sent by eve\n    user eve "), std::string::npos) << compared.out;
  // The first record's comment: its offset, its time in local time, and the
  // name its sender goes by in the scenario.
  EXPECT_TRUE(toolrun::holdsWithFigures(compared.out,
                                        "\n    # byte 16: received 2026-12-2~00.123467~, sent by user11\n"
                                        "    user user11 operator=0 rank=1 room=0 loggedon=0 id=11\n"
                                        "    param log off\n    send "))
      << compared.out;
}

// Side B of compare is loaded as --plugin is, so a build for the other word
// size is named alike: the manual promises the hint for every plug-in.
TEST(NewcomerTrial, CompareAgainstThePluginOfTheOtherElfClassNamesTheBuildToUse) {
  const bool ownIs64 = sizeof(void *) == 8;
  std::string header =
      "\x7f"
      "ELF";
  header += static_cast<char>(ownIs64 ? 1 : 2);  // ELFCLASS32 or ELFCLASS64
  header += std::string(59, '\1');
  const std::string plugin = toolrun::temporaryPath(".so");
  toolrun::writeFile(plugin, header);
  const ToolResult result = runTool({"compare", "--against", plugin, toolrun::example("small.capture")});
  EXPECT_EQ(result.exitCode, 2);
  const std::string build =
      ownIs64 ? "use the i386 build of msgsieve-host\n" : "use the x86_64 build of msgsieve-host\n";
  EXPECT_EQ(result.err.rfind("msgsieve-host: cannot load plug-in " + plugin + ": ", 0), 0U) << result.err;
  EXPECT_NE(result.err.find(build), std::string::npos) << result.err;
}

// set refuses room= and id=, so its hint for an unknown field names only
// the fields it changes.
TEST(NewcomerTrial, SetNamesOnlyTheFieldsItChanges) {
  const std::string scenario = toolrun::scenarioFile("user al\nset al name=3\n");
  const ToolResult result = runTool({"run", scenario});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err, scenario + ":2: unknown field 'name' (operator, rank, loggedon)\n");
}

// Whether process has a handler for signal and waits in a read from a pipe
// (true as well when the kernel does not say where it waits).
bool catchesWhileWaitingForPipe(pid_t process, int signal) {
  const std::string proc = "/proc/" + std::to_string(process);
  std::istringstream status(toolrun::readFile(proc + "/status"));
  bool catches = false;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) catches = ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1U) != 0;
  }
  const std::string where = toolrun::readFile(proc + "/wchan");
  return catches && (where.empty() || where == "0" || where.find("pipe_read") != std::string::npos);
}

// Ctrl-C on "tail -f host.log | msgsieve-host refusals -": the read that waits
// for the next line ends, and the summary of what came is printed at once,
// not when the pipe next brings something.
TEST(NewcomerTrial, RefusalsWaitingForAPipeIsInterrupted) {
  const std::string fifo = toolrun::temporaryPath(".fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open for writing, so that the tool's read waits instead of ending.
  const int writer = open(fifo.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  const std::string base = toolrun::temporaryPath("");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, fifo.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> arguments = {MSGSIEVE_HOST_TOOL, "refusals", "-"};
  std::vector<char *> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string &argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t process = 0;
  const int spawned = posix_spawn(&process, MSGSIEVE_HOST_TOOL, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  const std::string report =
      "msgsieve Message 'kill' rejected, too short\n"
      "msgsieve 0000 6c6c696b 02000000 00000000 0100      *llik..........  *\n";
  ASSERT_EQ(write(writer, report.data(), report.size()), static_cast<ssize_t>(report.size()));
  // The report read, and the tool back in a read that waits for more.
  int pending = 1;
  while (ioctl(writer, FIONREAD, &pending) != 0 || pending != 0 || !catchesWhileWaitingForPipe(process, SIGTERM)) {
    usleep(1000);
  }
  kill(process, SIGTERM);
  // Should the tool go on waiting, a second signal ends it without its
  // summary (so the test fails) rather than leaving the test waiting.
  int status = 0;
  for (int tries = 0; waitpid(process, &status, WNOHANG) == 0; ++tries) {
    usleep(10000);
    if (tries == 1000) kill(process, SIGTERM);
  }
  close(writer);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  const std::string out = toolrun::readFile(base + ".out");
  EXPECT_NE(out.find("\ntotal                                             1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\ninterrupted by SIGTERM\n"), std::string::npos) << out;
  EXPECT_EQ(toolrun::readFile(base + ".err"), "");
}

}  // namespace
