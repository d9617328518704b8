// A message placed in memory as a host hands it over: exactly 12 + length
// bytes, header in host order, at an address chosen to expose misuse.
#ifndef MSGSIEVE_STANDIN_MESSAGE_BUFFER_H
#define MSGSIEVE_STANDIN_MESSAGE_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "host_abi.h"

namespace standin {

enum class Placement : uint8_t {
  aligned,    // a heap block of exactly the message's size
  odd,        // the same, starting at an odd address
  guardPage,  // ends at a page end, an inaccessible page after it, read-only
};

// Packs a four-character code, first character in the most significant byte.
constexpr uint32_t typeCode(std::string_view code) {
  uint32_t packed = 0;
  for (size_t index = 0; index < 4; ++index) {
    packed = (packed << 8U) | (index < code.size() ? static_cast<unsigned char>(code[index]) : 0U);
  }
  return packed;
}

class MessageBuffer {
 public:
  MessageBuffer(uint32_t type, std::span<const unsigned char> payload, Placement placement = Placement::aligned,
                uint32_t reference = 0);
  // A whole record given as bytes, header included, for tools that build one
  // by hand (a header may claim more than follows: the buffer holds what is given).
  MessageBuffer(std::span<const unsigned char> wholeRecord, Placement placement);
  // A whole record lead bytes into a heap block that ends where it ends: any
  // alignment (the block itself is malloc-aligned).
  MessageBuffer(std::span<const unsigned char> wholeRecord, size_t lead);
  ~MessageBuffer();
  MessageBuffer(const MessageBuffer &) = delete;
  MessageBuffer &operator=(const MessageBuffer &) = delete;

  MessageRecord *record() const { return reinterpret_cast<MessageRecord *>(start_); }
  const unsigned char *bytes() const { return start_; }
  size_t size() const { return size_; }
  // True when the bytes still equal those written at construction.
  bool unchanged() const;

 private:
  void place(std::span<const unsigned char> wholeRecord, Placement placement, size_t lead = 0);

  unsigned char *block_ = nullptr;  // what was allocated or mapped
  size_t blockSize_ = 0;
  bool mapped_ = false;
  unsigned char *start_ = nullptr;
  size_t size_ = 0;
  std::vector<unsigned char> original_;
};

// The 12-byte header and payload as one byte string, header in host order.
std::vector<unsigned char> packMessage(uint32_t type, std::span<const unsigned char> payload, uint32_t reference = 0);

// Pieces of a payload, for the programs that build messages: the characters
// of text (no NUL unless it holds one), the host-order bytes of a 16- or
// 32-bit value, count copies of fill, and parts joined in order.
std::vector<unsigned char> text(std::string_view characters);
std::vector<unsigned char> u16(uint16_t value);
std::vector<unsigned char> u32(uint32_t value);
std::vector<unsigned char> filled(size_t count, unsigned char fill = 0x41);
std::vector<unsigned char> concat(std::initializer_list<std::vector<unsigned char>> parts);

}  // namespace standin

#endif  // MSGSIEVE_STANDIN_MESSAGE_BUFFER_H
