// msgsieve-host refusals: the order the logs are read in, found from the
// first time stamp of each.
#include "refusal_logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>

#include "capture_sequence.h"
#include "complain.h"
#include "log_order.h"
#include "stop.h"

namespace hosttool {

namespace {

// Must stay at or below readBlockSize (1 MiB): SourceReader::read copies no more than that of the
// held bytes, so a longer peek at standard input would lose its tail.
constexpr size_t peekSize = size_t{64} * 1024;

// Up to peekSize bytes from the start of a descriptor (inflated when they
// begin as gzip does), for the first time stamp.
std::string peekText(int descriptor, std::string &raw) {
  raw.resize(peekSize);
  size_t have = 0;
  // A pipe may hand over fewer bytes than asked for, so reading goes on until the buffer is full,
  // the input ends or a read fails.
  while (have < raw.size()) {
    const ssize_t got = ::read(descriptor, raw.data() + have, raw.size() - have);
    if (got < 0 && errno == EINTR && !stopRequested()) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  // raw keeps the bytes as read, still compressed for gzip, since the caller may have to pass them
  // on to the reader.
  raw.resize(have);
  if (have < sizeof gzipMagic || std::memcmp(raw.data(), gzipMagic, sizeof gzipMagic) != 0) return raw;
  std::string text(peekSize, '\0');
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return {};
  stream.next_in = reinterpret_cast<unsigned char *>(raw.data());
  stream.avail_in = static_cast<uInt>(raw.size());
  stream.next_out = reinterpret_cast<unsigned char *>(text.data());
  stream.avail_out = static_cast<uInt>(text.size());
  // The input is usually cut off in mid-stream, so the text's length is taken from the output
  // space left, not from the result.
  inflate(&stream, Z_SYNC_FLUSH);
  text.resize(text.size() - stream.avail_out);
  inflateEnd(&stream);
  return text;
}

std::optional<int64_t> firstStamp(const std::string &text, const logread::StampReader &stamps) {
  for (size_t at = 0; at < text.size();) {
    // With no newline left, find gives npos and the minimum is the text's end. For "ab\ncd" the
    // lines are 0 to 2 and 3 to 5, then at becomes 6 and the loop ends.
    const size_t end = std::min(text.find('\n', at), text.size());
    size_t length = 0;
    const std::optional<int64_t> stamp = stamps.read(std::string_view(text).substr(at, end - at), length);
    if (stamp) return stamp;
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace

bool orderLogs(const std::vector<std::string> &paths, bool asGiven, const std::string &timeFormat,
               std::vector<LogInput> &ordered) {
  if (namesAFileTwice(paths, "log")) return false;
  std::vector<LogInput> inputs;
  std::vector<logorder::LogFile> files;
  const logread::StampReader stamps(nowMicroseconds(), timeFormat);
  for (const std::string &path : paths) {
    LogInput input{path, path == "-" ? "<stdin>" : path, {}};
    logorder::LogFile file{path, std::nullopt};
    // Stamps matter only when there is an order to find. Otherwise standard input stays unread and
    // held stays empty.
    if (!asGiven && paths.size() > 1) {
      std::string raw;
      if (path == "-") {
        file.firstStamp = firstStamp(peekText(STDIN_FILENO, raw), stamps);
        // These bytes are gone from the descriptor, so they travel with the input to be fed first.
        input.held = std::move(raw);
      } else {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // A log that cannot be opened stays in the list, without a stamp.
        if (descriptor >= 0) {
          file.firstStamp = firstStamp(peekText(descriptor, raw), stamps);
          ::close(descriptor);
        }
      }
    }
    // Both lists grow together, so an index from oldestFirst fits inputs too.
    inputs.push_back(std::move(input));
    files.push_back(std::move(file));
  }
  ordered.clear();
  if (asGiven) {
    ordered = std::move(inputs);
  } else {
    for (const size_t index : logorder::oldestFirst(files)) ordered.push_back(std::move(inputs[index]));
  }
  if (ordered.size() > 1) {
    std::string list;
    for (const LogInput &input : ordered) list += (list.empty() ? "" : ", ") + input.name;
    complain(std::string(asGiven ? "reading the logs in the order given: " : "reading the logs oldest first: ") + list);
  }
  return true;
}

uint64_t totalSize(const std::vector<std::string> &paths) {
  uint64_t total = 0;
  for (const std::string &path : paths) {
    struct stat status {};
    // Sizes are those on disk, compressed or not, to match bytesRead, which counts bytes before
    // inflating.
    if (path == "-" || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    total += static_cast<uint64_t>(status.st_size);
  }
  return total;
}

}  // namespace hosttool
