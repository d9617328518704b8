/*
 * Runs inflate on a second thread while the calling thread hands its pieces to take, the two
 * joined by a ring of blocks. The counters produced and consumed say which blocks are full; one
 * mutex and one condition variable guard them and both end flags. The ring relies on inflate
 * filling block 0 first, then delivering each piece before it asks nextOutput for another block.
 */
#include "inflate_pipe.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace hosttool {

InflatePipe::InflatePipe(size_t blockSize) {
  for (std::unique_ptr<unsigned char[]> &block : blocks_) block.reset(new unsigned char[blockSize]);
}

gzipread::End InflatePipe::run(gzipread::StreamIo io, const Inflate &inflate,
                               const std::function<void(const unsigned char *, size_t)> &take) {
  struct Piece {
    const unsigned char *bytes = nullptr;
    size_t size = 0;
  };
  std::array<Piece, ringBlocks> pieces{};
  uint64_t produced = 0;  // pieces delivered
  uint64_t consumed = 0;  // pieces taken
  bool done = false;
  bool takerGone = false;
  gzipread::End end;
  std::mutex mutex;
  std::condition_variable changed;
  io.deliver = [&](const unsigned char *bytes, size_t size) {
    const std::lock_guard<std::mutex> lock(mutex);
    pieces[produced % ringBlocks] = {bytes, size};
    ++produced;
    changed.notify_all();
  };
  // A block is free once the piece in it has been taken.
  io.nextOutput = [&]() -> unsigned char * {
    std::unique_lock<std::mutex> lock(mutex);
    // With produced at 4 and consumed at 0 this waits, as block 0 is still unread. Without
    // takerGone a full ring would leave join waiting forever.
    changed.wait(lock, [&] { return produced - consumed < ringBlocks || takerGone; });
    return takerGone ? nullptr : blocks_[produced % ringBlocks].get();
  };
  std::thread inflating([&] {
    const gzipread::End result = inflate(io, blocks_[0].get());
    const std::lock_guard<std::mutex> lock(mutex);
    end = result;
    done = true;
    changed.notify_all();
  });
  for (;;) {
    Piece piece;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return consumed < produced || done; });
      // Equal counters here mean done is set and nothing is left; done alone does not drop pieces
      // still queued.
      if (consumed == produced || io.stopped()) {
        takerGone = true;
        changed.notify_all();
        break;
      }
      piece = pieces[consumed % ringBlocks];
    }
    // Taken without the lock so that inflating goes on; consumed rises only afterwards, which
    // keeps the block from being refilled while it is read.
    take(piece.bytes, piece.size);
    const std::lock_guard<std::mutex> lock(mutex);
    ++consumed;
    changed.notify_all();
  }
  inflating.join();
  return end;
}

}  // namespace hosttool
