// Reads a host's log back into the plug-in's reports: each "Message 'T'
// rejected, REASON" line, wherever it stands in a line, and the hex dump
// that follows it, turned back into the message's bytes. The host writes its
// own prefix before each line (a time stamp, its tag, the user) and its own
// lines between ours. A line is the plug-in's only when its prefix carries
// the plug-in's tag after the host's own words (log_line_owner.h), and a
// dump line belongs to a report only when its prefix is the report line's,
// the time stamps and numbers before the tag aside: a client's chat line or
// another program's line that merely looks like a dump line is foreign, and
// cannot put its bytes into a rebuilt message. The reader is a pure parser:
// it is fed bytes in pieces of any size and hands each report to a handler,
// so the command, the tests and the fuzz target drive it alike. Memory stays
// bounded: a line is held up to limits::maxLogLine bytes, a dump up to the
// capture reader's record cap.
#ifndef MSGSIEVE_TOOLS_LOG_READER_H
#define MSGSIEVE_TOOLS_LOG_READER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_reader.h"
#include "log_line_owner.h"
#include "report_text.h"

namespace logread {

inline constexpr size_t dumpBytesPerLine = reporttext::bytesPerLine;
// After a whole dump, this many lines are watched for a dump line that goes
// on past what the header said (a damaged length word).
inline constexpr uint32_t lookaheadLines = 64;
// The byte a masked password character is rebuilt as.
inline constexpr unsigned char maskedByte = 0x2A;
// The tag the plug-in logs its lines with; the host writes it in the prefix.
inline constexpr std::string_view logTag = reporttext::logTag;

// A report's reason that begins so is the extended-info trace, not a refusal.
inline constexpr std::string_view tracePrefix = reporttext::traceTag;
// The one refused type whose report has no dump.
inline constexpr std::string_view undumpedType = reporttext::undumpedTypeText;

enum class ReportKind : uint8_t { refusal, trace };

// Why a report could not be rebuilt.
enum class Fault : uint8_t {
  cut,           // its dump stopped short: the next report or the end of the log came first
  outOfTurn,     // a dump line with another offset than the next one
  badHexColumn,  // a hex column that does not parse or does not match its character column
  wrongLength,   // the dump holds more or fewer bytes than its header says
  oversized,     // the header claims a payload longer than limits::maxCapturePayload
  orphan,        // a dump whose report line is missing or damaged
};

// What a fault is called in the summary.
std::string_view faultText(Fault fault);

struct Report {
  ReportKind kind = ReportKind::refusal;
  uint32_t type = 0;          // from the dump's first four bytes (for 'sRom', from the text)
  std::string_view typeText;  // as the report line wrote it
  std::string_view reason;    // the rest of the report line, its exact bytes
  std::string_view head;      // the text before the report on its line: the host's prefix
  // The whole message rebuilt (12 + length bytes), empty for 'sRom'.
  const unsigned char *message = nullptr;
  size_t size = 0;
  uint32_t maskedBytes = 0;             // rebuilt as maskedByte
  std::optional<int64_t> microseconds;  // the line's time stamp, since the epoch (UTC)
  std::string_view source;              // the file the report line stands in
  uint64_t line = 0;                    // and its line number there, from 1
};

struct Incomplete {
  ReportKind kind = ReportKind::refusal;
  std::string_view typeText;
  std::string_view reason;
  std::optional<int64_t> microseconds;
  std::string_view source;
  uint64_t line = 0;
  Fault fault = Fault::cut;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void report(const Report &report) = 0;
  virtual void incomplete(const Incomplete &incomplete) = 0;
};

// Whether a line ends as a dump line does (of any prefix and offset): one
// that could go on a report's dump.
bool endsLikeDumpLine(std::string_view line);

// The forms of time stamp read built in, as the tool names them to an
// operator whose log has another.
inline constexpr std::string_view knownStampForms =
    "ISO 8601 (2026-12-21T06:35:29, a fraction and a zone optional), syslog's Dec 21 06:35:29, "
    "epoch seconds (1797828600.123) and the common log format's [21/Dec/2026:06:35:29 +0000]";

// Reads the time stamp at the start of a line (after an optional '['),
// converted to microseconds since the epoch. Built in:
//   YYYY-MM-DD[T| ]hh:mm[:ss[.fraction]][Z|+hh[:mm]|-hh[:mm]|+hhmm|-hhmm]
//   Mmm dd hh:mm:ss              (syslog; the day may be blank-padded)
//   SSSSSSSSSS[.fraction]        (epoch seconds, 9 to 11 digits)
//   dd/Mmm/yyyy:hh:mm:ss +hhmm   (the common log format, inside its brackets)
// Or, when a format is given, only what strptime(3) reads with it (a format
// without %z is local time; one without a year is placed as a syslog stamp).
// Without a zone a stamp is local time (TZ). A syslog stamp has no year: it
// is taken in the year of now, or the year before when that would put it
// more than a day after now. nowMicroseconds: the present, since the epoch.
class StampReader {
 public:
  explicit StampReader(int64_t nowMicroseconds, std::string format = {});

  // The stamp, and in length how many bytes of text it takes, the '['
  // included; nothing (length 0) when text does not begin with one.
  std::optional<int64_t> read(std::string_view text, size_t &length) const;
  int64_t now() const { return now_; }

 private:
  std::optional<int64_t> readFormatted(std::string_view text, size_t &at) const;

  int64_t now_;
  std::string format_;
  bool formatHasZone_ = false;
};

// The built-in forms of StampReader at the start of text.
std::optional<int64_t> leadingTimeStamp(std::string_view text, int64_t nowMicroseconds);

// A whole argument as a time (--since, --until): a time stamp of the built-in
// forms with nothing after it, a date alone (YYYY-MM-DD, its midnight), or
// one of journalctl's forms: now, today, yesterday, tomorrow; an offset from
// now (-1h, +30min, -2d 3h); N UNITS ago, N UNITS left; @EPOCH[.fraction];
// a bare hh:mm[:ss] (today at that time). Units: us, ms, s, min, m, h, d, w,
// M (months of 30.44 days), y (years of 365.25 days), and their long names.
std::optional<int64_t> parseTimeArgument(std::string_view text, int64_t nowMicroseconds);

// A span alone, in journalctl's units ("90s", "5min", "1h 30min"), in
// microseconds.
std::optional<int64_t> parseTimeSpan(std::string_view text);

// The first and the last time stamp of the reports in one file.
struct SourceStamps {
  std::optional<int64_t> first;
  std::optional<int64_t> last;
};

// Lines that hold the report's text but are not the plug-in's report, or
// that are and carry no stamp the reader reads: counted, the first named.
struct LineTally {
  uint64_t count = 0;
  std::string source;
  uint64_t line = 0;

  void add(const std::string &inSource, uint64_t atLine) {
    if (count++ == 0) {
      source = inSource;
      line = atLine;
    }
  }
};

class Reader {
 public:
  // timeFormat: as for StampReader (empty: the built-in forms).
  Reader(Handler &handler, int64_t nowMicroseconds, std::string timeFormat = {});

  // A new file: its lines are numbered from 1. A report whose dump is still
  // open goes on in it, since rotated files given in order are one log.
  void beginSource(std::string name);
  // Any piece of the file; lines may be split anywhere.
  void feed(const char *data, size_t size);
  // The file has ended: a last line without a newline is a line too.
  void endSource();
  // The whole log has ended: an open dump is cut.
  void finish();

  uint64_t lines() const { return totalLines_; }
  // Report lines without the plug-in's tag in their prefix, or with it after
  // words that are not the host's prefix on the plug-in's lines: not taken.
  const LineTally &untaggedReports() const { return untagged_; }
  // Reports without a time stamp the reader reads.
  const LineTally &undatedReports() const { return undated_; }
  // Per file given, in turn: the stamps of its reports.
  const std::vector<SourceStamps> &sourceStamps() const { return sourceStamps_; }
  // A refusal whose dump is whole, held while the lines that follow tell
  // whether the dump goes on: what a count of refusals so far includes.
  bool holdsRefusal() const { return state_ == State::holding && open_.kind == ReportKind::refusal; }
  // Whether a report is still open at this point (its dump not yet whole,
  // or whole and watched), so that the next file's first lines may change
  // what it becomes; and whether it is whole.
  bool reportOpen() const { return state_ != State::idle; }
  bool holdsWholeReport() const { return state_ == State::holding; }

 private:
  enum class State : uint8_t {
    idle,     // no report open
    dumping,  // a report whose dump is not yet whole
    holding,  // a whole report, watched for a dump line past its end
  };

  struct Open {
    ReportKind kind = ReportKind::refusal;
    bool orphan = false;  // a dump found without its report line
    // The report line's text from the tag on, which each dump line repeats
    // as it stands, and the shape of the text before the tag, which each
    // repeats with its stamps and numbers aside.
    std::string fromTag;
    std::string shape;
    bool stamped = false;    // whether a stamp led the text before the tag
    std::string lastBefore;  // the text before the tag last found of that shape, as written
    std::string typeText;
    std::string reason;
    std::string head;
    std::optional<int64_t> microseconds;
    size_t source = 0;
    uint64_t line = 0;
    std::vector<unsigned char> bytes;
    uint64_t total = 0;  // 12 + length, once the first dump line gave the header
    uint32_t masked = 0;
    uint32_t linesSinceEnd = 0;
  };

  void processLines(const char *begin, const char *end);
  void processLine(const char *begin, size_t size, bool mayHoldReport);
  bool takeReport(std::string_view line);
  bool takeDumpLine(std::string_view line, bool mayHoldReport);
  bool takeOrphanDump(std::string_view line);
  bool hasOpenPrefix(std::string_view line, const char *offsetBegin, const char *offsetEnd,
                     std::string_view &offsetText);
  size_t findOwnTag(std::string_view head, bool learn, std::string &shape, bool &stamped);
  bool shapeOf(std::string_view before, std::string &shape) const;
  void takeStartUpLine(std::string_view line);
  void scanStartUpLines(const char *begin, const char *end);
  void emitOpen();
  void failOpen(Fault fault);
  void appendCarry(const char *data, size_t size);

  Handler &handler_;
  StampReader stamps_;
  std::vector<std::string> sources_;
  std::vector<SourceStamps> sourceStamps_;
  HostFrame frame_;
  LineTally untagged_;
  LineTally undated_;
  // Lines still to be looked at one by one for a dump whose report line is
  // missing: after a damaged report line, and at the start of a file.
  uint32_t watch_ = 0;
  uint64_t lineNumber_ = 0;
  uint64_t totalLines_ = 0;
  State state_ = State::idle;
  Open open_;
  // A line begun in an earlier piece.
  std::string carry_;
  bool carrying_ = false;
  // Where the next report marker stands in the piece being read (null: none
  // after markerSearchedTo_).
  const char *nextMarker_ = nullptr;
  const char *markerSearchedTo_ = nullptr;
};

}  // namespace logread

#endif  // MSGSIEVE_TOOLS_LOG_READER_H
