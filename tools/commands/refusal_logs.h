// msgsieve-host refusals: the logs read in the order to read them, each one
// fed to the log reader, through zlib when it is gzip-compressed.
#ifndef MSGSIEVE_TOOLS_REFUSAL_LOGS_H
#define MSGSIEVE_TOOLS_REFUSAL_LOGS_H

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "log_reader.h"
#include "progress.h"
#include "stop.h"
#include "summary.h"

namespace hosttool {

inline constexpr size_t readBlockSize = size_t{1} << 20U;
inline constexpr unsigned char gzipMagic[2] = {0x1f, 0x8b};

// Reads all of a file descriptor into the reader, through zlib when the file
// begins as a gzip stream does (several members one after another are one
// stream, as gzip reads them). Returns what went wrong, or nothing.
class SourceReader {
 public:
  SourceReader(logread::Reader &reader, const RefusalSummary &summary, ProgressMeter &progress)
      : reader_(reader),
        summary_(summary),
        progress_(progress),
        input_(new unsigned char[readBlockSize]),
        output_(new unsigned char[readBlockSize]) {}

  // The bytes read of the logs before this one.
  void addDone(uint64_t bytes) { bytesBefore_ += bytes; }
  uint64_t bytesRead() const { return bytesRead_; }

  // held: the file's first bytes, already read from descriptor.
  std::string read(int descriptor, const std::string &name, const std::string &held = {}) {
    descriptor_ = descriptor;
    name_ = name;
    bytesRead_ = held.size();
    size_t have = std::min(held.size(), readBlockSize);
    std::memcpy(input_.get(), held.data(), have);
    // Enough bytes to tell a gzip stream, unless the file is shorter.
    while (have < sizeof gzipMagic) {
      const ssize_t got = readSome(input_.get() + have, readBlockSize - have);
      if (got < 0) return readError();
      if (got == 0) break;
      have += static_cast<size_t>(got);
    }
    if (have >= sizeof gzipMagic && std::memcmp(input_.get(), gzipMagic, sizeof gzipMagic) == 0) {
      return inflateAll(have);
    }
    for (;;) {
      feed(input_.get(), have);
      if (stopRequested()) return {};
      const ssize_t got = readSome(input_.get(), readBlockSize);
      if (got < 0) return readError();
      if (got == 0) return {};
      have = static_cast<size_t>(got);
    }
  }

 private:
  ssize_t readSome(unsigned char *into, size_t size) {
    ssize_t got = 0;
    do {
      got = ::read(descriptor_, into, size);
    } while (got < 0 && errno == EINTR && !stopRequested());
    // A signal that stops the command ends a read that waits for a pipe as
    // the end of the file would, so that the summary follows at once.
    if (got < 0 && errno == EINTR) return 0;
    if (got > 0) bytesRead_ += static_cast<uint64_t>(got);
    return got;
  }

  // Hands bytes to the reader, and what it has found so far to the progress
  // line.
  void feed(const unsigned char *bytes, size_t size) {
    reader_.feed(reinterpret_cast<const char *>(bytes), size);
    progress_.update(reader_.lines(), bytesBefore_ + bytesRead_);
    progress_.updateFound(summary_.refusals + (reader_.holdsRefusal() ? 1 : 0));
  }

  std::string readError() const {
    return "cannot read " + name_ + " at byte " + std::to_string(bytesRead_) + ": " + std::strerror(errno);
  }

  std::string inflateAll(size_t have) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return name_ + ": zlib cannot start";
    const std::unique_ptr<z_stream, int (*)(z_stream *)> ending(&stream, inflateEnd);
    bool memberEnded = false;
    uint64_t consumed = 0;
    for (;;) {
      stream.next_in = input_.get();
      stream.avail_in = static_cast<uInt>(have);
      while (stream.avail_in > 0) {
        if (memberEnded) {
          inflateReset(&stream);
          memberEnded = false;
        }
        stream.next_out = output_.get();
        stream.avail_out = static_cast<uInt>(readBlockSize);
        const uInt before = stream.avail_in;
        const int result = inflate(&stream, Z_NO_FLUSH);
        consumed += before - stream.avail_in;
        const size_t produced = readBlockSize - stream.avail_out;
        feed(output_.get(), produced);
        // A small block may inflate to gigabytes: the flag is seen after
        // each piece of output, not only after each block read.
        if (stopRequested()) return {};
        // No progress with input and room at hand would loop for ever.
        const bool stuck = result == Z_BUF_ERROR && stream.avail_in == before && produced == 0;
        if (result == Z_STREAM_END) {
          memberEnded = true;
        } else if ((result != Z_OK && result != Z_BUF_ERROR) || stuck) {
          return name_ + ": damaged gzip stream at compressed byte " + std::to_string(consumed) + " (" +
                 (stream.msg != nullptr ? stream.msg : "zlib error " + std::to_string(result)) + ")";
        }
      }
      if (stopRequested()) return {};
      const ssize_t got = readSome(input_.get(), readBlockSize);
      if (got < 0) return readError();
      if (got == 0) break;
      have = static_cast<size_t>(got);
    }
    if (!memberEnded && !stopRequested()) {
      return name_ + ": the gzip stream ends early, after " + std::to_string(consumed) + " bytes";
    }
    return {};
  }

  logread::Reader &reader_;
  const RefusalSummary &summary_;
  ProgressMeter &progress_;
  uint64_t bytesBefore_ = 0;
  std::unique_ptr<unsigned char[]> input_;
  std::unique_ptr<unsigned char[]> output_;
  int descriptor_ = -1;
  std::string name_;
  uint64_t bytesRead_ = 0;
};

struct LogInput {
  std::string path;
  std::string name;  // as the summary names it: <stdin> for -
  std::string held;  // standard input's first bytes, read for its first stamp
};

// The logs in the order to read them; false, having complained, when one file
// is given twice (by any name: its device and inode), which would count each
// of its reports twice.
bool orderLogs(const std::vector<std::string> &paths, bool asGiven, const std::string &timeFormat,
               std::vector<LogInput> &ordered);

// The size of all the logs, for the progress line; 0 (not known) when one of
// them is not a regular file.
uint64_t totalSize(const std::vector<std::string> &paths);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_REFUSAL_LOGS_H
