// The tagged entries of an extended-info ('sInf') message. After 4 bytes that
// nobody examines, each entry is a tag (packed like a type code), a signed
// 32-bit data length L, and L data bytes. The rule, the report's password
// masking and the recording plug-in walk them the same way, so the walk
// lives here once.
#ifndef MSGSIEVE_PLUGIN_EXTENDED_INFO_H
#define MSGSIEVE_PLUGIN_EXTENDED_INFO_H

#include <cstdint>

#include "payload.h"

inline constexpr uint32_t extendedInfoTypeCode = fourCharCode("sInf");

inline constexpr uint32_t nameEntryTag = fourCharCode("NAME");
inline constexpr uint32_t passwordEntryTag = fourCharCode("PASS");
inline constexpr uint32_t typeEntryTag = fourCharCode("TYPE");

inline constexpr uint64_t firstInfoEntryOffset = 4;
inline constexpr uint64_t infoEntryHeaderSize = 8;  // the tag and L

struct InfoEntry {
  uint64_t offset;  // of the tag
  uint32_t tag;
  int32_t dataLength;  // L; may be negative in a hostile message
};

// Reads the entry at offset while more than its header remains in the
// payload; false ends the walk. The offsets are 64-bit, so that no step can
// wrap.
inline bool readInfoEntry(Payload payload, uint64_t offset, InfoEntry &entry) {
  if (offset + infoEntryHeaderSize >= payload.length) {
    return false;
  }
  entry.offset = offset;
  return readU32(payload, offset, entry.tag) && readS32(payload, offset + sizeof entry.tag, entry.dataLength);
}

// Returns where the entry after this one begins; the entry's L must not be
// negative.
inline uint64_t nextInfoEntryOffset(const InfoEntry &entry) {
  return entry.offset + infoEntryHeaderSize + static_cast<uint64_t>(entry.dataLength);
}

// Message offsets [begin, end), header included, of one password's characters:
// the bytes the report's dump shows masked and a recording writes as '*'.
struct MaskedRange {
  uint64_t begin;
  uint64_t end;
};

// Finds the password characters of an extended-info message one 'PASS'
// entry at a time, in message order: the characters after the entry's
// length byte, cut at the end of the payload. The walk goes on through tags
// the rule does not know. A negative length leaves no way to tell where the
// next entry begins, so a password may lie anywhere after it: everything
// after that entry's header, to the end of the payload, is masked as one
// range, and the walk ends there.
struct PasswordFinder {
  Payload payload;
  uint64_t nextEntryOffset = firstInfoEntryOffset;
};

inline bool findNextPassword(PasswordFinder &finder, MaskedRange &range) {
  InfoEntry entry{};
  while (readInfoEntry(finder.payload, finder.nextEntryOffset, entry)) {
    if (entry.dataLength < 0) {
      // readInfoEntry found at least one byte after the header.
      finder.nextEntryOffset = finder.payload.length;
      range = MaskedRange{messageHeaderSize + entry.offset + infoEntryHeaderSize,
                          messageHeaderSize + uint64_t{finder.payload.length}};
      return true;
    }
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

// The passwords of one message met window by window, in message order: the
// report's dump masks them a line at a time, the recorder a piece of its
// buffer at a time. A window is the message offsets [begin, end); windows
// come in rising order and touch, so a password that runs past a window's
// end goes on in the next one.
struct PasswordMask {
  PasswordFinder finder;
  MaskedRange range;
  bool pending;  // range holds a password not yet wholly masked
};

inline PasswordMask startPasswordMask(Payload payload) {
  PasswordMask mask{PasswordFinder{payload}, MaskedRange{}, false};
  mask.pending = findNextPassword(mask.finder, mask.range);
  return mask;
}

// Calls maskBytes(first, last) with the window's own indexes [first, last)
// of each password character that lies in the window.
template <typename MaskBytes>
inline void maskWindow(PasswordMask &mask, uint64_t begin, uint64_t end, MaskBytes &&maskBytes) {
  while (mask.pending && mask.range.begin < end) {
    const uint64_t first = mask.range.begin > begin ? mask.range.begin : begin;
    const uint64_t last = mask.range.end < end ? mask.range.end : end;
    maskBytes(first - begin, last - begin);
    if (mask.range.end > end) {
      return;  // the password goes on in the next window
    }
    mask.pending = findNextPassword(mask.finder, mask.range);
  }
}

#endif  // MSGSIEVE_PLUGIN_EXTENDED_INFO_H
