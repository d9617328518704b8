// The command line as rows, as git's parse-options has it: an option is
// written once (an OptionSpec: names, argument, help), each command lists the
// rows it takes, and each row parses its value into a typed field of the
// command's own options, with one error text. After parsing a command reads
// its fields; nothing is looked up by an option's name.
//
// Adding an option to a command is one row in the command's file: a row of
// the shared ones below (--sender and --room are the senders' own, senders.h),
// or one made with the row makers around an OptionSpec of its own. Adding a
// command is one Command made with makeCommand in its own file and its entry
// in main.cpp's list.
#ifndef MSGSIEVE_TOOLS_OPTIONS_H
#define MSGSIEVE_TOOLS_OPTIONS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary.h"

namespace hosttool {

enum class Argument : uint8_t {
  none,         // a flag
  value,        // --name=VALUE or --name VALUE
  keyAndValue,  // --name KEY VALUE: the value is the next argument, whatever it looks like
};

// What a path option names, for the check that no output overwrites an input.
enum class PathRole : uint8_t { none, input, output };

// What the values given of an option are held to.
enum class ValueRule : uint8_t {
  last,  // the last one given is the option's value; those before it are not read
  // The same, and none may be empty: a value that names something (a file,
  // a user) left empty by an unset shell variable, say, and taken as the
  // option left out would lose a log or a capture without a word.
  lastNamingSomething,
  each,  // each value given counts (--room, --param)
  // Each value given counts, and none may be empty (--sender: records takes
  // any of several; replay and compare take the last).
  eachNamingSomething,
};

// Whether every value given of an option counts.
constexpr bool eachCounts(ValueRule rule) { return rule == ValueRule::each || rule == ValueRule::eachNamingSomething; }
// Whether no value given of an option may be empty.
constexpr bool mustNameSomething(ValueRule rule) {
  return rule == ValueRule::lastNamingSomething || rule == ValueRule::eachNamingSomething;
}

// How an option is written and shown: one OptionSpec per option, whichever
// commands take it.
struct OptionSpec {
  const char *longName;
  char shortName;  // '\0': only the long form
  Argument argument;
  const char *valueName;  // as --help shows the argument
  PathRole role;          // an input or output file
  const char *help;       // one line per '\n'
  ValueRule rule = ValueRule::last;
};

// One occurrence of an option on the command line.
struct GivenOption {
  const OptionSpec *spec = nullptr;
  std::string value;   // empty for a flag; keyAndValue: the key
  std::string second;  // keyAndValue: the value
};

// One option of a command: its OptionSpec, and what parses a value into the
// command's field (false, having complained, for a bad one).
struct OptionRow {
  const OptionSpec *spec;
  std::function<bool(const GivenOption &given)> parse;
  const char *help = nullptr;  // what the command's --help says of it, when not its OptionSpec's
};

// A value as a complaint shows it: whole up to 64 bytes, else its
// beginning and its length ("abc... (10240 bytes)").
std::string echoedValue(std::string_view value);

// Says "msgsieve-host: --NAME 'VALUE': what" of a value a row refuses.
void complainOfValue(const OptionSpec &spec, const GivenOption &given, const std::string &what);

// The row makers: an OptionSpec and the typed field its value goes to.
OptionRow flagRow(const OptionSpec &spec, bool &field, const char *help = nullptr);
OptionRow textRow(const OptionSpec &spec, std::string &field, const char *help = nullptr);
OptionRow parametersRow(const OptionSpec &spec, std::optional<Parameters> &field, const char *help = nullptr);

// A value that is one of a few words, each standing for one of Enum's (the
// enum's own table of words, which the output writes too): another is
// refused with "--NAME 'VALUE': write " and the hint.
template <class Enum>
OptionRow choiceRow(const OptionSpec &spec, Enum &field, std::span<const EnumWord<Enum>> words, const char *hint) {
  return {&spec, [&spec, &field, words, hint](const GivenOption &given) {
            if (const std::optional<Enum> value = valueNamed(words, given.value)) {
              field = *value;
              return true;
            }
            complainOfValue(spec, given, std::string("write ") + hint);
            return false;
          }};
}

// ---- the options of every command ----

extern const OptionSpec pluginOption;
extern const OptionSpec paramOption;
extern const OptionSpec logOption;
extern const OptionSpec forceOption;
extern const OptionSpec helpOption;
extern const OptionSpec versionOption;

struct CommonOptions {
  std::string pluginPath;    // as the loader is to be given it
  bool pluginNamed = false;  // --plugin was given
  Parameters parameters;
  std::string logPath;  // host log lines go here too (empty: nowhere)
  bool force = false;   // an output may replace a file that exists
  bool help = false;
  bool version = false;
};

std::vector<OptionRow> commonRows(CommonOptions &options);

// The file the loader is given for a plug-in the command line names (by
// --plugin, --against or a start-up parameter): a name without a slash is
// a file in the current directory, not a name for the loader to look for
// in the library path.
std::string pluginPathOf(const std::string &named);

// ---- the options several commands share ----

extern const OptionSpec senderOption;
extern const OptionSpec roomOption;
extern const OptionSpec formatOption;
extern const OptionSpec writeCaptureOption;
extern const OptionSpec htmlOption;
extern const OptionSpec noProgressOption;
extern const OptionSpec sinceOption;
extern const OptionSpec untilOption;
// The commands that read host logs (refusals, watch): the senders by a
// pattern, and the lines' time stamps by a format.
extern const OptionSpec userPatternOption;
extern const OptionSpec timeFormatOption;

OptionRow formatRow(OutputFormat &field);
OptionRow writeCaptureRow(std::string &path, const char *help);
// --html FILE: the summary also as one HTML page.
OptionRow htmlRow(std::string &path);
OptionRow noProgressRow(bool &showProgress);
// A time as the log stamps it, in microseconds since the epoch.
OptionRow sinceRow(std::optional<int64_t> &field, const char *help = nullptr);
OptionRow untilRow(std::optional<int64_t> &field, const char *help = nullptr);
// A strptime(3) format, refused without a directive.
OptionRow timeFormatRow(std::string &format);
// Whether a span of --since and --until holds any time; false, having said
// so, when --since is later than --until.
bool spanHoldsTime(const std::optional<int64_t> &since, const std::optional<int64_t> &until);

// --by-sender and --top N, for the commands that count per sender.
struct BySenderOptions {
  bool bySender = false;
  size_t top = 20;
};
std::vector<OptionRow> bySenderRows(BySenderOptions &options);

// ---- commands ----

// One run of a command: the rows of its own options, bound to a fresh set
// of its fields, and what it does with them. run holds the fields: the rows
// are good for as long as the CommandRun is.
struct CommandRun {
  std::vector<OptionRow> rows;
  std::function<int(const CommonOptions &common, const Operands &operands)> run;
};

struct Command {
  const char *name;
  const char *operand;  // an input file; - stands for standard input; "NAME..." for one or more
  const char *help;     // one line per '\n'
  // SIGINT and SIGTERM set the stop flag instead of killing the tool, and the
  // command reports what it did before it stopped (see stop.h).
  bool reportsInterruption;
  std::function<CommandRun()> prepare;
  // Why the command loads no plug-in, for the options only a plug-in uses
  // (--plugin, --param, --log), which it refuses: null when it loads one.
  const char *loadsNoPlugin = nullptr;

  bool takesMany() const;
  std::string operandName() const;  // the operand without its "..."
};

// A command whose own options are the fields of Own, its rows made by rows
// and its work done by run, which returns its exit status.
template <class Own, class Status>
Command makeCommand(const char *name, const char *operand, const char *help, bool reportsInterruption,
                    std::vector<OptionRow> (*rows)(Own &own),
                    Status (*run)(const CommonOptions &common, const Own &own, const Operands &operands)) {
  return Command{name, operand, help, reportsInterruption, [rows, run] {
                   auto own = std::make_shared<Own>();
                   CommandRun prepared;
                   prepared.rows = rows(*own);
                   prepared.run = [own, run](const CommonOptions &common, const Operands &operands) {
                     return static_cast<int>(run(common, *own, operands));
                   };
                   return prepared;
                 }};
}

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_OPTIONS_H
