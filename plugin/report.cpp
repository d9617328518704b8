// The rejection report: what was refused and why, with a dump of the whole
// message (passwords masked), to the host log; and a page to every wizard.
#include "report.h"

#include <cstring>

#include "extended_info.h"
#include "payload.h"
#include "records.h"

namespace {

constexpr char logTag[] = "msgsieve";
constexpr char noUserName[] = "**no user**";

constexpr uint32_t bytesPerDumpLine = 16;
constexpr uint32_t bytesPerDumpGroup = 4;
constexpr uint32_t hexColumnWidth = 35;  // 16 bytes as 4 groups of 8 digits, 3 blanks between
constexpr uint32_t charColumnWidth = 16;

constexpr char hexDigits[] = "0123456789abcdef";

bool isDumpedAsItself(unsigned char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// One dump line: the hex column and the character column, NUL-terminated.
struct DumpLine {
  char hex[hexColumnWidth + 1];
  char characters[charColumnWidth + 1];
};

// Formats up to 16 bytes into line; a short line is padded with blanks.
// Kept inline in both dump loops: it is the whole per-line cost of a dump.
[[gnu::always_inline]] inline void formatDumpLine(const unsigned char *bytes, uint32_t count, DumpLine &line) {
  std::memset(line.hex, ' ', hexColumnWidth);
  line.hex[hexColumnWidth] = '\0';
  std::memset(line.characters, ' ', charColumnWidth);
  line.characters[charColumnWidth] = '\0';
  for (uint32_t index = 0; index < count; ++index) {
    const unsigned char byte = bytes[index];
    const uint32_t column = index * 2 + index / bytesPerDumpGroup;
    line.hex[column] = hexDigits[byte >> 4U];
    line.hex[column + 1] = hexDigits[byte & 0x0FU];
    line.characters[index] = isDumpedAsItself(byte) ? static_cast<char>(byte) : '.';
  }
}

// Logs the whole message, header and payload, sixteen bytes a line; maskLine
// may overwrite parts of each formatted line before it is logged.
template <typename MaskLine>
void dumpMessageLines(UserRecord *user, const MessageRecord *message, uint32_t payloadLength, MaskLine &&maskLine) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(message);
  const uint64_t total = uint64_t{messageHeaderSize} + payloadLength;
  DumpLine line{};
  for (uint64_t offset = 0; offset < total; offset += bytesPerDumpLine) {
    const uint64_t remaining = total - offset;
    const auto count = static_cast<uint32_t>(remaining < bytesPerDumpLine ? remaining : bytesPerDumpLine);
    formatDumpLine(bytes + offset, count, line);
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

// The dump of an extended-info message, with every password masked. Kept out
// of line so that the ordinary dump loop keeps its registers to itself.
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
  UserRecord *user = userRef != nullptr ? *userRef : nullptr;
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
