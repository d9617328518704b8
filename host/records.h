// Fields of the host's records that msgsieve reads, at their byte offsets in
// the host's 32-bit layout (the same on i386 and x86_64). The records carry no
// alignment promise, so every field is copied out with memcpy.
#ifndef MSGSIEVE_HOST_RECORDS_H
#define MSGSIEVE_HOST_RECORDS_H

#include <cstdint>
#include <cstring>

#include "host_abi.h"

namespace records {

inline constexpr uint32_t operatorBitsOffset = 52;
inline constexpr uint32_t loggedOnOffset = 1128;
inline constexpr uint32_t userIdOffset = 1140;
inline constexpr uint32_t roomIdOffset = 1220;
inline constexpr uint32_t nameOffset = 1232;
inline constexpr uint32_t nameSize = 32;  // a length byte, then up to 31 characters
inline constexpr uint32_t userRecordSize = nameOffset + nameSize;

inline constexpr uint32_t propCountOffset = 1124;
inline constexpr uint32_t roomRecordSize = 1126;

// Copies the field of type T at byteOffset of a host record.
template <typename T>
inline T readField(const void *record, uint32_t byteOffset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char *>(record) + byteOffset, sizeof value);
  return value;
}

// The sender's record behind a user reference; either may be null.
inline UserRecord *senderOf(UserRef userRef) { return userRef != nullptr ? *userRef : nullptr; }

inline uint8_t operatorBits(const UserRecord *user) { return readField<uint8_t>(user, operatorBitsOffset); }
inline uint16_t loggedOn(const UserRecord *user) { return readField<uint16_t>(user, loggedOnOffset); }
inline int32_t userId(const UserRecord *user) { return readField<int32_t>(user, userIdOffset); }
inline int16_t roomId(const UserRecord *user) { return readField<int16_t>(user, roomIdOffset); }
// The 32-byte name field: a length byte, then the characters (not NUL-terminated).
inline const unsigned char *nameField(const UserRecord *user) {
  return reinterpret_cast<const unsigned char *>(user) + nameOffset;
}
inline uint16_t propCount(const RoomRecord *room) { return readField<uint16_t>(room, propCountOffset); }

}  // namespace records

#endif  // MSGSIEVE_HOST_RECORDS_H
