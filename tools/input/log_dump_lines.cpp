// The dump lines that follow a report line: their columns read back into
// bytes, and each taken into the open report in turn.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "log_reader.h"
#include "log_reader_internal.h"
#include "report_text.h"

namespace logread {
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
