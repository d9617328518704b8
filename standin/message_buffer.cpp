/*
 * Builds byte records and holds each one in memory at a chosen position relative to its
 * allocation. A record is a 12-byte header followed by a payload, either packed here or supplied
 * whole by the caller. Every constructor ends in place(), which allocates the block, copies the
 * record in and keeps a second copy that unchanged() later compares against. The free functions at
 * the end produce byte vectors that can be joined into payloads.
 */
#include "message_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace standin {

std::vector<unsigned char> packMessage(uint32_t type, std::span<const unsigned char> payload, uint32_t reference) {
  std::vector<unsigned char> whole(12 + payload.size());
  const auto length = static_cast<uint32_t>(payload.size());
  // Fields go in with host byte order. The length counts the payload only, so a 5-byte payload
  // gives a 17-byte record whose length field is 5.
  std::memcpy(whole.data(), &type, 4);
  std::memcpy(whole.data() + 4, &length, 4);
  std::memcpy(whole.data() + 8, &reference, 4);
  if (!payload.empty()) {
    std::memcpy(whole.data() + 12, payload.data(), payload.size());
  }
  return whole;
}

MessageBuffer::MessageBuffer(uint32_t type, std::span<const unsigned char> payload, Placement placement,
                             uint32_t reference) {
  const std::vector<unsigned char> whole = packMessage(type, payload, reference);
  place(whole, placement);
}

MessageBuffer::MessageBuffer(std::span<const unsigned char> wholeRecord, Placement placement) {
  place(wholeRecord, placement);
}

MessageBuffer::MessageBuffer(std::span<const unsigned char> wholeRecord, size_t lead) {
  place(wholeRecord, Placement::aligned, lead);
}

void MessageBuffer::place(std::span<const unsigned char> wholeRecord, Placement placement, size_t lead) {
  size_ = wholeRecord.size();
  original_.assign(wholeRecord.begin(), wholeRecord.end());
  switch (placement) {
    case Placement::aligned:
    case Placement::odd: {
      if (placement == Placement::odd) {
        // malloc returns an address aligned for any basic type, so one byte of lead makes start_
        // odd.
        lead = 1;
      }
      blockSize_ = size_ + lead;
      // malloc(0) may return null, which would look like a failed allocation and abort.
      block_ = static_cast<unsigned char *>(std::malloc(blockSize_ == 0 ? 1 : blockSize_));
      if (block_ == nullptr) {
        std::abort();
      }
      start_ = block_ + lead;  // the message ends where the block ends
      std::memcpy(start_, wholeRecord.data(), size_);
      break;
    }
    case Placement::guardPage: {
      const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
      // Rounds up to whole pages, with at least one for an empty record. With 4096-byte pages,
      // 5000 bytes need 2 pages and 0 bytes need 1.
      const size_t dataPages = (size_ + page - 1) / page + (size_ == 0 ? 1 : 0);
      blockSize_ = (dataPages + 1) * page;
      void *mapping = mmap(nullptr, blockSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapping == MAP_FAILED) {
        std::abort();
      }
      block_ = static_cast<unsigned char *>(mapping);
      mapped_ = true;
      unsigned char *guard = block_ + dataPages * page;
      // The record ends exactly at the guard page, so reading one byte past it faults. Its start
      // address therefore depends on the size and may be unaligned.
      start_ = guard - size_;
      std::memcpy(start_, wholeRecord.data(), size_);
      // Protection must follow the copy, because the data pages become read-only here and later
      // writes fault.
      if (mprotect(guard, page, PROT_NONE) != 0 || mprotect(block_, dataPages * page, PROT_READ) != 0) {
        std::abort();
      }
      break;
    }
  }
}

bool MessageBuffer::unchanged() const {
  return size_ == original_.size() && (size_ == 0 || std::memcmp(start_, original_.data(), size_) == 0);
}

MessageBuffer::~MessageBuffer() {
  if (mapped_) {
    // The length must cover the guard page as well as the data pages, as blockSize_ does.
    munmap(block_, blockSize_);
  } else {
    std::free(block_);
  }
}

std::vector<unsigned char> text(std::string_view characters) {
  return std::vector<unsigned char>(characters.begin(), characters.end());
}

std::vector<unsigned char> u16(uint16_t value) {
  std::vector<unsigned char> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

std::vector<unsigned char> u32(uint32_t value) {
  std::vector<unsigned char> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

std::vector<unsigned char> filled(size_t count, unsigned char fill) { return std::vector<unsigned char>(count, fill); }

std::vector<unsigned char> concat(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> joined;
  for (const std::vector<unsigned char> &part : parts) {
    joined.insert(joined.end(), part.begin(), part.end());
  }
  return joined;
}

}  // namespace standin
