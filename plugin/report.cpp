// The rejection report: what was refused and why, with a dump of the whole
// message (passwords masked), to the host log; and a page to every wizard.
#include "report.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "extended_info.h"
#include "payload.h"
#include "records.h"
#include "settings.h"

namespace {

constexpr char noUserName[] = "**no user**";

constexpr uint32_t bytesPerDumpLine = 16;
constexpr uint32_t bytesPerDumpGroup = 4;
constexpr uint32_t hexColumnWidth = 35;  // 16 bytes as 4 groups of 8 digits, 3 blanks between
constexpr uint32_t charColumnWidth = 16;

constexpr char hexDigits[] = "0123456789abcdef";

constexpr bool isDumpedAsItself(unsigned char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// How each byte value shows in the two columns, worked out once at compile
// time. Hot path: see bench/README.md.
struct DumpGlyphs {
  char hexPair[256][2];
  char shown[256];
};

constexpr DumpGlyphs makeDumpGlyphs() {
  DumpGlyphs glyphs{};
  for (uint32_t value = 0; value < 256; ++value) {
    const auto byte = static_cast<unsigned char>(value);
    glyphs.hexPair[value][0] = hexDigits[byte >> 4U];
    glyphs.hexPair[value][1] = hexDigits[byte & 0x0FU];
    glyphs.shown[value] = isDumpedAsItself(byte) ? static_cast<char>(byte) : '.';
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
void formatShortDumpLine(const unsigned char *bytes, uint32_t count, DumpLine &line) {
  for (uint32_t index = 0; index < count; ++index) {
    const unsigned char byte = bytes[index];
    const uint32_t column = index * 2 + index / bytesPerDumpGroup;
    std::memcpy(line.hex + column, dumpGlyphs.hexPair[byte], 2);
    line.characters[index] = dumpGlyphs.shown[byte];
  }
}

#if defined(__SSE2__)

// Sixteen bytes at once in vector registers: the nibbles become digits by one
// compare and two adds, and the character column is a blend under a mask.
// Bytes from 0x80 are negative as signed bytes and so fall outside every range.
__m128i signedBytesWithin(__m128i bytes, char lowest, char highest) {
  return _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>(lowest - 1))),
                       _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(highest + 1)), bytes));
}

__m128i hexDigitOfNibbles(__m128i nibbles) {
  const __m128i aboveNine = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8('a' - '9' - 1));
  return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), aboveNine);
}

[[gnu::always_inline]] inline void formatFullDumpLine(const unsigned char *bytes, DumpLine &line) {
  __m128i block;
  std::memcpy(&block, bytes, sizeof block);
  const __m128i lowNibble = _mm_set1_epi8(0x0F);
  const __m128i high = hexDigitOfNibbles(_mm_and_si128(_mm_srli_epi16(block, 4), lowNibble));
  const __m128i low = hexDigitOfNibbles(_mm_and_si128(block, lowNibble));
  const __m128i firstHalf = _mm_unpacklo_epi8(high, low);  // the digits of bytes 0 to 7, in order
  const __m128i secondHalf = _mm_unpackhi_epi8(high, low);
  unsigned char digits[32];
  std::memcpy(digits, &firstHalf, sizeof firstHalf);
  std::memcpy(digits + 16, &secondHalf, sizeof secondHalf);
  constexpr size_t digitsPerGroup = 2 * size_t{bytesPerDumpGroup};
  for (size_t group = 0; group < bytesPerDumpLine / bytesPerDumpGroup; ++group) {
    std::memcpy(line.hex + group * (digitsPerGroup + 1), digits + group * digitsPerGroup, digitsPerGroup);
  }
  const __m128i alphanumeric = _mm_or_si128(signedBytesWithin(block, '0', '9'),
                                            signedBytesWithin(_mm_or_si128(block, _mm_set1_epi8(0x20)), 'a', 'z'));
  const __m128i shown =
      _mm_or_si128(_mm_and_si128(alphanumeric, block), _mm_andnot_si128(alphanumeric, _mm_set1_epi8('.')));
  std::memcpy(line.characters, &shown, sizeof shown);
}

#else

// Writes 16 bytes into a line that clearDumpLine prepared or that held a full
// line before: every position a byte owns is overwritten, the blanks stay.
[[gnu::always_inline]] inline void formatFullDumpLine(const unsigned char *bytes, DumpLine &line) {
#pragma GCC unroll 16
  for (uint32_t index = 0; index < bytesPerDumpLine; ++index) {
    const unsigned char byte = bytes[index];
    const uint32_t column = index * 2 + index / bytesPerDumpGroup;
    std::memcpy(line.hex + column, dumpGlyphs.hexPair[byte], 2);
    line.characters[index] = dumpGlyphs.shown[byte];
  }
}

#endif

// Logs the whole message, header and payload, sixteen bytes a line; maskLine
// may overwrite parts of each formatted line before it is logged. It only
// writes positions that bytes own, which the next full line overwrites again.
template <typename MaskLine>
void dumpMessageLines(UserRecord *user, const MessageRecord *message, uint32_t payloadLength, MaskLine &&maskLine) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(message);
  const uint64_t total = uint64_t{messageHeaderSize} + payloadLength;
  DumpLine line;
  clearDumpLine(line);
  uint64_t offset = 0;
  for (; total - offset >= bytesPerDumpLine; offset += bytesPerDumpLine) {
    formatFullDumpLine(bytes + offset, line);
    maskLine(line, offset, bytesPerDumpLine);
    FormattedLogMessage(user, logTag, "%.4x %s  *%s*", static_cast<unsigned int>(offset), line.hex, line.characters);
  }
  if (offset < total) {
    const auto count = static_cast<uint32_t>(total - offset);
    clearDumpLine(line);
    formatShortDumpLine(bytes + offset, count, line);
    maskLine(line, offset, count);
    FormattedLogMessage(user, logTag, "%.4x %s  *%s*", static_cast<unsigned int>(offset), line.hex, line.characters);
  }
}

void dumpMessage(UserRecord *user, const MessageRecord *message, uint32_t payloadLength) {
  dumpMessageLines(user, message, payloadLength, [](DumpLine & /*line*/, uint64_t /*offset*/, uint32_t /*count*/) {});
}

// Message offsets [begin, end) that a dump shows masked.
struct MaskedRange {
  uint64_t begin;
  uint64_t end;
};

// Finds the password characters of an extended-info message one 'PASS'
// entry at a time, as the dump reaches them: the characters after the entry's
// length byte, cut at the end of the payload. The walk goes on through tags
// the rule does not know and stops at the first negative length.
struct PasswordFinder {
  Payload payload;
  uint64_t nextEntryOffset;
};

bool findNextPassword(PasswordFinder &finder, MaskedRange &range) {
  InfoEntry entry{};
  while (readInfoEntry(finder.payload, finder.nextEntryOffset, entry) && entry.dataLength >= 0) {
    finder.nextEntryOffset = nextInfoEntryOffset(entry);
    if (entry.tag != passwordEntryTag) {
      continue;
    }
    const uint64_t firstCharacter = entry.offset + infoEntryHeaderSize + 1;
    const uint64_t dataEnd = finder.nextEntryOffset;
    const uint64_t end = dataEnd < finder.payload.length ? dataEnd : finder.payload.length;
    if (firstCharacter < end) {
      range = MaskedRange{messageHeaderSize + firstCharacter, messageHeaderSize + end};
      return true;
    }
  }
  return false;
}

// Shows the bytes at line indexes [first, last) as "**" and "*".
void maskDumpLine(DumpLine &line, uint32_t first, uint32_t last) {
  for (uint32_t index = first; index < last; ++index) {
    const uint32_t column = index * 2 + index / bytesPerDumpGroup;
    line.hex[column] = '*';
    line.hex[column + 1] = '*';
    line.characters[index] = '*';
  }
}

// Dumps an extended-info message with every password masked. Hot path: see
// bench/README.md.
[[gnu::noinline]] void dumpExtendedInfoMessage(UserRecord *user, const MessageRecord *message, uint32_t payloadLength) {
  PasswordFinder finder{payloadOf(message, payloadLength), firstInfoEntryOffset};
  MaskedRange range{};
  bool pending = findNextPassword(finder, range);
  dumpMessageLines(user, message, payloadLength, [&](DumpLine &line, uint64_t offset, uint32_t count) {
    const uint64_t lineEnd = offset + count;
    while (pending && range.begin < lineEnd) {
      const uint64_t first = range.begin > offset ? range.begin : offset;
      const uint64_t last = range.end < lineEnd ? range.end : lineEnd;
      maskDumpLine(line, static_cast<uint32_t>(first - offset), static_cast<uint32_t>(last - offset));
      if (range.end > lineEnd) {
        break;  // the password goes on in the next line
      }
      pending = findNextPassword(finder, range);
    }
  });
}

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

void makeLogEntry(UserRef userRef, const PluginStorage *storage, const MessageRecord *message, const char *reason) {
  UserRecord *user = records::senderOf(userRef);
  const MessageHeader header = readMessageHeader(message);
  const char typeText[5] = {
      static_cast<char>(header.typeCode >> 24U),
      static_cast<char>(header.typeCode >> 16U),
      static_cast<char>(header.typeCode >> 8U),
      static_cast<char>(header.typeCode),
      '\0',
  };

  if ((storage->flags & settings::logBit) != 0) {
    FormattedLogMessage(user, logTag, "Message '%s' rejected, %s", typeText, reason);
    if (header.typeCode != fourCharCode("sRom")) {
      if (header.typeCode == extendedInfoTypeCode) {
        dumpExtendedInfoMessage(user, message, header.length);
      } else {
        dumpMessage(user, message, header.length);
      }
    }
  }
  if ((storage->flags & settings::pageBit) != 0) {
    char name[userNameBufferSize];
    getCUserName(name, user);
    WizGlobalMessage("Message %s from %s rejected, %s", typeText, name, reason);
  }
}
