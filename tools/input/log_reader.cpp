#include "log_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "log_line_owner.h"
#include "report_text.h"

namespace logread {

// ---- the pieces of a dump line that the report matching and the dump reading share ----

constexpr size_t leastOffsetDigits = reporttext::leastOffsetDigits;

// The dump part at the end of a line, when the line ends like a dump line.
struct DumpTail {
  std::string_view offsetDigits;  // every hex digit that runs up to the blank
  const char *hex = nullptr;
  const char *characters = nullptr;
};

bool splitDumpTail(std::string_view line, DumpTail &tail);

// The bytes of one dump line. False when the columns do not parse, disagree
// or pad anywhere but at the end.
struct DumpLineBytes {
  unsigned char bytes[dumpBytesPerLine];
  uint32_t count = 0;
  uint32_t masked = 0;
  uint16_t maskedPositions = 0;  // bit i: byte i was masked
};

bool parseDumpColumns(const DumpTail &tail, DumpLineBytes &line);

// The last report in the line: a host prefix (a user's name, say) may hold
// our text too, but the plug-in's reason after it never does. marker: where
// "' rejected, " stands; typeBegin: where the type text begins.
bool locateReport(std::string_view line, size_t &found, size_t &typeBegin);

// ---- report lines ----

namespace {

// What follows the type text of a report, and what stands before it.
constexpr std::string_view reportMarker = reporttext::refusalLineMarker;
constexpr std::string_view reportOpening = reporttext::refusalLineOpening;
constexpr size_t longestTypeText = reporttext::longestTypeText;
// The plug-in's start-up line, which it logs without a user.
constexpr std::string_view startUpText = "msgsieve version ";

// The first report marker in [begin, end), or null. Its 'j' is found first:
// a rare letter in a log, and never in a hex column.
const char *findMarker(const char *begin, const char *end) {
  constexpr size_t jAt = 4;  // "' rej"
  if (static_cast<size_t>(end - begin) < reportMarker.size()) return nullptr;
  const char *at = begin + jAt;
  while (at < end) {
    const auto *j = static_cast<const char *>(std::memchr(at, 'j', static_cast<size_t>(end - at)));
    if (j == nullptr) return nullptr;
    const char *candidate = j - jAt;
    if (static_cast<size_t>(end - candidate) >= reportMarker.size() &&
        std::memcmp(candidate, reportMarker.data(), reportMarker.size()) == 0) {
      return candidate;
    }
    at = j + 1;
  }
  return nullptr;
}

size_t countNewlines(const char *begin, const char *end) { return static_cast<size_t>(std::count(begin, end, '\n')); }

}  // namespace

// The last report in the line: a host prefix (a user's name, say) may hold
// our text too, but the plug-in's reason after it never does. marker: where
// "' rejected, " stands; typeBegin: where the type text begins.
bool locateReport(std::string_view line, size_t &found, size_t &typeBegin) {
  found = std::string_view::npos;
  for (size_t marker = line.find(reportMarker); marker != std::string_view::npos;
       marker = line.find(reportMarker, marker + 1)) {
    for (size_t typeLength = 0; typeLength <= longestTypeText; ++typeLength) {
      if (marker < reportOpening.size() + typeLength) break;
      const size_t opening = marker - typeLength - reportOpening.size();
      if (line.substr(opening, reportOpening.size()) == reportOpening) {
        found = marker;
        typeBegin = opening + reportOpening.size();
        break;
      }
    }
  }
  return found != std::string_view::npos;
}

std::string_view faultText(Fault fault) {
  switch (fault) {
    case Fault::cut:
      return "the dump is cut short";
    case Fault::outOfTurn:
      return "a dump line out of turn";
    case Fault::badHexColumn:
      return "a dump line that does not parse";
    case Fault::wrongLength:
      return "the dump's length differs from its header's";
    case Fault::oversized:
      return "the header claims too long a payload";
    case Fault::orphan:
      return "a dump without its report line";
  }
  return "incomplete";
}

Reader::Reader(Handler &handler, int64_t nowMicroseconds, std::string timeFormat)
    : handler_(handler), stamps_(nowMicroseconds, std::move(timeFormat)) {}

void Reader::beginSource(std::string name) {
  sources_.push_back(std::move(name));
  sourceStamps_.emplace_back();
  lineNumber_ = 0;
  frame_.reset();
  // A file may begin inside a dump whose report line is in a file not given.
  watch_ = lookaheadLines;
}

void Reader::feed(const char *data, size_t size) {
  const char *at = data;
  const char *const end = data + size;
  nextMarker_ = nullptr;
  markerSearchedTo_ = nullptr;
  if (carrying_) {
    const auto *newline = static_cast<const char *>(std::memchr(at, '\n', size));
    if (newline == nullptr) {
      appendCarry(at, size);
      return;
    }
    appendCarry(at, static_cast<size_t>(newline - at));
    carrying_ = false;
    processLine(carry_.data(), carry_.size(), true);
    carry_.clear();
    at = newline + 1;
  }
  const auto *lastNewline = static_cast<const char *>(memrchr(at, '\n', static_cast<size_t>(end - at)));
  if (lastNewline != nullptr) {
    processLines(at, lastNewline + 1);
    at = lastNewline + 1;
  }
  if (at < end) {
    carrying_ = true;
    appendCarry(at, static_cast<size_t>(end - at));
  }
}

void Reader::appendCarry(const char *data, size_t size) {
  if (carry_.size() >= limits::maxLogLine) return;
  carry_.append(data, std::min(size, limits::maxLogLine - carry_.size()));
}

void Reader::endSource() {
  if (carrying_) {
    carrying_ = false;
    processLine(carry_.data(), carry_.size(), true);
    carry_.clear();
  }
}

void Reader::finish() {
  endSource();
  if (state_ == State::dumping) failOpen(open_.orphan ? Fault::orphan : Fault::cut);
  if (state_ == State::holding) emitOpen();
}

// Whole lines, [begin, end) ending in a newline. Lines that hold no report
// marker are skipped in one search while no report is open and none is
// watched for.
void Reader::processLines(const char *begin, const char *end) {
  const char *at = begin;
  while (at < end) {
    if (markerSearchedTo_ == nullptr || (nextMarker_ != nullptr && nextMarker_ < at)) {
      nextMarker_ = findMarker(at, end);
      markerSearchedTo_ = end;
    }
    if (state_ == State::idle && watch_ == 0) {
      if (nextMarker_ == nullptr) {
        scanStartUpLines(at, end);
        const size_t skipped = countNewlines(at, end);
        lineNumber_ += skipped;
        totalLines_ += skipped;
        return;
      }
      const auto *before = static_cast<const char *>(memrchr(at, '\n', static_cast<size_t>(nextMarker_ - at)));
      if (before != nullptr) {
        scanStartUpLines(at, before + 1);
        const size_t skipped = countNewlines(at, before + 1);
        lineNumber_ += skipped;
        totalLines_ += skipped;
        at = before + 1;
      }
    }
    const auto *newline = static_cast<const char *>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    const auto length = static_cast<size_t>(newline - at);
    processLine(at, std::min(length, limits::maxLogLine), nextMarker_ != nullptr && nextMarker_ < newline);
    at = newline + 1;
  }
}

void Reader::processLine(const char *begin, size_t size, bool mayHoldReport) {
  ++lineNumber_;
  ++totalLines_;
  // Only a line looked at one by one may open a dump without its report: a
  // line carried over from an earlier piece is here whether or not it is.
  const bool watched = watch_ > 0 || state_ == State::holding;
  if (watch_ > 0) --watch_;
  std::string_view line(begin, size);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (state_ != State::idle && takeDumpLine(line, mayHoldReport)) return;
  if (mayHoldReport) {
    if (takeReport(line)) return;
    // The report's text without a report of the plug-in: a line split by a
    // type text that held a line end, or another program's. A dump may
    // follow. (A line carried over from an earlier piece is searched here,
    // so that how the log was cut into pieces changes nothing.)
    if (line.find(reportMarker) != std::string_view::npos) watch_ = lookaheadLines;
  }
  if (watched && state_ != State::dumping && takeOrphanDump(line)) return;
  takeStartUpLine(line);
  if (state_ == State::holding && ++open_.linesSinceEnd > lookaheadLines) emitOpen();
}

// The plug-in's tag in head where the host's prefix stands before it, or
// npos: the line is then a client's or another program's. Each place the tag
// stands as a word is tried in turn (a user may be called so); learn: the
// line is taken, and what it shows of the host's prefix is kept. shape: the
// shape of the text before the tag, after its stamp, if stamped.
size_t Reader::findOwnTag(std::string_view head, bool learn, std::string &shape, bool &stamped) {
  for (size_t at = findTagWord(head); at != std::string_view::npos; at = findTagWord(head, at + 1)) {
    stamped = shapeOf(head.substr(0, at), shape);
    if (learn ? frame_.take(shape) : frame_.accepts(shape)) return at;
  }
  return std::string_view::npos;
}

// The text before the tag with its leading stamp and its numbers aside;
// whether a stamp led it.
bool Reader::shapeOf(std::string_view before, std::string &shape) const {
  shape.clear();
  size_t stampLength = 0;
  const bool stamped = stamps_.read(before, stampLength).has_value();
  // A stamp in brackets with its bracket closed: the bracket is the stamp's.
  if (stamped && before[0] == '[' && stampLength < before.size() && before[stampLength] == ']') ++stampLength;
  appendShape(before.substr(stampLength), shape);
  return stamped;
}

// The plug-in's start-up line, which it logs without a user: the host's
// prefix as it stands on a line of the plug-in's without a user's name.
void Reader::takeStartUpLine(std::string_view line) {
  const size_t text = line.find(startUpText);
  if (text == std::string_view::npos || text == 0) return;
  // The tag the host wrote before it, and only its separators between.
  size_t tagAt = std::string_view::npos;
  for (size_t at = findTagWord(line); at != std::string_view::npos && at < text; at = findTagWord(line, at + 1)) {
    tagAt = at;
  }
  if (tagAt == std::string_view::npos) return;
  for (size_t at = tagAt + logTag.size(); at < text; ++at) {
    if (std::isalnum(static_cast<unsigned char>(line[at])) != 0) return;
  }
  std::string shape;
  shapeOf(line.substr(0, tagAt), shape);
  frame_.takeStartUp(shape);
}

// The start-up lines in a run of lines skipped in one search.
void Reader::scanStartUpLines(const char *begin, const char *end) {
  const char *at = begin;
  while (at < end) {
    const auto *found =
        static_cast<const char *>(memmem(at, static_cast<size_t>(end - at), startUpText.data(), startUpText.size()));
    if (found == nullptr) return;
    const auto *lineBegin = static_cast<const char *>(memrchr(begin, '\n', static_cast<size_t>(found - begin)));
    lineBegin = lineBegin == nullptr ? begin : lineBegin + 1;
    const auto *lineEnd = static_cast<const char *>(std::memchr(found, '\n', static_cast<size_t>(end - found)));
    if (lineEnd == nullptr) lineEnd = end;
    std::string_view line(lineBegin, std::min(static_cast<size_t>(lineEnd - lineBegin), limits::maxLogLine));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    takeStartUpLine(line);
    at = lineEnd;
  }
}

// The first line of a dump (offset 0000) in a line of the plug-in's with no
// report open for it: its report line is missing or was split. The dump is
// read on as a report's would be, so that its lines are not taken for
// another's, and counted as incomplete.
bool Reader::takeOrphanDump(std::string_view line) {
  DumpTail tail;
  if (!splitDumpTail(line, tail) || tail.offsetDigits.size() < leastOffsetDigits) return false;
  const char *const offset = tail.hex - 1 - leastOffsetDigits;
  if (std::memcmp(offset, "0000", leastOffsetDigits) != 0) return false;
  const std::string_view head = line.substr(0, static_cast<size_t>(offset - line.data()));
  std::string shape;
  bool stamped = false;
  const size_t tagAt = findOwnTag(head, false, shape, stamped);
  if (tagAt == std::string_view::npos) return false;
  DumpLineBytes parsed;
  if (!parseDumpColumns(tail, parsed) || parsed.count < sizeof(uint32_t)) return false;
  if (state_ == State::holding) emitOpen();
  size_t stampLength = 0;
  const std::optional<int64_t> stamp = stamps_.read(head, stampLength);
  uint32_t type = 0;
  std::memcpy(&type, parsed.bytes, sizeof type);
  open_.kind = ReportKind::refusal;
  open_.orphan = true;
  open_.fromTag.assign(head.substr(tagAt));
  open_.shape.swap(shape);
  open_.stamped = stamped;
  open_.lastBefore.assign(head.substr(0, tagAt));
  open_.typeText.clear();
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto character = static_cast<char>((type >> static_cast<unsigned>(shift)) & 0xFFU);
    if (character == '\0') break;
    open_.typeText += character;
  }
  open_.reason.clear();
  open_.head.assign(head);
  open_.microseconds = stamp;
  open_.source = sources_.empty() ? 0 : sources_.size() - 1;
  open_.line = lineNumber_;
  open_.bytes.clear();
  open_.total = 0;
  open_.masked = 0;
  state_ = State::dumping;
  takeDumpLine(line, false);
  return true;
}

bool Reader::takeReport(std::string_view line) {
  size_t found = std::string_view::npos;
  size_t typeBegin = 0;
  if (!locateReport(line, found, typeBegin)) return false;
  const std::string_view head = line.substr(0, typeBegin - reportOpening.size());
  static const std::string noSource;
  const std::string &sourceName = sources_.empty() ? noSource : sources_.back();
  std::string shape;
  bool stamped = false;
  const size_t tagAt = findOwnTag(head, true, shape, stamped);
  if (tagAt == std::string_view::npos) {
    untagged_.add(sourceName, lineNumber_);
    return false;
  }
  size_t stampLength = 0;
  const std::optional<int64_t> stamp = stamps_.read(head, stampLength);
  if (state_ == State::dumping) failOpen(open_.orphan ? Fault::orphan : Fault::cut);
  if (state_ == State::holding) emitOpen();
  open_.orphan = false;
  open_.fromTag.assign(head.substr(tagAt));
  open_.shape.swap(shape);
  open_.stamped = stamped;
  open_.lastBefore.assign(head.substr(0, tagAt));
  open_.typeText.assign(line.substr(typeBegin, found - typeBegin));
  open_.reason.assign(line.substr(found + reportMarker.size()));
  open_.head.assign(head);
  open_.kind = open_.reason.compare(0, tracePrefix.size(), tracePrefix) == 0 ? ReportKind::trace : ReportKind::refusal;
  open_.microseconds = stamp;
  open_.source = sources_.empty() ? 0 : sources_.size() - 1;
  open_.line = lineNumber_;
  open_.bytes.clear();
  open_.total = 0;
  open_.masked = 0;
  if (stamp) {
    if (!sourceStamps_.empty()) {
      SourceStamps &stamps = sourceStamps_.back();
      if (!stamps.first) stamps.first = stamp;
      stamps.last = stamp;
    }
  } else {
    undated_.add(sourceName, lineNumber_);
  }
  if (open_.typeText == undumpedType) {
    emitOpen();
    return true;
  }
  state_ = State::dumping;
  return true;
}

void Reader::emitOpen() {
  if (open_.orphan) {
    failOpen(Fault::orphan);
    return;
  }
  Report report;
  report.kind = open_.kind;
  report.typeText = open_.typeText;
  report.reason = open_.reason;
  report.head = open_.head;
  if (open_.bytes.empty()) {
    for (const char character : open_.typeText)
      report.type = (report.type << 8U) | static_cast<unsigned char>(character);
  } else {
    std::memcpy(&report.type, open_.bytes.data(), sizeof report.type);
    report.message = open_.bytes.data();
    report.size = open_.bytes.size();
  }
  report.maskedBytes = open_.masked;
  report.microseconds = open_.microseconds;
  report.source = sources_.empty() ? std::string_view() : std::string_view(sources_[open_.source]);
  report.line = open_.line;
  state_ = State::idle;
  handler_.report(report);
}

void Reader::failOpen(Fault fault) {
  Incomplete incomplete;
  incomplete.kind = open_.kind;
  incomplete.typeText = open_.typeText;
  incomplete.reason = open_.reason;
  incomplete.microseconds = open_.microseconds;
  incomplete.source = sources_.empty() ? std::string_view() : std::string_view(sources_[open_.source]);
  incomplete.line = open_.line;
  incomplete.fault = fault;
  state_ = State::idle;
  open_.orphan = false;
  handler_.incomplete(incomplete);
}

// ---- the dump lines that follow a report line: their columns read back into
// bytes, and each taken into the open report in turn ----

namespace {

// The end of a dump line: "OFFSET HEX  *CHARACTERS*".
constexpr size_t characterColumnWidth = reporttext::textPartWidth;
// From the blank after the offset to the end of the line.
constexpr size_t dumpTailSize = reporttext::dumpTailLength;
// Where the hex part begins and the text part opens, counted back from the
// end of the line.
constexpr size_t hexPartFromEnd = dumpTailSize - 1;
constexpr size_t textPartFromEnd = characterColumnWidth + 1;

// The value of a lower-case hex digit, or -1: the dump writes no other.
// Not a digit: noDigit.
constexpr uint8_t noDigit = 0xFF;
constexpr std::array<uint8_t, 256> makeHexValues() {
  std::array<uint8_t, 256> values{};
  for (auto &value : values) value = noDigit;
  for (size_t digit = 0; digit < 10; ++digit) values['0' + digit] = static_cast<uint8_t>(digit);
  for (size_t digit = 0; digit < 6; ++digit) values['a' + digit] = static_cast<uint8_t>(10 + digit);
  return values;
}
constexpr std::array<uint8_t, 256> hexValues = makeHexValues();

bool isHexDigit(char character) { return hexValues[static_cast<unsigned char>(character)] != noDigit; }

// How the character column shows a byte: itself when alphanumeric, else a dot.
constexpr char shownAsComputed(unsigned char byte) {
  return reporttext::showsAsItself(byte) ? static_cast<char>(byte) : reporttext::hiddenByteShown;
}
constexpr std::array<char, 256> makeShownTable() {
  std::array<char, 256> shown{};
  for (size_t byte = 0; byte < 256; ++byte) shown[byte] = shownAsComputed(static_cast<unsigned char>(byte));
  return shown;
}
constexpr std::array<char, 256> shownTable = makeShownTable();
char shownAs(unsigned char byte) { return shownTable[byte]; }

}  // namespace

bool splitDumpTail(std::string_view line, DumpTail &tail) {
  const size_t size = line.size();
  if (size < dumpTailSize + leastOffsetDigits) return false;
  const char *const end = line.data() + size;
  const char *const hex = end - hexPartFromEnd;
  const char *const characters = end - textPartFromEnd;
  if (end[-1] != '*' || characters[-1] != '*' || characters[-2] != ' ' || characters[-3] != ' ') return false;
  if (hex[-1] != ' ') return false;
  for (size_t word = 1; word < reporttext::wordsPerLine; ++word) {
    if (hex[reporttext::hexPairColumn(word * reporttext::bytesPerWord) - 1] != ' ') return false;
  }
  const char *digitsEnd = hex - 1;
  const char *digits = digitsEnd;
  while (digits > line.data() && isHexDigit(digits[-1])) --digits;
  if (static_cast<size_t>(digitsEnd - digits) < leastOffsetDigits) return false;
  tail.offsetDigits = std::string_view(digits, static_cast<size_t>(digitsEnd - digits));
  tail.hex = hex;
  tail.characters = characters;
  return true;
}

bool endsLikeDumpLine(std::string_view line) {
  DumpTail tail;
  return splitDumpTail(line, tail);
}

namespace {

// A full line of plain hex, the common case, without a branch per byte;
// false when any pair is not two digits or disagrees with its character.
bool parseFullDumpLine(const DumpTail &tail, DumpLineBytes &line) {
  unsigned bad = 0;
  for (size_t index = 0; index < dumpBytesPerLine; ++index) {
    const char *pair = tail.hex + reporttext::hexPairColumn(index);
    const uint8_t high = hexValues[static_cast<unsigned char>(pair[0])];
    const uint8_t low = hexValues[static_cast<unsigned char>(pair[1])];
    const auto byte = static_cast<unsigned char>((high << 4U) | (low & 0x0FU));
    bad |= (high | low) & 0xF0U;
    bad |= static_cast<unsigned>(shownTable[byte] != tail.characters[index]);
    line.bytes[index] = byte;
  }
  if (bad != 0) return false;
  line.count = dumpBytesPerLine;
  return true;
}

}  // namespace

bool parseDumpColumns(const DumpTail &tail, DumpLineBytes &line) {
  if (parseFullDumpLine(tail, line)) return true;
  bool padding = false;
  for (uint32_t index = 0; index < dumpBytesPerLine; ++index) {
    const char *pair = tail.hex + reporttext::hexPairColumn(index);
    const char shown = tail.characters[index];
    if (padding || (pair[0] == ' ' && pair[1] == ' ')) {
      if (pair[0] != ' ' || pair[1] != ' ' || shown != ' ') return false;
      padding = true;
      continue;
    }
    if (pair[0] == '*' && pair[1] == '*') {
      if (shown != '*') return false;
      line.bytes[line.count] = maskedByte;
      line.maskedPositions = static_cast<uint16_t>(line.maskedPositions | (1U << index));
      ++line.masked;
    } else {
      const uint8_t high = hexValues[static_cast<unsigned char>(pair[0])];
      const uint8_t low = hexValues[static_cast<unsigned char>(pair[1])];
      if (high == noDigit || low == noDigit) return false;
      const auto byte = static_cast<unsigned char>((high << 4U) | low);
      if (shown != shownAs(byte)) return false;
      line.bytes[line.count] = byte;
    }
    ++line.count;
  }
  return true;
}

// Whether line begins as the open report's lines do, with the text before
// the tag of the report line's shape (its stamps and numbers aside) and the
// text from the tag on as it stands, ending somewhere in the run of hex
// digits [offsetBegin, offsetEnd) that stands before the hex column;
// offsetText is then what of the run follows it.
bool Reader::hasOpenPrefix(std::string_view line, const char *offsetBegin, const char *offsetEnd,
                           std::string_view &offsetText) {
  const std::string &fromTag = open_.fromTag;
  for (const char *at = offsetBegin; offsetEnd - at >= static_cast<std::ptrdiff_t>(leastOffsetDigits); ++at) {
    const auto headEnd = static_cast<size_t>(at - line.data());
    if (headEnd < fromTag.size()) continue;
    const size_t beforeSize = headEnd - fromTag.size();
    if (std::memcmp(line.data() + beforeSize, fromTag.data(), fromTag.size()) != 0) continue;
    const std::string_view before = line.substr(0, beforeSize);
    // The text before the tag is the one last seen most of the time:
    // compared as bytes first, its shape made only when it changed.
    if (before != open_.lastBefore) {
      std::string shape;
      if (shapeOf(before, shape) != open_.stamped || shape != open_.shape) continue;
      open_.lastBefore.assign(before);
    }
    offsetText = std::string_view(at, static_cast<size_t>(offsetEnd - at));
    return true;
  }
  return false;
}

namespace {

// The offset as the dump prints it: at least four lower-case digits.
// By hand: it runs for every dump line.
std::string_view offsetTextOf(uint64_t offset, char (&text)[24]) {
  constexpr char digitsOf[] = "0123456789abcdef";
  size_t digits = leastOffsetDigits;
  while (digits < 16 && (offset >> (4 * digits)) != 0) ++digits;
  for (size_t index = 0; index < digits; ++index) text[index] = digitsOf[(offset >> (4 * (digits - 1 - index))) & 0xFU];
  return {text, digits};
}

}  // namespace

// A dump line of the open report, or one that shows its dump went on past
// its end. False when the line is not for the open report: it does not end
// as a dump line does, or its prefix is not the report line's.
bool Reader::takeDumpLine(std::string_view line, bool mayHoldReport) {
  DumpTail tail;
  if (!splitDumpTail(line, tail)) return false;
  std::string_view offsetText;
  if (!hasOpenPrefix(line, tail.offsetDigits.data(), tail.hex - 1, offsetText)) return false;
  char expected[24];
  if (state_ == State::holding) {
    const uint64_t next = (open_.total + dumpBytesPerLine - 1) / dumpBytesPerLine * dumpBytesPerLine;
    if (offsetText == offsetTextOf(next, expected)) {
      failOpen(open_.orphan ? Fault::orphan : Fault::wrongLength);
      return true;
    }
    emitOpen();
    return false;
  }
  const uint64_t offset = open_.bytes.size();
  if (offsetText != offsetTextOf(offset, expected)) {
    size_t marker = 0;
    size_t typeBegin = 0;
    if (mayHoldReport && locateReport(line, marker, typeBegin)) return false;  // the report cuts this dump
    failOpen(open_.orphan ? Fault::orphan : Fault::outOfTurn);
    return true;
  }
  DumpLineBytes parsed;
  if (!parseDumpColumns(tail, parsed)) {
    failOpen(open_.orphan ? Fault::orphan : Fault::badHexColumn);
    return true;
  }
  if (offset == 0) {
    uint32_t length = 0;
    if (parsed.count < capture::headerSize || (parsed.maskedPositions & 0x0FFFU) != 0) {
      failOpen(open_.orphan                         ? Fault::orphan
               : parsed.count < capture::headerSize ? Fault::wrongLength
                                                    : Fault::badHexColumn);
      return true;
    }
    std::memcpy(&length, parsed.bytes + 4, sizeof length);
    if (length > limits::maxCapturePayload) {
      failOpen(open_.orphan ? Fault::orphan : Fault::oversized);
      return true;
    }
    open_.total = capture::headerSize + uint64_t{length};
    open_.bytes.reserve(open_.total);
  }
  const uint64_t expectedCount = std::min<uint64_t>(dumpBytesPerLine, open_.total - offset);
  if (parsed.count != expectedCount) {
    failOpen(open_.orphan ? Fault::orphan : Fault::wrongLength);
    return true;
  }
  open_.bytes.insert(open_.bytes.end(), parsed.bytes, parsed.bytes + parsed.count);
  open_.masked += parsed.masked;
  if (open_.bytes.size() == open_.total) {
    state_ = State::holding;
    open_.linesSinceEnd = 0;
  }
  return true;
}

}  // namespace logread
