// The capture reader of msgsieve-host, as replay reads a capture: from a
// regular file (mapped a window at a time, a file that grows while it is
// read too), from a pipe and from a stream without a descriptor (copied
// through stdio), with windows and read blocks small enough that records
// cross them, from a start in the middle of the file, through next() alone
// and through the replay's own walk (record_walk.h), records in place and
// each held apart. Every reading must give the records an independent walk
// over the bytes finds, in the same order and with the same bytes, then the
// same end: clean, cut (truncated) or oversized, at the same offset.
//
// The input: eight bytes of options (see Options), then the capture.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture_reader.h"
#include "record_walk.h"

namespace {

[[noreturn]] void broken(const char *reading, const char *what) {
  std::fprintf(stderr, "msgsieve-host capture fuzz invariant broken (%s): %s\n", reading, what);
  std::abort();
}

constexpr size_t page = 4096;
constexpr size_t optionBytes = 8;

// How the last bytes of the capture end, on top of what the input holds.
enum class Tail : uint8_t {
  asGiven,
  partialHeader,     // 1 to 11 bytes of a header
  claimsTooMuch,     // a header claiming one byte more than follows (none)
  claimsTheMost,     // a header claiming the longest payload held, absent
  claimsPastTheMost  // a header claiming one byte more than that
};
constexpr uint8_t tailKinds = 5;

struct Options {
  size_t windowSize = page;  // 1 to 4 pages
  size_t blockSize = 1;      // 1 to 4096 bytes
  Tail tail = Tail::asGiven;
  uint8_t tailLength = 0;  // partialHeader: how many bytes
  bool grows = false;      // the file holds only its first part when the reader begins
  size_t skip = 0;         // bytes before the capture, up to three pages
  size_t firstPart = 0;    // of the capture, when it grows
};

Options optionsOf(const uint8_t *data, size_t contentSize) {
  Options options;
  options.windowSize = page * (1 + data[0] % 4U);
  options.blockSize = 1 + ((data[1] | (data[2] << 8U)) % 4096U);
  options.tail = static_cast<Tail>(data[3] % tailKinds);
  options.tailLength = static_cast<uint8_t>(1 + (data[3] / tailKinds) % 11U);
  options.grows = (data[4] & 1U) != 0;
  options.skip = static_cast<size_t>((data[4] >> 1U) | (data[5] << 7U)) % (3 * page + 1);
  options.firstPart = static_cast<size_t>(data[6] | (data[7] << 8U)) % (contentSize + 1);
  return options;
}

// The capture as a reader must see it: the content, then the tail.
std::vector<unsigned char> captureOf(const uint8_t *content, size_t size, const Options &options) {
  std::vector<unsigned char> capture(content, content + size);
  auto header = [&capture](uint32_t claimed, size_t bytes) {
    unsigned char bytesOfHeader[capture::headerSize] = {'t', 'a', 'i', 'l'};
    std::memcpy(bytesOfHeader + 4, &claimed, sizeof claimed);
    capture.insert(capture.end(), bytesOfHeader, bytesOfHeader + bytes);
  };
  switch (options.tail) {
    case Tail::asGiven:
      break;
    case Tail::partialHeader:
      header(0, options.tailLength);
      break;
    case Tail::claimsTooMuch:
      header(1, capture::headerSize);
      break;
    case Tail::claimsTheMost:
      header(capture::maxPayloadLength, capture::headerSize);
      break;
    case Tail::claimsPastTheMost:
      header(capture::maxPayloadLength + 1, capture::headerSize);
      break;
  }
  return capture;
}

// What a reading gave: each record's offset and size, then how it ended.
struct Reading {
  std::vector<uint64_t> records;  // offset and size, in turn
  capture::ReadStatus status = capture::ReadStatus::end;
  uint64_t failedOffset = 0;
  uint32_t claimedLength = 0;
  uint64_t bytesRead = 0;
  bool operator==(const Reading &) const = default;
};

// The independent walk: a record is a 12-byte header and the payload it
// claims, if that is no more than the reader holds and it is all there.
Reading expectedReading(const std::vector<unsigned char> &capture) {
  Reading reading;
  const uint64_t size = capture.size();
  uint64_t offset = 0;
  for (;;) {
    reading.failedOffset = offset;
    const uint64_t left = size - offset;
    if (left == 0) {
      reading.status = capture::ReadStatus::end;
      reading.bytesRead = size;
      return reading;
    }
    if (left < capture::headerSize) {
      reading.status = capture::ReadStatus::truncated;
      reading.bytesRead = size;
      return reading;
    }
    uint32_t claimed = 0;
    std::memcpy(&claimed, capture.data() + offset + 4, sizeof claimed);
    reading.claimedLength = claimed;
    if (claimed > capture::maxPayloadLength) {
      reading.status = capture::ReadStatus::oversized;
      reading.bytesRead = offset + capture::headerSize;
      return reading;
    }
    if (left - capture::headerSize < claimed) {
      reading.status = capture::ReadStatus::truncated;
      reading.bytesRead = size;
      return reading;
    }
    reading.records.push_back(offset);
    reading.records.push_back(capture::headerSize + uint64_t{claimed});
    offset += capture::headerSize + uint64_t{claimed};
    reading.claimedLength = 0;
  }
}

// Checks one record against the capture's bytes, and notes it.
void noteRecord(Reading &reading, const std::vector<unsigned char> &capture, const char *name, uint32_t type,
                const MessageRecord *record, uint64_t offset, size_t size) {
  if (offset + size > capture.size()) broken(name, "a record past the end of the capture");
  const auto *bytes = reinterpret_cast<const unsigned char *>(record);
  if (std::memcmp(bytes, capture.data() + offset, size) != 0) broken(name, "a record's bytes changed");
  uint32_t typeThere = 0;
  std::memcpy(&typeThere, capture.data() + offset, sizeof typeThere);
  if (type != typeThere) broken(name, "a record of another type");
  reading.records.push_back(offset);
  reading.records.push_back(size);
}

void finish(Reading &reading, const capture::Reader &reader, capture::ReadStatus status) {
  reading.status = status;
  reading.bytesRead = reader.bytesRead();
  reading.failedOffset = reader.recordOffset();
  reading.claimedLength = reader.claimedLength();
}

// Through next() alone, or through the replay's walk.
Reading readWith(capture::Reader &reader, const std::vector<unsigned char> &capture, const char *name, bool walk) {
  Reading reading;
  capture::ReadStatus status = capture::ReadStatus::end;
  if (walk) {
    status = capture::walkRecords(reader, [&](uint32_t type, const MessageRecord *record, uint64_t bytesRead) {
      uint32_t claimed = 0;
      std::memcpy(&claimed, reinterpret_cast<const unsigned char *>(record) + 4, sizeof claimed);
      const size_t size = capture::headerSize + claimed;
      if (bytesRead < size) broken(name, "a record longer than what was read");
      noteRecord(reading, capture, name, type, record, bytesRead - size, size);
    });
  } else {
    while ((status = reader.next()) == capture::ReadStatus::record) {
      if (reader.size() != capture::headerSize + reader.claimedLength()) broken(name, "a record of the wrong size");
      noteRecord(reading, capture, name, reader.type(), reader.record(), reader.recordOffset(), reader.size());
    }
  }
  finish(reading, reader, status);
  return reading;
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

// A regular file holding skip bytes, then the capture (its first part only
// when it grows), positioned at the capture.
std::FILE *fileWith(const std::vector<unsigned char> &capture, const Options &options, size_t held) {
  const int descriptor = memfd_create("capture", MFD_CLOEXEC);
  if (descriptor < 0) return nullptr;
  const std::vector<unsigned char> lead(options.skip, 0xA5);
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
std::FILE *pipeWith(const std::vector<unsigned char> &capture, const Options &options) {
  int ends[2];
  if (pipe(ends) != 0) return nullptr;
  const size_t total = options.skip + capture.size();
  (void)fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(total < page ? page : total));
  const int capacity = fcntl(ends[1], F_GETPIPE_SZ);
  const std::vector<unsigned char> lead(options.skip, 0xA5);
  const bool filled = capacity >= 0 && static_cast<size_t>(capacity) >= total &&
                      writeAll(ends[1], lead.data(), lead.size()) && writeAll(ends[1], capture.data(), capture.size());
  close(ends[1]);
  std::FILE *file = filled ? fdopen(ends[0], "rb") : nullptr;
  if (file == nullptr) {
    close(ends[0]);
    return nullptr;
  }
  std::vector<unsigned char> skipped(options.skip);
  if (std::fread(skipped.data(), 1, skipped.size(), file) != skipped.size()) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

void expectSame(const Reading &expected, const Reading &reading, const char *name) {
  if (reading.records != expected.records) broken(name, "other records than the capture holds, or in another order");
  if (reading.status != expected.status) broken(name, "another end than the capture's");
  if (reading.failedOffset != expected.failedOffset) broken(name, "the end or fault at another offset");
  if (reading.claimedLength != expected.claimedLength) broken(name, "another claimed length for the failed record");
  if (reading.bytesRead != expected.bytesRead) broken(name, "another count of bytes read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < optionBytes) return 0;
  const Options options = optionsOf(data, size - optionBytes);
  const std::vector<unsigned char> capture = captureOf(data + optionBytes, size - optionBytes, options);
  const Reading expected = expectedReading(capture);

  struct Case {
    const char *name;
    size_t window;
    size_t block;
    bool apart;
    bool walk;
  };
  // A regular file, mapped: small windows and blocks, then as replay reads it.
  const Case fileCases[] = {
      {"file, small windows, next", options.windowSize, options.blockSize, false, false},
      {"file, small windows, walk", options.windowSize, options.blockSize, false, true},
      {"file, small windows, each record apart", options.windowSize, options.blockSize, true, true},
      {"file, as replay reads it", capture::mapWindowSize, capture::readBlockSize, capture::holdsEachRecordApart, true},
  };
  const size_t held = options.grows ? options.firstPart : capture.size();
  for (const Case &one : fileCases) {
    std::FILE *file = fileWith(capture, options, held);
    if (file == nullptr) broken(one.name, "no file to read (memfd_create failed)");
    Reading reading;
    {
      // The reader maps the file as long as it is when it begins; what is
      // added after that comes through the stream.
      capture::Reader reader(file, one.window, one.block, one.apart);
      const size_t rest = capture.size() - held;
      if (rest > 0 && pwrite(fileno(file), capture.data() + held, rest, static_cast<off_t>(options.skip + held)) !=
                          static_cast<ssize_t>(rest)) {
        broken(one.name, "the file could not grow");
      }
      reading = readWith(reader, capture, one.name, one.walk);
    }
    std::fclose(file);
    expectSame(expected, reading, one.name);
  }

  // A pipe, read in small blocks and in the replay's.
  const Case pipeCases[] = {
      {"pipe, small blocks, next", 0, options.blockSize, false, false},
      {"pipe, small blocks, walk", 0, options.blockSize, false, true},
      {"pipe, as replay reads it", 0, capture::readBlockSize, capture::holdsEachRecordApart, true},
  };
  for (const Case &one : pipeCases) {
    std::FILE *file = pipeWith(capture, options);
    if (file == nullptr) continue;  // more than a pipe holds
    Reading reading;
    {
      capture::Reader reader(file, capture::mapWindowSize, one.block, one.apart);
      reading = readWith(reader, capture, one.name, one.walk);
    }
    std::fclose(file);
    expectSame(expected, reading, one.name);
  }

  // A stream without a descriptor: every byte copied through stdio's buffer.
  std::vector<unsigned char> whole(options.skip, 0xA5);
  whole.insert(whole.end(), capture.begin(), capture.end());
  if (!whole.empty()) {
    std::FILE *file = fmemopen(whole.data(), whole.size(), "rb");
    if (file == nullptr) broken("stream", "fmemopen failed");
    if (fseeko(file, static_cast<off_t>(options.skip), SEEK_SET) != 0) broken("stream", "cannot seek");
    Reading reading;
    {
      capture::Reader reader(file, options.windowSize, options.blockSize, false);
      reading = readWith(reader, capture, "stream, small blocks, walk", true);
    }
    std::fclose(file);
    expectSame(expected, reading, "stream, small blocks, walk");
  }
  return 0;
}
