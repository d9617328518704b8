// The capture reader of msgsieve-host: any bytes must come out as whole
// records of exactly 12 + length bytes (after a version 2 record's prefix),
// then a clean end or a named fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "capture_reader.h"
#include "parser_fuzzing.h"

namespace {

[[noreturn]] void broken(const char *what) { brokenInvariant("capture", what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::FILE *file = openFuzzInput(data, size);
  if (file == nullptr) return 0;
  uint64_t expectedOffset = 0;
  {
    capture::Reader reader(file);
    for (;;) {
      const capture::ReadStatus status = reader.next();
      // A version 2 file header comes before the first record.
      if (expectedOffset == 0 && reader.fileVersion() == 2) expectedOffset = capture_format::fileHeaderSize;
      const size_t prefixSize = reader.recordHeadSize() - capture::headerSize;
      if (status != capture::ReadStatus::record) {
        if (status == capture::ReadStatus::end && expectedOffset != size) broken("a clean end before the last byte");
        if (status == capture::ReadStatus::truncated && reader.fileVersion() != 0 &&
            expectedOffset + reader.claimedLength() + reader.recordHeadSize() <= size &&
            expectedOffset + reader.recordHeadSize() <= size) {
          broken("a whole record reported as cut");
        }
        break;
      }
      if (reader.recordOffset() != expectedOffset) broken("a record at the wrong offset");
      if (reader.size() != capture::headerSize + reader.claimedLength()) broken("a record of the wrong size");
      if (expectedOffset + prefixSize + reader.size() > size) broken("a record past the end of the capture");
      if (std::memcmp(reader.bytes(), data + expectedOffset + prefixSize, reader.size()) != 0) {
        broken("a record's bytes changed");
      }
      expectedOffset += prefixSize + reader.size();
    }
  }
  std::fclose(file);
  return 0;
}
