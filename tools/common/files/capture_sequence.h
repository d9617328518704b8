// Several captures read as one: the order they are read in, their opening,
// their reading one after the other, and what went wrong when one could not
// be read to its end. The recorder's
// ring writes FILE, then FILE.1, FILE.2 and so on, a higher number newer, so
// a shell's FILE* (FILE FILE.1 FILE.10 FILE.2 ...) is put in that order:
// the files of one ring, wherever they stand among the operands, are read
// oldest first where the first of them stands. Captures of other names keep
// the command line's order.
#ifndef MSGSIEVE_TOOLS_CAPTURE_SEQUENCE_H
#define MSGSIEVE_TOOLS_CAPTURE_SEQUENCE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_reader.h"
#include "outputs.h"
#include "stop.h"
#include "vocabulary.h"

namespace capture {

// The place of path in its ring: 0 for the bare FILE, N for FILE.N (N
// decimal, from 1, without leading zeros), and the ring's FILE; nothing for
// a name that is no ring file's (- is standard input).
struct RingPlace {
  std::string base;
  uint64_t number = 0;
};
std::optional<RingPlace> ringPlace(std::string_view path);

// The paths in reading order.
std::vector<std::string> readingOrder(const std::vector<std::string> &given);

// The first path that names the same file as one before it (by device and
// inode: a second name, a hard link, - twice), with that one; nothing when
// each is given once. A path that cannot be looked at is left to its reading.
struct Repeated {
  std::string earlier;
  std::string again;
};
std::optional<Repeated> firstRepeated(const std::vector<std::string> &paths);

// The format version a capture file opens as (2 with a file header's magic,
// 1 otherwise), looked at before it is read; nothing for standard input, an
// empty file or one that cannot be read, which the reading names.
std::optional<uint32_t> openingVersion(const std::string &path);

}  // namespace capture

namespace hosttool {

// Whether paths name one file twice (firstRepeated), having said so:
// "A and B are the same file; give each KIND once".
bool namesAFileTwice(const std::vector<std::string> &paths, const char *kind);

// What went wrong when reading a capture ended with status (named sourceName
// in the text), or nothing when the capture ended cleanly.
std::string captureReadFailure(const capture::Reader &reader, capture::ReadStatus status,
                               const std::string &sourceName);

// The captures a command reads as one input: put in reading order (said
// once, on standard error, when it is not the command line's: "reading the
// captures oldest first, as the recorder names them: ..."), each opened
// before anything is read, with their total size for the progress line;
// then read one after the other, each to its clean end before the next is
// begun, and what went wrong said in one text.
class CaptureSequence {
 public:
  // ok; badInput, having complained, when the operands name one file twice
  // ("A and B are the same file; give each capture once"); failure, having
  // complained ("cannot open FILE: REASON"), when a capture cannot be
  // opened. Unless ok, nothing is read.
  ExitStatus open(const std::vector<std::string> &operands);

  const std::vector<std::string> &order() const { return order_; }
  // The size of all the captures where each is a regular file; 0 otherwise
  // (a pipe).
  uint64_t totalBytes() const;

  // Reads the captures in turn: readOne(reader) walks the records of each
  // (reader.forEachRecord) and gives how that ended. The next capture is
  // begun only after a clean end, and not once a stop was asked for (see
  // stop.h). Whether every capture was read to its clean end.
  template <class ReadOne>
  bool forEachCapture(ReadOne &&readOne) {
    for (current_ = 0; current_ < files_.size(); ++current_) {
      if (stopRequested()) return false;
      // On the heap, which a supervisor reads (supervisor.h): where the
      // reader stands names the record a plug-in died on.
      const auto reader = std::make_unique<capture::Reader>(files_[current_].get());
      const capture::ReadStatus status = readOne(*reader);
      bytesBefore_ += reader->bytesRead();
      failure_ = captureReadFailure(*reader, status, sourceName());
      if (status != capture::ReadStatus::end) return false;
    }
    current_ = files_.empty() ? 0 : files_.size() - 1;
    return !stopRequested();
  }

  // The bytes of the captures read to their end before the one at hand:
  // with its reader's bytesRead(), how far the input has been read.
  uint64_t bytesBefore() const { return bytesBefore_; }
  // The capture at hand (the last one read, once the reading ended), as a
  // text names it: <stdin> for -.
  std::string sourceName() const;
  // What went wrong with the capture the reading ended in, or nothing.
  const std::string &failure() const { return failure_; }

 private:
  std::vector<std::string> order_;
  std::vector<File> files_;
  size_t current_ = 0;
  uint64_t bytesBefore_ = 0;
  std::string failure_;
};

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_CAPTURE_SEQUENCE_H
