#include "capture.h"

#include <cstdlib>
#include <cstring>

namespace capture {

Reader::Reader(std::FILE *file) : file_(file) {}

Reader::~Reader() { std::free(block_); }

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

ReadStatus Reader::next() {
  recordOffset_ = bytesRead_;
  claimedLength_ = 0;
  start_ = nullptr;
  size_ = 0;
  unsigned char header[headerSize];
  const size_t headerRead = std::fread(header, 1, sizeof header, file_);
  bytesRead_ += headerRead;
  if (headerRead < sizeof header) {
    if (std::ferror(file_)) return ReadStatus::readError;
    return headerRead == 0 ? ReadStatus::end : ReadStatus::truncated;
  }
  std::memcpy(&type_, header, sizeof type_);
  std::memcpy(&claimedLength_, header + 4, sizeof claimedLength_);
  if (claimedLength_ > maxPayloadLength) return ReadStatus::oversized;
  const size_t size = headerSize + claimedLength_;
  if (!reserve(size)) return ReadStatus::oversized;
  unsigned char *start = block_ + capacity_ - size;
  std::memcpy(start, header, headerSize);
  const size_t payloadRead = std::fread(start + headerSize, 1, claimedLength_, file_);
  bytesRead_ += payloadRead;
  if (payloadRead < claimedLength_) {
    return std::ferror(file_) ? ReadStatus::readError : ReadStatus::truncated;
  }
  start_ = start;
  size_ = size;
  return ReadStatus::record;
}

}  // namespace capture
