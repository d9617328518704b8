// The chat messages: plain text read in place, encoded text decoded by the
// host into the call's text buffer. Either text may be an operator command,
// which is carried out and never reaches the room.
#include <cstdint>
#include <cstring>

#include "operator_commands.h"
#include "plugin_limits.h"
#include "rules.h"

namespace {

// An encoded text is counted by a 16-bit L that includes the two count bytes
// and the terminator, so L - 3 bytes are decoded.
constexpr uint32_t chatTextBufferSize = limits::chatTextBufferSize;
constexpr uint16_t smallestEncodedCount = 3;
constexpr uint16_t largestEncodedCount = limits::largestEncodedCount;
constexpr uint32_t encodedCountWidth = 2;

// The text buffer starts all 0. It is zeroed a block at a time. Hot path: see
// bench/README.md.
constexpr uint32_t zeroBlockSize = 16;
static_assert(chatTextBufferSize % zeroBlockSize == 0, "the buffer is whole blocks");

void zeroTextBuffer(char (&buffer)[chatTextBufferSize]) {
  constexpr unsigned char zeroBlock[zeroBlockSize] = {};
#pragma GCC unroll 16
  for (uint32_t offset = 0; offset < chatTextBufferSize; offset += zeroBlockSize) {
    std::memcpy(buffer + offset, zeroBlock, zeroBlockSize);
  }
}

Verdict passUnlessCommand(const Screening &screening, const char *text) {
  return isCommandExecuted(screening.userRef, screening.storage, text) != 0 ? dropped() : passed();
}

// Screens plain text that runs from textOffset to its NUL, which must lie
// inside the payload. The dispatch has made sure that the sender exists.
Verdict screenPlainChat(const Screening &screening, uint32_t textOffset) {
  if (!hasNulFrom(screening.payload, textOffset)) {
    return refused("no NUL");
  }
  return passUnlessCommand(screening, reinterpret_cast<const char *>(payloadAt(screening.payload, textOffset)));
}

// Screens encoded text: the count L at countOffset, then the encoded bytes.
Verdict screenEncodedChat(const Screening &screening, uint32_t countOffset) {
  uint16_t count = 0;
  if (!readU16(screening.payload, countOffset, count)) {
    return refused("too short (1)");
  }
  if (count < smallestEncodedCount || count > largestEncodedCount ||
      uint64_t{count} + countOffset > screening.payload.length) {
    return refused("too short (2)");
  }
  const uint32_t decodedLength = count - smallestEncodedCount;
  char text[chatTextBufferSize];
  zeroTextBuffer(text);
  // L fits the payload, so the encoded bytes from countOffset + 2 do too.
  DecryptCString(payloadAt(screening.payload, countOffset + encodedCountWidth), text,
                 static_cast<int32_t>(decodedLength), 0);
  // The host ends the text after decodedLength bytes; the buffer's last byte
  // stays a NUL whatever it does, so the text never runs past the buffer.
  text[chatTextBufferSize - 1] = '\0';
  return passUnlessCommand(screening, text);
}

}  // namespace

Verdict screenTalk(const Screening &screening) { return screenPlainChat(screening, 0); }

// The four bytes before a whisper's text name its target and are not examined.
Verdict screenWhisper(const Screening &screening) { return screenPlainChat(screening, 4); }

Verdict screenEncodedTalk(const Screening &screening) { return screenEncodedChat(screening, 0); }

Verdict screenEncodedWhisper(const Screening &screening) { return screenEncodedChat(screening, 4); }
