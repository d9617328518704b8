// Several captures read as one: the order they are read in, said once, and
// what went wrong when one could not be read to its end. The recorder's
// ring writes FILE, then FILE.1, FILE.2 and so on, a higher number newer, so
// a shell's FILE* (FILE FILE.1 FILE.10 FILE.2 ...) is put in that order:
// the files of one ring, wherever they stand among the operands, are read
// oldest first where the first of them stands. Captures of other names keep
// the command line's order.
#ifndef MSGSIEVE_TOOLS_CAPTURE_SEQUENCE_H
#define MSGSIEVE_TOOLS_CAPTURE_SEQUENCE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture_reader.h"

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

// The captures in reading order; when that is not the command line's, the
// order used is said on standard error ("reading the captures oldest first,
// as the recorder names them: ...").
std::vector<std::string> captureReadingOrder(const std::vector<std::string> &given);

// Whether paths name one file twice (firstRepeated), having said so:
// "A and B are the same file; give each KIND once".
bool namesAFileTwice(const std::vector<std::string> &paths, const char *kind);

// What went wrong when reading a capture ended with status (named sourceName
// in the text), or nothing when the capture ended cleanly.
std::string captureReadFailure(const capture::Reader &reader, capture::ReadStatus status,
                               const std::string &sourceName);

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_CAPTURE_SEQUENCE_H
