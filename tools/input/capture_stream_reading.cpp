// The reader's reading of a stream (a pipe, or a file it does not map).
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "capture_reader.h"

namespace capture {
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
