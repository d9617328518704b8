#include "capture.h"

#include <cstdlib>
#include <cstring>

namespace capture {

Reader::Reader(std::FILE *file) : file_(file) {}

Reader::~Reader() {
  std::free(block_);
  std::free(buffer_);
}

// The record goes at the end of the block, so that reading past it leaves
// the allocation as it would leave the host's buffer.
bool Reader::reserve(size_t size) {
  if (size <= capacity_) return true;
  size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
  while (capacity < size) capacity *= 2;
  auto *block = static_cast<unsigned char *>(std::malloc(capacity));
  if (block == nullptr) return false;
  std::free(block_);
  block_ = block;
  capacity_ = capacity;
  return true;
}

// Reads the next block once everything buffered has been handed out; false
// when nothing more came (the end, or an error: see ferror).
bool Reader::refill() {
  bufferStart_ = 0;
  bufferEnd_ = std::fread(buffer_, 1, readBlockSize, file_);
  return bufferEnd_ > 0;
}

// Copies size bytes of the capture to destination, counting them in
// bytesRead_; false when the capture ended (or failed) first. A large record
// goes straight from the file to its place, and so does everything when no
// block could be allocated.
bool Reader::copyOut(unsigned char *destination, size_t size) {
  while (size > 0) {
    if (buffered() == 0) {
      if (buffer_ == nullptr && !bufferMissing_) {
        buffer_ = static_cast<unsigned char *>(std::malloc(readBlockSize));
        bufferMissing_ = buffer_ == nullptr;
      }
      if (size >= readBlockSize || buffer_ == nullptr) {
        const size_t got = std::fread(destination, 1, size, file_);
        bytesRead_ += got;
        return got == size;
      }
      if (!refill()) return false;
    }
    const size_t take = size < buffered() ? size : buffered();
    std::memcpy(destination, buffer_ + bufferStart_, take);
    bufferStart_ += take;
    bytesRead_ += take;
    destination += take;
    size -= take;
  }
  return true;
}

ReadStatus Reader::next() {
  recordOffset_ = bytesRead_;
  claimedLength_ = 0;
  start_ = nullptr;
  size_ = 0;
  // Most records lie whole in the block read last: one copy to their place.
  if (buffered() >= headerSize) {
    const unsigned char *at = buffer_ + bufferStart_;
    uint32_t claimed = 0;
    std::memcpy(&claimed, at + 4, sizeof claimed);
    const size_t size = headerSize + size_t{claimed};
    if (claimed <= maxPayloadLength && size <= buffered() && reserve(size)) {
      std::memcpy(&type_, at, sizeof type_);
      claimedLength_ = claimed;
      start_ = block_ + capacity_ - size;
      size_ = size;
      std::memcpy(start_, at, size);
      bufferStart_ += size;
      bytesRead_ += size;
      return ReadStatus::record;
    }
  }
  unsigned char header[headerSize];
  if (!copyOut(header, sizeof header)) {
    if (std::ferror(file_)) return ReadStatus::readError;
    return bytesRead_ == recordOffset_ ? ReadStatus::end : ReadStatus::truncated;
  }
  std::memcpy(&type_, header, sizeof type_);
  std::memcpy(&claimedLength_, header + 4, sizeof claimedLength_);
  if (claimedLength_ > maxPayloadLength) return ReadStatus::oversized;
  const size_t size = headerSize + claimedLength_;
  if (!reserve(size)) return ReadStatus::oversized;
  unsigned char *start = block_ + capacity_ - size;
  std::memcpy(start, header, headerSize);
  if (!copyOut(start + headerSize, claimedLength_)) {
    return std::ferror(file_) ? ReadStatus::readError : ReadStatus::truncated;
  }
  start_ = start;
  size_ = size;
  return ReadStatus::record;
}

}  // namespace capture
