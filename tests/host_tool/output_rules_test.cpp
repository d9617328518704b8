// What the tool may write and what it says of the plug-in's start: no
// output replaces a file unless --force is given, captures and logs are for
// their owner alone, - is standard output, a file is one file however it is
// named (links, dangling links, the files of -P pairs), and a start-up
// complaint of the plug-in reaches standard error.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "message_buffer.h"
#include "tool_runner.h"

namespace {

using toolrun::readFile;
using toolrun::temporaryPath;
using toolrun::ToolResult;
using toolrun::writeFile;

// The message tail after the option and file name. It brings its own line end, so a case writes
// "--log old" + overwriteHint and gets the whole rest of the line.
const std::string overwriteHint = ": the file exists, and an output replaces a file only with --force (-f)\n";
// Follows two names joined by "and". The order of the two is part of the expected text, and it
// need not be the order of the arguments.
const std::string sameFile = " are the same file: an output must not overwrite an input or another output\n";

// A folder the tool runs in: a scenario, a file that exists, a link to a
// file not made yet, and a capture of one passing message.
struct Folder {
  std::string path = temporaryPath(".folder");
  Folder() {
    mkdir(path.c_str(), 0700);
    writeFile(path + "/scenario", "send nobody pass\nsend nobody refA\n");
    writeFile(path + "/old", "old\n");
    writeFile(path + "/m.so", "not a plug-in\n");
    writeFile(path + "/msgsieve.so", "the screening plug-in beside m.so\n");
    const std::vector<unsigned char> pass = standin::packMessage(standin::typeCode("pass"), {});
    writeFile(path + "/cap", std::string(pass.begin(), pass.end()));
    EXPECT_EQ(symlink("target", (path + "/dangling").c_str()), 0) << std::strerror(errno);
  }
  ToolResult run(std::vector<std::string> arguments, const std::string &outputPath = {}) const {
    // refusals and records load no plug-in, and take no --plugin.
    if (arguments[0] != "refusals" && arguments[0] != "records") {
      arguments.insert(arguments.begin(), {"-p", MSGSIEVE_VERDICT_PLUGIN});
    }
    toolrun::RunSettings settings;
    settings.directory = path;
    settings.outputPath = outputPath;
    return toolrun::runToolWith(arguments, {}, settings);
  }
  bool has(const std::string &name) const { return access((path + "/" + name).c_str(), F_OK) == 0; }
};

struct RefusedCase {
  const char *name;
  std::vector<std::string> arguments;
  // All of standard error after the "msgsieve-host: " prefix, line end included; the test adds
  // nothing behind it.
  std::string error;
};

class RefusedOutputTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedOutputTest, StopsBeforeAnythingIsWritten) {
  const Folder folder;
  const ToolResult result = folder.run(GetParam().arguments);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "msgsieve-host: " + GetParam().error);
  EXPECT_EQ(readFile(folder.path + "/old"), "old\n");
  EXPECT_EQ(readFile(folder.path + "/m.so"), "not a plug-in\n");
  EXPECT_EQ(readFile(folder.path + "/msgsieve.so"), "the screening plug-in beside m.so\n");
  EXPECT_FALSE(folder.has("target"));
  EXPECT_FALSE(folder.has("new.cap"));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, RefusedOutputTest,
    ::testing::Values(
        RefusedCase{"CaptureOverAFile", {"run", "scenario", "-w", "old"}, "--write-capture old" + overwriteHint},
        RefusedCase{"LogOverAFile", {"-l", "old", "replay", "cap"}, "--log old" + overwriteHint},
        RefusedCase{"DanglingLinkAndItsTarget",
                    {"run", "scenario", "-w", "dangling", "-l", "target"},
                    "--write-capture dangling and --log target" + sameFile},
        RefusedCase{"PluginPairUnderALog",
                    {"-P", "plugin", "./m.so", "-l", "m.so", "run", "scenario"},
                    "--log m.so and -P plugin ./m.so" + sameFile},
        RefusedCase{"RecordPairOverTheOperand",
                    {"-P", "Record", "scenario", "run", "scenario"},
                    "-P Record scenario and SCENARIO scenario" + sameFile},
        RefusedCase{"RecordPairAndLogBeforeEitherExists",
                    {"-P", "record", "new.cap", "-l", "./new.cap", "run", "scenario"},
                    "--log ./new.cap and -P record new.cap" + sameFile},
        RefusedCase{"SideBPluginPairUnderALog",
                    {"compare", "--against-param", "plugin", "m.so", "-l", "m.so", "cap"},
                    "--log m.so and --against-param plugin ./m.so" + sameFile},
        // A recorder with no plugin pair loads the msgsieve.so beside it.
        RefusedCase{"DefaultScreeningPluginUnderALog",
                    {"-p", "m.so", "-f", "-l", "msgsieve.so", "run", "scenario"},
                    "--log msgsieve.so and the plug-in's default screening plug-in ./msgsieve.so" + sameFile},
        RefusedCase{"SideBDefaultScreeningPluginUnderALog",
                    {"compare", "--against", "./m.so", "-f", "-l", "./msgsieve.so", "cap"},
                    "--log ./msgsieve.so and --against's default screening plug-in ./msgsieve.so" + sameFile},
        RefusedCase{"LogAndCaptureBothOnStandardOutput",
                    {"run", "scenario", "-l", "-", "-w", "-"},
                    "--write-capture (standard output) and --log (standard output)" + sameFile},
        RefusedCase{"LogBesideAJsonDocument",
                    {"replay", "--format", "json", "-l", "-", "cap"},
                    "--log -: standard output holds the JSON document; write the log to a file\n"}),
    [](const ::testing::TestParamInfo<RefusedCase> &each) { return std::string(each.param.name); });

// The mask drops the file type: a regular file's 0100600 becomes 0600. The permission bits stay,
// as do set-user-ID, set-group-ID and sticky, so a stray one of those fails the comparison too.
// The zeroed status makes a missing file come out as 0, not as a chance value.
mode_t modeOf(const std::string &path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_mode & 07777U;
}

TEST(Outputs, CapturesAndLogsAreMadeForTheOwnerAloneAndReplacedOnlyWithForce) {
  const Folder folder;
  const mode_t previous = umask(022);
  const ToolResult first = folder.run({"run", "scenario", "-w", "new.cap", "-l", "new.log"});
  umask(previous);
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(modeOf(folder.path + "/new.cap"), 0600U);
  EXPECT_EQ(modeOf(folder.path + "/new.log"), 0600U);
  const std::string capture = readFile(folder.path + "/new.cap");
  // Through a dangling link the file it names is made.
  const ToolResult throughLink = folder.run({"run", "scenario", "-w", "dangling"});
  EXPECT_EQ(throughLink.exitCode, 0) << throughLink.err;
  EXPECT_EQ(readFile(folder.path + "/target"), capture);

  // A plugin pair names the screening plug-in: the one beside is no input.
  writeFile(folder.path + "/v.so", readFile(MSGSIEVE_VERDICT_PLUGIN));
  const ToolResult overDefault =
      folder.run({"-p", "v.so", "-P", "plugin", "m.so", "-f", "run", "scenario", "-l", "msgsieve.so"});
  EXPECT_EQ(overDefault.exitCode, 0) << overDefault.err;
  EXPECT_EQ(toolrun::withLogStampsAsWord(readFile(folder.path + "/msgsieve.so")),
            "STAMP test Message 'refX' rejected, reason A\n");

  writeFile(folder.path + "/new.log", "older log\n");
  for (const char *force : {"-f", "--force"}) {
    const ToolResult again = folder.run({force, "run", "scenario", "-w", "old", "-l", "new.log"});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(readFile(folder.path + "/old"), capture);
    EXPECT_EQ(toolrun::withLogStampsAsWord(readFile(folder.path + "/new.log")),
              "STAMP test Message 'refX' rejected, reason A\n");
  }
}

TEST(Outputs, DashIsStandardOutput) {
  const Folder folder;
  // Gives both halves to compare with: the capture in new.cap and the transcript on standard
  // output.
  const ToolResult toFile = folder.run({"run", "scenario", "-w", "new.cap"});
  // The capture takes standard output, and the transcript goes to standard error.
  const ToolResult toStandardOutput = folder.run({"run", "scenario", "-w", "-"});
  EXPECT_EQ(toStandardOutput.exitCode, 0);
  EXPECT_EQ(toStandardOutput.out, readFile(folder.path + "/new.cap"));
  EXPECT_EQ(toStandardOutput.err, toFile.out);
  // The dash must not have been taken as a file name.
  EXPECT_FALSE(folder.has("-"));
  // Standard output is not standard input, though both are -.
  toolrun::RunSettings fromInput;
  // Folder::run passes no standard input, so this call sets the directory and the plug-in itself.
  fromInput.directory = folder.path;
  const ToolResult piped = toolrun::runToolWith({"-p", MSGSIEVE_VERDICT_PLUGIN, "run", "-", "-w", "-"},
                                                readFile(folder.path + "/scenario"), fromInput);
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out, toStandardOutput.out);

  // A log there runs among the transcript's lines.
  const ToolResult logOfRun = folder.run({"run", "scenario", "-l", "-"});
  EXPECT_EQ(logOfRun.exitCode, 0);
  // The order matters: the stamped log line comes after the line that sends 'refA' and before the
  // transcript's own account of it, so both must reach standard output in the order they were
  // written.
  EXPECT_EQ(toolrun::withLogStampsAsWord(logOfRun.out),
            "start with no parameters\n"
            "  allocate 4 bytes: ok\n"
            "line 1: nobody sends 'pass' (0 bytes)\n"
            "  => passed\n"
            "line 2: nobody sends 'refA' (0 bytes)\n"
            "STAMP test Message 'refX' rejected, reason A\n"
            "  log (no user) [test] Message 'refX' rejected, reason A\n"
            "  => refused: reason A\n"
            "stop\n"
            "  release\n"
            "2 sent: 1 passed, 1 refused, 0 dropped\n");

  // A file named - is an input like any other, and an output - is not it.
  writeFile(folder.path + "/-", "a log line\n");
  // The one line in the file is no refusal, so the capture is empty and standard output stays so.
  // Without the "./" the operand would mean standard input.
  const ToolResult refusals = folder.run({"refusals", "./-", "-w", "-"});
  EXPECT_EQ(refusals.exitCode, 0) << refusals.err;
  EXPECT_EQ(refusals.out, "");
  EXPECT_EQ(readFile(folder.path + "/-"), "a log line\n");
}

TEST(Outputs, ACaptureIsNotWrittenToATerminal) {
  const Folder folder;
  int terminal = -1;
  // The child gets a new terminal as its standard input, output and error; the parent holds the
  // other end in terminal.
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Standard output is the terminal; standard error goes where the test reads it.
    const int error = open((folder.path + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(error, STDERR_FILENO);
    // _exit leaves without running the exit handlers or flushing the buffers copied from the test
    // process. 99 means the folder could not be entered and 98 that the tool could not be started;
    // neither can pass for the expected 2.
    if (chdir(folder.path.c_str()) != 0) _exit(99);
    // Returns only if it fails.
    execl(MSGSIEVE_HOST_TOOL, MSGSIEVE_HOST_TOOL, "-p", MSGSIEVE_VERDICT_PLUGIN, "run", "scenario", "-w", "-",
          static_cast<char *>(nullptr));
    _exit(98);
  }
  char drain[256];
  // Reading has to come before waitpid: a child blocked on a full terminal would never end. The
  // loop stops at zero or an error, because on Linux the read fails with EIO once the child's side
  // is closed.
  while (read(terminal, drain, sizeof drain) > 0) {
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(terminal);
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(readFile(folder.path + "/err"),
            "msgsieve-host: --write-capture -: a capture is binary, and standard output is a terminal; write it to a "
            "file or a pipe\n");
}

TEST(Outputs, AgainstWithoutASlashIsAFileHere) {
  const Folder folder;
  const std::string plugin = MSGSIEVE_VERDICT_PLUGIN;
  // The part after the last slash: "/lib/x.so" gives "x.so", and the directory below becomes
  // "/lib". The plug-in's path must hold a slash for this split.
  const std::string name = plugin.substr(plugin.rfind('/') + 1);
  toolrun::RunSettings settings;
  settings.directory = plugin.substr(0, plugin.rfind('/'));
  const ToolResult found = toolrun::runToolWith(
      {"-p", MSGSIEVE_VERDICT_PLUGIN, "compare", "--against", name, folder.path + "/cap"}, {}, settings);
  EXPECT_EQ(found.exitCode, 0) << found.err;
  // Cuts the output after its second line. For "A: x\nB: y\nrest", "\nB: " is found at 4, the
  // search for the line end starts at 5 and finds 9, and the first 10 characters remain. With no B
  // line the sum wraps to 0, only the first line is compared, and the check fails.
  EXPECT_EQ(found.out.substr(0, found.out.find('\n', found.out.find("\nB: ") + 1) + 1),
            "A: " + plugin + ", no parameters\nB: ./" + name + ", no parameters\n");
  // The "./" in the message shows that the name was looked for in this folder; the dynamic loader
  // would search its library directories for a name without a slash.
  const ToolResult missing = folder.run({"compare", "--against", "nosuch.so", "cap"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.err,
            "msgsieve-host: cannot load plug-in ./nosuch.so: ./nosuch.so: cannot open shared object file: No such "
            "file or directory\n");
}

TEST(Outputs, ARecorderAgainstALinkToItselfScreensOnBothSides) {
  const Folder folder;
  ASSERT_EQ(symlink(MSGSIEVE_RECORDER, (folder.path + "/link.so").c_str()), 0);
  // Every message of the example capture is one the screening plug-in
  // refuses or passes; a side that screened nothing would pass them all.
  const ToolResult result =
      toolrun::runToolWith({"-p", MSGSIEVE_RECORDER, "-P", "record", "a.cap", "compare", "--against", "link.so",
                            "--against-param", "record", "b.cap", toolrun::example("small.capture")},
                           {}, toolrun::RunSettings{false, folder.path, {}, {}});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.out.find("\ndifferent               0\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.err, "");
}

// A file that takes only 512 bytes (the file size limit of sh's ulimit -f 1) takes 25
// records of 20 bytes whole: that is the count, and the file is cut back to
// them, so that it reads to its end.
TEST(Outputs, AWrittenCountIsWhatTheFileHolds) {
  const Folder folder;
  std::string scenario;
  // 200 records of 20 bytes make 4000 bytes, far beyond the limit of 512.
  for (int index = 0; index < 200; ++index) scenario += "send nobody abcd hex 01020304 05060708\n";
  writeFile(folder.path + "/many", scenario);
  const std::string tool = toolrun::shellQuoted(MSGSIEVE_HOST_TOOL);
  // The first run writes host.log without a limit. Only the subshell is limited, and there the
  // ignored XFSZ signal stays ignored in the tool, so a write past the limit fails with "File too
  // large" instead of killing it. The limit holds for out and err as well, so each must stay
  // within 512 bytes.
  const std::string command = "cd " + toolrun::shellQuoted(folder.path) + " && " + tool + " -p " +
                              toolrun::shellQuoted(MSGSIEVE_PLUGIN) +
                              " -l host.log run many >/dev/null && (ulimit -f 1; trap '' XFSZ; " + tool +
                              " refusals host.log -w new.cap >out 2>err)";
  // system returns a wait status, not an exit code. The shell passes on the code of the last
  // command it ran: 1 for the failed write.
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 1);
  const std::string out = readFile(folder.path + "/out");
  EXPECT_NE(out.find("\n25 messages written to new.cap, 0 of them masked\n"), std::string::npos) << out;
  EXPECT_EQ(
      readFile(folder.path + "/err"),
      "msgsieve-host: cannot write new.cap: File too large\nmsgsieve-host: new.cap holds the first 25 messages\n");
  // 500 bytes: the 12 bytes of the 26th record that would still fit under 512 must be gone.
  EXPECT_EQ(readFile(folder.path + "/new.cap").size(), 25U * 20U);
  // Every write to this device fails for lack of space, so the count must be 0. It exists already,
  // yet the run gets as far as writing without --force.
  const ToolResult full = folder.run({"refusals", "host.log", "-w", "/dev/full"});
  EXPECT_NE(full.out.find("\n0 messages written to /dev/full, 0 of them masked\n"), std::string::npos) << full.out;
}

struct ComplaintCase {
  std::string name;
  std::vector<std::string> arguments;  // CAPTURE, SCENARIO, EXISTING and FRESH (a new file) stand for files
  std::string error;
};

class StartupComplaintTest : public ::testing::TestWithParam<ComplaintCase> {};

// A complaint stops every command before it screens anything, with status
// 2: the summary would be of another plug-in than the one asked for.
TEST_P(StartupComplaintTest, StopsTheCommandBeforeItScreens) {
  const ComplaintCase &testCase = GetParam();
  const std::string existing = toolrun::temporaryPath(".capture");
  writeFile(existing, "");
  std::vector<std::string> arguments = testCase.arguments;
  for (std::string &argument : arguments) {
    if (argument == "CAPTURE") argument = toolrun::example("small.capture");
    if (argument == "SCENARIO") argument = toolrun::example("road.scenario");
    if (argument == "EXISTING") argument = existing;
    if (argument == "FRESH") argument = toolrun::temporaryPath(".capture");
  }
  const ToolResult result = toolrun::runTool(arguments);
  EXPECT_EQ(result.exitCode, 2);
  std::string error = testCase.error;
  for (size_t at = error.find("EXISTING"); at != std::string::npos; at = error.find("EXISTING")) {
    error.replace(at, 8, existing);
  }
  EXPECT_EQ(result.err, error);
  // run's transcript shows the start, and no message sent.
  if (std::find(arguments.begin(), arguments.end(), "run") != arguments.end()) {
    EXPECT_EQ(result.out.find("sends"), std::string::npos) << result.out;
  } else {
    EXPECT_EQ(result.out, "");
  }
}

// Unlike the other cases' errors, these hold the full text with the program's name, because one
// run may print several lines.
const std::string warning = "msgsieve-host: warning: ";

// Each kind of complaint (a refused value, an unknown keyword, a DISASTER
// line, the recorder's "recording not started", a value taken in part) from
// each command's plug-in, and from either side of compare.
std::vector<ComplaintCase> complaintCases() {
  struct Kind {
    const char *name;
    std::vector<std::string> plugin;  // the options that load it and give its parameters
    std::string complaint;            // the warning after the side's name
    // The parameters the other side of compare takes without a complaint.
    std::vector<std::string> other = {"log", "on"};
  };
  const std::vector<Kind> kinds = {
      {"BadValue", {"-p", MSGSIEVE_PLUGIN, "-P", "maxblowthru", "0"}, "complained at start-up: bad maxblowthru: 0"},
      {"UnknownKeyword",
       {"-p", MSGSIEVE_PLUGIN, "-P", "verbose", "on"},
       "complained at start-up: bad keyword in parms: verbose"},
      {"Disaster",
       {"-p", MSGSIEVE_VERDICT_PLUGIN, "-P", "disaster", "cannot work"},
       "complained at start-up: DISASTER: cannot work"},
      {"RecordingNotStarted",
       {"-p", MSGSIEVE_RECORDER, "-P", "record", "EXISTING"},
       "complained at start-up: recording not started: EXISTING exists already, and a capture never overwrites",
       {"record", "FRESH"}},
      {"TakenInPart",
       {"-p", MSGSIEVE_PLUGIN, "-P", "maxblowthru", "1OO"},
       "took a setting in part at start-up: maxblowthru 1OO was taken as 1"},
  };
  std::vector<ComplaintCase> cases;
  for (const Kind &kind : kinds) {
    for (const char *command : {"run", "replay"}) {
      std::vector<std::string> arguments = kind.plugin;
      arguments.insert(arguments.end(), {command, command == std::string("run") ? "SCENARIO" : "CAPTURE"});
      cases.push_back({std::string(command == std::string("run") ? "Run" : "Replay") + kind.name, arguments,
                       warning + "the plug-in " + kind.complaint +
                           "\nmsgsieve-host: the plug-in complained at start-up: nothing screened (--keep-going "
                           "screens anyway)\n"});
    }
    // Side A complains, side B does not: it has parameters of its own.
    std::vector<std::string> sideA = kind.plugin;
    sideA.insert(sideA.end(), {"compare", "--against-param", kind.other[0], kind.other[1], "CAPTURE"});
    cases.push_back({std::string("CompareSideA") + kind.name, sideA,
                     warning + "side A's plug-in " + kind.complaint +
                         "\nmsgsieve-host: side A's plug-in complained at start-up: nothing compared (--keep-going "
                         "screens anyway)\n"});
    // Side B alone: the same plug-in and parameters, after a side A that takes its own.
    std::vector<std::string> sideB = {"-p",          kind.plugin[1], "-P",        kind.other[0],
                                      kind.other[1], "compare",      "--against", kind.plugin[1]};
    for (size_t at = 2; at + 2 < kind.plugin.size() + 1; at += 3) {
      sideB.insert(sideB.end(), {"--against-param", kind.plugin[at + 1], kind.plugin[at + 2]});
    }
    sideB.push_back("CAPTURE");
    cases.push_back({std::string("CompareSideB") + kind.name, sideB,
                     warning + "side B's plug-in " + kind.complaint +
                         "\nmsgsieve-host: side B's plug-in complained at start-up: nothing compared (--keep-going "
                         "screens anyway)\n"});
  }
  cases.push_back({"CompareWhereBothSidesComplain",
                   {"-p", MSGSIEVE_PLUGIN, "-P", "verbose", "on", "compare", "--against", MSGSIEVE_PLUGIN, "CAPTURE"},
                   warning + "side A's plug-in complained at start-up: bad keyword in parms: verbose\n" + warning +
                       "side B's plug-in complained at start-up: bad keyword in parms: verbose\n" +
                       "msgsieve-host: a side complained at start-up: nothing compared (--keep-going screens "
                       "anyway)\n"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Plugin, StartupComplaintTest, ::testing::ValuesIn(complaintCases()),
                         [](const ::testing::TestParamInfo<ComplaintCase> &each) { return each.param.name; });

// --keep-going screens anyway, and the summary says so, in the text and in
// the JSON document; a plug-in that took all it was given says nothing.
TEST(StartupComplaints, KeepGoingScreensAndSaysSo) {
  const std::string capture = toolrun::example("small.capture");
  const ToolResult text =
      toolrun::runTool({"-p", MSGSIEVE_PLUGIN, "-P", "maxblowthru", "0", "--keep-going", "replay", capture});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_NE(text.out.find("\nwent on (--keep-going) after the plug-in complained at start-up: bad maxblowthru: 0\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.err, warning + "the plug-in complained at start-up: bad maxblowthru: 0\n");
  const ToolResult json = toolrun::runTool({"-p", MSGSIEVE_PLUGIN, "--against-param", "maxblowthru", "1OO",
                                            "--keep-going", "--format=json", "compare", capture});
  EXPECT_NE(json.out.find("\n  \"startup_complaints\": [\n    {\"side\": \"side B's plug-in\", \"complaint\": "
                          "\"maxblowthru 1OO was taken as 1\"}\n  ]\n}\n"),
            std::string::npos)
      << json.out;
  const ToolResult run =
      toolrun::runTool({"-p", MSGSIEVE_VERDICT_PLUGIN, "-P", "disaster", "cannot work", "--keep-going", "run", "-"},
                       "send nobody pass\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("1 sent: 1 passed, 0 refused, 0 dropped\nwent on (--keep-going) after the plug-in "
                         "complained at start-up: DISASTER: cannot work\n"),
            std::string::npos)
      << run.out;
  const ToolResult none = toolrun::runTool(
      {"-p", MSGSIEVE_PLUGIN, "-P", "page", "on", "compare", "--against-param", "maxblowthru", "100", capture});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.err, "");
}

}  // namespace
