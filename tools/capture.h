// Reads a capture: MessageRecords back to back, each a 12-byte header in host
// order and its payload, as the host hands them over. The file is read in
// large blocks and one record is held at a time, so a capture of any size
// streams in constant memory.
#ifndef MSGSIEVE_TOOLS_CAPTURE_H
#define MSGSIEVE_TOOLS_CAPTURE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "host_abi.h"

namespace capture {

inline constexpr size_t headerSize = 12;
// The longest payload the reader holds; a real client message is far shorter.
inline constexpr uint32_t maxPayloadLength = 64U * 1024U * 1024U;
// How much of the file is read at once.
inline constexpr size_t readBlockSize = size_t{1} << 20U;

enum class ReadStatus : uint8_t {
  record,     // record() holds the next message
  end,        // the capture ended cleanly, between two records
  truncated,  // the capture ended inside the record at recordOffset()
  oversized,  // the record at recordOffset() claims more than maxPayloadLength
  readError,  // the file could not be read
};

class Reader {
 public:
  explicit Reader(std::FILE *file);
  ~Reader();
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  ReadStatus next();

  // After next() gave record: exactly 12 + length bytes, ending where their
  // heap block ends, valid until the next call.
  MessageRecord *record() const { return reinterpret_cast<MessageRecord *>(start_); }
  const unsigned char *bytes() const { return start_; }
  size_t size() const { return size_; }
  uint32_t type() const { return type_; }
  // Where the current (or the failed) record begins, in bytes from the start.
  uint64_t recordOffset() const { return recordOffset_; }
  // The payload length the current (or the failed) record's header claims.
  uint32_t claimedLength() const { return claimedLength_; }
  // Bytes of the capture consumed so far.
  uint64_t bytesRead() const { return bytesRead_; }

 private:
  bool reserve(size_t size);
  size_t buffered() const { return bufferEnd_ - bufferStart_; }
  bool refill();
  bool copyOut(unsigned char *destination, size_t size);

  std::FILE *file_;
  // The bytes read from the file and not yet handed out.
  unsigned char *buffer_ = nullptr;
  size_t bufferStart_ = 0;
  size_t bufferEnd_ = 0;
  bool bufferMissing_ = false;
  unsigned char *block_ = nullptr;
  size_t capacity_ = 0;
  unsigned char *start_ = nullptr;
  size_t size_ = 0;
  uint32_t type_ = 0;
  uint32_t claimedLength_ = 0;
  uint64_t recordOffset_ = 0;
  uint64_t bytesRead_ = 0;
};

}  // namespace capture

#endif  // MSGSIEVE_TOOLS_CAPTURE_H
