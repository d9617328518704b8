// A gzip log inflated on a thread of its own while the calling thread reads
// the text inflated before it: the two halves of the cost side by side.
// The pieces go through a ring of blocks (memory: ringBlocks blocks).
#ifndef MSGSIEVE_TOOLS_INFLATE_PIPE_H
#define MSGSIEVE_TOOLS_INFLATE_PIPE_H

#include <cstddef>
#include <functional>
#include <memory>

#include "gzip_inflate.h"

namespace hosttool {

class InflatePipe {
 public:
  static constexpr size_t ringBlocks = 4;

  explicit InflatePipe(size_t blockSize);

  // Runs inflate on the thread, with io's deliver, nextOutput and stopped
  // wired to the ring (io.stopped still says when to stop); each piece is
  // handed to take on this thread, in order. Nothing is taken once
  // io.stopped() is true. Returns what inflate returned.
  using Inflate = std::function<gzipread::End(gzipread::StreamIo &io, unsigned char *firstOutput)>;
  gzipread::End run(gzipread::StreamIo io, const Inflate &inflate,
                    const std::function<void(const unsigned char *, size_t)> &take);

 private:
  std::unique_ptr<unsigned char[]> blocks_[ringBlocks];
};

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_INFLATE_PIPE_H
