// msgsieve-host refusals: the logs read in the order to read them, each one
// fed to the log reader, inflated when it is gzip-compressed.
#ifndef MSGSIEVE_TOOLS_REFUSAL_LOGS_H
#define MSGSIEVE_TOOLS_REFUSAL_LOGS_H

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "gzip_inflate.h"
#include "inflate_pipe.h"
#include "log_reader.h"
#include "outputs.h"
#include "progress.h"
#include "stop.h"

namespace hosttool {

inline constexpr size_t readBlockSize = size_t{1} << 20U;
inline constexpr const unsigned char (&gzipMagic)[2] = gzipread::magic;

// Reads all of a file descriptor into the reader, inflated when the file
// begins as a gzip stream does (several members one after another are one
// stream, as gzip reads them). Returns what went wrong, or nothing.
class SourceReader {
 public:
  // Each piece of the file's text, with the bytes of the file read so far.
  using Feed = std::function<void(const char *text, size_t size, uint64_t bytesRead)>;

  // stopped: asked after each piece (the stop flag, or a read called off).
  SourceReader(Feed feed, std::function<bool()> stopped)
      : feed_(std::move(feed)),
        stopped_(std::move(stopped)),
        input_(new unsigned char[readBlockSize]),
        output_(new unsigned char[readBlockSize]) {}

  uint64_t bytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }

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
      return inflateAll(have, held.empty());
    }
    for (;;) {
      feed(input_.get(), have);
      if (stopped_()) return {};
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
    } while (got < 0 && errno == EINTR && !stopped_());
    // A signal that stops the command ends a read that waits for a pipe as
    // the end of the file would, so that the summary follows at once.
    if (got < 0 && errno == EINTR) return 0;
    if (got < 0) readErrno_ = errno;
    if (got > 0) bytesRead_.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
    return got;
  }

  void feed(const unsigned char *bytes, size_t size) { feed_(reinterpret_cast<const char *>(bytes), size, bytesRead_); }

  std::string readError() const {
    return "cannot read " + name_ + " at byte " + std::to_string(bytesRead_.load()) + ": " + std::strerror(readErrno_);
  }

  std::string inflateAll(size_t have, bool fromStart) {
    const std::unique_ptr<gzipread::Inflater> inflater = gzipread::makeInflater();
    if (!inflater) return name_ + ": cannot start inflating (out of memory)";
    gzipread::StreamIo io;
    io.read = [this](unsigned char *into, size_t size) { return readSome(into, size); };
    io.stopped = [this] { return stopped_(); };
    // A regular file read from its first byte can be read again from a
    // member's start; a pipe cannot.
    if (fromStart && regularFileSize(descriptor_) > 0) {
      io.rewind = [this](uint64_t offset) {
        return ::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
      };
    }
    const bool throughZlib = gzipread::libraryName() == "zlib";
    // The bytes read by the time each piece was inflated, for the progress
    // line: the piece is read on this thread, the file on the other.
    const gzipread::End end = InflatePipe(readBlockSize)
                                  .run(
                                      io,
                                      [&](gzipread::StreamIo &piped, unsigned char *firstOutput) {
                                        return gzipread::inflateExactly(*inflater, throughZlib, piped, input_.get(),
                                                                        have, firstOutput, readBlockSize);
                                      },
                                      [this](const unsigned char *bytes, size_t size) { feed(bytes, size); });
    if (end.kind == gzipread::End::Kind::readFailed) return readError();
    return gzipread::describe(name_, end);
  }

  Feed feed_;
  std::function<bool()> stopped_;
  std::unique_ptr<unsigned char[]> input_;
  std::unique_ptr<unsigned char[]> output_;
  int descriptor_ = -1;
  std::string name_;
  // Written where the file is read, which for gzip is a thread of its own.
  std::atomic<uint64_t> bytesRead_{0};
  int readErrno_ = 0;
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
