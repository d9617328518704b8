// The version 2 capture reader of msgsieve-host. The input is what follows a
// sound file header: records of a 64-byte prefix and a message. Read from a
// stream in small blocks and from a mapped file in small windows, the same
// bytes must give the same records in the same order, each prefix and
// message exactly as in the input, then the same ending; and what a prefix
// says, written again, must be the prefix (its reserved bytes aside). A
// file header where a record would begin opens the next capture.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "capture_format.h"
#include "capture_reader.h"
#include "parser_fuzzing.h"

namespace {

namespace format = capture_format;

[[noreturn]] void broken(const char *what) { brokenInvariant("capture version 2", what); }

// Small enough that records cross blocks and windows at -max_len=4096.
constexpr size_t smallBlock = 97;
constexpr size_t smallWindow = 4096;

struct Seen {
  uint64_t offset;
  size_t size;
};

// Every record the reader hands over, checked against the input, and how the
// reading ended.
capture::ReadStatus readAll(std::FILE *file, size_t windowSize, size_t blockSize, const std::vector<uint8_t> &input,
                            std::vector<Seen> &seen) {
  capture::Reader reader(file, windowSize, blockSize);
  uint64_t expectedOffset = format::fileHeaderSize;
  capture::ReadStatus status = capture::ReadStatus::end;
  // The next capture's file header where a record would begin: a record
  // handed over after it lies past it.
  const auto pastHeaders = [&input](uint64_t offset) {
    while (offset + format::fileHeaderSize <= input.size() &&
           std::memcmp(input.data() + offset, format::magic, sizeof format::magic) == 0) {
      offset += format::fileHeaderSize;
    }
    return offset;
  };
  while ((status = reader.next()) == capture::ReadStatus::record) {
    expectedOffset = pastHeaders(expectedOffset);
    if (reader.fileVersion() != 2 || !reader.hasDetails()) broken("a record without its prefix");
    if (reader.recordOffset() != expectedOffset) broken("a record at the wrong offset");
    const size_t whole = format::recordPrefixSize + reader.size();
    if (expectedOffset + whole > input.size()) broken("a record past the end of the capture");
    const uint8_t *at = input.data() + expectedOffset;
    if (std::memcmp(reader.prefix(), at, format::recordPrefixSize) != 0) broken("a prefix's bytes changed");
    if (std::memcmp(reader.bytes(), at + format::recordPrefixSize, reader.size()) != 0) {
      broken("a message's bytes changed");
    }
    unsigned char again[format::recordPrefixSize];
    capture::writeDetails(reader.details(), again);
    // The reserved bytes are written as 0, and a verdict of no known value as unknown.
    unsigned char original[format::recordPrefixSize];
    std::memcpy(original, at, sizeof original);
    std::memset(original + format::reservedOffset, 0, format::nameOffset - format::reservedOffset);
    const uint8_t verdict = original[format::liveVerdictOffset];
    if (verdict != format::liveVerdictPassed && verdict != format::liveVerdictNull) {
      original[format::liveVerdictOffset] = format::liveVerdictUnknown;
    }
    for (uint32_t flag : {format::senderPresentOffset, format::roomFoundOffset}) {
      original[flag] = original[flag] != 0 ? 1 : 0;
    }
    if (std::memcmp(again, original, sizeof again) != 0) broken("a prefix read and written again differs");
    seen.push_back(Seen{reader.recordOffset(), reader.size()});
    expectedOffset += whole;
  }
  if (status == capture::ReadStatus::end && pastHeaders(expectedOffset) != input.size()) {
    broken("a clean end before the last byte");
  }
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> input(format::fileHeaderSize);
  std::memcpy(input.data() + format::magicOffset, format::magic, sizeof format::magic);
  const uint32_t version = format::version2;
  const uint32_t byteOrder = format::byteOrderMark;
  std::memcpy(input.data() + format::versionOffset, &version, sizeof version);
  std::memcpy(input.data() + format::byteOrderOffset, &byteOrder, sizeof byteOrder);
  input.insert(input.end(), data, data + size);

  std::vector<Seen> streamed;
  std::vector<Seen> mapped;
  std::FILE *stream = fmemopen(input.data(), input.size(), "rb");
  if (stream == nullptr) return 0;
  const capture::ReadStatus streamStatus = readAll(stream, smallWindow, smallBlock, input, streamed);
  std::fclose(stream);

  // A memory file is a regular file, so the reader maps it.
  const int descriptor = memfd_create("capture", 0);
  if (descriptor < 0) return 0;
  std::FILE *file = fdopen(descriptor, "w+b");
  if (file == nullptr) {
    close(descriptor);
    return 0;
  }
  if (std::fwrite(input.data(), 1, input.size(), file) == input.size() && std::fflush(file) == 0 &&
      std::fseek(file, 0, SEEK_SET) == 0) {
    const capture::ReadStatus mappedStatus = readAll(file, smallWindow, smallBlock, input, mapped);
    if (mappedStatus != streamStatus) broken("a mapped and a streamed reading end differently");
    if (mapped.size() != streamed.size()) broken("a mapped and a streamed reading differ in their records");
    for (size_t index = 0; index < mapped.size(); ++index) {
      if (mapped[index].offset != streamed[index].offset || mapped[index].size != streamed[index].size) {
        broken("a mapped and a streamed reading differ in a record");
      }
    }
  }
  std::fclose(file);
  return 0;
}
