#include "capture_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace capture {

// The field access of a capture's bytes, through memcpy.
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
namespace {

namespace format = capture_format;

uint32_t byteSwapped(uint32_t value) { return __builtin_bswap32(value); }

// The window the SIGBUS handler watches: that of the one reader mapping a
// file at a time. A file shortened while mapped loses the pages past its new
// end, and reading one raises SIGBUS.
unsigned char *volatile watchedBegin = nullptr;
unsigned char *volatile watchedEnd = nullptr;
size_t watchedPageSize = 4096;
struct sigaction previousBusAction {};

// A fault in the watched window: the lost pages are replaced by zeroed ones,
// so that the access that faulted (the reader's, or the plug-in's in its
// message) goes on, and the flag tells the reader to stop. Any other fault
// is not the capture's: the action from before the reader then takes it, as
// it would have without the handler.
void onBusError(int /*signal*/, siginfo_t *info, void * /*context*/) {
  auto *address = static_cast<unsigned char *>(info->si_addr);
  unsigned char *begin = watchedBegin;
  unsigned char *end = watchedEnd;
  if (begin != nullptr && address >= begin && address < end) {
    const auto offset = static_cast<size_t>(address - begin);
    unsigned char *page = begin + (offset - offset % watchedPageSize);
    if (mmap(page, static_cast<size_t>(end - page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
             0) != MAP_FAILED) {
      detail::mappedBytesLost = 1;
      return;
    }
  }
  // What was there before the reader: the default action, or a watch of
  // the tool's that names the plug-in that faulted.
  (void)sigaction(SIGBUS, &previousBusAction, nullptr);
}

}  // namespace

volatile std::sig_atomic_t detail::mappedBytesLost = 0;
Reader::Reader(std::FILE *file, size_t windowSize, size_t blockSize)
    : file_(file), windowSize_(windowSize), blockSize_(blockSize) {
  const int descriptor = fileno(file);
  struct stat status {};
  if (descriptor < 0 || fstat(descriptor, &status) != 0) return;
  // A pipe as large as a read block lets the writer run ahead; where the
  // system refuses, the pipe stays as it is.
  if (S_ISFIFO(status.st_mode)) (void)fcntl(descriptor, F_SETPIPE_SZ, static_cast<int>(readBlockSize));
  if (!S_ISREG(status.st_mode)) {
    streaming_ = true;
    return;
  }
  pageSize_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const off_t position = ftello(file);
  if (position < 0 || position >= status.st_size) return;
  startOffset_ = static_cast<uint64_t>(position);
  fileSize_ = static_cast<uint64_t>(status.st_size);
  mappable_ = true;
}

Reader::~Reader() {
  if (watching_) {
    watchedBegin = nullptr;
    watchedEnd = nullptr;
    (void)sigaction(SIGBUS, &previousBusAction, nullptr);
    detail::mappedBytesLost = 0;
  }
  unmap();
  ::operator delete(block_);
  std::free(apart_);
}

// Maps the file from the page that holds fileOffset, a window's length on
// (less at the end of the file), and lets the old window go; false (the old
// window kept) when the map fails.
bool Reader::mapWindow(uint64_t fileOffset) {
  const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t aligned = fileOffset - fileOffset % page;
  const uint64_t wanted = (fileOffset - aligned) + windowSize_;
  const uint64_t length = wanted < fileSize_ - aligned ? wanted : fileSize_ - aligned;
  void *map = mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_PRIVATE, fileno(file_),
                   static_cast<off_t>(aligned));
  if (map == MAP_FAILED) return false;
  (void)madvise(map, static_cast<size_t>(length), MADV_SEQUENTIAL);
  unmap();
  map_ = map;
  mapLength_ = static_cast<size_t>(length);
  mapFileEnd_ = aligned + length;
  cursor_ = static_cast<unsigned char *>(map) + (fileOffset - aligned);
  windowEnd_ = static_cast<unsigned char *>(map) + mapLength_;
  probeCovers_ = static_cast<unsigned char *>(map);
  if (watching_) {
    watchedBegin = static_cast<unsigned char *>(map);
    watchedEnd = windowEnd_;
  }
  return true;
}

// From the first window on, a fault in the window is the capture's: the
// handler stands in for the default action (a signal that kills the tool)
// until the reader goes. One reader maps a file at a time; another gets no
// handler of its own.
void Reader::watchFaults() {
  if (watchedBegin != nullptr) return;
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, &previousBusAction) != 0) return;
  watchedPageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  detail::mappedBytesLost = 0;
  watching_ = true;
}

// At the end of the map: a file shortened within its last page loses no page
// and raises no fault (the bytes past its new end read as zeros), so its
// size tells instead.
void Reader::noteShrinkAtEnd() {
  struct stat status {};
  if (watching_ && fstat(fileno(file_), &status) == 0 && static_cast<uint64_t>(status.st_size) < fileSize_) {
    detail::mappedBytesLost = 1;
  }
}

// Whether the file now reaches past where reading it was to stop; it is
// then read to its new end.
bool Reader::grewSinceBegun() {
  struct stat status {};
  if (fstat(fileno(file_), &status) != 0 || static_cast<uint64_t>(status.st_size) <= fileSize_) return false;
  fileSize_ = static_cast<uint64_t>(status.st_size);
  grew_ = true;
  return true;
}

// Aims the probe after the record at hand; false, having asked the file's
// size, when it ends in the window's last page.
bool Reader::aimProbe() const {
  const auto *base = static_cast<const unsigned char *>(map_);
  const auto last = static_cast<size_t>(cursor_ - base) - 1;
  const size_t nextPage = (last | (pageSize_ - 1)) + 1;
  if (nextPage >= static_cast<size_t>(windowEnd_ - base)) {
    probeCovers_ = base;
    noteShrinkInLastPage();
    return false;
  }
  probe_ = base + nextPage;
  probeCovers_ = probe_;
  return true;
}

// The record at hand ends in the last page of the window: no page after it
// to touch, so the file's size tells.
void Reader::noteShrinkInLastPage() const {
  struct stat status {};
  if (fstat(fileno(file_), &status) != 0 || static_cast<uint64_t>(status.st_size) < startOffset_ + bytesRead_) {
    detail::mappedBytesLost = 1;
  }
}

// Once bytes were lost: the file's new end becomes the end of what is read,
// so that the records it still holds whole are read and none past it; false
// when it ends before the record at hand does.
bool Reader::clampToFileEnd() {
  struct stat status {};
  if (!mapping_ || fstat(fileno(file_), &status) != 0) return false;
  const auto end = static_cast<uint64_t>(status.st_size);
  if (end < startOffset_ + bytesRead_) return false;
  if (end < fileSize_) fileSize_ = end;
  if (mapFileEnd_ > fileSize_) {
    windowEnd_ -= mapFileEnd_ - fileSize_;
    mapFileEnd_ = fileSize_;
  }
  cutShort_ = true;
  probeCovers_ = static_cast<const unsigned char *>(map_);  // aimed afresh at the new end
  detail::mappedBytesLost = 0;
  return true;
}

// Whether the file now ends before the end of the record at hand.
bool Reader::recordCut() const {
  struct stat status {};
  return fstat(fileno(file_), &status) != 0 || static_cast<uint64_t>(status.st_size) < startOffset_ + bytesRead_;
}

uint64_t Reader::shrankAt() const {
  struct stat status {};
  if (fstat(fileno(file_), &status) != 0 || static_cast<uint64_t>(status.st_size) < startOffset_) return 0;
  const uint64_t end = static_cast<uint64_t>(status.st_size) - startOffset_;
  return end < bytesRead_ ? end : bytesRead_;
}

void Reader::unmap() {
  if (map_ != nullptr) (void)munmap(map_, mapLength_);
  map_ = nullptr;
  mapLength_ = 0;
}

// Copies size bytes of the capture to destination, counting them in
// bytesRead_; false when the capture ended (or failed) first. A large record
// goes straight from the stream to its place.
bool Reader::copyOut(unsigned char *destination, size_t size) {
  while (size > 0) {
    if (cursor_ == windowEnd_) {
      if (mapping_) {
        // The file as far as it reached when the reader began: what was
        // added since is not read.
        if (mapFileEnd_ >= fileSize_) {
          noteShrinkAtEnd();
          if (cutShort_) detail::mappedBytesLost = 1;
          // Inside a record, a file that grew since (a recorder still
          // writing it) is read on to the record's end.
          if (detail::mappedBytesLost != 0 || bytesRead_ == failedOffset_ || !grewSinceBegun()) return false;
        }
        if (mapWindow(startOffset_ + bytesRead_)) continue;
        readFailed_ = true;
        readErrorNumber_ = errno;
        return false;
      }
      if (size >= blockSize_) {
        const size_t got = streaming_ ? readStream(destination, size, size) : std::fread(destination, 1, size, file_);
        bytesRead_ += got;
        if (got == size) return true;
        if (!streaming_) noteReadError();
        return false;
      }
      if (!refill()) return false;
    }
    const auto atHand = static_cast<size_t>(windowEnd_ - cursor_);
    const size_t take = size < atHand ? size : atHand;
    std::memcpy(destination, cursor_, take);
    cursor_ += take;
    bytesRead_ += take;
    destination += take;
    size -= take;
  }
  return true;
}

// A heap block of exactly size bytes for the next message; the last one goes.
unsigned char *Reader::allocateApart(size_t size) {
  std::free(apart_);
  apart_ = static_cast<unsigned char *>(std::malloc(size));
  return apart_;
}

void Reader::holdApart() {
  if (prefixSize_ != 0) {
    std::memcpy(prefixApart_, prefix_, prefixSize_);
    prefix_ = prefixApart_;
  }
  unsigned char *apart = allocateApart(messageSize_);
  if (apart == nullptr) return;  // left in place
  std::memcpy(apart, message_, messageSize_);
  message_ = apart;
}

// Before the first record: the first window or block, and the file header
// when there is one (a version 1 capture has none). Gives record to go on.
ReadStatus Reader::begin() {
  started_ = true;
  if (mappable_) watchFaults();
  mapping_ = mappable_ && mapWindow(startOffset_);
  // Where the file cannot be mapped it is read as a pipe is.
  if (!mapping_) {
    // From the tool's heap, which a supervisor can read (supervisor.h): the
    // record a plug-in died on is named with its bytes even from a pipe.
    block_ = static_cast<unsigned char *>(::operator new(blockSize_, std::nothrow));
    if (block_ == nullptr) return ReadStatus::outOfMemory;
    if (!refill() && readFailed_) return ReadStatus::readError;
    // A stream may bring the file header in pieces.
    if (streaming_) {
      const auto atHand = static_cast<size_t>(windowEnd_ - block_);
      if (atHand < format::fileHeaderSize && atHand > 0) {
        windowEnd_ += readStream(windowEnd_, blockSize_ - atHand, format::fileHeaderSize - atHand);
        if (readFailed_) return ReadStatus::readError;
      }
    }
  }
  // A block holds at least the file header unless the capture ends first,
  // and a window is at least a page, so the header is at hand when the
  // capture holds it; or when the file grew since, and what it held of the
  // header then is now whole.
  auto atHand = static_cast<size_t>(windowEnd_ - cursor_);
  if (mapping_ && atHand < format::fileHeaderSize &&
      std::memcmp(cursor_, format::magic, std::min(atHand, sizeof format::magic)) == 0 && grewSinceBegun() &&
      mapWindow(startOffset_)) {
    atHand = static_cast<size_t>(windowEnd_ - cursor_);
  }
  if (atHand < sizeof format::magic || std::memcmp(cursor_, format::magic, sizeof format::magic) != 0) {
    fileVersion_ = 1;
    captures_ = 1;
    return ReadStatus::record;
  }
  if (atHand < format::fileHeaderSize) {
    bytesRead_ = atHand;
    cursor_ = windowEnd_;
    return ReadStatus::truncated;
  }
  const ReadStatus status = takeFileHeader(cursor_);
  if (status != ReadStatus::record) return status;
  cursor_ += format::fileHeaderSize;
  bytesRead_ += format::fileHeaderSize;
  return ReadStatus::record;
}

// A file header's version and byte order: this reader's, and the records
// that follow have a prefix; or the status that refuses them, which every
// later call gives too.
ReadStatus Reader::takeFileHeader(const unsigned char *header) {
  const auto version = fieldAt<uint32_t>(header, format::versionOffset);
  const auto byteOrder = fieldAt<uint32_t>(header, format::byteOrderOffset);
  const bool swapped = byteOrder == byteSwapped(format::byteOrderMark);
  ReadStatus status = ReadStatus::record;
  if (byteOrder != format::byteOrderMark && !swapped) {
    status = ReadStatus::notACapture;
  } else if (fileVersion_ == 1) {
    status = ReadStatus::mixedVersions;  // a header after records without one
  } else {
    otherByteOrder_ = swapped;
    fileVersion_ = swapped ? byteSwapped(version) : version;
    if (otherByteOrder_ || fileVersion_ != format::version2) status = ReadStatus::unsupported;
  }
  if (status != ReadStatus::record) {
    refusedWith_ = status;
    windowEnd_ = cursor_;
    return status;
  }
  prefixSize_ = format::recordPrefixSize;
  ++captures_;
  return status;
}

ReadStatus Reader::nextApart() {
  // A file header between two records is taken, and the record after it
  // read: headers one after the other are taken in a loop, not a descent.
  for (;;) {
    bool headerTaken = false;
    const ReadStatus status = nextApartOnce(headerTaken);
    if (!headerTaken) return status;
    if (takeInPlace()) return ReadStatus::record;
  }
}

ReadStatus Reader::nextApartOnce(bool &headerTaken) {
  prefix_ = nullptr;
  message_ = nullptr;
  messageSize_ = 0;
  failedOffset_ = bytesRead_;
  failedType_ = 0;
  failedLength_ = 0;
  if (detail::mappedBytesLost != 0) {
    // What the file still holds is read to its new end.
    if (!clampToFileEnd()) return ReadStatus::shrank;
    if (takeInPlace()) return ReadStatus::record;
  }
  if (!started_) {
    const ReadStatus status = begin();
    failedOffset_ = bytesRead_;
    if (status != ReadStatus::record) {
      if (status == ReadStatus::truncated) failedOffset_ = 0;
      return status;
    }
    if (takeInPlace()) return ReadStatus::record;
  } else if (refusedWith_ != ReadStatus::record) {
    return refusedWith_;  // asked again after a file header was refused
  }
  // A record cut by the window's end lies whole in the next window.
  if (mapping_ && mapFileEnd_ < fileSize_ && mapWindow(startOffset_ + bytesRead_) && takeInPlace()) {
    return ReadStatus::record;
  }
  // The record's first bytes, which may be the next capture's file header,
  // then the rest of its prefix and header.
  unsigned char head[format::recordPrefixSize + headerSize];
  constexpr size_t lead = sizeof format::magic;
  const size_t headSize = prefixSize_ + headerSize;
  const bool leadRead = copyOut(head, lead);
  if (leadRead && std::memcmp(head, format::magic, lead) == 0) {
    if (!copyOut(head + lead, format::fileHeaderSize - lead)) {
      if (detail::mappedBytesLost != 0) return ReadStatus::shrank;
      return readFailed_ ? ReadStatus::readError : ReadStatus::truncated;
    }
    const ReadStatus status = takeFileHeader(head);
    headerTaken = status == ReadStatus::record;
    return status;
  }
  const bool headRead = leadRead && copyOut(head + lead, headSize - lead);
  if (detail::mappedBytesLost != 0 && (!headRead || shrank())) return ReadStatus::shrank;
  if (!headRead) {
    if (readFailed_) return ReadStatus::readError;
    return bytesRead_ == failedOffset_ ? ReadStatus::end : ReadStatus::truncated;
  }
  std::memcpy(prefixApart_, head, prefixSize_);
  const unsigned char *header = head + prefixSize_;
  std::memcpy(&failedType_, header, sizeof failedType_);
  std::memcpy(&failedLength_, header + 4, sizeof failedLength_);
  if (failedLength_ > limits::maxCapturePayload) return ReadStatus::oversized;
  const size_t size = headerSize + failedLength_;
  unsigned char *start = allocateApart(size);
  if (start == nullptr) return ReadStatus::outOfMemory;
  std::memcpy(start, header, headerSize);
  if (!copyOut(start + headerSize, failedLength_)) {
    if (detail::mappedBytesLost != 0) return ReadStatus::shrank;
    return readFailed_ ? ReadStatus::readError : ReadStatus::truncated;
  }
  if (shrank()) return ReadStatus::shrank;
  prefix_ = prefixApart_;
  message_ = start;
  messageSize_ = size;
  return ReadStatus::record;
}

// ---- a record's details: the fields of its prefix, read out and written back ----

RecordDetails readDetails(const unsigned char *prefix) {
  RecordDetails details;
  details.receivedMicros = fieldAt<uint64_t>(prefix, format::receivedMicrosOffset);
  details.senderPresent = prefix[format::senderPresentOffset] != 0;
  details.roomFound = prefix[format::roomFoundOffset] != 0;
  const uint8_t verdict = prefix[format::liveVerdictOffset];
  details.liveVerdict = verdict == format::liveVerdictPassed || verdict == format::liveVerdictNull
                            ? static_cast<format::LiveVerdict>(verdict)
                            : format::liveVerdictUnknown;
  details.operatorBits = prefix[format::operatorBitsOffset];
  details.userId = fieldAt<int32_t>(prefix, format::userIdOffset);
  details.rank = fieldAt<int32_t>(prefix, format::rankOffset);
  details.loggedOn = fieldAt<uint16_t>(prefix, format::loggedOnOffset);
  details.roomId = fieldAt<int16_t>(prefix, format::roomIdOffset);
  details.propCount = fieldAt<uint16_t>(prefix, format::propCountOffset);
  std::memcpy(details.name, prefix + format::nameOffset, format::nameSize);
  return details;
}

void writeDetails(const RecordDetails &details, unsigned char *prefix) {
  std::memset(prefix, 0, format::recordPrefixSize);
  putField(prefix, format::receivedMicrosOffset, details.receivedMicros);
  prefix[format::senderPresentOffset] = details.senderPresent ? 1 : 0;
  prefix[format::roomFoundOffset] = details.roomFound ? 1 : 0;
  prefix[format::liveVerdictOffset] = details.liveVerdict;
  prefix[format::operatorBitsOffset] = details.operatorBits;
  putField(prefix, format::userIdOffset, details.userId);
  putField(prefix, format::rankOffset, details.rank);
  putField(prefix, format::loggedOnOffset, details.loggedOn);
  putField(prefix, format::roomIdOffset, details.roomId);
  putField(prefix, format::propCountOffset, details.propCount);
  std::memcpy(prefix + format::nameOffset, details.name, format::nameSize);
}

// ---- the reading of a stream (a pipe, or a file the reader does not map) ----

namespace {

// The bytes stdio holds of file that it has read and not handed out. glibc
// keeps them between two pointers of the stream; elsewhere the reader reads
// before nobody else has, and there are none.
size_t bytesBufferedIn(std::FILE *file) {
#ifdef __GLIBC__
  return static_cast<size_t>(file->_IO_read_end - file->_IO_read_ptr);
#else
  (void)file;
  return 0;
#endif
}

}  // namespace

// After a short read: an error when the stream says so, with its reason.
void Reader::noteReadError() {
  readFailed_ = std::ferror(file_) != 0;
  if (readFailed_) readErrorNumber_ = errno;
}

// One read of a stream: what has come, up to size bytes, waiting only while
// nothing has. A signal that stops the command ends a read that waits, as it
// ends fread: as an error, which the command tells from one by its stop flag.
size_t Reader::readAvailable(unsigned char *into, size_t size) {
  // What stdio has read ahead of the reader (the file was read before it
  // began) comes first: fread hands it over without reading the pipe.
  if (const size_t buffered = bytesBufferedIn(file_); buffered > 0) {
    const size_t got = std::fread(into, 1, size < buffered ? size : buffered, file_);
    if (got == 0) noteReadError();
    return got;
  }
  const ssize_t got = ::read(fileno(file_), into, size);
  if (got >= 0) return static_cast<size_t>(got);
  readFailed_ = true;
  readErrorNumber_ = errno;
  return 0;
}

// At least least bytes of a stream (up to size), unless it ends or fails
// first. Never through stdio, whose buffer would keep bytes from the next
// read.
size_t Reader::readStream(unsigned char *into, size_t size, size_t least) {
  size_t have = 0;
  while (have < least) {
    const size_t got = readAvailable(into + have, size - have);
    if (got == 0) break;
    have += got;
  }
  return have;
}

// Reads the next block once everything at hand has been handed out; false
// when nothing more came (the end, or an error).
bool Reader::refill() {
  const size_t got = streaming_ ? readStream(block_, blockSize_, 1) : std::fread(block_, 1, blockSize_, file_);
  cursor_ = block_;
  windowEnd_ = block_ + got;
  if (got > 0) return true;
  if (!streaming_) noteReadError();
  return false;
}

}  // namespace capture
