// The log reader of msgsieve-host: any bytes, fed in any pieces and split
// across two files, must give the same reports as when fed whole, and each
// rebuilt message must be whole: 12 + the length its header says, its type
// its first four bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "log_reader.h"
#include "parser_fuzzing.h"

namespace {

[[noreturn]] void broken(const char *what) { brokenInvariant("log", what); }

// Each report as one line of text, so that two readings compare at once.
class Recorder : public logread::Handler {
 public:
  std::vector<std::string> seen;

  void report(const logread::Report &report) override {
    if (report.line == 0) broken("a report on line 0");
    if (report.size == 0) {
      if (report.typeText != logread::undumpedType) broken("a report without its dump");
    } else {
      uint32_t type = 0;
      uint32_t length = 0;
      if (report.size < 12) broken("a message shorter than its header");
      std::memcpy(&type, report.message, sizeof type);
      std::memcpy(&length, report.message + 4, sizeof length);
      if (type != report.type) broken("a type other than the dump's first four bytes");
      if (report.size != 12 + uint64_t{length}) broken("a message of another length than its header says");
      if (length > limits::maxCapturePayload) broken("a message past the cap");
      if (report.maskedBytes > report.size) broken("more masked bytes than bytes");
    }
    if (report.reason.size() > limits::maxLogLine) broken("a reason longer than a line");
    seen.push_back("R" + std::to_string(static_cast<int>(report.kind)) + " " + std::string(report.source) + ":" +
                   std::to_string(report.line) + " " + std::string(report.reason) + " " +
                   std::string(reinterpret_cast<const char *>(report.message), report.size));
  }

  void incomplete(const logread::Incomplete &incomplete) override {
    seen.push_back("I" + std::to_string(static_cast<int>(incomplete.fault)) + " " + std::string(incomplete.source) +
                   ":" + std::to_string(incomplete.line) + " " + std::string(incomplete.reason));
  }
};

// The input split at split into two files, each fed in pieces of piece bytes
// (0: whole).
std::vector<std::string> readAll(const char *data, size_t size, size_t split, size_t piece, uint64_t &lines) {
  Recorder recorder;
  logread::Reader reader(recorder, 1'800'000'000'000'000);
  const size_t bounds[3] = {0, split, size};
  for (size_t file = 0; file < 2; ++file) {
    reader.beginSource(file == 0 ? "first" : "second");
    for (size_t at = bounds[file]; at < bounds[file + 1];) {
      const size_t left = bounds[file + 1] - at;
      const size_t count = piece == 0 || piece > left ? left : piece;
      reader.feed(data + at, count);
      at += count;
    }
    reader.endSource();
  }
  reader.finish();
  lines = reader.lines();
  return recorder.seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = data[0] % 64;
  const char *text = reinterpret_cast<const char *>(data + 2);
  const size_t length = size - 2;
  // Where the first file ends: after a newline, as a log rotates.
  size_t split = length * data[1] / 255;
  while (split < length && split > 0 && text[split - 1] != '\n') ++split;
  uint64_t wholeLines = 0;
  uint64_t pieceLines = 0;
  const std::vector<std::string> whole = readAll(text, length, split, 0, wholeLines);
  const std::vector<std::string> pieces = readAll(text, length, split, piece, pieceLines);
  if (whole != pieces) broken("pieces of another size gave other reports");
  if (wholeLines != pieceLines) broken("pieces of another size gave another line count");
  return 0;
}
