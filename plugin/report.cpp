// The rejection report: what was refused and why, with a dump of the whole
// message (passwords masked), to the host log; and a page to every wizard.
#include "report.h"

#include <cstring>

// The dump has a path that formats sixteen bytes at once with SSE2, on both
// x86 builds. The 64-bit processors all have SSE2; a 32-bit one may not, so
// the i386 build asks the processor when the plug-in is loaded (see the end
// of the file) and the SSE2 code is compiled for SSE2 alone, by the target
// attribute, while the rest of the plug-in stays at the i686 baseline.
#if defined(__i386__) || defined(__x86_64__)
#define MSGSIEVE_DUMP_SSE2 1
#include <cpuid.h>
#include <emmintrin.h>
#define SSE2_FUNCTION __attribute__((target("sse2")))
#else
#define MSGSIEVE_DUMP_SSE2 0
#endif

#include "extended_info.h"
#include "payload.h"
#include "records.h"
#include "report_text.h"
#include "settings.h"

namespace {

constexpr char noUserName[] = "**no user**";

constexpr uint32_t bytesPerDumpLine = reporttext::bytesPerLine;
constexpr uint32_t bytesPerDumpGroup = reporttext::bytesPerWord;
constexpr uint32_t hexColumnWidth = reporttext::hexPartWidth;
constexpr uint32_t charColumnWidth = reporttext::textPartWidth;

constexpr uint32_t hexColumnOf(uint32_t index) { return static_cast<uint32_t>(reporttext::hexPairColumn(index)); }

constexpr char hexDigits[] = "0123456789abcdef";

// How each byte value shows in the two columns, worked out once at compile
// time. Hot path: see bench/README.md.
struct DumpGlyphs {
  char hexPair[256][2];
  char shown[256];
};

// The type code is the client's to choose, and the log line and the page
// are read on terminals and by tools that take a line as one report: a
// control character or a byte from 0x80 shows as the dot that the dump's
// character column uses, so that no client can break a report in two or
// send a terminal its controls. A NUL ends the text as it always did.
constexpr char typeCharacterShown(uint32_t byte) {
  if (byte == 0) {
    return '\0';
  }
  return byte < 0x20U || byte >= 0x7FU ? reporttext::hiddenByteShown : static_cast<char>(byte);
}

constexpr DumpGlyphs makeDumpGlyphs() {
  DumpGlyphs glyphs{};
  for (uint32_t value = 0; value < 256; ++value) {
    const auto byte = static_cast<unsigned char>(value);
    glyphs.hexPair[value][0] = hexDigits[byte >> 4U];
    glyphs.hexPair[value][1] = hexDigits[byte & 0x0FU];
    glyphs.shown[value] = reporttext::showsAsItself(byte) ? static_cast<char>(byte) : reporttext::hiddenByteShown;
  }
  return glyphs;
}
constexpr DumpGlyphs dumpGlyphs = makeDumpGlyphs();

// One dump line: the hex column and the character column, NUL-terminated.
struct DumpLine {
  char hex[hexColumnWidth + 1];
  char characters[charColumnWidth + 1];
};

// A line of blanks: the separators between the hex groups, and the padding
// of a short line, are already in place.
void clearDumpLine(DumpLine &line) {
  std::memset(line.hex, ' ', hexColumnWidth);
  line.hex[hexColumnWidth] = '\0';
  std::memset(line.characters, ' ', charColumnWidth);
  line.characters[charColumnWidth] = '\0';
}

// Writes count bytes (at most 16) into a line that clearDumpLine prepared.
[[gnu::always_inline]] inline void formatShortDumpLine(const unsigned char *bytes, uint32_t count, DumpLine &line) {
  for (uint32_t index = 0; index < count; ++index) {
    const unsigned char byte = bytes[index];
    const uint32_t column = hexColumnOf(index);
    std::memcpy(line.hex + column, dumpGlyphs.hexPair[byte], 2);
    line.characters[index] = dumpGlyphs.shown[byte];
  }
}

// Each path of the dump is a type whose formatFull writes 16 bytes into a
// line that clearDumpLine prepared or that held a full line before: every
// position that a byte owns is overwritten, and the blanks stay. The dump
// makes one object of it with start() and formats every full line through
// that object, which holds what the path reads on every line.
struct ScalarLines {
  static ScalarLines start() { return ScalarLines{}; }

  [[gnu::always_inline]] inline void formatFull(const unsigned char *bytes, DumpLine &line) const {
#pragma GCC unroll 16
    for (uint32_t index = 0; index < bytesPerDumpLine; ++index) {
      const unsigned char byte = bytes[index];
      const uint32_t column = hexColumnOf(index);
      std::memcpy(line.hex + column, dumpGlyphs.hexPair[byte], 2);
      line.characters[index] = dumpGlyphs.shown[byte];
    }
  }
};

#if MSGSIEVE_DUMP_SSE2

// The constants of the SSE2 line, each a byte in all sixteen lanes.
struct DumpVectors {
  __m128i lowNibble;
  __m128i nine;
  __m128i digitZero;
  __m128i aboveNine;  // what a digit from 10 adds to reach 'a' rather than ':'
  __m128i lowerCase;
  __m128i digitsMove;
  __m128i digitsWidth;
  __m128i lettersMove;
  __m128i lettersWidth;
  __m128i dot;
};

SSE2_FUNCTION constexpr __m128i inEveryLane(unsigned char byte) {
  const auto lanes = static_cast<long long>(0x0101010101010101ULL * byte);
  return __m128i{lanes, lanes};
}

// A byte is alphanumeric when it lies in one of two ranges, and each range
// takes one addition and one signed compare: the addition moves the range's
// lowest value to -128, the least signed byte, so a byte is in the range when
// its moved value is below -128 plus the range's width. Bytes from 0x80 are
// moved like any other, so no range needs a third test.
constexpr unsigned char moveToLeast(char lowest) {
  return static_cast<unsigned char>(0x80U - static_cast<unsigned>(lowest));
}
constexpr unsigned char leastPlusWidth(char lowest, char highest) {
  return static_cast<unsigned char>(0x80U + static_cast<unsigned>(highest - lowest) + 1U);
}

constexpr DumpVectors dumpVectors = {
    inEveryLane(0x0F),
    inEveryLane(9),
    inEveryLane('0'),
    inEveryLane('a' - '9' - 1),
    inEveryLane(0x20),
    inEveryLane(moveToLeast('0')),
    inEveryLane(leastPlusWidth('0', '9')),
    inEveryLane(moveToLeast('a')),
    inEveryLane(leastPlusWidth('a', 'z')),
    inEveryLane('.'),
};

// The same sixteen bytes at once in SSE2 registers: the nibbles become digits
// by one compare and two additions, and the character column is the byte or
// a dot under the mask of the two ranges. Hot path: see bench/README.md.
//
// The constants are read through a pointer that the compiler cannot follow.
// In the 32-bit build it would otherwise load them once before the loop and,
// since the host's log service, called after every line, may change every
// vector register, keep each one in a stack slot: a load and a store per
// constant on every dump, and a load into a register on every line, where
// the line's instructions can read them from the table as they are.
//
// The member functions are inline but not always_inline: a function compiled
// for SSE2 may only be inlined into another one that is, which the compiler
// does once the dump loop has been inlined into reportWithSse2.
struct Sse2Lines {
  const DumpVectors *vectors;

  SSE2_FUNCTION static inline Sse2Lines start() {
    const DumpVectors *volatile unfollowed = &dumpVectors;
    return Sse2Lines{unfollowed};
  }

  SSE2_FUNCTION inline void formatFull(const unsigned char *bytes, DumpLine &line) const {
    const DumpVectors &constants = *vectors;
    __m128i block;
    std::memcpy(&block, bytes, sizeof block);
    const __m128i high = hexDigits(_mm_and_si128(_mm_srli_epi16(block, 4), constants.lowNibble));
    const __m128i low = hexDigits(_mm_and_si128(block, constants.lowNibble));
    const __m128i firstHalf = _mm_unpacklo_epi8(high, low);  // the digits of bytes 0 to 7, in order
    const __m128i secondHalf = _mm_unpackhi_epi8(high, low);
    unsigned char digits[32];
    std::memcpy(digits, &firstHalf, sizeof firstHalf);
    std::memcpy(digits + 16, &secondHalf, sizeof secondHalf);
    constexpr size_t digitsPerGroup = 2 * size_t{bytesPerDumpGroup};
    for (size_t group = 0; group < reporttext::wordsPerLine; ++group) {
      std::memcpy(line.hex + reporttext::hexPairColumn(group * bytesPerDumpGroup), digits + group * digitsPerGroup,
                  digitsPerGroup);
    }
    const __m128i isDigit = _mm_cmpgt_epi8(constants.digitsWidth, _mm_add_epi8(block, constants.digitsMove));
    const __m128i isLetter = _mm_cmpgt_epi8(
        constants.lettersWidth, _mm_add_epi8(_mm_or_si128(block, constants.lowerCase), constants.lettersMove));
    // An alphanumeric byte is above '.', and every other one becomes 0 under
    // the mask, so the larger of the two is the byte or the dot.
    const __m128i shown = _mm_max_epu8(_mm_and_si128(_mm_or_si128(isDigit, isLetter), block), constants.dot);
    std::memcpy(line.characters, &shown, sizeof shown);
  }

  SSE2_FUNCTION inline __m128i hexDigits(__m128i nibbles) const {
    const DumpVectors &constants = *vectors;
    const __m128i aboveNine = _mm_and_si128(_mm_cmpgt_epi8(nibbles, constants.nine), constants.aboveNine);
    return _mm_add_epi8(_mm_add_epi8(nibbles, constants.digitZero), aboveNine);
  }
};

#endif

// Logs the whole message, header and payload, sixteen bytes a line; maskLine
// may overwrite parts of each formatted line before it is logged. It only
// writes positions that bytes own, which the next full line overwrites again.
template <typename Lines, typename MaskLine>
[[gnu::always_inline]] inline void dumpMessageLines(UserRecord *user, const MessageRecord *message,
                                                    uint32_t payloadLength, MaskLine &&maskLine) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(message);
  // The message lies whole in memory, so its size and every offset in it fit
  // a size_t, which is all that a 32-bit processor adds in one instruction.
  const size_t total = size_t{messageHeaderSize} + payloadLength;
  const size_t fullLinesEnd = total - total % bytesPerDumpLine;
  DumpLine line;
  clearDumpLine(line);
  const Lines lines = Lines::start();
  size_t offset = 0;
  for (; offset != fullLinesEnd; offset += bytesPerDumpLine) {
    lines.formatFull(bytes + offset, line);
    maskLine(line, offset, bytesPerDumpLine);
    FormattedLogMessage(user, logTag, reporttext::dumpLineFormat, static_cast<unsigned int>(offset), line.hex,
                        line.characters);
  }
  if (offset != total) {
    const auto count = static_cast<uint32_t>(total - offset);
    clearDumpLine(line);
    formatShortDumpLine(bytes + offset, count, line);
    maskLine(line, offset, count);
    FormattedLogMessage(user, logTag, reporttext::dumpLineFormat, static_cast<unsigned int>(offset), line.hex,
                        line.characters);
  }
}

// Shows the bytes at line indexes [first, last) as "**" and "*".
void maskDumpLine(DumpLine &line, uint32_t first, uint32_t last) {
  for (uint32_t index = first; index < last; ++index) {
    const uint32_t column = hexColumnOf(index);
    line.hex[column] = '*';
    line.hex[column + 1] = '*';
    line.characters[index] = '*';
  }
}

// Dumps an extended-info message on the path of Lines, with every password
// masked.
template <typename Lines>
[[gnu::always_inline]] inline void dumpMaskedLines(UserRecord *user, const MessageRecord *message,
                                                   uint32_t payloadLength) {
  PasswordMask mask = startPasswordMask(payloadOf(message, payloadLength));
  dumpMessageLines<Lines>(user, message, payloadLength, [&](DumpLine &line, uint64_t offset, uint32_t count) {
    maskWindow(mask, offset, offset + count, [&line](uint64_t first, uint64_t last) {
      maskDumpLine(line, static_cast<uint32_t>(first), static_cast<uint32_t>(last));
    });
  });
}

// Dumps any other message on the path of Lines, as it is.
template <typename Lines>
[[gnu::always_inline]] inline void dumpPlainLines(UserRecord *user, const MessageRecord *message,
                                                  uint32_t payloadLength) {
  dumpMessageLines<Lines>(user, message, payloadLength,
                          [](DumpLine & /*line*/, uint64_t /*offset*/, uint32_t /*count*/) {});
}

// The type code as the report shows it: its four characters, the first one
// first, and a NUL.
struct TypeText {
  char characters[5];
};

// How each byte of a type code shows in the report, worked out once at
// compile time: a table apart from the dump's, which its hot loop reads.
struct TypeGlyphs {
  char shown[256];
};

constexpr TypeGlyphs makeTypeGlyphs() {
  TypeGlyphs glyphs{};
  for (uint32_t value = 0; value < 256; ++value) {
    glyphs.shown[value] = typeCharacterShown(value);
  }
  return glyphs;
}
constexpr TypeGlyphs typeGlyphs = makeTypeGlyphs();

// The type code's characters as the report shows them (see typeCharacterShown).
TypeText typeTextOf(uint32_t typeCode) {
  return TypeText{{
      typeGlyphs.shown[typeCode >> 24U],
      typeGlyphs.shown[(typeCode >> 16U) & 0xFFU],
      typeGlyphs.shown[(typeCode >> 8U) & 0xFFU],
      typeGlyphs.shown[typeCode & 0xFFU],
      '\0',
  }};
}

using MaskedDump = void (*)(UserRecord *user, const MessageRecord *message, uint32_t payloadLength);

// The whole report of a refusal, with the dump on the path of Lines; an
// extended-info message goes to maskedDump, which is kept apart so that the
// ordinary dump stays small. Each path is one function with one frame, from
// the refusal's log line to the page. Hot path: see bench/README.md.
template <typename Lines, MaskedDump maskedDump>
[[gnu::always_inline]] inline void reportRefusal(UserRef userRef, const PluginStorage *storage,
                                                 const MessageRecord *message, const char *reason) {
  UserRecord *user = records::senderOf(userRef);
  const MessageHeader header = readMessageHeader(message);
  const TypeText typeText = typeTextOf(header.typeCode);
  if ((storage->flags & settings::logBit) != 0) {
    FormattedLogMessage(user, logTag, reporttext::refusalLineFormat, typeText.characters, reason);
    if (header.typeCode == extendedInfoTypeCode) {
      maskedDump(user, message, header.length);
    } else if (header.typeCode != fourCharCode(reporttext::undumpedTypeText)) {
      dumpPlainLines<Lines>(user, message, header.length);
    }
  }
  if ((storage->flags & settings::pageBit) != 0) {
    char name[userNameBufferSize];
    getCUserName(name, user);
    WizGlobalMessage(reporttext::pageFormat, typeText.characters, name, reason);
  }
}

[[gnu::noinline]] void dumpMaskedScalar(UserRecord *user, const MessageRecord *message, uint32_t payloadLength) {
  dumpMaskedLines<ScalarLines>(user, message, payloadLength);
}

[[maybe_unused]] void reportWithScalar(UserRef userRef, const PluginStorage *storage, const MessageRecord *message,
                                       const char *reason) {
  reportRefusal<ScalarLines, dumpMaskedScalar>(userRef, storage, message, reason);
}

#if MSGSIEVE_DUMP_SSE2
[[gnu::noinline]] SSE2_FUNCTION void dumpMaskedSse2(UserRecord *user, const MessageRecord *message,
                                                    uint32_t payloadLength) {
  dumpMaskedLines<Sse2Lines>(user, message, payloadLength);
}

[[maybe_unused]] SSE2_FUNCTION void reportWithSse2(UserRef userRef, const PluginStorage *storage,
                                                   const MessageRecord *message, const char *reason) {
  reportRefusal<Sse2Lines, dumpMaskedSse2>(userRef, storage, message, reason);
}
#endif

// The 32-bit build asks the processor which path it can run (see
// makeLogEntry below).
#if MSGSIEVE_DUMP_SSE2 && !defined(__SSE2__) && !defined(MSGSIEVE_TEST_DUMP_PATH)
bool processorHasSse2() {
  unsigned int eax = 0;
  unsigned int ebx = 0;
  unsigned int ecx = 0;
  unsigned int edx = 0;
  // __get_cpuid first makes sure that the processor has the instruction.
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0;
}
#endif

}  // namespace

void getCUserName(char name[userNameBufferSize], const UserRecord *user) {
  if (user == nullptr) {
    std::memcpy(name, noUserName, sizeof noUserName);
    return;
  }
  std::memcpy(name, records::nameField(user), userNameBufferSize);
  if (static_cast<unsigned char>(name[0]) > userNameBufferSize - 1) {
    name[0] = static_cast<char>(userNameBufferSize - 1);
  }
  PtoCstr(reinterpret_cast<unsigned char *>(name));
}

// Which path reports a refusal. Test builds of the plug-in name one, so that
// the tests can run each path on any processor that has it and compare them.
#if defined(MSGSIEVE_TEST_DUMP_PATH)

void makeLogEntry(UserRef userRef, const PluginStorage *storage, const MessageRecord *message, const char *reason) {
  MSGSIEVE_TEST_DUMP_PATH(userRef, storage, message, reason);
}

#elif defined(__SSE2__)

void makeLogEntry(UserRef userRef, const PluginStorage *storage, const MessageRecord *message, const char *reason) {
  reportRefusal<Sse2Lines, dumpMaskedSse2>(userRef, storage, message, reason);
}

#elif MSGSIEVE_DUMP_SSE2

// The dynamic loader calls the resolver once, while it relocates the plug-in
// at load time, and binds makeLogEntry to the path that the processor can
// run; the choice is kept in the plug-in's relocated, then read-only, table of
// addresses, not in a variable of ours. The resolver has a C name, which the
// ifunc attribute below refers to; like everything of the plug-in but its
// entry points, it is not exported.
extern "C" void (*msgsieveResolveMakeLogEntry())(UserRef, const PluginStorage *, const MessageRecord *, const char *) {
  return processorHasSse2() ? reportWithSse2 : reportWithScalar;
}

void makeLogEntry(UserRef userRef, const PluginStorage *storage, const MessageRecord *message, const char *reason)
    __attribute__((ifunc("msgsieveResolveMakeLogEntry")));

#else

void makeLogEntry(UserRef userRef, const PluginStorage *storage, const MessageRecord *message, const char *reason) {
  reportWithScalar(userRef, storage, message, reason);
}

#endif
