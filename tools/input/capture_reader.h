// Reads a capture, of either version (see host/capture_format.h): version 1
// is MessageRecords back to back, each a 12-byte header in host order and its
// payload, as the host hands them over; version 2 opens with a file header
// and puts a 64-byte prefix before each message, which says when it came, who
// sent it and what the screening plug-in said live (details()).
//
// Captures put one after the other (`cat a b`) are read in turn: a file
// header where a record would begin opens the next capture, its version and
// byte order checked again. Its magic can be no record's start: as a version
// 1 header it claims too long a payload, as a version 2 prefix a time in the
// year 160000. A version 1 capture after a version 2 one has no header to
// tell it, and reads as damaged records.
//
// Each message is handed over in place, as a host hands a message from its
// receive buffer: a regular file is mapped (privately, so a plug-in that
// wrote into its message would change only its own copy) a window at a time;
// anything else (a pipe, standard input from a terminal) is read in large
// blocks, and a record that straddles two blocks is put together in a block
// of exactly its size. Either way a capture of any size streams in bounded
// memory.
#ifndef MSGSIEVE_TOOLS_CAPTURE_READER_H
#define MSGSIEVE_TOOLS_CAPTURE_READER_H

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "capture_format.h"
#include "host_abi.h"
#include "tool_limits.h"

namespace capture {

inline constexpr size_t headerSize = 12;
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

// Under AddressSanitizer every message is copied to a heap block of exactly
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

// What a version 2 record says beside its message, its prefix's fields in
// the order of host/capture_format.h. A sender's fields are 0 when no sender
// was present, the room's when the room was not found.
struct RecordDetails {
  uint64_t receivedMicros = 0;  // microseconds since the epoch, 0 when unknown
  bool senderPresent = false;   // the host had a sender record
  bool roomFound = false;       // GetRoom found the sender's room
  capture_format::LiveVerdict liveVerdict = capture_format::liveVerdictUnknown;
  uint8_t operatorBits = 0;
  int32_t userId = 0;
  int32_t rank = 0;  // what UserRank gave
  uint16_t loggedOn = 0;
  int16_t roomId = 0;
  uint16_t propCount = 0;
  // The raw name field as the host held it: a length byte, then characters.
  unsigned char name[capture_format::nameSize] = {};
};

// The fields of a record prefix of capture_format::recordPrefixSize bytes, in
// this host's byte order; a live verdict of an unknown value reads as unknown.
RecordDetails readDetails(const unsigned char *prefix);
// The prefix that says details, reserved bytes 0: what a writer puts before
// each message.
void writeDetails(const RecordDetails &details, unsigned char *prefix);

enum class ReadStatus : uint8_t {
  record,         // record() holds the next message
  end,            // the capture ended cleanly, between two records
  truncated,      // the capture ended inside the record at recordOffset() (or inside its file header)
  oversized,      // the record at recordOffset() claims more than limits::maxCapturePayload
  unsupported,    // a file header of a version or byte order this reader does not read (fileVersion())
  notACapture,    // a file header whose byte-order word is neither this host's nor the swapped one
  mixedVersions,  // a file header after the records of a version 1 capture, at recordOffset()
  outOfMemory,    // no memory for the record at recordOffset() (or for the read block)
  shrank,         // the mapped file lost bytes while it was read; it now ends at shrankAt()
  readError,      // the file could not be read
};

// Set by the reader's SIGBUS handler when a mapped window lost pages because
// its file was shortened: the lost pages read as zeros from then on, and the
// reader stops at the next record.
namespace detail {
extern volatile std::sig_atomic_t mappedBytesLost;
}

class Reader {
 public:
  // Reads file from where it stands; nothing else may read it meanwhile, nor
  // shorten a mapped file (its lost pages would fault). A regular file is
  // mapped windowSize bytes at a time and read as far as it reached when the
  // reader began; what is added later is not read, but for the rest of a
  // record that ran past that end. Anything else is read
  // up to blockSize bytes at a time; from a pipe, what has come so far, so
  // that the records that came are handed over while the writer pauses. Both
  // sizes are for tests, which make records cross windows and blocks.
  explicit Reader(std::FILE *file, size_t windowSize = mapWindowSize, size_t blockSize = readBlockSize);
  ~Reader();
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // Inline: a replay calls it for every message. A record that lies whole in
  // the bytes at hand is handed over at once; the rest (and the file header
  // before the first record) is nextApart's.
  ReadStatus next() { return takeInPlace() ? ReadStatus::record : nextApart(); }

  // Hands every record to handle() in turn (the record is the current one:
  // record(), details() and the rest tell it) while handle() returns true,
  // then says how the capture ended; record when handle() stopped the walk.
  // Inline, as next() is, so that a replay's loop is one walk over the
  // records.
  // handle() gives false to stop; then the status is record. A handle() that
  // finds shrank() true (bytes of its record were lost while it had it) does
  // not count the record and gives false, and the walk ends with shrank.
  template <typename Handle>
  ReadStatus forEachRecord(Handle &&handle) {
    ReadStatus status = ReadStatus::end;
    while ((status = next()) == ReadStatus::record) {
      if (!handle()) return shrank() ? ReadStatus::shrank : status;
    }
    return status;
  }

  // Whether the mapped file was shortened while it was read, so that the
  // current record may hold zeros in place of lost bytes; a caller of next()
  // asks after using each record, and the next call gives shrank.
  // A file cut inside a page keeps that page, with zeros past the new end
  // and no fault; so after each record the first byte of the page after it
  // is touched (which faults once the file no longer reaches it), and where
  // the record ends in the window's last page the file's size is asked.
  // Only then, and only when something was lost, is the size compared with
  // the record's end: a record the file still holds whole is whole.
  bool shrank() const {
    if (mapping_ && detail::mappedBytesLost == 0) probeAfterRecord();
    return detail::mappedBytesLost != 0 && recordCut();
  }
  // After shrank: where the file ends now, in bytes from where reading began.
  uint64_t shrankAt() const;

  // The capture's format version, 1 or 2, once next() has been called; 0
  // before. After unsupported, the version the file header named.
  uint32_t fileVersion() const { return fileVersion_; }
  // Whether the mapped file grew while it was read: a record that ran past
  // its end was read on as far as the file reached. After truncated, its
  // last record is one still being written.
  bool grew() const { return grew_; }
  // After unsupported: whether the file header's byte order is not this host's.
  bool otherByteOrder() const { return otherByteOrder_; }
  // How many captures the reading has begun: 1 and up once next() read a
  // record, one more for each file header past the first.
  uint32_t captures() const { return captures_; }

  // After next() gave record: the message, exactly 12 + length bytes,
  // writable, valid until the next call.
  MessageRecord *record() const { return reinterpret_cast<MessageRecord *>(message_); }
  const unsigned char *bytes() const { return message_; }
  size_t size() const { return messageSize_; }
  // Whether the current record has a prefix (version 2), and what it says;
  // a version 1 record says nothing (every field 0, the verdict unknown).
  bool hasDetails() const { return prefixSize_ != 0 && message_ != nullptr; }
  RecordDetails details() const { return hasDetails() ? readDetails(prefix_) : RecordDetails{}; }
  // The current record's prefix bytes as they stand, or null (version 1).
  const unsigned char *prefix() const { return hasDetails() ? prefix_ : nullptr; }
  // The prefix of the version 2 record `ahead` records after the current
  // one, where the bytes at hand hold it (else null): what it names can be
  // asked for from memory before it is reached. (A page of a mapped file
  // lost meanwhile reads as zeros, as for the reader itself.)
  const unsigned char *prefixAhead(unsigned ahead) const {
    if (prefixSize_ == 0 || cursor_ == nullptr) return nullptr;
    const size_t head = prefixSize_ + headerSize;
    const unsigned char *at = cursor_;
    for (unsigned step = 1;; ++step) {
      const auto available = static_cast<size_t>(windowEnd_ - at);
      if (available < head) return nullptr;
      if (step >= ahead) return at;
      uint32_t claimed = 0;
      std::memcpy(&claimed, at + prefixSize_ + 4, sizeof claimed);
      if (claimed > available - head) return nullptr;
      at += head + claimed;
    }
  }
  // The type code in the message's header as it stands (a plug-in may have
  // written there), or in the failed record's.
  uint32_t type() const {
    if (message_ == nullptr) return failedType_;
    uint32_t type = 0;
    std::memcpy(&type, message_, sizeof type);
    return type;
  }
  // The bytes before a record's message: its prefix (version 2), then the
  // 12-byte header.
  size_t recordHeadSize() const { return prefixSize_ + headerSize; }
  // Where the current (or the failed) record begins, in bytes from where
  // reading began (a version 2 file header counts).
  uint64_t recordOffset() const {
    return message_ != nullptr ? bytesRead_ - prefixSize_ - messageSize_ : failedOffset_;
  }
  // The payload length the current (or the failed) record's header claimed.
  uint32_t claimedLength() const {
    return message_ != nullptr ? static_cast<uint32_t>(messageSize_ - headerSize) : failedLength_;
  }
  // Bytes of the capture consumed so far.
  uint64_t bytesRead() const { return bytesRead_; }
  // After readError: the system's reason (an errno value).
  int readErrorNumber() const { return readErrorNumber_; }

 private:
  // The size of the record at cursor_, prefix and message, when it lies
  // whole in the bytes at hand and claims no more than limits::maxCapturePayload, else
  // 0. Asks for the bytes a little further on, since walking from header to
  // header is a chain of dependent loads.
  size_t wholeRecordAtCursor() const {
    const auto available = static_cast<size_t>(windowEnd_ - cursor_);
    const size_t head = prefixSize_ + headerSize;
    if (available < head) return 0;
    uint32_t claimed = 0;
    std::memcpy(&claimed, cursor_ + prefixSize_ + 4, sizeof claimed);
    if (claimed > limits::maxCapturePayload || claimed > available - head) return 0;
    // The next capture's file header (a version 1 header of it claims too
    // much already).
    if (prefixSize_ != 0 && std::memcmp(cursor_, capture_format::magic, sizeof capture_format::magic) == 0) return 0;
    if (available > prefetchDistance) __builtin_prefetch(cursor_ + prefetchDistance);
    return head + size_t{claimed};
  }

  // The next record when it lies whole in the bytes at hand.
  bool takeInPlace() {
    const size_t size = wholeRecordAtCursor();
    if (size == 0 || detail::mappedBytesLost != 0) return false;
    prefix_ = cursor_;
    message_ = cursor_ + prefixSize_;
    messageSize_ = size - prefixSize_;
    cursor_ += size;
    bytesRead_ += size;
    if constexpr (holdsEachRecordApart) holdApart();
    return true;
  }

  // The byte touched after each record ending at or before probeCovers_:
  // the first of the page after the one its last byte lies in. Aimed again
  // once a record ends further on; in the window's last page, where there
  // is no page after, the file's size is asked instead.
  void probeAfterRecord() const {
    if (cursor_ > probeCovers_) [[unlikely]] {
      if (!aimProbe()) return;
    }
    (void)*static_cast<const volatile unsigned char *>(probe_);
  }
  bool aimProbe() const;
  void noteShrinkInLastPage() const;
  bool recordCut() const;
  bool clampToFileEnd();
  bool grewSinceBegun();

  ReadStatus begin();
  ReadStatus nextApart();
  ReadStatus nextApartOnce(bool &headerTaken);
  ReadStatus takeFileHeader(const unsigned char *header);
  void holdApart();
  unsigned char *allocateApart(size_t size);
  bool mapWindow(uint64_t fileOffset);
  void unmap();
  void watchFaults();
  void noteShrinkAtEnd();
  bool refill();
  size_t readAvailable(unsigned char *into, size_t size);
  size_t readStream(unsigned char *into, size_t size, size_t least);
  void noteReadError();
  bool copyOut(unsigned char *destination, size_t size);

  std::FILE *file_;
  // The bytes at hand and not yet handed out: in the mapped window or in the
  // last block read. Both null until the first next().
  unsigned char *cursor_ = nullptr;
  unsigned char *windowEnd_ = nullptr;
  // The mapped window of a regular file, and the file's extent when opened.
  size_t windowSize_;
  size_t pageSize_ = 4096;
  mutable const unsigned char *probe_ = nullptr;
  mutable const unsigned char *probeCovers_ = nullptr;
  void *map_ = nullptr;
  size_t mapLength_ = 0;
  uint64_t mapFileEnd_ = 0;  // file offset of the window's end
  uint64_t fileSize_ = 0;
  uint64_t startOffset_ = 0;  // file offset where reading began
  bool mappable_ = false;     // a regular file with bytes left at the start
  bool mapping_ = false;      // the file is read through the map
  bool streaming_ = false;    // a pipe, socket or terminal: read as bytes come, not through stdio
  bool watching_ = false;     // the SIGBUS handler watches the window
  bool cutShort_ = false;     // the file lost bytes, and is read to its new end
  bool grew_ = false;         // the file grew while a record was read at its end
  bool started_ = false;
  bool readFailed_ = false;
  int readErrorNumber_ = 0;
  // The format: the prefix's size is 0 in version 1.
  uint32_t fileVersion_ = 0;
  bool otherByteOrder_ = false;
  uint32_t captures_ = 0;
  ReadStatus refusedWith_ = ReadStatus::record;  // a file header refused: what every later call gives
  size_t prefixSize_ = 0;
  // The block a pipe is read in.
  size_t blockSize_;
  unsigned char *block_ = nullptr;
  // A message put together apart, in a heap block of exactly its size, and
  // its prefix.
  unsigned char *apart_ = nullptr;
  unsigned char prefixApart_[capture_format::recordPrefixSize] = {};
  // The current record: null, no record (see the failed details). The
  // prefix is where a version 2 record's prefix lies, and means nothing in
  // version 1.
  const unsigned char *prefix_ = nullptr;
  unsigned char *message_ = nullptr;
  size_t messageSize_ = 0;
  uint64_t bytesRead_ = 0;
  // The record nextApart could not hand over.
  uint64_t failedOffset_ = 0;
  uint32_t failedType_ = 0;
  uint32_t failedLength_ = 0;
};

}  // namespace capture

#endif  // MSGSIEVE_TOOLS_CAPTURE_READER_H
