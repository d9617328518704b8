// The field access of a capture's bytes that the reader and the record details share.
#ifndef MSGSIEVE_TOOLS_CAPTURE_READER_INTERNAL_H
#define MSGSIEVE_TOOLS_CAPTURE_READER_INTERNAL_H

#include <cstdint>
#include <cstring>

namespace capture {

template <typename T>
T fieldAt(const unsigned char *bytes, uint32_t offset) {
  T value{};
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

template <typename T>
void putField(unsigned char *bytes, uint32_t offset, T value) {
  std::memcpy(bytes + offset, &value, sizeof value);
}

}  // namespace capture

#endif  // MSGSIEVE_TOOLS_CAPTURE_READER_INTERNAL_H
