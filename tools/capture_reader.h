// Reads a capture: MessageRecords back to back, each a 12-byte header in host
// order and its payload, as the host hands them over. Each record is handed
// over in place, as a host hands a message from its receive buffer: a regular
// file is mapped (privately, so a plug-in that wrote into its message would
// change only its own copy) a window at a time; anything else (a pipe,
// standard input from a terminal) is read in large blocks, and a record that
// straddles two blocks is put together in a block of exactly its size. Either
// way a capture of any size streams in bounded memory.
#ifndef MSGSIEVE_TOOLS_CAPTURE_READER_H
#define MSGSIEVE_TOOLS_CAPTURE_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host_abi.h"

namespace capture {

inline constexpr size_t headerSize = 12;
// The longest payload the reader holds; a real client message is far shorter.
inline constexpr uint32_t maxPayloadLength = 64U * 1024U * 1024U;
// How much of a pipe is read at once.
inline constexpr size_t readBlockSize = size_t{1} << 20U;
// How much of a regular file is mapped, and so held, at once. A record cut
// by the window's end is found whole in the next window, which begins at its
// page; only one longer than a window is put together apart.
inline constexpr size_t mapWindowSize = size_t{4} << 20U;

// How far ahead of the record at hand the reader asks for the capture's
// bytes: walking from header to header is a chain of dependent loads, which
// the prefetcher alone leaves waiting at each new page.
inline constexpr size_t prefetchDistance = 2048;

// Under AddressSanitizer every record is copied to a heap block of exactly
// its size, so that a plug-in reading past its message is caught there too.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool holdsEachRecordApart = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool holdsEachRecordApart = true;
#else
inline constexpr bool holdsEachRecordApart = false;
#endif
#else
inline constexpr bool holdsEachRecordApart = false;
#endif

enum class ReadStatus : uint8_t {
  record,     // record() holds the next message
  end,        // the capture ended cleanly, between two records
  truncated,  // the capture ended inside the record at recordOffset()
  oversized,  // the record at recordOffset() claims more than maxPayloadLength
  readError,  // the file could not be read
};

class Reader {
 public:
  // Reads file from where it stands; nothing else may read it meanwhile, nor
  // shorten a mapped file (its lost pages would fault). A regular file is
  // mapped windowSize bytes at a time and read as far as it reached when the
  // reader began; what is added later is not read.
  explicit Reader(std::FILE *file, size_t windowSize = mapWindowSize);
  ~Reader();
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // Inline: a replay calls it for every message. A record that lies whole in
  // the bytes at hand is handed over at once; the rest is nextApart's.
  ReadStatus next() { return takeInPlace() ? ReadStatus::record : nextApart(); }

  // Hands every record to handle() in turn (the record is the current one:
  // record(), type() and the rest tell it), then says how the capture ended.
  // Inline, as next() is, so that a replay's loop is one walk over the records.
  template <typename Handle>
  ReadStatus forEachRecord(Handle &&handle) {
    ReadStatus status = ReadStatus::end;
    while ((status = next()) == ReadStatus::record) handle();
    return status;
  }

  // After next() gave record: exactly 12 + length bytes, writable, valid until
  // the next call.
  MessageRecord *record() const { return reinterpret_cast<MessageRecord *>(start_); }
  const unsigned char *bytes() const { return start_; }
  size_t size() const { return size_; }
  // The type code in the record's header as it stands (a plug-in may have
  // written there), or in the failed record's.
  uint32_t type() const {
    if (start_ == nullptr) return failedType_;
    uint32_t type = 0;
    std::memcpy(&type, start_, sizeof type);
    return type;
  }
  // Where the current (or the failed) record begins, in bytes from where
  // reading began.
  uint64_t recordOffset() const { return start_ != nullptr ? bytesRead_ - size_ : failedOffset_; }
  // The payload length the current (or the failed) record's header claimed.
  uint32_t claimedLength() const {
    return start_ != nullptr ? static_cast<uint32_t>(size_ - headerSize) : failedLength_;
  }
  // Bytes of the capture consumed so far.
  uint64_t bytesRead() const { return bytesRead_; }

 private:
  // The size of the record at cursor_ when it lies whole in the bytes at
  // hand and claims no more than maxPayloadLength, else 0. Asks for the bytes
  // a little further on, since walking from header to header is a chain of
  // dependent loads.
  size_t wholeRecordAtCursor() const {
    const auto available = static_cast<size_t>(windowEnd_ - cursor_);
    if (available < headerSize) return 0;
    uint32_t claimed = 0;
    std::memcpy(&claimed, cursor_ + 4, sizeof claimed);
    if (claimed > maxPayloadLength || claimed > available - headerSize) return 0;
    if (available > prefetchDistance) __builtin_prefetch(cursor_ + prefetchDistance);
    return headerSize + size_t{claimed};
  }

  // The next record when it lies whole in the bytes at hand. As little as
  // can be is stored: the rest of a record's details follow from these.
  bool takeInPlace() {
    const size_t size = wholeRecordAtCursor();
    if (size == 0) return false;
    start_ = cursor_;
    size_ = size;
    cursor_ += size_;
    bytesRead_ += size_;
    if constexpr (holdsEachRecordApart) holdApart();
    return true;
  }

  ReadStatus nextApart();
  void holdApart();
  unsigned char *allocateApart(size_t size);
  bool mapWindow(uint64_t fileOffset);
  void unmap();
  bool refill();
  bool copyOut(unsigned char *destination, size_t size);

  std::FILE *file_;
  // The bytes at hand and not yet handed out: in the mapped window or in the
  // last block read.
  unsigned char *cursor_ = nullptr;
  unsigned char *windowEnd_ = nullptr;
  // The mapped window of a regular file, and the file's extent when opened.
  size_t windowSize_;
  void *map_ = nullptr;
  size_t mapLength_ = 0;
  uint64_t mapFileEnd_ = 0;  // file offset of the window's end
  uint64_t fileSize_ = 0;
  uint64_t startOffset_ = 0;  // file offset where reading began
  bool mapping_ = false;      // the file is read through the map
  bool readFailed_ = false;
  // The block a pipe is read in.
  unsigned char *block_ = nullptr;
  bool blockMissing_ = false;
  // A record put together apart, in a heap block of exactly its size.
  unsigned char *apart_ = nullptr;
  unsigned char *start_ = nullptr;  // null: no record, see the failed details
  size_t size_ = 0;
  uint64_t bytesRead_ = 0;
  // The record nextApart could not hand over.
  uint64_t failedOffset_ = 0;
  uint32_t failedType_ = 0;
  uint32_t failedLength_ = 0;
};

}  // namespace capture

#endif  // MSGSIEVE_TOOLS_CAPTURE_READER_H
