// msgsieve-host records: the records of one capture or several, read in
// order as one, listed a line (or a JSON object) each, counted, or sliced to
// a new capture; filters pick by time, sender, room, type code and live
// verdict, and --first stops after so many.
#include "records_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include <sys/stat.h>

#include "capture_sequence.h"
#include "capture_writer.h"
#include "complain.h"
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
    complain("--sender '" + scenario::escaped(text) + "': a name has at most 31 characters");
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
      sinceRow(filter.since, "only records stamped at TIME or later (a date, or a\ntime stamp as in the log)"),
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
  explicit Slice(std::FILE *file) : file_(file) {}

  // Before the first record of each capture, once its version is known;
  // false, having complained, when it is not the version of those before.
  bool begin(uint32_t version, const std::string &sourceName) {
    if (version_ == 0) {
      version_ = version;
      if (version_ == capture_format::version2) {
        unsigned char header[capture_format::fileHeaderSize];
        capture::writeFileHeader(header);
        std::fwrite(header, 1, sizeof header, file_);
        markRecordEnd(file_, false);
      }
      return true;
    }
    if (version == version_) return true;
    complainOfVersions(sourceName, version, version_);
    return false;
  }

  // A failed write has been named by the output, and stops the command.
  void write(const unsigned char *prefix, const unsigned char *message, size_t size) {
    if (prefix != nullptr) std::fwrite(prefix, 1, capture_format::recordPrefixSize, file_);
    std::fwrite(message, 1, size, file_);
    markRecordEnd(file_);
  }

 private:
  std::FILE *file_;
  uint32_t version_ = 0;
};

ExitStatus listRecords(const CommonOptions & /*common*/, const RecordsOptions &request, const Operands &capturePaths) {
  if (namesAFileTwice(capturePaths, "capture")) return ExitStatus::badInput;
  const std::vector<std::string> order = captureReadingOrder(capturePaths);
  // A slice holds one version: captures of two are refused before any of
  // it is written.
  if (!request.writePath.empty()) {
    std::optional<uint32_t> first;
    for (const std::string &path : order) {
      const std::optional<uint32_t> version = capture::openingVersion(path);
      if (!version) continue;
      if (first && *version != *first) {
        complainOfVersions(path, *version, *first);
        return ExitStatus::badInput;
      }
      first = version;
    }
  }
  File output;
  if (!request.writePath.empty()) {
    output = openOutput(request.writePath, OutputKind::capture);
    if (!output) return ExitStatus::failure;
  }
  Slice slice(output.get());
  const bool listing = !request.countOnly && !output;
  const bool json = request.format == OutputFormat::json;

  // The line counts the records read and those selected, over the size of
  // all the captures where each is a regular file.
  uint64_t totalBytes = 0;
  for (const std::string &path : order) {
    struct stat status {};
    if (path == "-" || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      totalBytes = 0;
      break;
    }
    totalBytes += static_cast<uint64_t>(status.st_size);
  }
  ProgressMeter progress(request.showProgress, totalBytes, ProgressWords{"record", "records", "selected", "selected"});
  uint64_t bytesBefore = 0;  // of the captures read to their end
  uint64_t read = 0;
  uint64_t selected = 0;
  std::string failure;
  bool done = false;
  bool versionsDiffer = false;
  for (const std::string &path : order) {
    if (done || stopRequested()) break;
    const bool fromStdin = path == "-";
    const std::string sourceName = fromStdin ? "<stdin>" : path;
    File input(fromStdin ? stdin : std::fopen(path.c_str(), "rb"));
    if (!input) {
      failure = "cannot open " + path + ": " + std::strerror(errno);
      break;
    }
    capture::Reader reader(input.get());
    bool begun = false;
    std::string line;
    const capture::ReadStatus status = reader.forEachRecord([&] {
      if (!begun) {
        begun = true;
        if (output && !slice.begin(reader.fileVersion(), sourceName)) {
          versionsDiffer = true;
          return false;
        }
      }
      ++read;
      progress.update(read, bytesBefore + reader.bytesRead());
      const bool hasDetails = reader.hasDetails();
      const capture::RecordDetails details =
          hasDetails && (listing || request.filter.needsDetails()) ? reader.details() : capture::RecordDetails{};
      if (!request.filter.matches(hasDetails, details, reader.type())) return !stopRequested();
      if (reader.shrank()) return false;
      ++selected;
      progress.updateFound(selected);
      if (output) {
        // Only what reached the file counts; a failed write has been named.
        slice.write(reader.prefix(), reader.bytes(), reader.size());
      } else if (listing) {
        line = json ? recordJson(sourceName, reader.recordOffset(), hasDetails, details, reader.bytes(), reader.size())
                    : recordLine(hasDetails, details, reader.bytes(), reader.size());
        line += '\n';
        // A write that failed (a reader gone with SIGPIPE ignored, a full
        // disk) stops the reading at once, named as the results' failure.
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::ferror(stdout) != 0) {
          (void)flushResults();
          return false;
        }
      }
      if (request.first && selected >= *request.first) {
        done = true;
        return false;
      }
      return !stopRequested();
    });
    if (versionsDiffer) break;
    // A capture without records still sets the slice's version.
    if (!begun && output && reader.fileVersion() != 0 && !slice.begin(reader.fileVersion(), sourceName)) {
      versionsDiffer = true;
      break;
    }
    bytesBefore += reader.bytesRead();
    failure = captureReadFailure(reader, status, sourceName);
    if (!failure.empty()) break;
  }
  progress.finish();

  uint64_t written = 0;
  const bool writtenWhole = closeOutput(output, &written);
  const bool stopped = stopRequested();
  if (!listing) {
    if (json) {
      DocumentInputs inputs;
      inputs.files = order;
      std::vector<std::string> errors;
      if (!failure.empty()) errors.push_back(failure);
      document::writeJson(stdout,
                          describeRecordCount(inputs, read, selected, request.writePath, written,
                                              failure.empty() && !stopped && !versionsDiffer && writtenWhole, errors));
    } else if (!request.writePath.empty()) {
      std::printf("%s written to %s (of %s read)\n", counted(written, "record", "records").c_str(),
                  request.writePath.c_str(), grouped(read).c_str());
    } else {
      std::printf("%s selected (of %s read)\n", counted(selected, "record", "records").c_str(), grouped(read).c_str());
    }
  }
  if (stopped) {
    std::fprintf(json || listing ? stderr : stdout, "%s after %llu records\n", stopNote().c_str(), wide(read));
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
  static const Command command =
      makeCommand<RecordsOptions>("records", "CAPTURE...",
                                  "list the records of captures read in order as one (a\n"
                                  "recorder's ring oldest first; - for standard input): time,\n"
                                  "sender, room, live verdict, type code, length and send line",
                                  true, recordsRows, listRecords);
  return command;
}

}  // namespace hosttool
