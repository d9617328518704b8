#include "capture_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace capture {

Reader::Reader(std::FILE *file, size_t windowSize) : file_(file), windowSize_(windowSize) {
  const int descriptor = fileno(file);
  struct stat status {};
  if (descriptor < 0 || fstat(descriptor, &status) != 0) return;
  // A pipe as large as a read block lets the writer run ahead; where the
  // system refuses, the pipe stays as it is.
  if (S_ISFIFO(status.st_mode)) (void)fcntl(descriptor, F_SETPIPE_SZ, static_cast<int>(readBlockSize));
  if (!S_ISREG(status.st_mode)) return;
  const off_t position = ftello(file);
  if (position < 0 || position >= status.st_size) return;
  startOffset_ = static_cast<uint64_t>(position);
  fileSize_ = static_cast<uint64_t>(status.st_size);
  // Where the file cannot be mapped it is read as a pipe is.
  mapping_ = mapWindow(startOffset_);
}

Reader::~Reader() {
  unmap();
  std::free(block_);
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
  return true;
}

void Reader::unmap() {
  if (map_ != nullptr) (void)munmap(map_, mapLength_);
  map_ = nullptr;
  mapLength_ = 0;
}

// Reads the next block once everything at hand has been handed out; false
// when nothing more came (the end, or an error).
bool Reader::refill() {
  const size_t got = std::fread(block_, 1, readBlockSize, file_);
  cursor_ = block_;
  windowEnd_ = block_ + got;
  if (got > 0) return true;
  readFailed_ = std::ferror(file_) != 0;
  return false;
}

// Copies size bytes of the capture to destination, counting them in
// bytesRead_; false when the capture ended (or failed) first. A large record
// goes straight from the stream to its place, and so does everything when no
// block could be allocated.
bool Reader::copyOut(unsigned char *destination, size_t size) {
  while (size > 0) {
    if (cursor_ == windowEnd_) {
      if (mapping_) {
        // The file as far as it reached when the reader began: what was
        // added since is not read.
        if (mapFileEnd_ >= fileSize_) return false;
        if (mapWindow(startOffset_ + bytesRead_)) continue;
        readFailed_ = true;
        return false;
      }
      if (block_ == nullptr && !blockMissing_) {
        block_ = static_cast<unsigned char *>(std::malloc(readBlockSize));
        blockMissing_ = block_ == nullptr;
      }
      if (size >= readBlockSize || block_ == nullptr) {
        const size_t got = std::fread(destination, 1, size, file_);
        bytesRead_ += got;
        if (got == size) return true;
        readFailed_ = std::ferror(file_) != 0;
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

// A heap block of exactly size bytes for the next record; the last one goes.
unsigned char *Reader::allocateApart(size_t size) {
  std::free(apart_);
  apart_ = static_cast<unsigned char *>(std::malloc(size));
  return apart_;
}

void Reader::holdApart() {
  unsigned char *apart = allocateApart(size_);
  if (apart == nullptr) return;  // left in place
  std::memcpy(apart, start_, size_);
  start_ = apart;
}

ReadStatus Reader::nextApart() {
  failedOffset_ = bytesRead_;
  failedType_ = 0;
  failedLength_ = 0;
  start_ = nullptr;
  size_ = 0;
  // A record cut by the window's end lies whole in the next window.
  if (mapping_ && mapFileEnd_ < fileSize_ && mapWindow(startOffset_ + bytesRead_) && takeInPlace()) {
    return ReadStatus::record;
  }
  unsigned char header[headerSize];
  if (!copyOut(header, sizeof header)) {
    if (readFailed_) return ReadStatus::readError;
    return bytesRead_ == failedOffset_ ? ReadStatus::end : ReadStatus::truncated;
  }
  std::memcpy(&failedType_, header, sizeof failedType_);
  std::memcpy(&failedLength_, header + 4, sizeof failedLength_);
  if (failedLength_ > maxPayloadLength) return ReadStatus::oversized;
  const size_t size = headerSize + failedLength_;
  unsigned char *start = allocateApart(size);
  if (start == nullptr) return ReadStatus::oversized;
  std::memcpy(start, header, headerSize);
  if (!copyOut(start + headerSize, failedLength_)) {
    return readFailed_ ? ReadStatus::readError : ReadStatus::truncated;
  }
  start_ = start;
  size_ = size;
  return ReadStatus::record;
}

}  // namespace capture
