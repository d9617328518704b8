#include "command_line.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "complain.h"
#include "outputs.h"
#include "stop.h"
#include "vocabulary.h"

namespace hosttool {
namespace {

// Every command's rows, made once against fields that are never read: what
// the help, getopt and the refusal of another command's option need.
struct CommandRows {
  const Command *command;
  std::vector<OptionRow> rows;
};

struct Tables {
  CommonOptions unusedCommon;
  std::vector<OptionRow> common;
  std::vector<CommandRun> unusedRuns;  // hold the fields the rows below are bound to
  std::vector<CommandRows> commands;

  explicit Tables(const std::vector<Command> &list) : common(commonRows(unusedCommon)) {
    for (const Command &command : list) {
      unusedRuns.push_back(command.prepare());
      commands.push_back({&command, unusedRuns.back().rows});
    }
  }
};

bool takes(const std::vector<OptionRow> &rows, const OptionSpec *spec) {
  return std::any_of(rows.begin(), rows.end(), [spec](const OptionRow &row) { return row.spec == spec; });
}

int badUsage(const std::string &what) {
  if (!what.empty()) complain(what);
  std::fputs("Try 'msgsieve-host --help' for more information.\n", stderr);
  return static_cast<int>(ExitStatus::badInput);
}

// "-s, --sender=USER" or "    --no-progress", as --help lists it.
std::string optionSynopsis(const OptionSpec &spec) {
  std::string synopsis = spec.shortName != '\0' ? std::string("-") + spec.shortName + ", " : std::string("    ");
  synopsis += std::string("--") + spec.longName;
  if (spec.argument == Argument::value) synopsis += std::string("=") + spec.valueName;
  if (spec.argument == Argument::keyAndValue) synopsis += std::string(" ") + spec.valueName;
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

void printOptionHelp(const OptionRow &row, const std::string &defaultPlugin) {
  constexpr size_t column = 28;
  const std::string synopsis = "  " + optionSynopsis(*row.spec);
  std::printf("%-*s", static_cast<int>(column), synopsis.c_str());
  if (synopsis.size() >= column - 1) std::printf("\n%*s", static_cast<int>(column), "");
  std::string help = row.help != nullptr ? row.help : row.spec->help;
  const size_t placeholder = help.find("%s");
  if (placeholder != std::string::npos) help.replace(placeholder, 2, defaultPlugin);
  printIndented(help, column);
}

// Where a command's help begins on its line.
constexpr size_t helpColumn = 19;

void printHelp(const Tables &tables, const ToolTexts &texts) {
  const char *lead = "Usage:";
  for (const CommandRows &each : tables.commands) {
    std::printf("%-6s msgsieve-host [OPTION]... %s %s\n", lead, each.command->name, each.command->operand);
    lead = "";
  }
  std::printf("%s\n\n", texts.summary);
  for (const CommandRows &each : tables.commands) {
    const std::string synopsis = std::string("  ") + each.command->name + " " + each.command->operand;
    // A synopsis that reaches the help's column stands on a line of its own.
    if (synopsis.size() >= helpColumn) {
      std::printf("%s\n%*s", synopsis.c_str(), static_cast<int>(helpColumn), "");
    } else {
      std::printf("%-*s", static_cast<int>(helpColumn), synopsis.c_str());
    }
    printIndented(each.command->help, helpColumn);
  }
  // The plug-in's options apart, naming the commands that load one.
  const auto forThePlugIn = [](const OptionRow &row) {
    return row.spec == &pluginOption || row.spec == &paramOption || row.spec == &logOption;
  };
  std::string loaders;
  for (const CommandRows &each : tables.commands) {
    if (each.command->loadsNoPlugin == nullptr) loaders += std::string(loaders.empty() ? "" : " ") + each.command->name;
  }
  std::printf("\nOptions of the commands that load a plug-in (%s):\n", loaders.c_str());
  for (const OptionRow &row : tables.common) {
    if (forThePlugIn(row)) printOptionHelp(row, texts.defaultPlugin);
  }
  std::printf("\nOptions of every command:\n");
  for (const OptionRow &row : tables.common) {
    if (!forThePlugIn(row)) printOptionHelp(row, texts.defaultPlugin);
  }
  for (const CommandRows &each : tables.commands) {
    if (each.rows.empty()) continue;
    std::printf("\nOptions of %s:\n", each.command->name);
    for (const OptionRow &row : each.rows) printOptionHelp(row, texts.defaultPlugin);
  }
  std::fputs(texts.trailer, stdout);
}

// Every option of every command once. Two specs must not share a long name
// or a short one.
struct OptionUnion {
  std::vector<const OptionSpec *> specs;
  std::vector<option> longOptions;
  std::string shortOptions;
  std::string clash;  // a programming error in the tables, when not empty

  void add(const OptionSpec *spec) {
    for (const OptionSpec *known : specs) {
      if (known == spec) return;
      const bool sameLong = std::string_view(known->longName) == spec->longName;
      const bool sameShort = spec->shortName != '\0' && known->shortName == spec->shortName;
      if (sameLong || sameShort) {
        clash = std::string("the tables declare --") + spec->longName + " unlike --" + known->longName;
        return;
      }
    }
    specs.push_back(spec);
    if (spec->shortName != '\0') {
      shortOptions += spec->shortName;
      if (spec->argument != Argument::none) shortOptions += ':';
    }
  }

  // The value getopt_long returns for an option: its short name, or past
  // every character for one without.
  static int codeOf(const OptionSpec &spec, size_t index) {
    return spec.shortName != '\0' ? static_cast<unsigned char>(spec.shortName) : 256 + static_cast<int>(index);
  }

  void finish() {
    // '+' is not given: GNU permutation lets options follow the operands.
    for (size_t index = 0; index < specs.size(); ++index) {
      const OptionSpec &spec = *specs[index];
      longOptions.push_back({spec.longName, spec.argument == Argument::none ? no_argument : required_argument, nullptr,
                             codeOf(spec, index)});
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

OptionUnion allOptions(const Tables &tables) {
  OptionUnion all;
  for (const OptionRow &row : tables.common) all.add(row.spec);
  for (const CommandRows &each : tables.commands) {
    for (const OptionRow &row : each.rows) all.add(row.spec);
  }
  all.finish();
  return all;
}

// "option --sender (-s) is for replay, not for run".
std::string notForCommand(const OptionSpec &spec, const Command &command, const Tables &tables) {
  std::string owners;
  for (const CommandRows &other : tables.commands) {
    if (takes(other.rows, &spec)) owners += (owners.empty() ? "" : " and ") + std::string(other.command->name);
  }
  std::string written = std::string("--") + spec.longName;
  if (spec.shortName != '\0') written += std::string(" (-") + spec.shortName + ")";
  return "option " + written + " is for " + owners + ", not for " + command.name;
}

const Command *findCommand(std::string_view name, const std::vector<Command> &commands) {
  for (const Command &command : commands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

std::string commandList(const std::vector<Command> &commands) {
  std::string list;
  for (const Command &command : commands) {
    list += (list.empty() ? "" : " or ") + std::string(command.name) + " " + command.operand;
  }
  return list;
}

// The options as given, in order; false (having complained) for a bad one.
bool readOptions(int argc, char **argv, const OptionUnion &all, std::vector<GivenOption> &given) {
  // getopt names the program by argv[0]: the tool's own name, not its path.
  char programName[] = "msgsieve-host";
  char *const invokedAs = argv[0];
  argv[0] = programName;
  opterr = 1;
  bool good = true;
  int code = 0;
  while (good && (code = getopt_long(argc, argv, all.shortOptions.c_str(), all.longOptions.data(), nullptr)) != -1) {
    const OptionSpec *spec = code == '?' ? nullptr : all.find(code);
    if (spec == nullptr) {
      good = false;  // getopt has said what is wrong
      break;
    }
    GivenOption one{spec, {}, {}};
    if (spec->argument != Argument::none) one.value = optarg;
    if (spec->argument == Argument::keyAndValue) {
      const std::string &key = one.value;
      const size_t equals = key.find('=');
      if (equals != std::string::npos) {
        const std::string written =
            spec->shortName != '\0' ? std::string("-") + spec->shortName : std::string("--") + spec->longName;
        std::string what = std::string("--") + spec->longName + " " + key + ": write the key and the value apart: ";
        what += written + " " + key.substr(0, equals) + " " + key.substr(equals + 1);
        complain(what);
        good = false;
        break;
      }
      if (optind >= argc) {
        complain(std::string("--") + spec->longName + " needs a KEY and a VALUE");
        good = false;
        break;
      }
      one.second = argv[optind++];
    }
    given.push_back(std::move(one));
  }
  argv[0] = invokedAs;
  return good;
}

// Hands each given option of rows to its row, in the order given: every
// value of a repeatable option, the last of another; false (having
// complained) for a bad value.
bool applyRows(const std::vector<GivenOption> &given, const std::vector<OptionRow> &rows) {
  for (auto one = given.begin(); one != given.end(); ++one) {
    const auto later =
        std::find_if(one + 1, given.end(), [&one](const GivenOption &other) { return other.spec == one->spec; });
    if (!eachCounts(one->spec->rule) && later != given.end()) continue;
    for (const OptionRow &row : rows) {
      if (row.spec == one->spec && !row.parse(*one)) return false;
    }
  }
  return true;
}

// No option whose value must name something is empty.
bool noneEmpty(const std::vector<GivenOption> &given) {
  for (const GivenOption &one : given) {
    if (!mustNameSomething(one.spec->rule) || !one.value.empty()) continue;
    std::string what = one.spec->valueName;
    std::transform(what.begin(), what.end(), what.begin(), [](unsigned char c) { return std::tolower(c); });
    complain("--" + std::string(one.spec->longName) + " needs a " + what + "; it is empty");
    return false;
  }
  return true;
}

// Whether a start-up keyword is word, matched as the plug-ins match theirs:
// whole, ASCII case folded.
bool isKeyword(const std::string &key, std::string_view word) {
  return key.size() == word.size() && std::equal(key.begin(), key.end(), word.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// The start-up pairs that name files: a chained plug-in to load (an input)
// and a capture to record to (an output, made by the plug-in itself).
void addParameterPath(const std::string &label, const std::string &key, const std::string &value,
                      std::vector<NamedPath> &inputs, std::vector<NamedPath> &outputs) {
  if (value.empty()) return;
  if (isKeyword(key, "plugin")) {
    inputs.push_back({label + " " + key, pluginPathOf(value), OutputKind::plugins, false});
  } else if (isKeyword(key, "record")) {
    outputs.push_back({label + " " + key, value, OutputKind::plugins, false});
  }
}

// A recorder given no plugin pair loads the screening plug-in beside itself:
// that file is read as a plugin pair's is, and must not be written over.
// Only a file that is there counts, since any plug-in may be a recorder.
void addDefaultScreening(const std::string &label, const std::string &pluginPath, std::vector<NamedPath> &inputs) {
  const size_t slash = pluginPath.rfind('/');
  const std::string beside = pluginPath.substr(0, slash == std::string::npos ? 0 : slash + 1) + "msgsieve.so";
  struct stat status {};
  if (stat(beside.c_str(), &status) == 0) {
    inputs.push_back({label + "'s default screening plug-in", pluginPathOf(beside), OutputKind::plugins, false});
  }
}

// The files the command reads and those it writes, as its rows name them.
bool outputsApart(const Command &command, const std::vector<OptionRow> &common, const std::vector<OptionRow> &own,
                  const CommonOptions &options, const std::vector<GivenOption> &given, const Operands &operands) {
  std::vector<NamedPath> inputs{{"the plug-in", options.pluginPath, OutputKind::plugins, false}};
  for (const std::string &operand : operands) inputs.push_back({command.operandName(), operand});
  std::vector<NamedPath> outputs;
  bool json = false;  // the results are one JSON document on standard output
  for (const GivenOption &one : given) {
    if (one.spec == &formatOption) json = one.value == "json";
  }
  // The plug-in's pairs are -P's; another plug-in's (compare's side B) are
  // its own parameters', or -P's when it has none.
  bool ownPluginPair = false;
  bool otherPairs = false;
  bool otherPluginPair = false;
  std::vector<std::pair<std::string, std::string>> otherPlugins;
  for (const auto *rows : {&common, &own}) {
    for (const OptionRow &row : *rows) {
      if (row.spec == &pluginOption) continue;
      const std::string label = std::string("--") + row.spec->longName;
      for (const GivenOption &one : given) {
        if (one.spec != row.spec) continue;
        if (row.spec->argument == Argument::keyAndValue) {
          const bool thePlugins = row.spec == &paramOption;
          if (!thePlugins) otherPairs = true;
          if (isKeyword(one.value, "plugin")) (thePlugins ? ownPluginPair : otherPluginPair) = true;
          addParameterPath(thePlugins ? "-P" : label, one.value, one.second, inputs, outputs);
          continue;
        }
        if (row.spec->role == PathRole::input) {
          inputs.push_back({label, pluginPathOf(one.value), OutputKind::plugins, false});
          otherPlugins.emplace_back(label, pluginPathOf(one.value));
        } else if (row.spec->role == PathRole::output) {
          const OutputKind kind = row.spec == &logOption    ? OutputKind::log
                                  : row.spec == &htmlOption ? OutputKind::page
                                                            : OutputKind::capture;
          // The JSON document is standard output: a log there would break it.
          if (kind == OutputKind::log && one.value == "-" && json) {
            complain("--log -: standard output holds the JSON document; write the log to a file");
            return false;
          }
          outputs.push_back({label, one.value, kind});
        }
      }
    }
  }
  if (!ownPluginPair) addDefaultScreening("the plug-in", options.pluginPath, inputs);
  for (const auto &[label, path] : otherPlugins) {
    if (!(otherPairs ? otherPluginPair : ownPluginPair)) addDefaultScreening(label, path, inputs);
  }
  return checkOutputsApart(inputs, outputs);
}

}  // namespace

int runCommandLine(int argc, char **argv, const std::vector<Command> &commands, const ToolTexts &texts) {
  const Tables tables(commands);
  const OptionUnion all = allOptions(tables);
  if (!all.clash.empty()) {
    complain(all.clash);
    return static_cast<int>(ExitStatus::failure);
  }
  std::vector<GivenOption> given;
  if (!readOptions(argc, argv, all, given)) return badUsage("");
  CommonOptions options;
  options.pluginPath = texts.defaultPlugin;
  const std::vector<OptionRow> common = commonRows(options);
  if (!noneEmpty(given) || !applyRows(given, common)) return badUsage("");
  setOutputsMayReplace(options.force);
  // A help or version text that did not reach standard output is a failure
  // too, as for any result.
  if (options.help || options.version) {
    if (options.help) {
      printHelp(tables, texts);
    } else {
      texts.printVersion(options);
    }
    return static_cast<int>(flushResults() ? ExitStatus::ok : ExitStatus::failure);
  }

  const int operands = argc - optind;
  if (operands == 0) return badUsage("missing command: " + commandList(commands));
  const std::string name = argv[optind];
  const Command *command = findCommand(name, commands);
  if (command == nullptr) return badUsage("unknown command '" + name + "'");
  const CommandRun run = command->prepare();
  for (const GivenOption &one : given) {
    if (!takes(common, one.spec) && !takes(run.rows, one.spec)) {
      return badUsage(notForCommand(*one.spec, *command, tables));
    }
    const bool forThePlugIn = one.spec == &pluginOption || one.spec == &paramOption || one.spec == &logOption;
    if (forThePlugIn && command->loadsNoPlugin != nullptr) {
      return badUsage(std::string("option --") + one.spec->longName +
                      (one.spec->shortName != '\0' ? std::string(" (-") + one.spec->shortName + ")" : std::string()) +
                      " is for the commands that load a plug-in, not for " + command->name + ", which " +
                      command->loadsNoPlugin);
    }
  }
  if (command->takesMany() ? operands < 2 : operands != 2) {
    return badUsage(name + " needs " + (command->takesMany() ? "at least" : "exactly") + " one " +
                    command->operandName() + " (- for standard input)");
  }
  const Operands operandList(argv + optind + 1, argv + argc);
  if (!outputsApart(*command, common, run.rows, options, given, operandList)) {
    return static_cast<int>(ExitStatus::badInput);
  }
  if (!applyRows(given, run.rows)) return static_cast<int>(ExitStatus::badInput);

  StopOnSignals stopOnSignals(command->reportsInterruption);
  int status = run.run(options, operandList);
  // Results that did not reach standard output are lost: say so. A command
  // that has failed already keeps its own status (compare's for trouble).
  if (!flushResults() && status == static_cast<int>(ExitStatus::ok)) status = static_cast<int>(ExitStatus::failure);
  return stopOnSignals.finish(status);
}

}  // namespace hosttool
