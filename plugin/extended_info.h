// The tagged entries of an extended-info ('sInf') message. After 4 bytes that
// nobody examines, each entry is a tag (packed like a type code), a signed
// 32-bit data length L, and L data bytes. The rule and the report's password
// masking walk them the same way, so the walk lives here once.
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

#endif  // MSGSIEVE_PLUGIN_EXTENDED_INFO_H
