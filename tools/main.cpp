// msgsieve-host: loads a plug-in into the stand-in host services and runs it
// on a scripted session or on a capture of client messages.
//
// Each command is one entry of the command table: its name, its operand, the
// options it takes (beside those of every command) and its function. The
// command line is read once with getopt_long over the options of all
// commands, so that getopt's conventions hold for every one of them; then an
// option the chosen command does not take is refused, naming the commands
// that do.
#include <getopt.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "compare_command.h"
#include "refusals_command.h"

namespace hosttool {
namespace {

enum class Argument : uint8_t {
  none,         // a flag
  value,        // --name=VALUE or --name VALUE
  keyAndValue,  // --name KEY VALUE: the value is the next argument, whatever it looks like
};

struct OptionSpec {
  const char *longName;
  char shortName;  // '\0': only the long form
  Argument argument;
  const char *valueName;  // as --help shows the argument
  PathRole role;          // an input or output file, for the check that no output overwrites an input
  const char *help;       // one line per '\n'
};

struct CommandSpec {
  const char *name;
  const char *operand;  // the operand, an input file; - stands for standard input
  const char *help;     // one line per '\n'
  std::vector<OptionSpec> options;
  // SIGINT and SIGTERM set the stop flag instead of killing the tool, and the
  // command reports what it did before it stopped (see stop.h).
  bool reportsInterruption;
  int (*function)(const Options &options, const std::string &operand);
  // Instead of function, for a command that takes one operand or more (its
  // operand is then written "NAME...").
  int (*functionOfMany)(const Options &options, const std::vector<std::string> &operands) = nullptr;
};

constexpr char pluginOption[] = "plugin";
constexpr char paramOption[] = "param";
constexpr char helpOption[] = "help";
constexpr char versionOption[] = "version";

// The options of every command.
const std::vector<OptionSpec> &commonOptions() {
  static const std::vector<OptionSpec> options = {
      {pluginOption, 'p', Argument::value, "PATH", PathRole::input,
       "the plug-in to load; a name without a slash is a file\nin the current directory (default: %s)"},
      {paramOption, 'P', Argument::keyAndValue, "KEY VALUE", PathRole::none,
       "a start-up parameter for the plug-in; repeatable"},
      {"log", 'l', Argument::value, "FILE", PathRole::output, "write the host log to FILE as well"},
      {helpOption, 'h', Argument::none, "", PathRole::none, "show this help and exit"},
      {versionOption, 'V', Argument::none, "", PathRole::none,
       "show the version and exit; with --plugin, also the\nplug-in file that would be loaded"},
  };
  return options;
}

// The commands. Adding one is an entry here and its function.
const std::vector<CommandSpec> &commands() {
  static const std::vector<CommandSpec> table = {
      {"run",
       "SCENARIO",
       "screen the messages of a scenario (- for standard input) and\n"
       "print the verdict and every host call for each; typed at a\n"
       "terminal, a line that begins with ` or ' is chat from wizard",
       {
           {"write-capture", 'w', Argument::value, "FILE", PathRole::output,
            "also write every message sent to FILE as a capture"},
       },
       false,
       runScenario},
      {"replay",
       "CAPTURE",
       "screen a capture of messages (- for standard input) and print\n"
       "a summary per type code",
       {
           {"sender", 's', Argument::value, "USER", PathRole::none,
            "who sends the messages, as after 'user' in a\n"
            "scenario, or nobody (default: each record's own\n"
            "sender; sender in a version 1 capture)"},
           {"room", 'r', Argument::value, "ROOM", PathRole::none,
            "a room, as after 'room' in a scenario; repeatable\n"
            "(default: each record's room; with --sender or in a\n"
            "version 1 capture, the sender's room with no props)"},
           {"no-progress", '\0', Argument::none, "", PathRole::none, "no progress line on a terminal"},
           {"format", '\0', Argument::value, "FORMAT", PathRole::none,
            "the summary as a table (text, the default) or as\none JSON document (json)"},
       },
       true,
       replayCapture},
      {"refusals",
       "LOG...",
       "read host logs (oldest first; plain or gzip; - for standard\n"
       "input) back into the plug-in's refusals: counts per type\n"
       "code and reason, first and last time, incomplete reports",
       {
           {"write-capture", 'w', Argument::value, "FILE", PathRole::output,
            "write every complete refused or traced message to\nFILE as a capture, in log order"},
           {"format", '\0', Argument::value, "FORMAT", PathRole::none,
            "the summary as a table (text, the default) or as\none JSON document (json)"},
           {"by", '\0', Argument::value, "UNIT", PathRole::none, "add a time line of refusals per minute, hour or day"},
           {"since", '\0', Argument::value, "TIME", PathRole::none,
            "only reports stamped at TIME or later (a date, a time\nstamp as in the log, or as journalctl takes it)"},
           {"until", '\0', Argument::value, "TIME", PathRole::none, "only reports stamped before TIME"},
           {"time-format", '\0', Argument::value, "FORMAT", PathRole::none,
            "read the lines' time stamps with this strptime(3)\nformat instead of the forms known built in"},
           {"as-given", '\0', Argument::none, "", PathRole::none,
            "read the logs in the order given, not oldest first"},
       },
       true,
       nullptr,
       listRefusals},
      {"compare",
       "CAPTURE",
       "screen a capture (- for standard input) with side A (--plugin,\n"
       "--param) and side B (--against, --against-param, or else the\n"
       "live verdicts a version 2 capture recorded) and print the\n"
       "messages the two treat differently",
       {
           {"against", '\0', Argument::value, "PATH", PathRole::input,
            "side B's plug-in (default: side A's); another path is\nloaded apart, even for the same file"},
           {"against-param", '\0', Argument::keyAndValue, "KEY VALUE", PathRole::none,
            "a start-up parameter for side B; repeatable (default:\nside A's parameters)"},
           {"reports", '\0', Argument::none, "", PathRole::none,
            "compare every log line, answer, page and log-off too"},
           {"format", '\0', Argument::value, "FORMAT", PathRole::none,
            "the summary as a table (text, the default) or as\none JSON document (json)"},
           {"write-capture", 'w', Argument::value, "FILE", PathRole::output,
            "write the messages that differ to FILE as a capture"},
           {"sender", 's', Argument::value, "USER", PathRole::none,
            "who sends the messages, as after 'user' in a\n"
            "scenario, or nobody (default: each record's own\n"
            "sender; sender in a version 1 capture)"},
           {"room", 'r', Argument::value, "ROOM", PathRole::none,
            "a room, as after 'room' in a scenario; repeatable\n"
            "(default: each record's room; with --sender or in a\n"
            "version 1 capture, the sender's room with no props)"},
       },
       true,
       compareCaptures},
  };
  return table;
}

constexpr char trailer[] =
    "\n"
    "A refusal is told from a quiet drop by the plug-in's report, so with its log\n"
    "and page settings both off, refusals count as drops.\n"
    "Exit status: 0 done; 1 the plug-in or a file could not be used, a write failed,\n"
    "or the input ends inside a record; 2 a bad command line or scenario line, or\n"
    "an output that is one of the inputs; 130 (143) interrupted by SIGINT (SIGTERM),\n"
    "after the summary of what was done. compare: 0 no message differs, 1 some do,\n"
    "2 a bad command line, a side that cannot be loaded, or a capture or output\n"
    "that cannot be used to its end.\n";

std::string directoryOfExecutable() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string whole(path, static_cast<size_t>(length));
  const size_t slash = whole.rfind('/');
  return slash == std::string::npos ? std::string() : whole.substr(0, slash);
}

// The plug-in built alongside: the build tree's when this is the build tree's
// executable, otherwise the installed one, found relative to this executable.
std::string defaultPluginPath() {
  const std::string directory = directoryOfExecutable();
  if (directory == MSGSIEVE_BUILT_TOOL_DIR) return MSGSIEVE_BUILT_PLUGIN;
  return (directory.empty() ? std::string(".") : directory) + "/" MSGSIEVE_INSTALLED_PLUGIN_FROM_BINDIR;
}

int badUsage(const std::string &what) {
  if (!what.empty()) complain(what);
  std::fputs("Try 'msgsieve-host --help' for more information.\n", stderr);
  return exitBadInput;
}

// "-s, --sender=USER" or "    --no-progress", as --help lists it.
std::string optionSynopsis(const OptionSpec &entry) {
  std::string synopsis = entry.shortName != '\0' ? std::string("-") + entry.shortName + ", " : std::string("    ");
  synopsis += std::string("--") + entry.longName;
  if (entry.argument == Argument::value) synopsis += std::string("=") + entry.valueName;
  if (entry.argument == Argument::keyAndValue) synopsis += std::string(" ") + entry.valueName;
  return synopsis;
}

// Text whose lines after the first are indented to column.
void printIndented(const std::string &text, size_t column) {
  size_t begin = 0;
  for (size_t end = 0; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    std::printf("%.*s\n%*s", static_cast<int>(end - begin), text.c_str() + begin, static_cast<int>(column), "");
  }
  std::printf("%s\n", text.c_str() + begin);
}

void printOptionHelp(const OptionSpec &entry, const std::string &defaultPlugin) {
  constexpr size_t column = 28;
  const std::string synopsis = "  " + optionSynopsis(entry);
  std::printf("%-*s", static_cast<int>(column), synopsis.c_str());
  if (synopsis.size() >= column - 1) std::printf("\n%*s", static_cast<int>(column), "");
  std::string help = entry.help;
  const size_t placeholder = help.find("%s");
  if (placeholder != std::string::npos) help.replace(placeholder, 2, defaultPlugin);
  printIndented(help, column);
}

void printHelp(const std::string &defaultPlugin) {
  const char *lead = "Usage:";
  for (const CommandSpec &command : commands()) {
    std::printf("%-6s msgsieve-host [OPTION]... %s %s\n", lead, command.name, command.operand);
    lead = "";
  }
  std::printf("Runs a message-screening plug-in in a stand-in chat host.\n\n");
  for (const CommandSpec &command : commands()) {
    const std::string synopsis = std::string("  ") + command.name + " " + command.operand;
    std::printf("%-19s", synopsis.c_str());
    printIndented(command.help, 19);
  }
  std::printf("\nOptions of every command:\n");
  for (const OptionSpec &entry : commonOptions()) printOptionHelp(entry, defaultPlugin);
  for (const CommandSpec &command : commands()) {
    if (command.options.empty()) continue;
    std::printf("\nOptions of %s:\n", command.name);
    for (const OptionSpec &entry : command.options) printOptionHelp(entry, defaultPlugin);
  }
  std::fputs(trailer, stdout);
}

void printVersion(const std::string *pluginPath) {
  std::printf(
      "msgsieve-host (msgsieve) %s\n"
      "Copyright (C) 2026 The msgsieve developers\n"
      "License MIT: <https://opensource.org/license/mit>\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n",
      MSGSIEVE_VERSION);
  if (pluginPath != nullptr) std::printf("Plug-in: %s\n", describePluginFile(*pluginPath).c_str());
}

// Every option of every command once, by its long name. Two commands that
// declare the same option must declare it alike; a short name belongs to one
// long name.
struct OptionUnion {
  std::vector<const OptionSpec *> specs;
  std::vector<option> longOptions;
  std::string shortOptions;
  std::string clash;  // a programming error in the tables, when not empty

  void add(const OptionSpec &entry) {
    for (const OptionSpec *known : specs) {
      const bool sameLong = std::string_view(known->longName) == entry.longName;
      const bool sameShort = entry.shortName != '\0' && known->shortName == entry.shortName;
      if (!sameLong && !sameShort) continue;
      if (!sameLong || known->shortName != entry.shortName || known->argument != entry.argument ||
          known->role != entry.role) {
        clash = std::string("the tables declare --") + entry.longName + " unlike --" + known->longName;
      }
      return;
    }
    specs.push_back(&entry);
    if (entry.shortName != '\0') {
      shortOptions += entry.shortName;
      if (entry.argument != Argument::none) shortOptions += ':';
    }
  }

  // The value getopt_long returns for an option: its short name, or past
  // every character for one without.
  static int codeOf(const OptionSpec &entry, size_t index) {
    return entry.shortName != '\0' ? static_cast<unsigned char>(entry.shortName) : 256 + static_cast<int>(index);
  }

  void finish() {
    // '+' is not given: GNU permutation lets options follow the operands.
    for (size_t index = 0; index < specs.size(); ++index) {
      const OptionSpec &entry = *specs[index];
      longOptions.push_back({entry.longName, entry.argument == Argument::none ? no_argument : required_argument,
                             nullptr, codeOf(entry, index)});
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});
  }

  const OptionSpec *find(int code) const {
    for (size_t index = 0; index < specs.size(); ++index) {
      if (codeOf(*specs[index], index) == code) return specs[index];
    }
    return nullptr;
  }
};

OptionUnion allOptions() {
  OptionUnion all;
  for (const OptionSpec &entry : commonOptions()) all.add(entry);
  for (const CommandSpec &command : commands()) {
    for (const OptionSpec &entry : command.options) all.add(entry);
  }
  all.finish();
  return all;
}

bool takes(const CommandSpec &command, const OptionSpec &entry) {
  for (const OptionSpec &own : command.options) {
    if (std::string_view(own.longName) == entry.longName) return true;
  }
  return false;
}

bool isCommon(const OptionSpec &entry) {
  for (const OptionSpec &common : commonOptions()) {
    if (&common == &entry) return true;
  }
  return false;
}

// "option --sender (-s) is for replay, not for run".
std::string notForCommand(const OptionSpec &entry, const CommandSpec &command) {
  std::string owners;
  for (const CommandSpec &other : commands()) {
    if (takes(other, entry)) owners += (owners.empty() ? "" : " and ") + std::string(other.name);
  }
  std::string written = std::string("--") + entry.longName;
  if (entry.shortName != '\0') written += std::string(" (-") + entry.shortName + ")";
  return "option " + written + " is for " + owners + ", not for " + command.name;
}

const CommandSpec *findCommand(std::string_view name) {
  for (const CommandSpec &command : commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

std::string commandList() {
  std::string list;
  for (const CommandSpec &command : commands()) {
    list += (list.empty() ? "" : " or ") + std::string(command.name) + " " + command.operand;
  }
  return list;
}

struct Given {
  const OptionSpec *entry;
  std::vector<std::string> values;
};

// The options as given, in order; false (having complained) for a bad one.
bool readOptions(int argc, char **argv, const OptionUnion &all, std::vector<Given> &given) {
  // getopt names the program by argv[0]: the tool's own name, not its path.
  char programName[] = "msgsieve-host";
  char *const invokedAs = argv[0];
  argv[0] = programName;
  opterr = 1;
  bool good = true;
  int code = 0;
  while (good && (code = getopt_long(argc, argv, all.shortOptions.c_str(), all.longOptions.data(), nullptr)) != -1) {
    const OptionSpec *entry = code == '?' ? nullptr : all.find(code);
    if (entry == nullptr) {
      good = false;  // getopt has said what is wrong
      break;
    }
    Given one{entry, {}};
    if (entry->argument != Argument::none) one.values.emplace_back(optarg);
    if (entry->argument == Argument::keyAndValue) {
      const std::string &key = one.values[0];
      const size_t equals = key.find('=');
      if (equals != std::string::npos) {
        const std::string written =
            entry->shortName != '\0' ? std::string("-") + entry->shortName : std::string("--") + entry->longName;
        std::string what = std::string("--") + entry->longName + " " + key + ": write the key and the value apart: ";
        what += written + " " + key.substr(0, equals) + " " + key.substr(equals + 1);
        complain(what);
        good = false;
        break;
      }
      if (optind >= argc) {
        complain(std::string("--") + entry->longName + " needs a KEY and a VALUE");
        good = false;
        break;
      }
      one.values.emplace_back(argv[optind++]);
    }
    given.push_back(std::move(one));
  }
  argv[0] = invokedAs;
  return good;
}

// The options whose value must name something: a file, or a sender.
bool needsValue(std::string_view name) {
  return name == pluginOption || name == "log" || name == "write-capture" || name == "sender";
}

// Applies the options to options; false (having complained) for a bad value.
bool applyOptions(const std::vector<Given> &given, Options &options) {
  for (const Given &one : given) {
    const std::string_view name = one.entry->longName;
    if (name == paramOption) {
      options.parameters.emplace_back(one.values[0], one.values[1]);
      continue;
    }
    // An empty value (an unset shell variable, say) names nothing: taking it
    // as the option left out would lose a log or a capture without a word.
    if (needsValue(name) && one.values[0].empty()) {
      std::string what = one.entry->valueName;
      std::transform(what.begin(), what.end(), what.begin(), [](unsigned char c) { return std::tolower(c); });
      complain("--" + std::string(name) + " needs a " + what + "; it is empty");
      return false;
    }
    auto &values = options.given[std::string(name)];
    values.insert(values.end(), one.values.begin(), one.values.end());
  }
  // A plug-in named without a slash is a file here, not a name for the
  // loader to look for in the library path.
  if (options.has(pluginOption)) {
    const std::string &path = options.value(pluginOption);
    options.pluginPath = path.find('/') == std::string::npos ? "./" + path : path;
  }
  options.logPath = options.value("log");
  options.writeCapturePath = options.value("write-capture");
  options.senderSpec = options.value("sender");
  options.roomSpecs = options.values("room");
  options.showProgress = !options.has("no-progress");
  return true;
}

// The files the command reads and those it writes, as the table names them.
bool outputsApart(const CommandSpec &command, const Options &options, const std::vector<std::string> &operands) {
  std::vector<NamedPath> inputs{{"the plug-in", options.pluginPath}};
  const std::string label = std::string(command.operand).substr(0, std::string(command.operand).find("..."));
  for (const std::string &operand : operands) inputs.push_back({label, operand});
  std::vector<NamedPath> outputs;
  std::vector<const OptionSpec *> specs;
  for (const OptionSpec &entry : commonOptions()) specs.push_back(&entry);
  for (const OptionSpec &entry : command.options) specs.push_back(&entry);
  for (const OptionSpec *entry : specs) {
    if (entry->role == PathRole::none || std::string_view(entry->longName) == pluginOption) continue;
    for (const std::string &path : options.values(entry->longName)) {
      (entry->role == PathRole::input ? inputs : outputs).push_back({std::string("--") + entry->longName, path});
    }
  }
  return checkOutputsApart(inputs, outputs);
}

int runCommandLine(int argc, char **argv) {
  const OptionUnion all = allOptions();
  if (!all.clash.empty()) {
    complain(all.clash);
    return exitFailure;
  }
  std::vector<Given> given;
  if (!readOptions(argc, argv, all, given)) return badUsage("");
  Options options;
  options.pluginPath = defaultPluginPath();
  if (!applyOptions(given, options)) return badUsage("");
  // A help or version text that did not reach standard output is a failure
  // too, as for any result.
  if (options.has(helpOption)) {
    printHelp(options.pluginPath);
    return flushResults() ? exitOk : exitFailure;
  }
  if (options.has(versionOption)) {
    printVersion(options.has(pluginOption) ? &options.pluginPath : nullptr);
    return flushResults() ? exitOk : exitFailure;
  }

  const int operands = argc - optind;
  if (operands == 0) return badUsage("missing command: " + commandList());
  const std::string name = argv[optind];
  const CommandSpec *command = findCommand(name);
  if (command == nullptr) return badUsage("unknown command '" + name + "'");
  for (const Given &one : given) {
    if (!isCommon(*one.entry) && !takes(*command, *one.entry)) return badUsage(notForCommand(*one.entry, *command));
  }
  if (command->functionOfMany != nullptr ? operands < 2 : operands != 2) {
    const std::string operand = command->operand;
    return badUsage(name + " needs " + (command->functionOfMany != nullptr ? "at least" : "exactly") + " one " +
                    operand.substr(0, operand.find("...")) + " (- for standard input)");
  }
  const std::vector<std::string> operandList(argv + optind + 1, argv + argc);
  if (!outputsApart(*command, options, operandList)) return exitBadInput;

  StopOnSignals stopOnSignals(command->reportsInterruption);
  int status = command->functionOfMany != nullptr ? command->functionOfMany(options, operandList)
                                                  : command->function(options, operandList[0]);
  // Results that did not reach standard output are lost: say so.
  if (!flushResults()) status = exitFailure;
  return stopOnSignals.finish(status);
}

}  // namespace
}  // namespace hosttool

int main(int argc, char **argv) { return hosttool::runCommandLine(argc, argv); }
