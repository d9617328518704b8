// The capture file formats, shared by every program that writes or reads
// one: msgsieve-host, the recording plug-in and the benchmark generator.
//
// Version 1 is messages back to back, each exactly as the host handed it
// over: a 12-byte header in host order (type code, payload length, a word
// nobody reads) and the payload.
//
// Version 2 opens with a 16-byte file header, then records back to back. A
// record is a 64-byte prefix that says when the message came and who sent it,
// followed by the message exactly as in version 1. Every multi-byte field is
// in the byte order of the host that wrote the file, which the file header's
// byte-order word tells. The constants are plain so that the recording
// plug-in, which may use nothing but libc, can share them.
#ifndef MSGSIEVE_HOST_CAPTURE_FORMAT_H
#define MSGSIEVE_HOST_CAPTURE_FORMAT_H

#include <stdint.h>

namespace capture_format {

// The file header. The magic, read as a version 1 message header, claims a
// payload of more than 64 MiB in either byte order, which no version 1
// reader accepts, so the two versions cannot be mistaken for each other.
inline constexpr char magic[8] = {'M', 'S', 'G', 'S', 'I', 'E', 'V', 'E'};
inline constexpr uint32_t magicOffset = 0;       // 8 bytes
inline constexpr uint32_t versionOffset = 8;     // u32: 2
inline constexpr uint32_t byteOrderOffset = 12;  // u32: byteOrderMark as the writer stored it
inline constexpr uint32_t fileHeaderSize = 16;
inline constexpr uint32_t version2 = 2;
inline constexpr uint32_t byteOrderMark = 0x01020304;

// The record prefix.
inline constexpr uint32_t receivedMicrosOffset = 0;  // u64: microseconds since the epoch, 0 when unknown
inline constexpr uint32_t senderPresentOffset = 8;   // u8: 1 when the host had a sender record, else 0
inline constexpr uint32_t roomFoundOffset = 9;       // u8: 1 when GetRoom found the sender's room, else 0
inline constexpr uint32_t liveVerdictOffset = 10;    // u8: a LiveVerdict
inline constexpr uint32_t operatorBitsOffset = 11;   // u8: the sender's operatorBits
inline constexpr uint32_t userIdOffset = 12;         // i32: the sender's userID
inline constexpr uint32_t rankOffset = 16;           // i32: what UserRank gave for the sender
inline constexpr uint32_t loggedOnOffset = 20;       // u16: the sender's loggedOn
inline constexpr uint32_t roomIdOffset = 22;         // i16: the sender's roomID
inline constexpr uint32_t propCountOffset = 24;      // u16: the room's propCount, when found
inline constexpr uint32_t reservedOffset = 26;       // 6 bytes, written as 0, ignored when read
inline constexpr uint32_t nameOffset = 32;           // 32 bytes: the raw name field (a length byte, then characters)
inline constexpr uint32_t nameSize = 32;
inline constexpr uint32_t recordPrefixSize = 64;  // the message header follows at once

// Sender fields are 0 when no sender is present, the room fields 0 when the
// room was not found.
enum LiveVerdict : uint8_t {
  liveVerdictUnknown = 0,  // not recorded
  liveVerdictPassed = 1,   // the screening plug-in gave the message back
  liveVerdictNull = 2,     // it returned null: refused or dropped
};

}  // namespace capture_format

#endif  // MSGSIEVE_HOST_CAPTURE_FORMAT_H
