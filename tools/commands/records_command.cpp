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
#include "capture_summary.h"
#include "capture_writer.h"
#include "complain.h"
#include "document.h"
#include "document_keys.h"
#include "html_page.h"
#include "length_histogram.h"
#include "log_reader.h"
#include "options.h"
#include "outputs.h"
#include "progress.h"
#include "record_fields.h"
#include "record_listing.h"
#include "scenario.h"
#include "stop.h"
#include "summary.h"
#include "wording.h"

namespace hosttool {
namespace {

// A summary names the silences of more than a minute.
constexpr uint64_t defaultGapMicros = 60000000;

struct RecordsOptions {
  RecordFilter filter;
  std::optional<uint64_t> first;
  uint64_t skip = 0;
  bool countOnly = false;
  OutputFormat format = OutputFormat::text;
  std::string writePath;
  bool showProgress = true;  // a progress line on a terminal
  RecordFields fields = allRecordFields;
  bool fieldsGiven = false;
  bool summary = false;
  bool histogram = false;
  std::string htmlPath;                 // --html: the summary or the histogram as a page too
  std::optional<uint64_t> maxBlowThru;  // --maxblowthru: a candidate limit drawn on the page's histogram
  bool merge = false;
  uint64_t gapMicros = defaultGapMicros;
  bool gapGiven = false;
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
    filter.senderIds.push_back(static_cast<int32_t>(number));
    return true;
  }
  if (text.size() > scenario::maxNameLength) {
    complain("--sender '" + scenario::escaped(echoedValue(text)) + "': a name has at most 31 characters");
    return false;
  }
  filter.senderNames.push_back(text);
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
  filter.roomIds.push_back(command.roomId);
  return true;
}

// Reads the code by parsing a send line built around it. A payload in the result means that the
// text held more than a type code, so it is refused. Each accepted code is appended, so repeated
// options add up rather than replace one another.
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
    filter.verdicts.push_back(*verdict);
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
  // strtoull would skip leading blanks and take a sign, turning -1 into 18446744073709551615, so
  // the first character has to be a digit. 25 passes; 25x, 0 and a number that overflows do not.
  if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || number == 0) {
    complain("--first '" + scenario::escaped(text) + "': write a number of records from 1");
    return false;
  }
  first = number;
  return true;
}

// 1-100,250,900-: numbers or offsets and closed ranges of them, an open end
// running to the last record.
bool parsePositions(const char *option, const std::string &text, uint64_t lowest, std::vector<PositionRange> &ranges) {
  const auto fail = [&] {
    complain(std::string(option) + " '" + scenario::escaped(text) + "': write " +
             (lowest == 0 ? "offsets" : "numbers from 1") +
             " and ranges, comma-separated: " + (lowest == 0 ? "299,1000-2000,5000-" : "1-100,250,900-"));
    return false;
  };
  const auto number = [](std::string_view digits, uint64_t &value) {
    if (digits.empty() || digits.size() > 19) return false;
    value = 0;
    for (const char digit : digits) {
      if (digit < '0' || digit > '9') return false;
      value = value * 10 + static_cast<uint64_t>(digit - '0');
    }
    return true;
  };
  std::string_view rest = text;
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const size_t dash = item.find('-');
    PositionRange range;
    if (!number(item.substr(0, dash), range.first)) return fail();
    range.last = range.first;
    if (dash != std::string_view::npos) {
      const std::string_view end = item.substr(dash + 1);
      range.last = UINT64_MAX;
      if (!end.empty() && !number(end, range.last)) return fail();
    }
    if (range.first < lowest || range.last < range.first) return fail();
    ranges.push_back(range);
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

const OptionSpec numbersOption{
    "numbers",       '\0',
    Argument::value, "LIST",
    PathRole::none,  "only the records of these numbers, 1 for the first\nread: 1-100,250,900-; repeatable",
    ValueRule::each};
const OptionSpec offsetsOption{"offsets",
                               '\0',
                               Argument::value,
                               "LIST",
                               PathRole::none,
                               "only the records that begin at these byte offsets\nof their capture, as compare names "
                               "them:\n299,1000-2000; repeatable",
                               ValueRule::each};
const OptionSpec skipOption{"skip", '\0',           Argument::value,
                            "N",    PathRole::none, "leave out the first N records selected"};
const OptionSpec typeOption{"type",         '\0',           Argument::value,
                            "CODE",         PathRole::none, "only records of this type code; repeatable",
                            ValueRule::each};
const OptionSpec verdictOption{
    "verdict",       '\0',
    Argument::value, "VERDICT",
    PathRole::none,  "only records of this live verdict: passed, null\n(refused or dropped) or unrecorded; repeatable",
    ValueRule::each};
const OptionSpec firstOption{"first", '\0', Argument::value, "N", PathRole::none, "stop after N records selected"};
const OptionSpec fieldsOption{
    "fields", '\0',           Argument::value,
    "LIST",   PathRole::none, "with --format=json: only these members of each\nrecord's object, comma-separated"};
const OptionSpec summaryOption{"summary",
                               '\0',
                               Argument::none,
                               "",
                               PathRole::none,
                               "summarise each capture and all of them: version,\nrecords, times, senders, rooms, "
                               "types, live\nverdicts, the end, the gaps in time"};
const OptionSpec gapOption{
    "gap",  '\0',           Argument::value,
    "SPAN", PathRole::none, "with --summary: name the gaps in time longer than\nSPAN (90s, 5min, 1h; default 1min)"};
const OptionSpec maxBlowThruOption{"maxblowthru",
                                   '\0',
                                   Argument::value,
                                   "N",
                                   PathRole::none,
                                   "with --histogram and --html: the candidate maxblowthru\ndrawn on 'blow' "
                                   "(default: the plug-in's 32767)"};
const OptionSpec histogramOption{"histogram",
                                 '\0',
                                 Argument::none,
                                 "",
                                 PathRole::none,
                                 "print the payload lengths of each type code in\nbuckets that double, the live "
                                 "verdicts apart"};
const OptionSpec mergeOption{"merge",
                             '\0',
                             Argument::none,
                             "",
                             PathRole::none,
                             "read the captures side by side (several servers'),\ntaking their records in the order "
                             "of their times"};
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
       "only records from this sender: a name, a user id, or\nnobody; repeatable, any of them"},
      {&roomOption, [&filter](const GivenOption &given) { return parseRoomFilter(given.value, filter); },
       "only records whose sender is in room ROOM;\nrepeatable, any of them"},
      {&typeOption, [&filter](const GivenOption &given) { return parseTypeFilter(given.value, filter); }},
      {&verdictOption, [&filter](const GivenOption &given) { return parseVerdictFilter(given.value, filter); }},
      {&firstOption, [&options](const GivenOption &given) { return parseFirst(given.value, options.first); }},
      {&numbersOption,
       [&filter](const GivenOption &given) { return parsePositions("--numbers", given.value, 1, filter.numbers); }},
      {&offsetsOption,
       [&filter](const GivenOption &given) { return parsePositions("--offsets", given.value, 0, filter.offsets); }},
      {&skipOption,
       [&options](const GivenOption &given) {
         const std::string &text = given.value;
         char *end = nullptr;
         errno = 0;
         const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
         if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0) {
           complain("--skip '" + scenario::escaped(text) + "': write a number of records");
           return false;
         }
         options.skip = number;
         return true;
       }},
      flagRow(countOption, options.countOnly),
      flagRow(summaryOption, options.summary),
      flagRow(mergeOption, options.merge),
      flagRow(histogramOption, options.histogram),
      htmlRow(options.htmlPath),
      {&maxBlowThruOption,
       [&options](const GivenOption &given) {
         const std::string &text = given.value;
         char *end = nullptr;
         errno = 0;
         const unsigned long long number = std::strtoull(text.c_str(), &end, 10);
         if (text.empty() || text[0] < '1' || text[0] > '9' || *end != '\0' || errno != 0 ||
             number > static_cast<unsigned long long>(std::numeric_limits<int32_t>::max())) {
           complain("--maxblowthru '" + scenario::escaped(text) + "': write a length from 1 to 2147483647");
           return false;
         }
         options.maxBlowThru = number;
         return true;
       }},
      {&gapOption,
       [&options](const GivenOption &given) {
         const std::optional<int64_t> span = logread::parseTimeSpan(given.value);
         options.gapGiven = true;
         if (span && *span > 0) {
           options.gapMicros = static_cast<uint64_t>(*span);
           return true;
         }
         complain("--gap '" + scenario::escaped(given.value) + "': write a span such as 90s, 5min or 1h");
         return false;
       }},
      {&fieldsOption,
       [&options](const GivenOption &given) {
         std::string error;
         options.fieldsGiven = true;
         if (parseRecordFields(given.value, options.fields, error)) return true;
         complain("--fields: " + error);
         return false;
       }},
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
  // Before a capture is read, and after: how many of its records were
  // read and how its reading ended, which an output may take for no fault
  // (status set to end).
  virtual void openCapture(const std::string & /*sourceName*/) {}
  virtual void endCapture(const capture::Reader & /*reader*/, capture::ReadStatus & /*status*/, uint64_t /*read*/,
                          const std::string & /*sourceName*/) {}
  // A record selected; false when the reading is to stop (standard output
  // could not be written).
  virtual bool take(const capture::Reader &reader, bool hasDetails, const capture::RecordDetails &details,
                    const std::string &sourceName) = 0;
  // After the last record, closes what was written: whether everything
  // written reached its file (a failed write also stops the command).
  virtual bool close() { return true; }
  // Then says what the command did.
  virtual void finish(const RecordsTotals & /*totals*/) {}
  // Whether the page (--html) that finish wrote reached its file whole.
  virtual bool pageWritten() const { return true; }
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
  explicit JsonLinesListing(RecordFields fields) : fields_(fields) {}
  bool wantsDetails() const override { return true; }
  bool take(const capture::Reader &reader, bool hasDetails, const capture::RecordDetails &details,
            const std::string &sourceName) override {
    std::string line = document::jsonLine(
        describeRecord(sourceName, reader.recordOffset(), hasDetails, details, reader.bytes(), reader.size(), fields_));
    line += '\n';
    return writeResult(line);
  }

 private:
  RecordFields fields_;
};

// --summary: each capture and all of them, as text or as a document.
class SummaryOutput final : public RecordsOutput {
 public:
  SummaryOutput(uint64_t gapMicros, bool json, File page)
      : gapMicros_(gapMicros), json_(json), page_(std::move(page)) {}
  void openCapture(const std::string &sourceName) override {
    summaries_.emplace_back();
    summaries_.back().file = sourceName;
  }
  bool take(const capture::Reader &reader, bool /*hasDetails*/, const capture::RecordDetails & /*details*/,
            const std::string & /*sourceName*/) override {
    const size_t recordSize = reader.recordHeadSize() + reader.size() - capture::headerSize;
    summariseRecord(summaries_.back(), all_, reader.prefix(), reader.type(), recordSize, gapMicros_);
    return true;
  }
  void endCapture(const capture::Reader &reader, capture::ReadStatus &status, uint64_t read,
                  const std::string &sourceName) override {
    CaptureSummary &summary = summaries_.back();
    finishCapture(summary, all_, gapMicros_);
    summary.read = read;
    summary.version = reader.fileVersion();
    summary.fileBytes = reader.bytesRead();
    // A capture cut inside its last record is summed up to the cut, and
    // the summary says where it ends: a ring's newest file often does.
    if (status == capture::ReadStatus::truncated && reader.fileVersion() != 0) {
      summary.cut = captureReadFailure(reader, status, sourceName).substr(sourceName.size() + 2);
      status = capture::ReadStatus::end;
    }
  }
  void finish(const RecordsTotals &totals) override {
    std::vector<std::string> errors;
    if (!totals.failure.empty()) errors.push_back(totals.failure);
    const document::Value described = describeCaptureSummary(totals.files, summaries_, all_, totals.read, gapMicros_,
                                                             totals.failure.empty() && !totals.stopped, errors);
    if (json_) {
      document::writeJson(stdout, described);
    } else {
      printCaptureSummary(stdout, described);
    }
    if (page_) html::writePage(page_.get(), described);
    pageWritten_ = closeOutput(page_);
  }
  bool pageWritten() const override { return pageWritten_; }

 private:
  uint64_t gapMicros_;
  bool json_;
  File page_;
  bool pageWritten_ = true;
  std::vector<CaptureSummary> summaries_;
  SpanSummary all_;
};

// --histogram: each type's lengths, as text or as a document.
class HistogramOutput final : public RecordsOutput {
 public:
  HistogramOutput(bool json, File page, std::vector<html::Threshold> thresholds)
      : json_(json), page_(std::move(page)), thresholds_(std::move(thresholds)) {}
  bool wantsDetails() const override { return true; }
  bool take(const capture::Reader &reader, bool hasDetails, const capture::RecordDetails &details,
            const std::string & /*sourceName*/) override {
    const capture_format::LiveVerdict live = hasDetails ? details.liveVerdict : capture_format::liveVerdictUnknown;
    histogram_.add(reader.type(), reader.claimedLength(),
                   live == capture_format::liveVerdictPassed ? 0U
                   : live == capture_format::liveVerdictNull ? 1U
                                                             : 2U);
    return true;
  }
  void finish(const RecordsTotals &totals) override {
    std::vector<std::string> errors;
    if (!totals.failure.empty()) errors.push_back(totals.failure);
    DocumentInputs inputs;
    inputs.files = totals.files;
    document::Value described = documentHead("records", inputs);
    described.with(key::histogram, histogram_.describe())
        .with(key::total, document::Value::object()
                              .with(key::read, document::Value::count(totals.read))
                              .with(key::selected, document::Value::count(totals.selected)))
        .with(key::complete, document::Value::flag(totals.failure.empty() && !totals.stopped))
        .with(key::errors, errorList(errors));
    if (json_) {
      document::writeJson(stdout, described);
    } else {
      printHistogram(stdout, described[key::histogram]);
    }
    if (page_) html::writePage(page_.get(), described, thresholds_);
    pageWritten_ = closeOutput(page_);
  }
  bool pageWritten() const override { return pageWritten_; }

 private:
  bool json_;
  File page_;
  std::vector<html::Threshold> thresholds_;
  bool pageWritten_ = true;
  LengthHistogram histogram_;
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
std::unique_ptr<RecordsOutput> chooseOutput(const RecordsOptions &request,
                                            const std::vector<html::Threshold> &thresholds) {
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
  File page;
  if (!request.htmlPath.empty()) {
    page = openOutput(request.htmlPath, OutputKind::page);
    if (!page) return nullptr;
  }
  if (request.summary) return std::make_unique<SummaryOutput>(request.gapMicros, json, std::move(page));
  if (request.histogram) return std::make_unique<HistogramOutput>(json, std::move(page), thresholds);
  if (json) return std::make_unique<JsonLinesListing>(request.fields);
  return std::make_unique<LineListing>();
}

// A capture read beside others, with its first record (or how it ended) at
// hand.
struct MergeInput {
  std::string name;
  File file;
  std::unique_ptr<capture::Reader> reader;
  capture::ReadStatus status = capture::ReadStatus::end;
  uint64_t micros = 0;  // the time the next record is taken at
};

// The next record of input, and the time it is merged at: its own, or for
// one without a time the time of the record before it in its capture, so
// that it keeps its place there.
void advance(MergeInput &input) {
  input.status = input.reader->next();
  if (input.status != capture::ReadStatus::record) return;
  const uint64_t micros = input.reader->details().receivedMicros;
  if (micros != 0) input.micros = micros;
}

bool openMergeInputs(const std::vector<std::string> &paths, std::vector<MergeInput> &inputs) {
  for (const std::string &path : paths) {
    MergeInput &input = inputs.emplace_back();
    const bool fromStdin = path == "-";
    input.name = fromStdin ? "<stdin>" : path;
    input.file = File(fromStdin ? stdin : std::fopen(path.c_str(), "rb"));
    if (!input.file) {
      complain("cannot open " + path + ": " + std::strerror(errno));
      return false;
    }
    input.reader = std::make_unique<capture::Reader>(input.file.get());
    advance(input);
    const uint32_t version = input.reader->fileVersion();
    if (version == 0 || input.status == capture::ReadStatus::unsupported) {
      complain(captureReadFailure(*input.reader, input.status, input.name));
      return false;
    }
    if (version != capture_format::version2) {
      complain(input.name + " is a version " + std::to_string(version) +
               " capture, which holds no times: only version 2 captures are merged by time");
      return false;
    }
  }
  return true;
}

// Hands the records of every input to take in the order of their times;
// of equal times, those of the capture named first, each capture's in its
// own order. A capture that cannot be read to its end ends there, and the
// others are merged on; returns the first such failure, empty when every
// capture was read to its end or take stopped the reading.
template <typename Take>
std::string mergeRecords(std::vector<MergeInput> &inputs, Take &&take) {
  std::string failure;
  for (const MergeInput &input : inputs) {
    if (failure.empty()) failure = captureReadFailure(*input.reader, input.status, input.name);
  }
  while (true) {
    MergeInput *next = nullptr;
    uint64_t bytes = 0;
    for (MergeInput &input : inputs) {
      bytes += input.reader->bytesRead();
      if (input.status == capture::ReadStatus::record && (next == nullptr || input.micros < next->micros)) {
        next = &input;
      }
    }
    if (next == nullptr) return failure;
    if (!take(*next->reader, next->name, bytes)) return failure;
    advance(*next);
    if (next->status != capture::ReadStatus::record && failure.empty()) {
      failure = captureReadFailure(*next->reader, next->status, next->name);
    }
  }
}

// The combinations the command line may not make; false, having
// complained, for one of them.
bool optionsAgree(const RecordsOptions &request) {
  const auto refuse = [](const char *what) {
    complain(what);
    return false;
  };
  if (!request.htmlPath.empty() && !request.summary && !request.histogram) {
    return refuse("--html draws a summary: give it with --summary or --histogram");
  }
  if (request.maxBlowThru && (!request.histogram || request.htmlPath.empty())) {
    return refuse("--maxblowthru is drawn on a page's histogram: give it with --histogram and --html");
  }
  if (request.summary && (request.countOnly || !request.writePath.empty() || request.fieldsGiven)) {
    return refuse("--summary prints a summary of its own: give it without --count, --write-capture or --fields");
  }
  if (request.histogram &&
      (request.summary || request.countOnly || !request.writePath.empty() || request.fieldsGiven)) {
    return refuse(
        "--histogram prints a histogram of its own: give it without --summary, --count, --write-capture or "
        "--fields");
  }
  if (request.merge && request.summary) {
    return refuse("--merge and --summary: summarise the captures as they are, or merge them first with -w");
  }
  if (request.gapGiven && !request.summary) {
    return refuse("--gap is the threshold of --summary's gaps: give it with --summary");
  }
  if (request.fieldsGiven &&
      (request.format != OutputFormat::json || request.countOnly || !request.writePath.empty())) {
    return refuse(
        "--fields chooses the members of the JSON Lines: give it with --format=json, without --count or "
        "--write-capture");
  }
  return true;
}

// The limits on a payload's length that the page of a histogram draws:
// the candidate maxblowthru given, or the plug-in's default.
std::vector<html::Threshold> lengthLimits(const RecordsOptions &request) {
  constexpr uint64_t defaultMaxBlowThru = 32767;
  // 'blow', first character in the top byte, as type codes are written.
  constexpr uint32_t blowType = 0x626c6f77U;
  if (request.maxBlowThru) return {{blowType, *request.maxBlowThru, "maxblowthru"}};
  return {{blowType, defaultMaxBlowThru, "maxblowthru (default)"}};
}

ExitStatus listRecords(const CommonOptions & /*common*/, const RecordsOptions &request, const Operands &capturePaths) {
  if (!optionsAgree(request)) return ExitStatus::badInput;
  if (!spanHoldsTime(request.filter.since, request.filter.until)) return ExitStatus::badInput;
  CaptureSequence captures;
  std::vector<MergeInput> merged;
  if (request.merge) {
    // Merged captures come from several servers: no ring is sought among
    // them, and all are opened, their versions checked, before anything is
    // written.
    if (namesAFileTwice(capturePaths, "capture")) return ExitStatus::badInput;
    if (!openMergeInputs(capturePaths, merged)) return ExitStatus::badInput;
  } else {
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
  }
  const std::vector<std::string> &order = request.merge ? capturePaths : captures.order();
  const std::unique_ptr<RecordsOutput> output = chooseOutput(request, lengthLimits(request));
  if (!output) return ExitStatus::failure;
  const bool detailsWanted = output->wantsDetails() || request.filter.needsDetails();

  // The line counts the records read and those selected, over the size of
  // all the captures.
  ProgressMeter progress(request.showProgress, request.merge ? 0 : captures.totalBytes(),
                         ProgressWords{"record", "records", "selected", "selected"});
  uint64_t read = 0;
  uint64_t selected = 0;
  uint64_t skipped = 0;
  bool versionsDiffer = false;
  const uint64_t lastNumber = request.filter.lastNumber();
  const bool byPosition = !request.filter.numbers.empty() || !request.filter.offsets.empty();
  // One record as the filters and the output want it; false to stop the
  // reading.
  const auto take = [&](const capture::Reader &reader, const std::string &sourceName, uint64_t bytesSoFar) {
    // No record past the last number asked for is taken, so the reading
    // ends there.
    if (lastNumber != 0 && read >= lastNumber) return false;
    ++read;
    progress.update(read, bytesSoFar);
    const bool hasDetails = reader.hasDetails();
    const capture::RecordDetails details = hasDetails && detailsWanted ? reader.details() : capture::RecordDetails{};
    if ((byPosition && !request.filter.takesPosition(read, reader.recordOffset())) ||
        !request.filter.matches(hasDetails, details, reader.type())) {
      return !stopRequested();
    }
    if (skipped < request.skip) {
      ++skipped;
      return !stopRequested();
    }
    if (reader.shrank()) return false;
    ++selected;
    progress.updateFound(selected);
    // Only what reached a capture counts; a failed write has been named.
    if (!output->take(reader, hasDetails, details, sourceName)) return false;
    // --first reached: the walk stops, and no capture after it is begun.
    if (request.first && selected >= *request.first) return false;
    return !stopRequested();
  };
  std::string mergeFailure;
  if (request.merge) {
    output->beginCapture(capture_format::version2, order.front());
    mergeFailure = mergeRecords(merged, take);
  } else {
    captures.forEachCapture([&](capture::Reader &reader) {
      const uint64_t bytesBefore = captures.bytesBefore();
      const std::string sourceName = captures.sourceName();
      const uint64_t readBefore = read;
      output->openCapture(sourceName);
      bool begun = false;
      capture::ReadStatus status = reader.forEachRecord([&] {
        if (!begun) {
          begun = true;
          if (!output->beginCapture(reader.fileVersion(), sourceName)) {
            versionsDiffer = true;
            return false;
          }
        }
        return take(reader, sourceName, bytesBefore + reader.bytesRead());
      });
      // A capture without records still sets the slice's version.
      if (!begun && !versionsDiffer && reader.fileVersion() != 0 &&
          !output->beginCapture(reader.fileVersion(), sourceName)) {
        versionsDiffer = true;
      }
      output->endCapture(reader, status, read - readBefore, sourceName);
      // Captures of another version end the reading here, not as a fault.
      return versionsDiffer ? capture::ReadStatus::record : status;
    });
  }
  progress.finish();

  const bool writtenWhole = output->close();
  const bool stopped = stopRequested();
  const std::string &failure = request.merge ? mergeFailure : captures.failure();
  output->finish(RecordsTotals{order, read, selected, failure, stopped, versionsDiffer});
  const bool pageWritten = output->pageWritten();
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
  return writtenWhole && pageWritten ? ExitStatus::ok : ExitStatus::failure;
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
