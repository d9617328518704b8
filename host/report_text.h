// The words and the layout of the plug-in's refusal report, in one place:
// the plug-in writes its log lines and pages with these formats, and the
// tools that read a report back (the session that tells a refusal from a
// pass, the host log reader) find it by the same words. A change of wording
// here changes the writer and the readers together.
#ifndef MSGSIEVE_HOST_REPORT_TEXT_H
#define MSGSIEVE_HOST_REPORT_TEXT_H

#include <cstddef>
#include <initializer_list>

namespace reporttext {

// The tag of every line the plug-in writes to the host's log.
inline constexpr char logTag[] = "msgsieve";

// The refusal's log line, "Message 'TYPE' rejected, REASON": the opening
// stands before the type text and the marker between it and the reason.
inline constexpr char refusalLineFormat[] = "Message '%s' rejected, %s";
inline constexpr char refusalLineOpening[] = "Message '";
inline constexpr char refusalLineMarker[] = "' rejected, ";

// The page to every wizard, "Message TYPE from NAME rejected, REASON". The
// sender's name may hold the marker too, so a reader takes its last one.
inline constexpr char pageFormat[] = "Message %s from %s rejected, %s";
inline constexpr char pageOpening[] = "Message ";
inline constexpr char pageMarker[] = " rejected, ";

// The type text is at most the type code's four characters; a NUL in the
// code ends it sooner.
inline constexpr size_t longestTypeText = 4;

// The extended-info trace goes through the report too; its reason begins
// with the tag, which no refusal's reason does.
inline constexpr char traceTag[] = "NOT: ";
inline constexpr char traceReason[] = "NOT: **debug log**";

// The one type whose refusal is logged without a dump: a room switch is
// refused often and its bytes say nothing the line does not.
inline constexpr char undumpedTypeText[] = "sRom";

// A dump line, "OFFSET HEX  *TEXT*": the offset of the line's first byte in
// at least four lower-case hex digits; the hex part, each byte as two digits,
// the digits of a word's four bytes together and a blank between words; two
// blanks; and the text part between asterisks, a character per byte. A short
// last line is padded with blanks to the full width of both parts.
inline constexpr char dumpLineFormat[] = "%.4x %s  *%s*";
inline constexpr size_t leastOffsetDigits = 4;
inline constexpr size_t bytesPerWord = 4;
inline constexpr size_t wordsPerLine = 4;
inline constexpr size_t bytesPerLine = bytesPerWord * wordsPerLine;

// Where the two digits of the line's byte at index stand in the hex part.
constexpr size_t hexPairColumn(size_t index) { return index * 2 + index / bytesPerWord; }

inline constexpr size_t hexPartWidth = hexPairColumn(bytesPerLine) - 1;  // no blank after the last word
inline constexpr size_t textPartWidth = bytesPerLine;
// Where the text part begins, counted from the start of the hex part: after
// the two blanks and the asterisk.
inline constexpr size_t textPartColumn = hexPartWidth + 3;
// The length of a line from the blank after the offset to its end.
inline constexpr size_t dumpTailLength = 1 + textPartColumn + textPartWidth + 1;

static_assert(hexPartWidth == 35 && textPartColumn == 38, "the dump's columns are fixed");

// A byte shows as itself in the text part when it is a letter or a digit of
// ASCII, as the dot otherwise.
constexpr bool showsAsItself(unsigned char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}
inline constexpr char hiddenByteShown = '.';

namespace detail {

// Whether text is the pieces one after another.
constexpr bool isJoined(const char *text, std::initializer_list<const char *> pieces) {
  for (const char *piece : pieces) {
    for (; *piece != '\0'; ++piece, ++text) {
      if (*text != *piece) {
        return false;
      }
    }
  }
  return *text == '\0';
}

}  // namespace detail

static_assert(detail::isJoined(refusalLineFormat, {refusalLineOpening, "%s", refusalLineMarker, "%s"}),
              "the log line's format is its opening, the type, its marker and the reason");
static_assert(detail::isJoined(pageFormat, {pageOpening, "%s from %s", pageMarker, "%s"}),
              "the page's format is its opening, the type, the name, its marker and the reason");
static_assert(detail::isJoined(traceReason, {traceTag, "**debug log**"}), "the trace's reason begins with its tag");

}  // namespace reporttext

#endif  // MSGSIEVE_HOST_REPORT_TEXT_H
