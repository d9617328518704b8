/*
 * Puts the capture files given to a command in reading order and opens them as one sequence.
 * CaptureSequence::open first refuses a file given twice, then has each numbered ring sorted, then
 * opens the files in that order, so files_ and order_ match by index. The functions in namespace
 * capture work on paths and file status, apart from openingVersion, which reads a file's first
 * bytes. captureReadFailure words the outcome of a read for the user.
 */
#include "capture_sequence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "capture_format.h"

#include "complain.h"
#include "tool_limits.h"

namespace capture {

// Splits a path into ring base and number: "logs/cap.3" gives "logs/cap" and 3, while "logs/cap"
// is its own base with number 0. Standard input belongs to no ring.
std::optional<RingPlace> ringPlace(std::string_view path) {
  if (path == "-") return std::nullopt;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot in a directory name, or one that opens the file name after a slash, does not count. Nor
  // does a number with a leading zero, so "cap.03" stays a plain name. The check that a character
  // follows the dot must come before path[dot + 1] is read. At most 18 digits fit in 64 bits, so
  // stoull below cannot overflow.
  const bool numbered = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash + 1) &&
                        dot + 1 < path.size() && path[dot + 1] != '0' && path.size() - dot - 1 <= 18 &&
                        std::all_of(path.begin() + static_cast<std::ptrdiff_t>(dot) + 1, path.end(),
                                    [](char character) { return character >= '0' && character <= '9'; });
  if (!numbered) return RingPlace{std::string(path), 0};
  return RingPlace{std::string(path.substr(0, dot)), std::stoull(std::string(path.substr(dot + 1)))};
}

// The unnumbered file has number 0 and sorts before the numbered ones, so x.2, -, x and x.1 come
// out as x, x.1, x.2, -.
std::vector<std::string> readingOrder(const std::vector<std::string> &given) {
  // Each ring's files, oldest first; a ring of one file is just that file.
  std::map<std::string, std::vector<std::pair<uint64_t, std::string>>> rings;
  for (const std::string &path : given) {
    if (const std::optional<RingPlace> place = ringPlace(path)) rings[place->base].emplace_back(place->number, path);
  }
  for (auto &[base, files] : rings) {
    std::stable_sort(files.begin(), files.end(),
                     [](const auto &left, const auto &right) { return left.first < right.first; });
  }
  std::vector<std::string> order;
  order.reserve(given.size());
  for (const std::string &path : given) {
    const std::optional<RingPlace> place = ringPlace(path);
    if (!place) {
      order.push_back(path);
      continue;
    }
    auto &files = rings[place->base];
    // The ring is read whole where its first file stands.
    for (auto &file : files) order.push_back(std::move(file.second));
    // Emptied so that the ring's later members in given add nothing; their names were moved out
    // above.
    files.clear();
  }
  return order;
}

// Compares device and inode, not spelling, so a link or a redirected standard input that leads to
// the same file is found. A path whose status cannot be read is passed over.
std::optional<Repeated> firstRepeated(const std::vector<std::string> &paths) {
  std::vector<std::pair<std::pair<dev_t, ino_t>, const std::string *>> seen;
  for (const std::string &path : paths) {
    struct stat status {};
    const bool known = path == "-" ? fstat(STDIN_FILENO, &status) == 0 : stat(path.c_str(), &status) == 0;
    if (!known) continue;
    const std::pair<dev_t, ino_t> identity{status.st_dev, status.st_ino};
    for (const auto &[earlier, name] : seen) {
      if (earlier == identity) return Repeated{*name, path};
    }
    seen.emplace_back(identity, &path);
  }
  return std::nullopt;
}

// Tells the version by the opening bytes: the magic means version 2, anything else, even a file
// shorter than the magic, version 1. No bytes at all gives no answer. Standard input is not looked
// at, as bytes taken from a pipe could not be read again.
std::optional<uint32_t> openingVersion(const std::string &path) {
  if (path == "-") return std::nullopt;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  char opening[sizeof capture_format::magic];
  size_t got = 0;
  // read may return fewer bytes than asked, so it is repeated until the magic's length is there,
  // the file ends or an error stops it.
  while (got < sizeof opening) {
    const ssize_t count = ::read(descriptor, opening + got, sizeof opening - got);
    if (count <= 0) break;
    got += static_cast<size_t>(count);
  }
  ::close(descriptor);
  if (got == 0) return std::nullopt;
  const bool magic = got == sizeof opening && std::memcmp(opening, capture_format::magic, sizeof opening) == 0;
  return magic ? capture_format::version2 : 1U;
}

}  // namespace capture

namespace hosttool {

// Call it once per sequence: a second call would replace order_ but append to files_, and the two
// would no longer match.
ExitStatus CaptureSequence::open(const std::vector<std::string> &operands) {
  if (namesAFileTwice(operands, "capture")) return ExitStatus::badInput;
  order_ = capture::readingOrder(operands);
  if (order_ != operands) {
    std::string names;
    for (const std::string &path : order_) names += " " + path;
    complain("reading the captures oldest first, as the recorder names them:" + names);
  }
  for (const std::string &path : order_) {
    File input(path == "-" ? stdin : std::fopen(path.c_str(), "rb"));
    if (!input) {
      complain("cannot open " + path + ": " + std::strerror(errno));
      return ExitStatus::failure;
    }
    files_.push_back(std::move(input));
  }
  return ExitStatus::ok;
}

uint64_t CaptureSequence::totalBytes() const {
  uint64_t total = 0;
  for (const File &input : files_) {
    const uint64_t size = regularFileSize(fileno(input.get()));
    // One size of 0 makes the whole total 0, so a partial sum is not passed off as the total: 500
    // and 0 give 0, not 500.
    if (size == 0) return 0;
    total += size;
  }
  return total;
}

std::string CaptureSequence::sourceName() const {
  if (order_.empty()) return {};
  // Past the last file, the last one is still named: with three files and current_ at 3 the index
  // is 2. The empty case has returned above, so size() - 1 cannot wrap.
  const std::string &path = order_[current_ < order_.size() ? current_ : order_.size() - 1];
  return path == "-" ? "<stdin>" : path;
}

bool namesAFileTwice(const std::vector<std::string> &paths, const char *kind) {
  const std::optional<capture::Repeated> repeated = capture::firstRepeated(paths);
  if (!repeated) return false;
  complain(repeated->earlier + " and " + repeated->again + " are the same file; give each " + kind + " once");
  return true;
}

std::string captureReadFailure(const capture::Reader &reader, capture::ReadStatus status,
                               const std::string &sourceName) {
  const std::string offset = std::to_string(reader.recordOffset());
  const uint64_t present = reader.bytesRead() - reader.recordOffset();
  switch (status) {
    case capture::ReadStatus::record:
    case capture::ReadStatus::end:
      return {};
    case capture::ReadStatus::truncated:
      if (reader.fileVersion() == 0) {
        return sourceName + ": the capture ends inside its " + std::to_string(capture_format::fileHeaderSize) +
               "-byte file header (only " + std::to_string(present) + " bytes are there)";
      }
      // Tested before the plain cut, so a capture still being written is not described as one that
      // ends inside a record.
      if (reader.grew()) {
        return sourceName + ": the record at byte offset " + offset +
               " is still being written (the capture grew while it was read, and " + std::to_string(present) +
               " of its bytes are there): the records before it are read";
      }
      return sourceName + ": the capture ends inside the record at byte offset " + offset + " (" +
             (present < reader.recordHeadSize()
                  ? "only " + std::to_string(present) + " bytes of its " + std::to_string(reader.recordHeadSize()) +
                        (reader.fileVersion() == 1 ? "-byte header" : "-byte prefix and header") + " are there"
                  : std::to_string(present) + " of its " +
                        std::to_string(reader.recordHeadSize() + uint64_t{reader.claimedLength()}) +
                        " bytes are there") +
             ")";
    case capture::ReadStatus::oversized:
      return sourceName + ": the record at byte offset " + offset + " claims a payload of " +
             std::to_string(reader.claimedLength()) + " bytes, more than the " +
             std::to_string(limits::maxCapturePayload) + " this host holds";
    case capture::ReadStatus::unsupported:
      if (reader.otherByteOrder()) {
        return sourceName + ": the capture was written on a host of another byte order, which msgsieve-host " +
               "does not read";
      }
      return sourceName + ": a version " + std::to_string(reader.fileVersion()) +
             " capture, which msgsieve-host does not read (it reads versions 1 and 2)";
    case capture::ReadStatus::notACapture:
      return sourceName + ": no capture: it opens with a capture's magic, but its byte-order word is neither " +
             "this host's nor the other's";
    case capture::ReadStatus::mixedVersions:
      return sourceName + ": a version 2 capture's file header at byte offset " + offset +
             ", after records of version 1: msgsieve-host reads the captures of a stream in one version";
    case capture::ReadStatus::outOfMemory:
      // The claimed length is widened to 64 bits before the head size is added, so a claim near
      // the 32-bit limit does not wrap the sum.
      return sourceName + ": out of memory for the record at byte offset " + offset + " (" +
             std::to_string(reader.recordHeadSize() + uint64_t{reader.claimedLength()}) + " bytes)";
    case capture::ReadStatus::shrank:
      return sourceName + " shrank while it was read, at byte " + std::to_string(reader.shrankAt());
    case capture::ReadStatus::readError:
      return "cannot read " + sourceName + " at byte offset " + std::to_string(reader.bytesRead()) + ": " +
             std::strerror(reader.readErrorNumber());
  }
  return {};
}

}  // namespace hosttool
