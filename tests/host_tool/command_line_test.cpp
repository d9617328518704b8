// The command line of msgsieve-host: each command takes its own options and
// refuses the others', getopt's conventions, the plug-in path, --version.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "message_buffer.h"
#include "tool_runner.h"

namespace {

using toolrun::runTool;
using toolrun::ToolResult;

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
// The error is written without the "msgsieve-host: " before it and the newline after it, which the
// test adds.
struct BadLineCase {
  const char *name;
  std::vector<std::string> arguments;
  std::string error;        // the first line of standard error
  bool hintsAtHelp = true;  // then the hint to try --help
};

class BadCommandLineTest : public ::testing::TestWithParam<BadLineCase> {};

// Exit code 2 is for a command line that is refused, as against 1 for a plug-in that does not
// load. Standard output must stay empty, so that a script reading it never takes an error for a
// result, and standard error is compared whole, so one line too many fails as well.
TEST_P(BadCommandLineTest, NamesTheFaultAndExitsTwo) {
  const ToolResult result = runTool(GetParam().arguments);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  const std::string hint = GetParam().hintsAtHelp ? "Try 'msgsieve-host --help' for more information.\n" : "";
  EXPECT_EQ(result.err, "msgsieve-host: " + GetParam().error + "\n" + hint);
}

// The texts the time options name as their forms.
const std::string timeForms =
    "not a time; write a date (2026-12-21), a time stamp (2026-12-21T06:35:29, with a zone or not), a syslog "
    "time (Dec 21 06:35:29), now, today, yesterday, tomorrow, an offset (-1h, +30min), '2 hours ago', @EPOCH or a "
    "time of today (09:00)";

// Operands such as x, a and b name no files the tests make: a tool that tried to open one before
// it had checked the line would report something else and fail the case. In HugeSender the value
// is 8 + 10240 = 10248 bytes. The message shows its first 64, "al rank=" and 56 of the x, then the
// length, and the field's own value is cut after 40.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, BadCommandLineTest,
    ::testing::Values(
        BadLineCase{"NoCommand",
                    {},
                    "missing command: run SCENARIO or replay CAPTURE... or refusals LOG... or records CAPTURE... or "
                    "compare CAPTURE or watch LOG..."},
        BadLineCase{"UnknownCommand", {"walk", "x"}, "unknown command 'walk'"},
        BadLineCase{"UnknownOption", {"--frobnicate", "run", "x"}, "unrecognized option '--frobnicate'"},
        BadLineCase{"UnknownShortOption", {"-z", "run", "x"}, "invalid option -- 'z'"},
        BadLineCase{"OptionWithoutValue", {"run", "x", "--plugin"}, "option '--plugin' requires an argument"},
        BadLineCase{"ParamWithoutValue", {"run", "x", "--param", "page"}, "--param needs a KEY and a VALUE"},
        BadLineCase{"TwoScenarios", {"run", "a", "b"}, "run needs exactly one SCENARIO (- for standard input)"},
        BadLineCase{"HelpWithArgument", {"--help=x"}, "option '--help' doesn't allow an argument"},
        BadLineCase{"FlagWithArgument",
                    {"replay", "-", "--no-progress=yes"},
                    "option '--no-progress' doesn't allow an argument"},
        BadLineCase{"AbbreviatedHelpWithArgument", {"--he=1"}, "option '--help' doesn't allow an argument"},
        BadLineCase{"ShortWithoutValue", {"run", "x", "-l"}, "option requires an argument -- 'l'"},
        BadLineCase{"EmptyPlugin", {"--plugin=", "run", "x"}, "--plugin needs a path; it is empty"},
        BadLineCase{"EmptyShortPlugin", {"-p", "", "run", "x"}, "--plugin needs a path; it is empty"},
        BadLineCase{"ParamWithEquals",
                    {"-P", "log=off", "run", "x"},
                    "--param log=off: write the key and the value apart: -P log off"},
        BadLineCase{"ParamWithEqualsLast",
                    {"run", "x", "--param=page=on"},
                    "--param page=on: write the key and the value apart: -P page on"},
        BadLineCase{"WriteCaptureWithReplay",
                    {"-w", "out.capture", "replay", "x"},
                    "option --write-capture (-w) is for run and refusals and records and compare, not for replay"},
        BadLineCase{"SenderWithRun",
                    {"run", "x", "-s", "al"},
                    "option --sender (-s) is for replay and records and compare, not for run"},
        BadLineCase{"RoomWithRun",
                    {"--room=1", "run", "x"},
                    "option --room (-r) is for replay and records and compare, not for run"},
        BadLineCase{"NoProgressWithRun",
                    {"run", "x", "--no-progress"},
                    "option --no-progress is for replay and refusals and records and compare, not for run"},
        // An empty value names nothing: "-l \"$LOG\"" with LOG unset must not
        // run without the log the operator asked for, nor replay as if no
        // sender were named.
        BadLineCase{"EmptyLog", {"-l", "", "run", "-"}, "--log needs a file; it is empty"},
        BadLineCase{"EmptyLogLong", {"replay", "--log=", "-"}, "--log needs a file; it is empty"},
        BadLineCase{"EmptyRunCapture", {"run", "-w", "", "-"}, "--write-capture needs a file; it is empty"},
        BadLineCase{
            "EmptyRefusalsCapture", {"refusals", "--write-capture=", "-"}, "--write-capture needs a file; it is empty"},
        BadLineCase{"EmptySender", {"replay", "-s", "", "-"}, "--sender needs a user; it is empty"},
        BadLineCase{"BadSender",
                    {"replay", "x", "--sender", "al rank=x"},
                    "--sender 'al rank=x': rank: 'x' is not a number",
                    false},
        // A 10 KB value is named by its beginning and its length.
        BadLineCase{"HugeSender",
                    {"replay", "x", "--sender", "al rank=" + std::string(10240, 'x')},
                    "--sender 'al rank=" + std::string(56, 'x') + "... (10248 bytes)': rank: '" + std::string(40, 'x') +
                        "...' is not a number",
                    false},
        BadLineCase{"BadRoom",
                    {"replay", "x", "--room", "1 seats=2"},
                    "--room '1 seats=2': expected props=N, not 'seats=2'",
                    false},
        // Values an option does not take, refused before any file is opened.
        BadLineCase{"ByWeek", {"refusals", "--by=week", "x"}, "--by 'week': write minute, hour or day", false},
        BadLineCase{"SinceNotATime", {"refusals", "--since=soon", "x"}, "--since 'soon': " + timeForms, false},
        BadLineCase{"UntilHour25",
                    {"refusals", "--until=2026-12-21T25:00", "x"},
                    "--until '2026-12-21T25:00': " + timeForms,
                    false},
        BadLineCase{"RefusalsFormat", {"refusals", "--format=xml", "x"}, "--format 'xml': write text or json", false},
        // The plug-in's options, for a command that loads none.
        BadLineCase{"RefusalsPlugin",
                    {"-p", "./msgsieve.so", "refusals", "x"},
                    "option --plugin (-p) is for the commands that load a plug-in, not for refusals, which reads what "
                    "a plug-in logged"},
        BadLineCase{"RecordsParam",
                    {"records", "-P", "log", "on", "x"},
                    "option --param (-P) is for the commands that load a plug-in, not for records, which lists and "
                    "slices captures as they stand"},
        BadLineCase{"RefusalsLog",
                    {"refusals", "--log", "l", "x"},
                    "option --log (-l) is for the commands that load a plug-in, not for refusals, which reads what a "
                    "plug-in logged"},
        BadLineCase{"SinceAfterUntil",
                    {"refusals", "--since=2026-12-21 07:00", "--until=2026-12-21 06:00", "x"},
                    "--since is later than --until: no time lies between them",
                    false},
        BadLineCase{"RecordsSinceAfterUntil",
                    {"records", "--since=@200", "--until=@100", "x"},
                    "--since is later than --until: no time lies between them",
                    false},
        BadLineCase{"TimeoutNotANumber",
                    {"replay", "--message-timeout=soon", "x"},
                    "--message-timeout 'soon': write a number of seconds, 0 for no limit",
                    false},
        BadLineCase{"TimeoutBelowZero",
                    {"run", "--message-timeout", "-1", "x"},
                    "--message-timeout '-1': write a number of seconds, 0 for no limit",
                    false},
        BadLineCase{"ReplayFormat", {"replay", "--format=xml", "x"}, "--format 'xml': write text or json", false},
        BadLineCase{"CompareFormat",
                    {"compare", "--format=xml", "--against-param", "log", "on", "x"},
                    "--format 'xml': write text or json",
                    false},
        BadLineCase{"TimeFormat",
                    {"refusals", "--time-format=dd.mm.yyyy", "x"},
                    "--time-format 'dd.mm.yyyy': write a strptime(3) format, such as '%d.%m.%Y %H:%M:%S'",
                    false},
        BadLineCase{"ReportsWithoutSideB",
                    {"compare", "--reports", "x"},
                    "--reports compares the host calls of two plug-ins: name side B with --against or --against-param",
                    false},
        BadLineCase{"NobodyWithFields",
                    {"replay", "-s", "nobody rank=2", "-"},
                    "--sender 'nobody rank=2': nobody stands for messages without a sender and takes no fields; "
                    "write --sender nobody alone",
                    false},
        BadLineCase{"SenderField",
                    {"compare", "-s", "al rank=x", "-"},
                    "--sender 'al rank=x': rank: 'x' is not a number",
                    false},
        BadLineCase{"Room", {"compare", "-r", "x", "-"}, "--room 'x': room id: 'x' is not a number", false},
        // Every --room counts: a bad one is refused wherever it stands.
        BadLineCase{
            "EarlierRoom", {"replay", "-r", "x", "-r", "1", "-"}, "--room 'x': room id: 'x' is not a number", false},
        BadLineCase{"EmptyAgainst", {"compare", "--against=", "-"}, "--against needs a path; it is empty", false},
        // Of another option the last value counts.
        BadLineCase{"LaterFormat",
                    {"replay", "--format=json", "--format=xml", "-"},
                    "--format 'xml': write text or json",
                    false}),
    [](const ::testing::TestParamInfo<BadLineCase> &param) { return std::string(param.param.name); });

// The last value of an option that is not repeatable is its value; those
// before it are not read.
TEST(CommandLine, TheLastValueOfAnOptionCounts) {
  // The values that come first, xml and week, are ones the tool refuses with exit code 2 when they
  // count, so an exit code of 0 shows that they were passed over.
  const ToolResult result = runTool({"refusals", "--format=xml", "--format=text", "--by=week", "--by=day", "-"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // A log without a line is no error: the table still comes with its zero totals. The heading
  // "refusals per day" shows that the later --by was the one used.
  EXPECT_EQ(result.out,
            "type                                        refused  first seen           last seen\n"
            "total                                             0\n"
            "traces                                            0\n"
            "incomplete                                        0\n"
            "\n"
            "refusals per day\n"
            "0 lines read\n");
}

// The tool prints resolved paths, so what a test expects must have its symbolic links resolved as
// well. A path that cannot be resolved, such as one that does not exist, comes back as it was
// given. The buffer needs PATH_MAX bytes, as realpath is not told its size.
std::string realPath(const std::string &path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

TEST(CommandLine, VersionInTheGnuFormNamesThePluginFile) {
  // The output is compared whole, so this also shows that no plug-in line appears when no plug-in
  // is named.
  ToolResult result = runTool({"--version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out,
            "msgsieve-host (msgsieve) 2.0.1\n"
            "Copyright (C) 2026 The msgsieve developers\n"
            "License MIT: <https://opensource.org/license/mit>\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
  // With --plugin the same text gains a line with the file's resolved path.
  result = runTool({"-V", "--plugin", MSGSIEVE_VERDICT_PLUGIN});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("\nPlug-in: " + realPath(MSGSIEVE_VERDICT_PLUGIN) + "\n"), std::string::npos) << result.out;
  // Asking for the version does not need a plug-in that can be loaded: a missing file is named as
  // it was given, with the system's reason after it.
  result = runTool({"--plugin", "/nonexistent/x.so", "--version"});
  EXPECT_NE(result.out.find("\nPlug-in: /nonexistent/x.so (No such file or directory)\n"), std::string::npos)
      << result.out;
}

// dlopen searches the library path for a name without a slash; the tool
// means the file of that name in the current directory.
TEST(CommandLine, PluginNameWithoutSlashIsInTheCurrentDirectory) {
  // Resolved at once, because the last check compares it with the path the tool prints. The test
  // needs temporaryPath to place its files directly in this directory, or the bare name would not
  // be found from there.
  const std::string directory = realPath(::testing::TempDir());
  const std::string plugin = toolrun::temporaryPath(".so");
  toolrun::writeFile(plugin, toolrun::readFile(MSGSIEVE_VERDICT_PLUGIN));
  // The name without its directory, and so without any slash, is the form that dlopen would look
  // up in the library path.
  const std::string name = plugin.substr(plugin.rfind('/') + 1);
  toolrun::RunSettings settings;
  settings.directory = directory;
  // The tool runs with the plug-in's directory as its current one, and the scenario comes from
  // standard input. The "=> passed" shows that the plug-in was not only found but also screened a
  // message.
  ToolResult result = toolrun::runToolWith({"-p", name, "run", "-"}, "send nobody pass\n", settings);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("=> passed"), std::string::npos) << result.out;

  // libc.so.6 is found by a library search, never as ./libc.so.6.
  result = toolrun::runToolWith({"-p", "libc.so.6", "run", "-"}, "", settings);
  // The C library is present on the system but not in this directory, so a load that succeeded, or
  // a message without the "./", would mean that the library path had been searched.
  EXPECT_EQ(result.exitCode, 1);
  // The 46 characters are the beginning up to and including "./libc.so.6". What follows is the
  // loader's own wording, which differs between systems.
  EXPECT_EQ(result.err.substr(0, 46), "msgsieve-host: cannot load plug-in ./libc.so.6") << result.err;
  // --version must find the file by the same rule as a run does, and so print the directory and
  // the name.
  result = toolrun::runToolWith({"--version", "-p", name}, "", settings);
  EXPECT_NE(result.out.find("\nPlug-in: " + directory + "/" + name + "\n"), std::string::npos) << result.out;
}

// A plug-in built for the other word size: the loader's reason, and which
// build of the tool loads it.
TEST(CommandLine, PluginOfTheOtherElfClassNamesTheBuildToUse) {
  // The test takes its own word size for that of the tool, so both must be built for the same one.
  const bool ownIs64 = sizeof(void *) == 8;
  // The literal is in two parts because a \x escape takes every hexadecimal digit that follows it:
  // in one piece, the E of ELF would be read as part of the number.
  std::string header =
      "\x7f"
      "ELF";
  // The fifth byte of an ELF file gives its class, and here it is the one this build cannot load:
  // 1 (32-bit) for a 64-bit tool, 2 (64-bit) for a 32-bit one.
  header += static_cast<char>(ownIs64 ? 1 : 2);  // ELFCLASS32 or ELFCLASS64
  // With the 4 magic bytes and the class byte this makes 64 bytes, the size of a 64-bit ELF
  // header. The filler is 1 and not 0 because the next two bytes are the data encoding and the
  // version, where 1 means little-endian and the current version.
  header += std::string(59, '\1');
  const std::string plugin = toolrun::temporaryPath(".so");
  toolrun::writeFile(plugin, header);
  const ToolResult result = runTool({"-p", plugin, "run", "-"});
  EXPECT_EQ(result.exitCode, 1);
  const std::string hint = ownIs64 ? "it is a 32-bit plug-in and this msgsieve-host is 64-bit: use the i386 build of "
                                     "msgsieve-host\n"
                                   : "it is a 64-bit plug-in and this msgsieve-host is 32-bit: use the x86_64 build of "
                                     "msgsieve-host\n";
  // The hint stands behind the loader's reason, after a semicolon. The reason itself is not
  // compared, as its words belong to the loader.
  EXPECT_NE(result.err.find("; " + hint), std::string::npos) << result.err;
}

// Options may come before the command, between it and its operand, or after.
TEST(CommandLine, OptionsGoAnywhereAroundTheCommand) {
  const std::string capture = toolrun::example("small.capture");
  const std::string plugin = MSGSIEVE_VERDICT_PLUGIN;
  // The three lines also vary how a value is given: as the next argument, after an equals sign,
  // and joined to the short option as in -pPATH. One expected outcome serves them all.
  for (const std::vector<std::string> &arguments :
       std::vector<std::vector<std::string>>{{"-p", plugin, "--no-progress", "replay", capture},
                                             {"replay", "--plugin=" + plugin, capture, "--no-progress", "-s", "nobody"},
                                             {"replay", capture, "-p" + plugin, "--sender=al", "-r", "0"}}) {
    const ToolResult result = runTool(arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The total row appears only in a replay's summary, so it shows that the capture was taken as
    // the operand and not as an option's value.
    EXPECT_NE(result.out.find("\ntotal "), std::string::npos) << result.out;
  }
}

// The summary's last line groups its figures by thousands and gives each
// disposition's share.
TEST(Summary, LastLineGroupsDigitsAndGivesShares) {
  // Without a payload a message is just its 12-byte header, so the capture holds 1234 + 1 = 1235
  // messages and 1235 * 12 = 14,820 bytes. Of these 1234 / 1235 is 99.92% and 1 / 1235 is 0.08%,
  // which round to the 99.9% and 0.1% expected below.
  const std::vector<unsigned char> one = standin::packMessage(standin::typeCode("pass"), {});
  std::string capture;
  for (int index = 0; index < 1234; ++index) capture.append(reinterpret_cast<const char *>(one.data()), one.size());
  const std::vector<unsigned char> dropped = standin::packMessage(standin::typeCode("drop"), {});
  capture.append(reinterpret_cast<const char *>(dropped.data()), dropped.size());
  const ToolResult result = runTool({"-p", MSGSIEVE_VERDICT_PLUGIN, "replay", "-"}, capture);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The output ends in a newline at size() - 1. The search starts one character before it and so
  // finds the newline that ends the line above.
  const std::string last = result.out.substr(result.out.rfind('\n', result.out.size() - 2) + 1);
  // These 33 characters end just before the elapsed time. The time and the rate after it change
  // from run to run, so the check skips them and goes on at " messages per second".
  EXPECT_EQ(last.substr(0, 33), "1,235 messages (14,820 bytes) in ") << last;
  // If the phrase is missing, find returns npos and substr throws, which fails the test as well.
  EXPECT_EQ(last.substr(last.find(" messages per second")),
            " messages per second; 99.9% passed, 0.0% refused, 0.1% dropped\n");
}

// nobody stands for no sender at all, so it takes no fields.
TEST(CommandLine, NobodyAsSenderTakesNoFields) {
  // The sender is checked before the capture is read, and the message is compared whole: no hint
  // to try --help follows it.
  ToolResult result = runTool({"-p", MSGSIEVE_VERDICT_PLUGIN, "replay", "-", "--sender", "nobody rank=2"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err,
            "msgsieve-host: --sender 'nobody rank=2': nobody stands for messages without a sender and takes no "
            "fields; write --sender nobody alone\n");
  // A blank after the name is not a field, so this is still plain nobody. The capture on standard
  // input is empty, which a replay accepts with exit code 0.
  result = runTool({"-p", MSGSIEVE_VERDICT_PLUGIN, "replay", "-", "--sender", "nobody "});
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

// Installed, the tool names its plug-in as the manuals do, from where it
// stands: DIR/lib/<triplet>/msgsieve/msgsieve.so for DIR/bin/msgsieve-host,
// without a "bin/.." in the path.
TEST(CommandLine, InstalledToolNamesItsPluginWithoutBinDotDot) {
  // Only the tool is copied under the new root, not a plug-in: the default path in the help text
  // is worked out from where the tool stands, whether or not a file is there.
  const std::string root = toolrun::temporaryPath(".root");
  const std::string command = "mkdir -p " + toolrun::shellQuoted(root + "/bin") + " && cp " +
                              toolrun::shellQuoted(MSGSIEVE_HOST_TOOL) + " " + toolrun::shellQuoted(root + "/bin/") +
                              " && " + toolrun::shellQuoted(root + "/bin/msgsieve-host") + " --help >" +
                              toolrun::shellQuoted(root + "/help");
  // The steps are joined by &&, so a status of 0 means that the directory was made, the tool
  // copied and its help written.
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string help = toolrun::readFile(root + "/help");
  // The search includes root, so a default fixed at build time, or one taken from the tool's place
  // in the build tree, is not found.
  const size_t at = help.find("(default: " + root + "/lib/");
  ASSERT_NE(at, std::string::npos) << help;
  // The path is taken up to the next closing parenthesis, so root itself must not contain one.
  const std::string named = help.substr(at, help.find(')', at) - at);
  EXPECT_EQ(named.find("/bin/.."), std::string::npos) << named;
  // The last 21 characters are "/msgsieve/msgsieve.so". The triplet before them depends on the
  // platform and is left out of the check.
  EXPECT_EQ(named.substr(named.size() - 21), "/msgsieve/msgsieve.so") << named;
}

}  // namespace
