// The copies of a capture's messages that compare's two sides screen: each
// side's own, and side B's batch of them. Inline: a copy is made for every
// message of the capture.
#ifndef MSGSIEVE_TOOLS_COMPARE_MESSAGE_COPIES_H
#define MSGSIEVE_TOOLS_COMPARE_MESSAGE_COPIES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "capture_reader.h"
#include "host_abi.h"

namespace hosttool::compare {

// Copies size bytes, at least 8 of them. A message is short, mostly a few
// dozen bytes: copied here in words, the last word ending at its end, without
// a call and without reading a byte beyond it.
inline void copyBytes(unsigned char *destination, const unsigned char *source, size_t size) {
  constexpr size_t word = 16;
  if (size < word) {
    uint64_t first = 0;
    uint64_t last = 0;
    std::memcpy(&first, source, sizeof first);
    std::memcpy(&last, source + size - sizeof last, sizeof last);
    std::memcpy(destination, &first, sizeof first);
    std::memcpy(destination + size - sizeof last, &last, sizeof last);
    return;
  }
  if (size > 8 * word) {
    std::memcpy(destination, source, size);
    return;
  }
  size_t at = 0;
  for (; at + word < size; at += word) std::memcpy(destination + at, source + at, word);
  std::memcpy(destination + size - word, source + size - word, word);
}

// What one side gets: a copy of the capture's bytes of its own, so that a
// plug-in that writes into its message changes neither the other side's
// message nor the bytes written out. A copy keeps the bytes' place in a
// 16-byte line, as messages lie at any address in a host's buffer. Under
// AddressSanitizer each copy is a block of exactly its size, so that an
// overread is caught.
class MessageCopy {
 public:
  unsigned char *hold(const unsigned char *bytes, size_t size) {
    const size_t shift = capture::holdsEachRecordApart ? 0 : reinterpret_cast<uintptr_t>(bytes) % 16;
    if (capture::holdsEachRecordApart || shift + size > capacity_) {
      capacity_ = capture::holdsEachRecordApart ? size : std::max(shift + size, 2 * capacity_);
      block_ = std::make_unique_for_overwrite<unsigned char[]>(capacity_);
    }
    if (size >= 8) {
      copyBytes(block_.get() + shift, bytes, size);
    } else {
      std::memcpy(block_.get() + shift, bytes, size);
    }
    return block_.get() + shift;
  }

 private:
  std::unique_ptr<unsigned char[]> block_;
  size_t capacity_ = 0;
};

// Bytes put aside one piece after another, in a block that keeps its room.
class ByteBlock {
 public:
  void append(const unsigned char *first, size_t firstSize, const unsigned char *second, size_t secondSize) {
    const size_t needed = size_ + firstSize + secondSize;
    if (needed > capacity_) [[unlikely]]
      grow(needed);
    if (firstSize != 0) std::memcpy(block_.get() + size_, first, firstSize);
    copyBytes(block_.get() + size_ + firstSize, second, secondSize);
    size_ = needed;
  }
  const unsigned char *data() const { return block_.get(); }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }

 private:
  [[gnu::noinline]] void grow(size_t needed) {
    const size_t capacity = std::max(needed, 2 * capacity_);
    auto block = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    if (size_ != 0) std::memcpy(block.get(), block_.get(), size_);
    block_ = std::move(block);
    capacity_ = capacity;
  }

  std::unique_ptr<unsigned char[]> block_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

inline MessageRecord *asRecord(unsigned char *bytes) { return reinterpret_cast<MessageRecord *>(bytes); }

}  // namespace hosttool::compare

#endif  // MSGSIEVE_TOOLS_COMPARE_MESSAGE_COPIES_H
