// msgsieve-host refusals: the host's logs, oldest first, read back into
// counts per type code and reason, a time line, and the refused messages.
#include "refusals_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "complain.h"
#include "document_keys.h"
#include "html_page.h"
#include "log_reader.h"
#include "log_senders.h"
#include "log_set_reading.h"
#include "outputs.h"
#include "progress.h"
#include "refusal_logs.h"
#include "scenario.h"
#include "stop.h"
#include "summary.h"
#include "time_text.h"

namespace hosttool {
namespace {

struct RefusalOptions {
  std::string writeCapturePath;
  std::string htmlPath;  // --html: the summary as a page too
  OutputFormat format = OutputFormat::text;
  TimeBucket by = TimeBucket::none;
  std::optional<int64_t> since;  // microseconds since the epoch
  std::optional<int64_t> until;
  std::string timeFormat;  // --time-format: empty for the built-in forms
  bool asGiven = false;    // --as-given: the logs in the command line's order
  BySenderOptions bySender;
  std::optional<std::string> userPattern;  // the senders by this pattern (and a table of them)
  bool showProgress = true;                // a progress line on a terminal
  std::optional<unsigned> jobs;            // --jobs: files read at once (default: the processors)
};

const OptionSpec userPatternOption{
    "user-pattern",
    '\0',
    Argument::value,
    "REGEX",
    PathRole::none,
    "with --by-sender: the sender in the text before each\nreport, a PCRE2 pattern's group (?<user>...); implies\n"
    "--by-sender (default: msgsieve-host's own --log)",
    ValueRule::lastNamingSomething};

const OptionSpec byOption{"by",   '\0',           Argument::value,
                          "UNIT", PathRole::none, "add a time line of refusals per minute, hour or day"};

OptionRow byRow(TimeBucket &by) { return choiceRow<TimeBucket>(byOption, by, timeBucketWords, "minute, hour or day"); }

const OptionSpec timeFormatOption{"time-format",
                                  '\0',
                                  Argument::value,
                                  "FORMAT",
                                  PathRole::none,
                                  "read the lines' time stamps with this strptime(3)\n"
                                  "format instead of the forms known built in"};
const OptionSpec asGivenOption{"as-given", '\0',           Argument::none,
                               "",         PathRole::none, "read the logs in the order given, not oldest first"};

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

const OptionSpec jobsOption{"jobs",
                            'j',
                            Argument::value,
                            "N",
                            PathRole::none,
                            "read up to N of the logs at once, each on a thread\n"
                            "of its own, the results the same as one after\nanother (default: the processors)"};

// At most this many threads: beyond the processors they only wait.
constexpr unsigned mostJobs = 256;

OptionRow jobsRow(std::optional<unsigned> &jobs) {
  return {&jobsOption, [&jobs](const GivenOption &given) {
            char *end = nullptr;
            errno = 0;
            const unsigned long number = std::strtoul(given.value.c_str(), &end, 10);
            if (given.value.empty() || given.value[0] < '0' || given.value[0] > '9' || *end != '\0' || errno != 0 ||
                number == 0) {
              complain("--jobs '" + scenario::escaped(given.value) + "': write a number of threads, 1 or more");
              return false;
            }
            jobs = static_cast<unsigned>(std::min<unsigned long>(number, mostJobs));
            return true;
          }};
}

std::vector<OptionRow> refusalRows(RefusalOptions &options) {
  std::vector<OptionRow> rows = {
      writeCaptureRow(options.writeCapturePath,
                      "write every complete refused or traced message to\nFILE as a capture, in log order"),
      formatRow(options.format),
      htmlRow(options.htmlPath),
      byRow(options.by),
      sinceRow(options.since),
      untilRow(options.until),
      timeFormatRow(options.timeFormat),
      flagRow(asGivenOption, options.asGiven),
      noProgressRow(options.showProgress),
      jobsRow(options.jobs)};
  for (OptionRow &row : bySenderRows(options.bySender)) rows.push_back(std::move(row));
  rows.push_back({&userPatternOption, [&options](const GivenOption &given) {
                    options.userPattern = given.value;
                    return true;
                  }});
  return rows;
}

// Counts what the reader finds, and writes each complete message to the
// capture. A traced 'sInf' that is then refused has two reports of the same
// bytes in a row; it was one message, so it is written once.
class Tally : public logread::Handler {
 public:
  Tally(RefusalSummary &summary, const RefusalOptions &options, std::FILE *capture, LogSenders *senders)
      : summary_(summary), options_(options), capture_(capture), senders_(senders) {}

  void report(const logread::Report &report) override {
    const bool traceBefore = traceWritten_;
    traceWritten_ = false;
    if (!within(report.microseconds)) {
      ++summary_.outsideTimes;
      return;
    }
    if (report.kind == logread::ReportKind::trace) {
      ++summary_.traces;
    } else {
      summary_.addRefusal(report.type, report.reason, report.microseconds);
      if (senders_ != nullptr) {
        const bool onTimeLine = summary_.by != TimeBucket::none && report.microseconds;
        senders_->add(
            report.head, report.reason, report.microseconds, report.source, report.line,
            onTimeLine ? std::optional<int64_t>(bucketStart(*report.microseconds, summary_.by)) : std::nullopt);
      }
    }
    if (capture_ == nullptr) return;
    if (report.size == 0) {
      ++summary_.undumped;
      return;
    }
    const bool sameAsTrace = traceBefore && report.kind == logread::ReportKind::refusal &&
                             report.size == lastTrace_.size() &&
                             std::memcmp(report.message, lastTrace_.data(), report.size) == 0;
    if (report.kind == logread::ReportKind::trace) {
      lastTrace_.assign(report.message, report.message + report.size);
      traceWritten_ = true;
    }
    if (sameAsTrace) return;
    // A failed write has been named. How many reached the file whole is
    // the output's to say, once it is closed.
    if (std::fwrite(report.message, 1, report.size, capture_) != report.size) return;
    markRecordEnd(capture_);
    if (report.maskedBytes != 0) ++summary_.masked;
  }

  void incomplete(const logread::Incomplete &incomplete) override {
    traceWritten_ = false;
    if (!within(incomplete.microseconds)) {
      ++summary_.outsideTimes;
      return;
    }
    summary_.addIncomplete(IncompleteReport{std::string(incomplete.source), incomplete.line,
                                            std::string(incomplete.typeText), std::string(incomplete.reason),
                                            std::string(logread::faultText(incomplete.fault))});
  }

 private:
  // A report without a time stamp cannot be placed, so limits leave it out.
  bool within(std::optional<int64_t> when) const {
    if (!options_.since && !options_.until) return true;
    if (!when) return false;
    return (!options_.since || *when >= *options_.since) && (!options_.until || *when < *options_.until);
  }

  RefusalSummary &summary_;
  const RefusalOptions &options_;
  std::FILE *capture_;
  LogSenders *senders_;
  std::vector<unsigned char> lastTrace_;
  bool traceWritten_ = false;
};

ExitStatus listRefusals(const CommonOptions & /*common*/, const RefusalOptions &options, const Operands &logPaths) {
  if (!spanHoldsTime(options.since, options.until)) return ExitStatus::badInput;
  // The time line's bars in block characters only where they show as such.
  const bool blocks = isatty(STDOUT_FILENO) != 0 && localeIsUtf8();
  const document::Printer printer(options.format,
                                  [blocks](const document::Value &document) { printRefusalText(document, blocks); });
  std::vector<LogInput> logs;
  if (!orderLogs(logPaths, options.asGiven, options.timeFormat, logs)) return ExitStatus::badInput;
  // Per sender: by the pattern given, or as the tool's own --log names them.
  const bool bySender = options.bySender.bySender || options.userPattern;
  LogSenders senders;
  if (options.userPattern && !senders.usePattern(*options.userPattern)) return ExitStatus::badInput;
  RefusalSummary summary;
  summary.by = options.by;
  summary.capturePath = options.writeCapturePath;
  File capture;
  if (!summary.capturePath.empty()) {
    capture = openOutput(summary.capturePath, OutputKind::capture);
    if (!capture) return ExitStatus::failure;
  }
  File page;
  if (!options.htmlPath.empty()) {
    page = openOutput(options.htmlPath, OutputKind::page);
    if (!page) return ExitStatus::failure;
  }
  Tally tally(summary, options, capture.get(), bySender ? &senders : nullptr);
  ProgressMeter progress(options.showProgress, totalSize(logPaths),
                         ProgressWords{"line", "lines", "refusal", "refusals"});
  LogSetOptions reading{nowMicroseconds(), options.timeFormat, options.jobs.value_or(defaultJobs()),
                        [&summary] { return summary.refusals; }};
  LogSetRead read = readLogSet(logs, tally, reading, progress);
  progress.finish();
  for (std::string &error : read.errors) summary.errors.push_back(std::move(error));
  summary.lines = read.lines;
  summary.untagged = read.untagged;
  summary.undatedReports = read.undated;
  // A log whose first report is older than the last of the log before it
  // was read out of its turn, or the host's clock went back.
  const std::vector<logread::SourceStamps> &stamps = read.stamps;
  const std::vector<size_t> &readSources = read.readSources;
  for (size_t index = 1; index < stamps.size(); ++index) {
    const std::optional<int64_t> &last = stamps[index - 1].last;
    const std::optional<int64_t> &first = stamps[index].first;
    if (last && first && *first < *last) {
      summary.warnings.push_back("the time stamps run backwards from " + logs[readSources[index - 1]].name +
                                 " (its last report at " + timeText(*last, TimeForm::plain) + ") to " +
                                 logs[readSources[index]].name + " (its first at " + timeText(*first, TimeForm::plain) +
                                 ")");
    }
  }
  // A format that read no report's stamp is the wrong one for the log.
  bool anyDated = false;
  for (const logread::SourceStamps &file : stamps) anyDated = anyDated || file.first.has_value();
  if (!options.timeFormat.empty() && !anyDated && summary.undatedReports.count != 0) {
    summary.warnings.push_back("--time-format '" + options.timeFormat + "' read the time stamp of none of the " +
                               std::to_string(summary.undatedReports.count) + " reports (the first at " +
                               summary.undatedReports.source + ":" + std::to_string(summary.undatedReports.line) +
                               "): write it as the log writes its stamps, or leave it out for the forms built in");
  }
  // A failed write has been named when it happened, and has stopped the reading.
  const bool captureWritten = closeOutput(capture, &summary.written);
  const bool stopped = stopRequested();
  // A table of senders that holds none is no answer: said, and a failure.
  if (const std::string noSenderRead = bySender ? senders.noneRead() : std::string(); !noSenderRead.empty()) {
    summary.errors.push_back(noSenderRead);
  }
  if (bySender) {
    const document::Value &table =
        summary.added.add(key::senders, senders.table().describe(options.bySender.top, true));
    // The time line says which of the table's senders sent each bucket's refusals.
    if (summary.by != TimeBucket::none) {
      for (const document::Value &row : table[key::rows].items()) {
        summary.bucketSenders.push_back({row[key::name], senders.bucketsOf(row[key::name])});
      }
    }
    summary.added.add(key::sendersUnread, document::Value::count(senders.unread()));
  }
  DocumentInputs inputs;
  for (const LogInput &log : logs) inputs.files.push_back(log.path);
  inputs.order = options.asGiven ? "as given" : "oldest first";
  // Every cause of an exit status other than 0, in the document too (the
  // text says the stop and the failed write on their own lines).
  const bool complete = !stopped && captureWritten && summary.errors.empty();
  const size_t errorsNamed = summary.errors.size();
  if (options.format == OutputFormat::json) {
    if (stopped) summary.errors.push_back(stopNote());
    if (!captureWritten) summary.errors.push_back("the capture " + summary.capturePath + " was not written whole");
  }
  const document::Value described = describeRefusalSummary(summary, complete, inputs);
  printer.print(described);
  if (page) html::writePage(page.get(), described);
  const bool pageWritten = closeOutput(page);
  summary.errors.resize(errorsNamed);
  if (stopped) std::fprintf(printer.noteStream(), "%s\n", stopNote().c_str());
  std::fflush(stdout);
  if (const std::string note = senders.pastLimitNote(); !note.empty()) complain("warning: " + note);
  for (const std::string &warning : summary.warnings) complain("warning: " + warning);
  for (const std::string &error : summary.errors) complain(error);
  return summary.errors.empty() && captureWritten && pageWritten && !stopped ? ExitStatus::ok : ExitStatus::failure;
}

constexpr char refusalsHelp[] =
    "read host logs (in order; plain or gzip; - for standard\n"
    "input) back into the plug-in's refusals: counts per type\n"
    "code and reason, first and last time, incomplete reports";

}  // namespace

const Command &refusalsCommand() {
  static const Command command = [] {
    Command made = makeCommand<RefusalOptions>("refusals", "LOG...", refusalsHelp, true, refusalRows, listRefusals);
    made.loadsNoPlugin = "reads what a plug-in logged";
    return made;
  }();
  return command;
}

}  // namespace hosttool
