// msgsieve-host refusals: the host's logs, oldest first, read back into
// counts per type code and reason, a time line, and the refused messages.
#include "refusals_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli.h"
#include "log_order.h"
#include "log_reader.h"
#include "log_senders.h"
#include "progress.h"
#include "report_keys.h"
#include "stop.h"
#include "summary.h"

namespace hosttool {
namespace {

struct RefusalOptions {
  std::string writeCapturePath;
  OutputFormat format = OutputFormat::text;
  TimeBucket by = TimeBucket::none;
  std::optional<int64_t> since;  // microseconds since the epoch
  std::optional<int64_t> until;
  std::string timeFormat;  // --time-format: empty for the built-in forms
  bool asGiven = false;    // --as-given: the logs in the command line's order
  BySenderOptions bySender;
  std::optional<std::string> userPattern;  // the senders by this pattern (and a table of them)
  bool showProgress = true;                // a progress line on a terminal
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

OptionRow byRow(TimeBucket &by) {
  return choiceRow(byOption, by, {{"minute", TimeBucket::minute}, {"hour", TimeBucket::hour}, {"day", TimeBucket::day}},
                   "minute, hour or day");
}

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

std::vector<OptionRow> refusalRows(RefusalOptions &options) {
  std::vector<OptionRow> rows = {
      writeCaptureRow(options.writeCapturePath,
                      "write every complete refused or traced message to\nFILE as a capture, in log order"),
      formatRow(options.format),
      byRow(options.by),
      sinceRow(options.since),
      untilRow(options.until),
      timeFormatRow(options.timeFormat),
      flagRow(asGivenOption, options.asGiven),
      noProgressRow(options.showProgress)};
  for (OptionRow &row : bySenderRows(options.bySender)) rows.push_back(std::move(row));
  rows.push_back({&userPatternOption, [&options](const GivenOption &given) {
                    options.userPattern = given.value;
                    return true;
                  }});
  return rows;
}

constexpr size_t readBlockSize = size_t{1} << 20U;
constexpr unsigned char gzipMagic[2] = {0x1f, 0x8b};

// The clock through the C library, whose time_t is 64 bits wide in every
// build of the tool, so that the present is right past 2038 on i386 too.
int64_t nowMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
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
      if (senders_ != nullptr) senders_->add(report.head, report.reason, report.microseconds);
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

// Reads all of a file descriptor into the reader, through zlib when the file
// begins as a gzip stream does (several members one after another are one
// stream, as gzip reads them). Returns what went wrong, or nothing.
class SourceReader {
 public:
  SourceReader(logread::Reader &reader, const RefusalSummary &summary, ProgressMeter &progress)
      : reader_(reader),
        summary_(summary),
        progress_(progress),
        input_(new unsigned char[readBlockSize]),
        output_(new unsigned char[readBlockSize]) {}

  // The bytes read of the logs before this one.
  void addDone(uint64_t bytes) { bytesBefore_ += bytes; }
  uint64_t bytesRead() const { return bytesRead_; }

  // held: the file's first bytes, already read from descriptor.
  std::string read(int descriptor, const std::string &name, const std::string &held = {}) {
    descriptor_ = descriptor;
    name_ = name;
    bytesRead_ = held.size();
    size_t have = std::min(held.size(), readBlockSize);
    std::memcpy(input_.get(), held.data(), have);
    // Enough bytes to tell a gzip stream, unless the file is shorter.
    while (have < sizeof gzipMagic) {
      const ssize_t got = readSome(input_.get() + have, readBlockSize - have);
      if (got < 0) return readError();
      if (got == 0) break;
      have += static_cast<size_t>(got);
    }
    if (have >= sizeof gzipMagic && std::memcmp(input_.get(), gzipMagic, sizeof gzipMagic) == 0) {
      return inflateAll(have);
    }
    for (;;) {
      feed(input_.get(), have);
      if (stopRequested()) return {};
      const ssize_t got = readSome(input_.get(), readBlockSize);
      if (got < 0) return readError();
      if (got == 0) return {};
      have = static_cast<size_t>(got);
    }
  }

 private:
  ssize_t readSome(unsigned char *into, size_t size) {
    ssize_t got = 0;
    do {
      got = ::read(descriptor_, into, size);
    } while (got < 0 && errno == EINTR && !stopRequested());
    // A signal that stops the command ends a read that waits for a pipe as
    // the end of the file would, so that the summary follows at once.
    if (got < 0 && errno == EINTR) return 0;
    if (got > 0) bytesRead_ += static_cast<uint64_t>(got);
    return got;
  }

  // Hands bytes to the reader, and what it has found so far to the progress
  // line.
  void feed(const unsigned char *bytes, size_t size) {
    reader_.feed(reinterpret_cast<const char *>(bytes), size);
    progress_.update(reader_.lines(), bytesBefore_ + bytesRead_);
    progress_.updateFound(summary_.refusals + (reader_.holdsRefusal() ? 1 : 0));
  }

  std::string readError() const {
    return "cannot read " + name_ + " at byte " + std::to_string(bytesRead_) + ": " + std::strerror(errno);
  }

  std::string inflateAll(size_t have) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return name_ + ": zlib cannot start";
    const std::unique_ptr<z_stream, int (*)(z_stream *)> ending(&stream, inflateEnd);
    bool memberEnded = false;
    uint64_t consumed = 0;
    for (;;) {
      stream.next_in = input_.get();
      stream.avail_in = static_cast<uInt>(have);
      while (stream.avail_in > 0) {
        if (memberEnded) {
          inflateReset(&stream);
          memberEnded = false;
        }
        stream.next_out = output_.get();
        stream.avail_out = static_cast<uInt>(readBlockSize);
        const uInt before = stream.avail_in;
        const int result = inflate(&stream, Z_NO_FLUSH);
        consumed += before - stream.avail_in;
        const size_t produced = readBlockSize - stream.avail_out;
        feed(output_.get(), produced);
        // A small block may inflate to gigabytes: the flag is seen after
        // each piece of output, not only after each block read.
        if (stopRequested()) return {};
        // No progress with input and room at hand would loop for ever.
        const bool stuck = result == Z_BUF_ERROR && stream.avail_in == before && produced == 0;
        if (result == Z_STREAM_END) {
          memberEnded = true;
        } else if ((result != Z_OK && result != Z_BUF_ERROR) || stuck) {
          return name_ + ": damaged gzip stream at compressed byte " + std::to_string(consumed) + " (" +
                 (stream.msg != nullptr ? stream.msg : "zlib error " + std::to_string(result)) + ")";
        }
      }
      if (stopRequested()) return {};
      const ssize_t got = readSome(input_.get(), readBlockSize);
      if (got < 0) return readError();
      if (got == 0) break;
      have = static_cast<size_t>(got);
    }
    if (!memberEnded && !stopRequested()) {
      return name_ + ": the gzip stream ends early, after " + std::to_string(consumed) + " bytes";
    }
    return {};
  }

  logread::Reader &reader_;
  const RefusalSummary &summary_;
  ProgressMeter &progress_;
  uint64_t bytesBefore_ = 0;
  std::unique_ptr<unsigned char[]> input_;
  std::unique_ptr<unsigned char[]> output_;
  int descriptor_ = -1;
  std::string name_;
  uint64_t bytesRead_ = 0;
};

constexpr size_t peekSize = size_t{64} * 1024;

// Up to peekSize bytes from the start of a descriptor (inflated when they
// begin as gzip does), for the first time stamp.
std::string peekText(int descriptor, std::string &raw) {
  raw.resize(peekSize);
  size_t have = 0;
  while (have < raw.size()) {
    const ssize_t got = ::read(descriptor, raw.data() + have, raw.size() - have);
    if (got < 0 && errno == EINTR && !stopRequested()) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  raw.resize(have);
  if (have < sizeof gzipMagic || std::memcmp(raw.data(), gzipMagic, sizeof gzipMagic) != 0) return raw;
  std::string text(peekSize, '\0');
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return {};
  stream.next_in = reinterpret_cast<unsigned char *>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = reinterpret_cast<unsigned char *>(text.data());
  stream.avail_out = static_cast<uInt>(text.size());
  inflate(&stream, Z_SYNC_FLUSH);
  text.resize(text.size() - stream.avail_out);
  inflateEnd(&stream);
  return text;
}

std::optional<int64_t> firstStamp(const std::string &text, const logread::StampReader &stamps) {
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    size_t length = 0;
    const std::optional<int64_t> stamp = stamps.read(std::string_view(text).substr(at, end - at), length);
    if (stamp) return stamp;
    at = end + 1;
  }
  return std::nullopt;
}

struct LogInput {
  std::string path;
  std::string name;  // as the summary names it: <stdin> for -
  std::string held;  // standard input's first bytes, read for its first stamp
};

// The logs in the order to read them; false, having complained, when one file
// is given twice (by any name: its device and inode), which would count each
// of its reports twice.
bool orderLogs(const std::vector<std::string> &paths, const RefusalOptions &options, std::vector<LogInput> &ordered) {
  std::vector<std::pair<dev_t, ino_t>> identities;
  for (size_t index = 0; index < paths.size(); ++index) {
    struct stat status {};
    const bool known =
        paths[index] == "-" ? fstat(STDIN_FILENO, &status) == 0 : stat(paths[index].c_str(), &status) == 0;
    if (!known) continue;  // named as unreadable when it is read
    for (size_t earlier = 0; earlier < identities.size(); ++earlier) {
      if (identities[earlier] == std::make_pair(status.st_dev, status.st_ino)) {
        complain(paths[earlier] + " and " + paths[index] + " are the same file; give each log once");
        return false;
      }
    }
    identities.emplace_back(status.st_dev, status.st_ino);
  }
  std::vector<LogInput> inputs;
  std::vector<logorder::LogFile> files;
  const logread::StampReader stamps(nowMicroseconds(), options.timeFormat);
  for (const std::string &path : paths) {
    LogInput input{path, path == "-" ? "<stdin>" : path, {}};
    logorder::LogFile file{path, std::nullopt};
    if (!options.asGiven && paths.size() > 1) {
      std::string raw;
      if (path == "-") {
        file.firstStamp = firstStamp(peekText(STDIN_FILENO, raw), stamps);
        input.held = std::move(raw);
      } else {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor >= 0) {
          file.firstStamp = firstStamp(peekText(descriptor, raw), stamps);
          ::close(descriptor);
        }
      }
    }
    inputs.push_back(std::move(input));
    files.push_back(std::move(file));
  }
  ordered.clear();
  if (options.asGiven) {
    ordered = std::move(inputs);
  } else {
    for (const size_t index : logorder::oldestFirst(files)) ordered.push_back(std::move(inputs[index]));
  }
  if (ordered.size() > 1) {
    std::string list;
    for (const LogInput &input : ordered) list += (list.empty() ? "" : ", ") + input.name;
    complain(
        std::string(options.asGiven ? "reading the logs in the order given: " : "reading the logs oldest first: ") +
        list);
  }
  return true;
}

// The size of all the logs, for the progress line; 0 (not known) when one of
// them is not a regular file.
uint64_t totalSize(const std::vector<std::string> &paths) {
  uint64_t total = 0;
  for (const std::string &path : paths) {
    struct stat status {};
    if (path == "-" || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    total += static_cast<uint64_t>(status.st_size);
  }
  return total;
}

ExitStatus listRefusals(const CommonOptions & /*common*/, const RefusalOptions &options, const Operands &logPaths) {
  std::vector<LogInput> logs;
  if (!orderLogs(logPaths, options, logs)) return ExitStatus::badInput;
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
  Tally tally(summary, options, capture.get(), bySender ? &senders : nullptr);
  logread::Reader reader(tally, nowMicroseconds(), options.timeFormat);
  ProgressMeter progress(options.showProgress, totalSize(logPaths),
                         ProgressWords{"line", "lines", "refusal", "refusals"});
  SourceReader source(reader, summary, progress);
  std::vector<size_t> readSources;  // of logs, the ones the reader was given, in turn
  for (size_t index = 0; index < logs.size(); ++index) {
    if (stopRequested()) break;
    const LogInput &log = logs[index];
    const bool fromStdin = log.path == "-";
    const int descriptor = fromStdin ? STDIN_FILENO : ::open(log.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
      summary.errors.push_back("cannot open " + log.path + ": " + std::strerror(errno));
      continue;
    }
    reader.beginSource(log.name);
    readSources.push_back(index);
    std::string error = source.read(descriptor, log.name, log.held);
    reader.endSource();
    source.addDone(source.bytesRead());
    if (!fromStdin) ::close(descriptor);
    if (!error.empty()) summary.errors.push_back(std::move(error));
  }
  reader.finish();
  progress.finish();
  summary.lines = reader.lines();
  summary.untagged = reader.untaggedReports();
  summary.undatedReports = reader.undatedReports();
  // A log whose first report is older than the last of the log before it
  // was read out of its turn, or the host's clock went back.
  const std::vector<logread::SourceStamps> &stamps = reader.sourceStamps();
  for (size_t index = 1; index < stamps.size(); ++index) {
    const std::optional<int64_t> &last = stamps[index - 1].last;
    const std::optional<int64_t> &first = stamps[index].first;
    if (last && first && *first < *last) {
      summary.warnings.push_back("the time stamps run backwards from " + logs[readSources[index - 1]].name +
                                 " (its last report at " + timeText(*last, false) + ") to " +
                                 logs[readSources[index]].name + " (its first at " + timeText(*first, false) + ")");
    }
  }
  // A failed write has been named when it happened, and has stopped the reading.
  const bool captureWritten = closeOutput(capture, &summary.written);
  const bool stopped = stopRequested();
  const std::string noSenderRead = bySender ? senders.noneRead() : std::string();
  if (bySender) {
    if (options.format == OutputFormat::json) {
      summary.added.add(key::senders, senders.table().describe(options.bySender.top, true));
      summary.added.add(key::sendersUnread, report::Value::count(senders.unread()));
    } else {
      summary.addedText = senders.table().text(options.bySender.top, true);
    }
  }
  // Block characters only where they show as such.
  DocumentInputs inputs;
  for (const LogInput &log : logs) inputs.files.push_back(log.path);
  inputs.order = options.asGiven ? "as given" : "oldest first";
  printRefusalSummary(summary, options.format, isatty(STDOUT_FILENO) != 0 && localeIsUtf8(),
                      !stopped && captureWritten && summary.errors.empty(), inputs);
  if (stopped) std::fprintf(options.format == OutputFormat::json ? stderr : stdout, "%s\n", stopNote().c_str());
  std::fflush(stdout);
  for (const std::string &warning : summary.warnings) complain("warning: " + warning);
  for (const std::string &error : summary.errors) complain(error);
  // A table of senders that holds none is no answer: said, and a failure.
  if (!noSenderRead.empty()) complain(noSenderRead);
  return summary.errors.empty() && captureWritten && !stopped && noSenderRead.empty() ? ExitStatus::ok
                                                                                      : ExitStatus::failure;
}

constexpr char refusalsHelp[] =
    "read host logs (in order; plain or gzip; - for standard\n"
    "input) back into the plug-in's refusals: counts per type\n"
    "code and reason, first and last time, incomplete reports";

}  // namespace

const Command &refusalsCommand() {
  static const Command command =
      makeCommand<RefusalOptions>("refusals", "LOG...", refusalsHelp, true, refusalRows, listRefusals);
  return command;
}

}  // namespace hosttool
