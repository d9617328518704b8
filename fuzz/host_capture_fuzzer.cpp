// The capture reader of msgsieve-host, as replay reads a capture: from a
// regular file (mapped a window at a time), from a pipe and from a stream
// without a descriptor (every byte copied through stdio), with windows and
// read blocks small enough that records cross them, from a start in the
// middle of the file, through next() and through the walk replay makes
// (forEachRecord), of either format version. Every reading must give the
// records an independent walk over the bytes finds, in the same order and
// with the same bytes, then the same end (clean, cut, oversized, a version
// not read) at the same offset. A file that grows after the reader began is
// read as far as it reached then, but for a record cut there.
//
// The input: eight bytes of options (see optionsOf), then the capture.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture_format.h"
#include "capture_reader.h"

namespace {

namespace format = capture_format;
using Bytes = std::vector<unsigned char>;

[[noreturn]] void broken(const char *reading, const char *what) {
  std::fprintf(stderr, "msgsieve-host capture fuzz invariant broken (%s): %s\n", reading, what);
  std::abort();
}

constexpr size_t page = 4096;
constexpr size_t optionBytes = 8;
// The smallest read block: the file header must fit in the first one.
constexpr size_t smallestBlock = format::fileHeaderSize;
constexpr size_t largestSmallBlock = 4096;
constexpr uint8_t skipFill = 0xA5;

// What is added to the end of the capture the input holds.
enum class Tail : uint8_t {
  asGiven,
  partialHead,       // some bytes of a record's head (prefix and header)
  claimsTooMuch,     // a head claiming one payload byte, which is missing
  claimsTheMost,     // a head claiming the longest payload held, missing
  claimsPastTheMost  // a head claiming one byte more than that
};
constexpr uint8_t tailKinds = 5;

// What the capture opens with, ahead of the input's bytes.
enum class Opening : uint8_t {
  asGiven,        // version 1 unless the input holds a file header
  version2,       // a version 2 file header in this host's byte order
  otherOrder,     // the same, in the other byte order
  otherVersion,   // a version this reader does not read
  partialHeader,  // the magic and a part of the rest
};
constexpr uint8_t openingKinds = 5;

struct Options {
  size_t windowSize = page;   // 1 to 4 pages
  size_t blockSize = page;    // 16 to 4096 bytes
  Tail tail = Tail::asGiven;  //
  size_t tailLength = 1;      // partialHead: how many bytes
  Opening opening = Opening::asGiven;
  bool grows = false;    // a file holds only its first part when the reader begins
  size_t skip = 0;       // bytes before the capture, up to three pages
  size_t firstPart = 0;  // of the capture, when it grows
  size_t stopAfter = 0;  // the walk's handler stops at this record (0: never)
};

Options optionsOf(const uint8_t *data) {
  Options options;
  options.windowSize = page * (1 + data[0] % 4U);
  options.opening = static_cast<Opening>((data[0] >> 2U) % openingKinds);
  options.stopAfter = data[0] >> 5U;
  options.blockSize = smallestBlock + ((data[1] | (data[2] << 8U)) % (largestSmallBlock - smallestBlock + 1));
  options.tail = static_cast<Tail>(data[3] % tailKinds);
  options.tailLength = 1 + (data[3] / tailKinds) % 75U;
  options.grows = (data[4] & 1U) != 0;
  options.skip = static_cast<size_t>((data[4] >> 1U) | (data[5] << 7U)) % (3 * page + 1);
  options.firstPart = static_cast<size_t>(data[6] | (data[7] << 8U));
  return options;
}

void putU32(Bytes &bytes, uint32_t value) {
  unsigned char field[4];
  std::memcpy(field, &value, sizeof field);
  bytes.insert(bytes.end(), field, field + sizeof field);
}

bool opensWithMagic(const Bytes &capture) {
  return capture.size() >= sizeof format::magic &&
         std::memcmp(capture.data(), format::magic, sizeof format::magic) == 0;
}

// The capture as a reader must see it: the opening, the input, the tail.
Bytes captureOf(const uint8_t *content, size_t size, const Options &options) {
  Bytes capture;
  capture.reserve(format::fileHeaderSize + size + format::recordPrefixSize + capture::headerSize);
  if (options.opening != Opening::asGiven) {
    capture.resize(sizeof format::magic);
    std::memcpy(capture.data(), format::magic, sizeof format::magic);
    switch (options.opening) {
      case Opening::asGiven:
      case Opening::version2:
        putU32(capture, format::version2);
        putU32(capture, format::byteOrderMark);
        break;
      case Opening::otherOrder:
        putU32(capture, __builtin_bswap32(format::version2));
        putU32(capture, __builtin_bswap32(format::byteOrderMark));
        break;
      case Opening::otherVersion:
        putU32(capture, format::version2 + 1);
        putU32(capture, format::byteOrderMark);
        break;
      case Opening::partialHeader:
        capture.push_back(format::version2);
        break;
    }
  }
  capture.insert(capture.end(), content, content + size);
  const size_t prefix = opensWithMagic(capture) ? format::recordPrefixSize : 0;
  auto head = [&capture, prefix](uint32_t claimed, size_t bytes) {
    Bytes whole(prefix + capture::headerSize, 0);
    std::memcpy(whole.data() + prefix, "liat", 4);
    std::memcpy(whole.data() + prefix + 4, &claimed, sizeof claimed);
    capture.insert(capture.end(), whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(bytes));
  };
  const size_t headSize = prefix + capture::headerSize;
  switch (options.tail) {
    case Tail::asGiven:
      break;
    case Tail::partialHead:
      head(0, 1 + (options.tailLength - 1) % (headSize - 1));
      break;
    case Tail::claimsTooMuch:
      head(1, headSize);
      break;
    case Tail::claimsTheMost:
      head(limits::maxCapturePayload, headSize);
      break;
    case Tail::claimsPastTheMost:
      head(limits::maxCapturePayload + 1, headSize);
      break;
  }
  return capture;
}

// What a reading gave: each record's offset and size, then how it ended.
struct Reading {
  std::vector<uint64_t> records;  // offset and message size, in turn
  capture::ReadStatus status = capture::ReadStatus::end;
  uint32_t version = 0;
  uint64_t failedOffset = 0;
  uint32_t claimedLength = 0;
  uint64_t bytesRead = 0;
};

Reading ended(Reading reading, capture::ReadStatus status, uint64_t failedOffset, uint32_t claimed,
              uint64_t bytesRead) {
  reading.status = status;
  reading.failedOffset = failedOffset;
  reading.claimedLength = claimed;
  reading.bytesRead = bytesRead;
  return reading;
}

// The independent walk: an optional version 2 file header, then records of
// a prefix (version 2), a 12-byte header and the payload it claims, if that
// is no more than the reader holds and it is all there; a file header where
// a record would begin opens the next capture, checked as the first is.
Reading expectedReading(const Bytes &capture) {
  Reading reading;
  const uint64_t size = capture.size();
  uint64_t offset = 0;
  size_t prefix = 0;
  reading.version = opensWithMagic(capture) ? 0 : 1;
  for (;;) {
    const uint64_t left = size - offset;
    if (left >= sizeof format::magic &&
        std::memcmp(capture.data() + offset, format::magic, sizeof format::magic) == 0) {
      if (left < format::fileHeaderSize) {
        return ended(reading, capture::ReadStatus::truncated, offset, 0, size);
      }
      uint32_t version = 0;
      uint32_t byteOrder = 0;
      std::memcpy(&version, capture.data() + offset + format::versionOffset, sizeof version);
      std::memcpy(&byteOrder, capture.data() + offset + format::byteOrderOffset, sizeof byteOrder);
      const bool swapped = byteOrder == __builtin_bswap32(format::byteOrderMark);
      // The first header is refused before anything is read; a later one
      // once it is.
      const uint64_t readTo = offset == 0 ? 0 : offset + format::fileHeaderSize;
      if (byteOrder != format::byteOrderMark && !swapped) {
        return ended(reading, capture::ReadStatus::notACapture, offset, 0, readTo);
      }
      if (reading.version == 1) return ended(reading, capture::ReadStatus::mixedVersions, offset, 0, readTo);
      reading.version = swapped ? __builtin_bswap32(version) : version;
      if (swapped || reading.version != format::version2) {
        return ended(reading, capture::ReadStatus::unsupported, offset, 0, readTo);
      }
      offset += format::fileHeaderSize;
      prefix = format::recordPrefixSize;
      continue;
    }
    const uint64_t headSize = prefix + capture::headerSize;
    if (left == 0) return ended(reading, capture::ReadStatus::end, offset, 0, size);
    if (left < headSize) return ended(reading, capture::ReadStatus::truncated, offset, 0, size);
    uint32_t claimed = 0;
    std::memcpy(&claimed, capture.data() + offset + prefix + 4, sizeof claimed);
    if (claimed > limits::maxCapturePayload) {
      return ended(reading, capture::ReadStatus::oversized, offset, claimed, offset + headSize);
    }
    if (left - headSize < claimed) return ended(reading, capture::ReadStatus::truncated, offset, claimed, size);
    reading.records.push_back(offset);
    reading.records.push_back(capture::headerSize + uint64_t{claimed});
    offset += headSize + claimed;
  }
}

// Checks the reader's current record against the capture's bytes, and notes it.
void noteRecord(Reading &reading, const capture::Reader &reader, const Bytes &capture, const char *name) {
  const uint64_t offset = reader.recordOffset();
  const size_t prefix = reader.hasDetails() ? format::recordPrefixSize : 0;
  const size_t size = reader.size();
  if (size != capture::headerSize + reader.claimedLength()) broken(name, "a record of the wrong size");
  if (reader.recordHeadSize() != prefix + capture::headerSize) broken(name, "a record head of the wrong size");
  if (offset + prefix + size > capture.size()) broken(name, "a record past the end of the capture");
  if (prefix != 0 && std::memcmp(reader.prefix(), capture.data() + offset, prefix) != 0) {
    broken(name, "a record's prefix changed");
  }
  if (std::memcmp(reader.bytes(), capture.data() + offset + prefix, size) != 0)
    broken(name, "a record's bytes changed");
  if (reinterpret_cast<const unsigned char *>(reader.record()) != reader.bytes()) broken(name, "two messages at once");
  reading.records.push_back(offset);
  reading.records.push_back(size);
}

// Through next(), or through the walk replay makes, stopping (as an
// interrupted replay does) at options.stopAfter.
Reading readWith(capture::Reader &reader, const Bytes &capture, const char *name, bool walk, size_t stopAfter) {
  Reading reading;
  capture::ReadStatus status = capture::ReadStatus::end;
  if (walk) {
    status = reader.forEachRecord([&] {
      noteRecord(reading, reader, capture, name);
      return reading.records.size() / 2 != stopAfter;
    });
  } else {
    while ((status = reader.next()) == capture::ReadStatus::record) noteRecord(reading, reader, capture, name);
  }
  reading.status = status;
  reading.version = reader.fileVersion();
  reading.bytesRead = reader.bytesRead();
  if (status != capture::ReadStatus::record) {
    reading.failedOffset = reader.recordOffset();
    reading.claimedLength = reader.claimedLength();
  }
  return reading;
}

void expectSame(const Reading &expected, const Reading &reading, const char *name, size_t stopAfter) {
  if (reading.status == capture::ReadStatus::record) {
    // Stopped by the walk's handler: the records so far, no further.
    if (stopAfter == 0 || reading.records.size() != 2 * stopAfter) broken(name, "a walk stopped by itself");
    if (expected.records.size() < reading.records.size() ||
        !std::equal(reading.records.begin(), reading.records.end(), expected.records.begin())) {
      broken(name, "other records than the capture holds, or in another order");
    }
    return;
  }
  if (reading.records != expected.records) broken(name, "other records than the capture holds, or in another order");
  if (reading.status != expected.status) broken(name, "another end than the capture's");
  if (reading.version != expected.version) broken(name, "another format version");
  if (reading.status == capture::ReadStatus::readError || reading.status == capture::ReadStatus::outOfMemory) return;
  if (reading.failedOffset != expected.failedOffset) broken(name, "the end or fault at another offset");
  if (reading.claimedLength != expected.claimedLength) broken(name, "another claimed length for the failed record");
  if (reading.bytesRead != expected.bytesRead) broken(name, "another count of bytes read");
}

bool writeAll(int descriptor, const unsigned char *bytes, size_t size) {
  while (size > 0) {
    const ssize_t written = write(descriptor, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// A regular file holding skip bytes, then the first held bytes of the
// capture, positioned at the capture.
std::FILE *fileWith(const Bytes &capture, const Options &options, size_t held) {
  const int descriptor = memfd_create("capture", MFD_CLOEXEC);
  if (descriptor < 0) return nullptr;
  const Bytes lead(options.skip, skipFill);
  std::FILE *file = nullptr;
  if (writeAll(descriptor, lead.data(), lead.size()) && writeAll(descriptor, capture.data(), held)) {
    file = fdopen(descriptor, "rb");
  }
  if (file == nullptr) {
    close(descriptor);
    return nullptr;
  }
  if (fseeko(file, static_cast<off_t>(options.skip), SEEK_SET) != 0) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

// A pipe holding skip bytes and the capture, its writing end closed, the
// skipped bytes read off; null when the pipe cannot hold it all.
std::FILE *pipeWith(const Bytes &capture, const Options &options) {
  int ends[2];
  if (pipe(ends) != 0) return nullptr;
  const size_t total = options.skip + capture.size();
  (void)fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(total < page ? page : total));
  const int capacity = fcntl(ends[1], F_GETPIPE_SZ);
  const Bytes lead(options.skip, skipFill);
  const bool filled = capacity >= 0 && static_cast<size_t>(capacity) >= total &&
                      writeAll(ends[1], lead.data(), lead.size()) && writeAll(ends[1], capture.data(), capture.size());
  close(ends[1]);
  std::FILE *file = filled ? fdopen(ends[0], "rb") : nullptr;
  if (file == nullptr) {
    close(ends[0]);
    return nullptr;
  }
  Bytes skipped(options.skip);
  if (std::fread(skipped.data(), 1, skipped.size(), file) != skipped.size()) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

struct Case {
  const char *name;
  size_t window;
  size_t block;
  bool walk;
  // Also for a capture cut inside a record that claims a large payload:
  // each reading allocates the whole claim before it finds the cut, and the
  // sanitizer's poisoning of that block is most of an input's cost, so one
  // reading does (the cut itself is the same code in every reading, and
  // the others meet it with small claims).
  bool whenCostly;
};
constexpr uint32_t costlyClaim = uint32_t{1} << 16U;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < optionBytes) return 0;
  const Options options = optionsOf(data);
  const Bytes capture = captureOf(data + optionBytes, size - optionBytes, options);
  const Reading expected = expectedReading(capture);
  const bool costly = expected.status == capture::ReadStatus::truncated && expected.claimedLength > costlyClaim;

  // A regular file, mapped: small windows and blocks, then as replay reads
  // it. When it grows, the reader reads it as far as it reached when the
  // reader began, but for a record or file header cut there, which it reads
  // on, and on to the end as the file then stands; a
  // file empty then is read as a stream is, to its end.
  const size_t held = options.grows ? options.firstPart % (capture.size() + 1) : capture.size();
  const Reading ofHeld = expectedReading(Bytes(capture.begin(), capture.begin() + static_cast<std::ptrdiff_t>(held)));
  const bool cutRecordReadOn = ofHeld.status == capture::ReadStatus::truncated;
  const Reading &expectedOfFile = held == capture.size() || held == 0 || cutRecordReadOn ? expected : ofHeld;
  const Case fileCases[] = {
      {"file, small windows, next", options.windowSize, options.blockSize, false, true},
      {"file, small windows, walk", options.windowSize, options.blockSize, true, false},
      {"file, as replay reads it", capture::mapWindowSize, capture::readBlockSize, true, false},
  };
  for (const Case &one : fileCases) {
    if (costly && !one.whenCostly) continue;
    std::FILE *file = fileWith(capture, options, held);
    if (file == nullptr) broken(one.name, "no file to read (memfd_create failed)");
    Reading reading;
    {
      capture::Reader reader(file, one.window, one.block);
      const size_t rest = capture.size() - held;
      if (rest > 0 && pwrite(fileno(file), capture.data() + held, rest, static_cast<off_t>(options.skip + held)) !=
                          static_cast<ssize_t>(rest)) {
        broken(one.name, "the file could not grow");
      }
      reading = readWith(reader, capture, one.name, one.walk, one.walk ? options.stopAfter : 0);
    }
    std::fclose(file);
    expectSame(expectedOfFile, reading, one.name, one.walk ? options.stopAfter : 0);
  }

  // A pipe, read in small blocks and in the replay's.
  const Case pipeCases[] = {
      {"pipe, small blocks, next", capture::mapWindowSize, options.blockSize, false, false},
      {"pipe, small blocks, walk", capture::mapWindowSize, options.blockSize, true, false},
      {"pipe, as replay reads it", capture::mapWindowSize, capture::readBlockSize, true, false},
  };
  for (const Case &one : pipeCases) {
    if (costly && !one.whenCostly) continue;
    std::FILE *file = pipeWith(capture, options);
    if (file == nullptr) continue;  // more than a pipe holds
    Reading reading;
    {
      capture::Reader reader(file, one.window, one.block);
      reading = readWith(reader, capture, one.name, one.walk, one.walk ? options.stopAfter : 0);
    }
    std::fclose(file);
    expectSame(expected, reading, one.name, one.walk ? options.stopAfter : 0);
  }

  // A stream without a descriptor: every byte copied through stdio's buffer.
  Bytes whole(options.skip, skipFill);
  whole.insert(whole.end(), capture.begin(), capture.end());
  if (!whole.empty() && !costly) {
    const char *const name = "stream, small blocks, next";
    std::FILE *file = fmemopen(whole.data(), whole.size(), "rb");
    if (file == nullptr) broken(name, "fmemopen failed");
    if (fseeko(file, static_cast<off_t>(options.skip), SEEK_SET) != 0) broken(name, "cannot seek");
    Reading reading;
    {
      capture::Reader reader(file, options.windowSize, options.blockSize);
      reading = readWith(reader, capture, name, false, 0);
    }
    std::fclose(file);
    expectSame(expected, reading, name, 0);
  }
  return 0;
}
