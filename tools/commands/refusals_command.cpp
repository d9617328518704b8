// msgsieve-host refusals: the host's logs, in the order given, read back into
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

std::vector<OptionRow> refusalRows(RefusalOptions &options) {
  std::vector<OptionRow> rows = {
      writeCaptureRow(options.writeCapturePath,
                      "write every complete refused or traced message to\nFILE as a capture, in log order"),
      formatRow(options.format),
      byRow(options.by),
      sinceRow(options.since),
      untilRow(options.until),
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

int64_t nowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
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

  std::string read(int descriptor, const std::string &name) {
    descriptor_ = descriptor;
    name_ = name;
    bytesRead_ = 0;
    size_t have = 0;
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
  logread::Reader reader(tally, nowMicroseconds());
  ProgressMeter progress(options.showProgress, totalSize(logPaths),
                         ProgressWords{"line", "lines", "refusal", "refusals"});
  SourceReader source(reader, summary, progress);
  for (const std::string &path : logPaths) {
    if (stopRequested()) break;
    const bool fromStdin = path == "-";
    const std::string name = fromStdin ? "<stdin>" : path;
    const int descriptor = fromStdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
      summary.errors.push_back("cannot open " + path + ": " + std::strerror(errno));
      continue;
    }
    reader.beginSource(name);
    std::string error = source.read(descriptor, name);
    reader.endSource();
    source.addDone(source.bytesRead());
    if (!fromStdin) ::close(descriptor);
    if (!error.empty()) summary.errors.push_back(std::move(error));
  }
  reader.finish();
  progress.finish();
  summary.lines = reader.lines();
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
  inputs.files = logPaths;
  printRefusalSummary(summary, options.format, isatty(STDOUT_FILENO) != 0 && localeIsUtf8(),
                      !stopped && captureWritten && summary.errors.empty(), inputs);
  if (stopped) std::fprintf(options.format == OutputFormat::json ? stderr : stdout, "%s\n", stopNote().c_str());
  std::fflush(stdout);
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
