// msgsieve-host records: the records of one capture or several, read in
// order as one, listed a line (or a JSON object) each, counted, or sliced to
// a new capture; filters pick by time, sender, room, type code and live
// verdict, and --first stops after so many.
#include "records_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "capture_sequence.h"
#include "capture_writer.h"
#include "complain.h"
#include "document.h"
#include "options.h"
#include "outputs.h"
#include "progress.h"
#include "record_listing.h"
#include "scenario.h"
#include "stop.h"
#include "summary.h"
#include "wording.h"

namespace hosttool {
namespace {

struct RecordsOptions {
  RecordFilter filter;
  std::optional<uint64_t> first;
  bool countOnly = false;
  OutputFormat format = OutputFormat::text;
  std::string writePath;
  bool showProgress = true;  // a progress line on a terminal
};

// --sender NAME|ID: a number is a user id; nobody, the records without a
// sender; anything else a name as the record holds it.
bool parseSenderFilter(const std::string &text, RecordFilter &filter) {
  if (text == scenario::nobody) {
    filter.senderNobody = true;
    return true;
  }
  char *end = nullptr;
  errno = 0;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  const bool numeric = !text.empty() && *end == '\0' && errno == 0 && text[0] != '+' && text[0] != ' ';
  if (numeric) {
    if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) {
      complain("--sender " + text + ": a user id lies from -2147483648 to 2147483647");
      return false;
    }
    filter.senderId = static_cast<int32_t>(number);
    return true;
  }
  if (text.size() > scenario::maxNameLength) {
    complain("--sender '" + scenario::escaped(echoedValue(text)) + "': a name has at most 31 characters");
    return false;
  }
  filter.senderName = text;
  return true;
}

// The scenario's own words read a room id and a type code, so that they are
// written here as there.
bool parseRoomFilter(const std::string &text, RecordFilter &filter) {
  scenario::Command command;
  std::string error;
  if (!scenario::parseLine("room " + text, command, error) || command.kind != scenario::CommandKind::room ||
      text.find_first_of(" \t") != std::string::npos) {
    complain("--room '" + scenario::escaped(text) + "': write a room id from -32768 to 32767");
    return false;
  }
  filter.roomId = command.roomId;
  return true;
}

bool parseTypeFilter(const std::string &text, RecordFilter &filter) {
  scenario::Command command;
  std::string error;
  if (!scenario::parseLine("send nobody " + text, command, error) || !command.payload.empty()) {
    complain("--type " + text + ": write four characters (talk), quoted when one is a blank ('bye '), or 0x and " +
             "up to eight hex digits");
    return false;
  }
  filter.types.push_back(command.type);
  return true;
}

bool parseVerdictFilter(const std::string &text, RecordFilter &filter) {
  if (const auto verdict = valueNamed<capture_format::LiveVerdict>(liveVerdictWords, text)) {
    filter.verdict = *verdict;
  } else if (text == "refused" || text == "dropped") {
    complain("--verdict " + text +
             ": a capture records only whether the message passed; write null for a message refused or dropped "
             "live (replay tells the two apart)");
    return false;
  } else {
    complain("--verdict '" + scenario::escaped(text) + "': write passed, null (refused or dropped) or unrecorded");
    return false;
  }
  return true;
}

bool parseFirst(const std::string &text, std::optional<uint64_t> &first) {
  char *end = nullptr;
  errno = 0;
  const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || number == 0) {
    complain("--first '" + scenario::escaped(text) + "': write a number of records from 1");
    return false;
  }
  first = number;
  return true;
}

const OptionSpec typeOption{"type",         '\0',           Argument::value,
                            "CODE",         PathRole::none, "only records of this type code; repeatable",
                            ValueRule::each};
const OptionSpec verdictOption{
    "verdict", '\0',           Argument::value,
    "VERDICT", PathRole::none, "only records of this live verdict: passed, null\n(refused or dropped) or unrecorded"};
const OptionSpec firstOption{"first", '\0', Argument::value, "N", PathRole::none, "stop after N records selected"};
const OptionSpec countOption{"count", '\0',           Argument::none,
                             "",      PathRole::none, "print only how many records were selected"};

std::vector<OptionRow> recordsRows(RecordsOptions &options) {
  RecordFilter &filter = options.filter;
  OptionRow format = formatRow(options.format);
  format.help = "the records as lines (text, the default) or as JSON\nLines, an object a record (json)";
  return {
      sinceRow(filter.since,
               "only records stamped at TIME or later: a date, a time\nstamp as in the log, or as journalctl "
               "takes it (today,\nyesterday, 09:00, -1h, '2 hours ago', @EPOCH)"),
      untilRow(filter.until, "only records stamped before TIME"),
      {&senderOption, [&filter](const GivenOption &given) { return parseSenderFilter(given.value, filter); },
       "only records from this sender: a name, a user id, or\nnobody"},
      {&roomOption, [&filter](const GivenOption &given) { return parseRoomFilter(given.value, filter); },
       "only records whose sender is in room ROOM"},
      {&typeOption, [&filter](const GivenOption &given) { return parseTypeFilter(given.value, filter); }},
      {&verdictOption, [&filter](const GivenOption &given) { return parseVerdictFilter(given.value, filter); }},
      {&firstOption, [&options](const GivenOption &given) { return parseFirst(given.value, options.first); }},
      flagRow(countOption, options.countOnly),
      format,
      writeCaptureRow(options.writePath,
                      "write the records selected to FILE, a capture of\ntheir version, each record byte for byte"),
      noProgressRow(options.showProgress),
  };
}

// Why a capture of version is not read into a slice of the version before.
void complainOfVersions(const std::string &sourceName, uint32_t version, uint32_t before) {
  complain(sourceName + " is a version " + std::to_string(version) + " capture and those before it are of version " +
           std::to_string(before) + ": one capture holds records of one version");
}

// The selected records written to a new capture of the captures' version:
// the file header once (version 2), then each record's bytes as they stand.
// The output counts the records that reach the file whole (closeOutput).
class Slice {
 public:
  explicit Slice(File file) : file_(std::move(file)) {}

  // Before the first record of each capture, once its version is known;
  // false, having complained, when it is not the version of those before.
  bool begin(uint32_t version, const std::string &sourceName) {
    if (version_ == 0) {
      version_ = version;
      if (version_ == capture_format::version2) {
        unsigned char header[capture_format::fileHeaderSize];
        capture::writeFileHeader(header);
        std::fwrite(header, 1, sizeof header, file_.get());
        markRecordEnd(file_.get(), false);
      }
      return true;
    }
    if (version == version_) return true;
    complainOfVersions(sourceName, version, version_);
    return false;
  }

  // A failed write has been named by the output, and stops the command.
  void write(const unsigned char *prefix, const unsigned char *message, size_t size) {
    if (prefix != nullptr) std::fwrite(prefix, 1, capture_format::recordPrefixSize, file_.get());
    std::fwrite(message, 1, size, file_.get());
    markRecordEnd(file_.get());
  }

  // Closes the capture: whether every write reached it, and how many
  // records it holds whole.
  bool close(uint64_t &written) { return closeOutput(file_, &written); }

 private:
  File file_;
  uint32_t version_ = 0;
};

// What the reading came to, for an output's closing words.
struct RecordsTotals {
  const std::vector<std::string> &files;
  uint64_t read = 0;
  uint64_t selected = 0;
  const std::string &failure;
  bool stopped = false;
  bool versionsDiffer = false;
};

// What records makes of the records it selects, chosen once from the
// command line (chooseOutput): listed as lines or as JSON Lines, counted,
// or written to a new capture, and what it says at the end.
class RecordsOutput {
 public:
  virtual ~RecordsOutput() = default;
  // Whether a record's details are read for it, beyond what the filter reads.
  virtual bool wantsDetails() const { return false; }
  // Once a capture's file header has been read, before its records; false,
  // having complained, when this output cannot take that capture.
  virtual bool beginCapture(uint32_t /*version*/, const std::string & /*sourceName*/) { return true; }
  // A record selected; false when the reading is to stop (standard output
  // could not be written).
  virtual bool take(const capture::Reader &reader, bool hasDetails, const capture::RecordDetails &details,
                    const std::string &sourceName) = 0;
  // After the last record, closes what was written: whether everything
  // written reached its file (a failed write also stops the command).
  virtual bool close() { return true; }
  // Then says what the command did.
  virtual void finish(const RecordsTotals & /*totals*/) {}
  // Where the note of a stop goes: standard error when standard output
  // holds records or a document.
  virtual std::FILE *noteStream() const { return stderr; }
};

// A listing's line on standard output: a write that failed (a reader gone
// with SIGPIPE ignored, a full disk) stops the reading at once, named as the
// results' failure.
bool writeResult(const std::string &line) {
  if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::ferror(stdout) == 0) return true;
  (void)flushResults();
  return false;
}

// A line each, as the listing shows a record.
class LineListing final : public RecordsOutput {
 public:
  bool wantsDetails() const override { return true; }
  bool take(const capture::Reader &reader, bool hasDetails, const capture::RecordDetails &details,
            const std::string & /*sourceName*/) override {
    line_ = recordLine(hasDetails, details, reader.bytes(), reader.size());
    line_ += '\n';
    return writeResult(line_);
  }

 private:
  std::string line_;
};

// JSON Lines: an object each, described as every document of the tool is.
class JsonLinesListing final : public RecordsOutput {
 public:
  bool wantsDetails() const override { return true; }
  bool take(const capture::Reader &reader, bool hasDetails, const capture::RecordDetails &details,
            const std::string &sourceName) override {
    std::string line = document::jsonLine(
        describeRecord(sourceName, reader.recordOffset(), hasDetails, details, reader.bytes(), reader.size()));
    line += '\n';
    return writeResult(line);
  }
};

// --count: how many were selected of those read.
class CountText final : public RecordsOutput {
 public:
  bool take(const capture::Reader & /*reader*/, bool /*hasDetails*/, const capture::RecordDetails & /*details*/,
            const std::string & /*sourceName*/) override {
    return true;
  }
  void finish(const RecordsTotals &totals) override {
    std::printf("%s selected (of %s read)\n", counted(totals.selected, "record", "records").c_str(),
                grouped(totals.read).c_str());
  }
  std::FILE *noteStream() const override { return stdout; }
};

// --write-capture: the records selected written to a new capture, and how
// many reached it.
class SliceText final : public RecordsOutput {
 public:
  SliceText(File file, std::string path) : slice_(std::move(file)), path_(std::move(path)) {}
  bool beginCapture(uint32_t version, const std::string &sourceName) override {
    return slice_.begin(version, sourceName);
  }
  bool take(const capture::Reader &reader, bool /*hasDetails*/, const capture::RecordDetails & /*details*/,
            const std::string & /*sourceName*/) override {
    slice_.write(reader.prefix(), reader.bytes(), reader.size());
    return true;
  }
  bool close() override { return slice_.close(written_); }
  void finish(const RecordsTotals &totals) override {
    std::printf("%s written to %s (of %s read)\n", counted(written_, "record", "records").c_str(), path_.c_str(),
                grouped(totals.read).c_str());
  }
  std::FILE *noteStream() const override { return stdout; }

 private:
  Slice slice_;
  std::string path_;
  uint64_t written_ = 0;
};

// --format=json with --count or --write-capture: one document of the
// totals (and of the capture written).
class CountDocument final : public RecordsOutput {
 public:
  CountDocument(File file, std::string path) : path_(std::move(path)) {
    if (file) slice_.emplace(std::move(file));
  }
  bool beginCapture(uint32_t version, const std::string &sourceName) override {
    return !slice_ || slice_->begin(version, sourceName);
  }
  bool take(const capture::Reader &reader, bool /*hasDetails*/, const capture::RecordDetails & /*details*/,
            const std::string & /*sourceName*/) override {
    if (slice_) slice_->write(reader.prefix(), reader.bytes(), reader.size());
    return true;
  }
  bool close() override {
    writtenWhole_ = !slice_ || slice_->close(written_);
    return writtenWhole_;
  }
  void finish(const RecordsTotals &totals) override {
    DocumentInputs inputs;
    inputs.files = totals.files;
    // Every cause of an exit status other than 0, in the document too.
    std::vector<std::string> errors;
    if (totals.stopped) errors.push_back(stopNote() + " after " + counted(totals.read, "record", "records"));
    if (!totals.failure.empty()) errors.push_back(totals.failure);
    if (totals.versionsDiffer) errors.push_back("the captures are of two versions, which one slice cannot hold");
    if (!writtenWhole_) errors.push_back("the slice " + path_ + " was not written whole");
    document::writeJson(
        stdout, describeRecordCount(
                    inputs, totals.read, totals.selected, path_, written_,
                    totals.failure.empty() && !totals.stopped && !totals.versionsDiffer && writtenWhole_, errors));
  }

 private:
  std::optional<Slice> slice_;
  std::string path_;
  uint64_t written_ = 0;
  bool writtenWhole_ = true;
};

// The output the command line asks for; null, having complained, when its
// capture cannot be opened.
std::unique_ptr<RecordsOutput> chooseOutput(const RecordsOptions &request) {
  const bool json = request.format == OutputFormat::json;
  if (!request.writePath.empty()) {
    File file = openOutput(request.writePath, OutputKind::capture);
    if (!file) return nullptr;
    if (json) return std::make_unique<CountDocument>(std::move(file), request.writePath);
    return std::make_unique<SliceText>(std::move(file), request.writePath);
  }
  if (request.countOnly) {
    if (json) return std::make_unique<CountDocument>(File(), std::string());
    return std::make_unique<CountText>();
  }
  if (json) return std::make_unique<JsonLinesListing>();
  return std::make_unique<LineListing>();
}

ExitStatus listRecords(const CommonOptions & /*common*/, const RecordsOptions &request, const Operands &capturePaths) {
  if (!spanHoldsTime(request.filter.since, request.filter.until)) return ExitStatus::badInput;
  CaptureSequence captures;
  if (const ExitStatus opened = captures.open(capturePaths); opened != ExitStatus::ok) return opened;
  // A slice holds one version: captures of two are refused before any of
  // it is written.
  if (!request.writePath.empty()) {
    std::optional<uint32_t> first;
    for (const std::string &path : captures.order()) {
      const std::optional<uint32_t> version = capture::openingVersion(path);
      if (!version) continue;
      if (first && *version != *first) {
        complainOfVersions(path, *version, *first);
        return ExitStatus::badInput;
      }
      first = version;
    }
  }
  const std::unique_ptr<RecordsOutput> output = chooseOutput(request);
  if (!output) return ExitStatus::failure;
  const bool detailsWanted = output->wantsDetails() || request.filter.needsDetails();

  // The line counts the records read and those selected, over the size of
  // all the captures.
  ProgressMeter progress(request.showProgress, captures.totalBytes(),
                         ProgressWords{"record", "records", "selected", "selected"});
  uint64_t read = 0;
  uint64_t selected = 0;
  bool versionsDiffer = false;
  captures.forEachCapture([&](capture::Reader &reader) {
    const uint64_t bytesBefore = captures.bytesBefore();
    const std::string sourceName = captures.sourceName();
    bool begun = false;
    const capture::ReadStatus status = reader.forEachRecord([&] {
      if (!begun) {
        begun = true;
        if (!output->beginCapture(reader.fileVersion(), sourceName)) {
          versionsDiffer = true;
          return false;
        }
      }
      ++read;
      progress.update(read, bytesBefore + reader.bytesRead());
      const bool hasDetails = reader.hasDetails();
      const capture::RecordDetails details = hasDetails && detailsWanted ? reader.details() : capture::RecordDetails{};
      if (!request.filter.matches(hasDetails, details, reader.type())) return !stopRequested();
      if (reader.shrank()) return false;
      ++selected;
      progress.updateFound(selected);
      // Only what reached a capture counts; a failed write has been named.
      if (!output->take(reader, hasDetails, details, sourceName)) return false;
      // --first reached: the walk stops, and no capture after it is begun.
      if (request.first && selected >= *request.first) return false;
      return !stopRequested();
    });
    // A capture without records still sets the slice's version.
    if (!begun && !versionsDiffer && reader.fileVersion() != 0 &&
        !output->beginCapture(reader.fileVersion(), sourceName)) {
      versionsDiffer = true;
    }
    // Captures of another version end the reading here, not as a fault.
    return versionsDiffer ? capture::ReadStatus::record : status;
  });
  progress.finish();

  const bool writtenWhole = output->close();
  const bool stopped = stopRequested();
  const std::string &failure = captures.failure();
  output->finish(RecordsTotals{captures.order(), read, selected, failure, stopped, versionsDiffer});
  if (stopped) {
    std::fprintf(output->noteStream(), "%s after %s\n", stopNote().c_str(), counted(read, "record", "records").c_str());
    return ExitStatus::failure;
  }
  std::fflush(stdout);
  if (!failure.empty()) {
    complain(failure);
    return ExitStatus::failure;
  }
  if (versionsDiffer) return ExitStatus::badInput;
  return writtenWhole ? ExitStatus::ok : ExitStatus::failure;
}

}  // namespace

const Command &recordsCommand() {
  static const Command command = [] {
    Command made = makeCommand<RecordsOptions>("records", "CAPTURE...",
                                               "list the records of captures read in order as one (a\n"
                                               "recorder's ring oldest first; - for standard input): time,\n"
                                               "sender, room, live verdict, type code, length and send line",
                                               true, recordsRows, listRecords);
    made.loadsNoPlugin = "lists and slices captures as they stand";
    return made;
  }();
  return command;
}

}  // namespace hosttool
