#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "clock.h"
#include "complain.h"
#include "log_reader.h"
#include "scenario.h"
#include "tool_limits.h"

namespace hosttool {

const OptionSpec pluginOption{
    "plugin",
    'p',
    Argument::value,
    "PATH",
    PathRole::input,
    "the plug-in to load; a name without a slash is a file\nin the current directory (default: %s)",
    ValueRule::lastNamingSomething};
const OptionSpec paramOption{"param",
                             'P',
                             Argument::keyAndValue,
                             "KEY VALUE",
                             PathRole::none,
                             "a start-up parameter for the plug-in; repeatable",
                             ValueRule::each};
const OptionSpec logOption{"log",
                           'l',
                           Argument::value,
                           "FILE",
                           PathRole::output,
                           "write the host log to FILE as well (- for standard\noutput)",
                           ValueRule::lastNamingSomething};
const OptionSpec forceOption{
    "force", 'f', Argument::none, "", PathRole::none, "let an output replace a file that exists"};
const OptionSpec helpOption{"help", 'h', Argument::none, "", PathRole::none, "show this help and exit"};
const OptionSpec versionOption{
    "version",      'V',
    Argument::none, "",
    PathRole::none, "show the version and exit; with --plugin, also the\nplug-in file that would be loaded"};

const OptionSpec senderOption{"sender",
                              's',
                              Argument::value,
                              "USER",
                              PathRole::none,
                              "who sends the messages, as after 'user' in a\n"
                              "scenario, or nobody (default: each record's own\n"
                              "sender; sender in a version 1 capture)",
                              ValueRule::eachNamingSomething};
const OptionSpec roomOption{"room",
                            'r',
                            Argument::value,
                            "ROOM",
                            PathRole::none,
                            "a room, as after 'room' in a scenario; repeatable\n"
                            "(default: each record's room; with --sender or in a\n"
                            "version 1 capture, the sender's room with no props)",
                            ValueRule::each};
const OptionSpec formatOption{
    "format", '\0',           Argument::value,
    "FORMAT", PathRole::none, "the summary as a table (text, the default) or as\none JSON document (json)"};
const OptionSpec writeCaptureOption{"write-capture",
                                    'w',
                                    Argument::value,
                                    "FILE",
                                    PathRole::output,
                                    "write the messages to FILE as a capture",
                                    ValueRule::lastNamingSomething};
const OptionSpec htmlOption{
    "html",
    '\0',
    Argument::value,
    "FILE",
    PathRole::output,
    "also write the summary as one HTML page to FILE,\ncharts and tables (- for standard output)",
    ValueRule::lastNamingSomething};
const OptionSpec noProgressOption{
    "no-progress", '\0', Argument::none, "", PathRole::none, "no progress line on a terminal"};
const OptionSpec sinceOption{
    "since",
    '\0',
    Argument::value,
    "TIME",
    PathRole::none,
    "only reports stamped at TIME or later (a date, a time\nstamp as in the log, or as journalctl takes it)"};
const OptionSpec untilOption{"until", '\0',           Argument::value,
                             "TIME",  PathRole::none, "only reports stamped before TIME"};
const OptionSpec bySenderOption{"by-sender", '\0',           Argument::none,
                                "",          PathRole::none, "add a table of the senders, most refused first"};
const OptionSpec topOption{
    "top", '\0',           Argument::value,
    "N",   PathRole::none, "with --by-sender, at most N senders on rows of their\nown, the rest summed (default: 20)"};

std::string echoedValue(std::string_view value) {
  // A value of a screen or more (a file's contents pasted by mistake) is
  // named by its beginning and its length.
  constexpr size_t echoed = 64;
  if (value.size() <= echoed) return std::string(value);
  return std::string(value.substr(0, echoed)) + "... (" + std::to_string(value.size()) + " bytes)";
}

void complainOfValue(const OptionSpec &spec, const GivenOption &given, const std::string &what) {
  complain(std::string("--") + spec.longName + " '" + echoedValue(given.value) + "': " + what);
}

OptionRow flagRow(const OptionSpec &spec, bool &field, const char *help) {
  return {&spec, [&field](const GivenOption &) { return field = true; }, help};
}

OptionRow textRow(const OptionSpec &spec, std::string &field, const char *help) {
  return {&spec,
          [&field](const GivenOption &given) {
            field = given.value;
            return true;
          },
          help};
}

OptionRow parametersRow(const OptionSpec &spec, std::optional<Parameters> &field, const char *help) {
  return {&spec,
          [&field](const GivenOption &given) {
            if (!field) field.emplace();
            field->emplace_back(given.value, given.second);
            return true;
          },
          help};
}

std::string pluginPathOf(const std::string &named) {
  return named.find('/') == std::string::npos ? "./" + named : named;
}

std::vector<OptionRow> commonRows(CommonOptions &options) {
  return {
      {&pluginOption,
       [&options](const GivenOption &given) {
         options.pluginPath = pluginPathOf(given.value);
         options.pluginNamed = true;
         return true;
       }},
      {&paramOption,
       [&options](const GivenOption &given) {
         options.parameters.emplace_back(given.value, given.second);
         return true;
       }},
      textRow(logOption, options.logPath),
      flagRow(forceOption, options.force),
      flagRow(helpOption, options.help),
      flagRow(versionOption, options.version),
  };
}

namespace {

OptionRow timeRow(const OptionSpec &spec, std::optional<int64_t> &field, const char *help) {
  return {&spec,
          [&spec, &field](const GivenOption &given) {
            field = logread::parseTimeArgument(given.value, nowMicroseconds());
            if (field) return true;
            complainOfValue(spec, given,
                            "not a time; write a date (2026-12-21), a time stamp (2026-12-21T06:35:29, with a zone or "
                            "not), a syslog time (Dec 21 06:35:29), now, today, yesterday, tomorrow, an offset (-1h, "
                            "+30min), '2 hours ago', @EPOCH or a time of today (09:00)");
            return false;
          },
          help};
}

}  // namespace

OptionRow formatRow(OutputFormat &field) {
  return choiceRow<OutputFormat>(formatOption, field, outputFormatWords, "text or json");
}

OptionRow writeCaptureRow(std::string &path, const char *help) { return textRow(writeCaptureOption, path, help); }

OptionRow htmlRow(std::string &path) { return textRow(htmlOption, path); }

OptionRow noProgressRow(bool &showProgress) {
  return {&noProgressOption, [&showProgress](const GivenOption &) {
            showProgress = false;
            return true;
          }};
}

OptionRow sinceRow(std::optional<int64_t> &field, const char *help) { return timeRow(sinceOption, field, help); }
OptionRow untilRow(std::optional<int64_t> &field, const char *help) { return timeRow(untilOption, field, help); }

bool Command::takesMany() const { return std::string_view(operand).ends_with("..."); }

std::string Command::operandName() const {
  const std::string written = operand;
  return written.substr(0, written.find("..."));
}

std::vector<OptionRow> bySenderRows(BySenderOptions &options) {
  return {flagRow(bySenderOption, options.bySender),
          {&topOption, [&options](const GivenOption &given) {
             char *end = nullptr;
             errno = 0;
             const unsigned long long number = std::strtoull(given.value.c_str(), &end, 10);
             if (given.value.empty() || given.value[0] < '0' || given.value[0] > '9' || *end != '\0' || errno != 0) {
               complain("--top '" + scenario::escaped(given.value) + "': write a number of senders");
               return false;
             }
             options.top = static_cast<size_t>(std::min<unsigned long long>(number, limits::maxSenders));
             return true;
           }}};
}

const OptionSpec userPatternOption{
    "user-pattern",
    '\0',
    Argument::value,
    "REGEX",
    PathRole::none,
    "with --by-sender: the sender in the text before each\nreport, a PCRE2 pattern's group (?<user>...); implies\n"
    "--by-sender (default: msgsieve-host's own --log)",
    ValueRule::lastNamingSomething};

const OptionSpec timeFormatOption{"time-format",
                                  '\0',
                                  Argument::value,
                                  "FORMAT",
                                  PathRole::none,
                                  "read the lines' time stamps with this strptime(3)\n"
                                  "format instead of the forms known built in"};
// A format for strptime must hold a directive: one without would match only
// its own letters, and every stamp would be lost without a word.
OptionRow timeFormatRow(std::string &format) {
  return {&timeFormatOption, [&format](const GivenOption &given) {
            format = given.value;
            if (format.find('%') != std::string::npos) return true;
            complain("--time-format '" + format + "': write a strptime(3) format, such as '%d.%m.%Y %H:%M:%S'");
            return false;
          }};
}

bool spanHoldsTime(const std::optional<int64_t> &since, const std::optional<int64_t> &until) {
  if (!since || !until || *since <= *until) return true;
  complain("--since is later than --until: no time lies between them");
  return false;
}

}  // namespace hosttool
