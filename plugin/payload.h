// Bounds-aware access to a message. Every read of client bytes goes through
// these helpers: each checks the field against the end of the payload before
// it touches a byte, and copies with memcpy, since a message has no alignment.
#ifndef MSGSIEVE_PLUGIN_PAYLOAD_H
#define MSGSIEVE_PLUGIN_PAYLOAD_H

#include <cstdint>
#include <cstring>

#include "host_abi.h"

inline constexpr uint32_t messageHeaderSize = 12;

// Packs a four-character type code or entry tag, first character highest.
constexpr uint32_t fourCharCode(const char (&code)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24U) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16U) |
         (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8U) |
         static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// The header words the plug-in interprets; the third word is never read.
struct MessageHeader {
  uint32_t typeCode;
  uint32_t length;  // payload bytes after the 12-byte header
};

// Reads the header of a message that the host vouches holds 12 + length bytes.
inline MessageHeader readMessageHeader(const MessageRecord *message) {
  MessageHeader header{};
  const auto *bytes = reinterpret_cast<const unsigned char *>(message);
  std::memcpy(&header.typeCode, bytes, sizeof header.typeCode);
  std::memcpy(&header.length, bytes + sizeof header.typeCode, sizeof header.length);
  return header;
}

// The payload of one message: its first byte and its length.
struct Payload {
  const unsigned char *bytes;
  uint32_t length;
};

inline Payload payloadOf(const MessageRecord *message, uint32_t length) {
  return Payload{reinterpret_cast<const unsigned char *>(message) + messageHeaderSize, length};
}

// Returns true when width bytes from offset lie inside the payload. The test
// is written so that no sum can wrap.
inline bool fitsInPayload(Payload payload, uint64_t offset, uint64_t width) {
  return offset <= payload.length && width <= payload.length - offset;
}

// Copies the host-order field of type T at offset. When the field reaches
// past the end, it returns false and leaves out untouched.
template <typename T>
inline bool readPayloadField(Payload payload, uint64_t offset, T &out) {
  if (!fitsInPayload(payload, offset, sizeof(T))) {
    return false;
  }
  std::memcpy(&out, payload.bytes + offset, sizeof(T));
  return true;
}

inline bool readU8(Payload payload, uint64_t offset, uint8_t &out) { return readPayloadField(payload, offset, out); }
inline bool readU16(Payload payload, uint64_t offset, uint16_t &out) { return readPayloadField(payload, offset, out); }
inline bool readS16(Payload payload, uint64_t offset, int16_t &out) { return readPayloadField(payload, offset, out); }
inline bool readU32(Payload payload, uint64_t offset, uint32_t &out) { return readPayloadField(payload, offset, out); }
inline bool readS32(Payload payload, uint64_t offset, int32_t &out) { return readPayloadField(payload, offset, out); }

// Returns true when some byte from offset to the end of the payload is 0. A
// text nearly always ends the payload with its NUL, so the last byte is looked
// at first, and most messages are decided without a search.
inline bool hasNulFrom(Payload payload, uint32_t offset) {
  if (offset >= payload.length) {
    return false;
  }
  const uint32_t last = payload.length - 1;
  if (payload.bytes[last] == 0) {
    return true;
  }
  return std::memchr(payload.bytes + offset, 0, last - offset) != nullptr;
}

// Returns the address of the byte at offset, or null when offset is past the end.
inline const unsigned char *payloadAt(Payload payload, uint32_t offset) {
  return offset < payload.length ? payload.bytes + offset : nullptr;
}

#endif  // MSGSIEVE_PLUGIN_PAYLOAD_H
