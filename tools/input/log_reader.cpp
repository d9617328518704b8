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
        const size_t skipped = countNewlines(at, end);
        lineNumber_ += skipped;
        totalLines_ += skipped;
        return;
      }
      const auto *before = static_cast<const char *>(memrchr(at, '\n', static_cast<size_t>(nextMarker_ - at)));
      if (before != nullptr) {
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
  if (state_ == State::holding && ++open_.linesSinceEnd > lookaheadLines) emitOpen();
}

namespace {

// Whether the plug-in's tag stands in text as a word of its own.
bool carriesTag(std::string_view text) {
  for (size_t at = text.find(logTag); at != std::string_view::npos; at = text.find(logTag, at + 1)) {
    const size_t after = at + logTag.size();
    const bool wordBefore = at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1])) != 0;
    const bool wordAfter = after < text.size() && std::isalnum(static_cast<unsigned char>(text[after])) != 0;
    if (!wordBefore && !wordAfter) return true;
  }
  return false;
}

}  // namespace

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
  size_t stampLength = 0;
  const std::optional<int64_t> stamp = stamps_.read(head, stampLength);
  const std::string_view prefix = head.substr(stampLength);
  if (!carriesTag(prefix)) return false;
  DumpLineBytes parsed;
  if (!parseDumpColumns(tail, parsed) || parsed.count < sizeof(uint32_t)) return false;
  if (state_ == State::holding) emitOpen();
  uint32_t type = 0;
  std::memcpy(&type, parsed.bytes, sizeof type);
  open_.kind = ReportKind::refusal;
  open_.orphan = true;
  open_.prefix.assign(prefix);
  open_.stamped = stamp.has_value();
  open_.stampText.assign(head.substr(0, stampLength));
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
  size_t stampLength = 0;
  const std::optional<int64_t> stamp = stamps_.read(head, stampLength);
  const std::string_view prefix = head.substr(stampLength);
  static const std::string noSource;
  const std::string &sourceName = sources_.empty() ? noSource : sources_.back();
  if (!carriesTag(prefix)) {
    untagged_.add(sourceName, lineNumber_);
    return false;
  }
  if (state_ == State::dumping) failOpen(open_.orphan ? Fault::orphan : Fault::cut);
  if (state_ == State::holding) emitOpen();
  open_.orphan = false;
  open_.prefix.assign(prefix);
  open_.stamped = stamp.has_value();
  open_.stampText.assign(head.substr(0, stampLength));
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

// Whether line begins as the open report's lines do (a stamp when the report
// line had one, then its prefix) with the prefix ending somewhere in the run
// of hex digits [offsetBegin, offsetEnd) that stands before the hex column;
// offsetText is then what of the run follows the prefix.
bool Reader::hasOpenPrefix(std::string_view line, const char *offsetBegin, const char *offsetEnd,
                           std::string_view &offsetText) {
  const std::string &prefix = open_.prefix;
  for (const char *at = offsetBegin; offsetEnd - at >= static_cast<std::ptrdiff_t>(leastOffsetDigits); ++at) {
    const auto prefixEnd = static_cast<size_t>(at - line.data());
    if (prefixEnd < prefix.size()) continue;
    const size_t headSize = prefixEnd - prefix.size();
    if (std::memcmp(line.data() + headSize, prefix.data(), prefix.size()) != 0) continue;
    const std::string_view head = line.substr(0, headSize);
    // The stamp is the report line's, or the last one read, most of the
    // time: compared as bytes first, read as a stamp only when it changed.
    if (!open_.stamped ? !head.empty() : head != open_.stampText) {
      size_t stampLength = 0;
      if (!open_.stamped || !stamps_.read(head, stampLength) || stampLength != headSize) continue;
      open_.stampText.assign(head);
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
