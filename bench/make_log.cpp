// Writes a host log for the refusals benchmarks: the host's own lines with a
// syslog prefix, and among them, one line in N, the plug-in's reports of
// messages from the benchmarks' mix with their dumps, as the plug-in writes
// them.
//
//   msgsieve-make-log --bytes SIZE [--ours N] [--seed S] [--plain-hex FILE] OUTPUT
//
// SIZE may end in K, M or G (powers of 1024): lines are written until the log
// holds at least SIZE bytes. --ours 1 writes nothing but reports and dumps.
// --plain-hex also writes the dumped messages' bytes as plain hex, 30 bytes a
// line as `xxd -p` writes them, for the comparison with `xxd -r -p`.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "message_mix.h"

namespace {

constexpr char usage[] =
    "usage: msgsieve-make-log --bytes SIZE[K|M|G] [--ours N] [--seed S] [--plain-hex FILE] OUTPUT\n";

constexpr char hexDigits[] = "0123456789abcdef";

// Reasons of the plug-in, drawn for the reports; the log reader does not
// look at them.
constexpr const char *reasons[] = {"too short",        "bad draw type",          "no NUL",
                                   "bad message type", "too short or bad color", "exceeds max blowthru size"};

char shownAs(unsigned char byte) {
  const bool alphanumeric =
      (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
  return alphanumeric ? static_cast<char>(byte) : '.';
}

class LogWriter {
 public:
  explicit LogWriter(std::FILE *file) : file_(file) {}

  // The syslog prefix of every line; the clock moves a little per line.
  void prefix() {
    ++tick_;
    const uint64_t seconds = tick_ / 64;
    (void)std::snprintf(prefix_, sizeof prefix_,
                        "Dec 21 %02u:%02u:%02u chat1 chatd[812]: ", static_cast<unsigned>(seconds / 3600 % 24),
                        static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    out_ += prefix_;
  }

  void foreign(mix::Generator &generator) {
    prefix();
    char text[128];
    const unsigned first = generator.below(5000);
    const unsigned second = generator.below(200);
    switch (generator.below(4)) {
      case 0:
        (void)std::snprintf(text, sizeof text, "user%u entered room %u", first, second);
        break;
      case 1:
        (void)std::snprintf(text, sizeof text, "connection from 10.0.%u.%u accepted", first % 256, second);
        break;
      case 2:
        (void)std::snprintf(text, sizeof text, "user%u paged the wizards: where is room %u?", first, second);
        break;
      default:
        (void)std::snprintf(text, sizeof text, "saving room %u (%u props)", second, first % 100);
        break;
    }
    out_ += text;
    out_ += '\n';
    ++lines_;
  }

  // The report line and the dump, as the plug-in logs them with the tag.
  void report(const unsigned char *message, size_t size, const char *reason) {
    prefix();
    char typeText[5] = {};
    for (size_t index = 0; index < 4; ++index) typeText[index] = static_cast<char>(message[3 - index]);
    out_ += "msgsieve Message '";
    out_ += typeText;  // a NUL in the code cuts it short, as %s does
    out_ += "' rejected, ";
    out_ += reason;
    out_ += '\n';
    ++lines_;
    for (size_t offset = 0; offset < size; offset += 16) {
      prefix();
      char line[96];
      const int begun = std::snprintf(line, sizeof line, "msgsieve %.4zx ", offset);
      char *hex = line + begun;
      char *shown = hex + 35 + 3;
      std::memset(hex, ' ', 35 + 3 + 16);
      hex[35 + 2] = '*';
      for (size_t index = 0; index < 16 && offset + index < size; ++index) {
        const unsigned char byte = message[offset + index];
        hex[index * 2 + index / 4] = hexDigits[byte >> 4U];
        hex[index * 2 + index / 4 + 1] = hexDigits[byte & 0x0FU];
        shown[index] = shownAs(byte);
      }
      shown[16] = '*';
      shown[17] = '\n';
      out_.append(line, static_cast<size_t>(shown + 18 - line));
      ++lines_;
    }
  }

  uint64_t lines() const { return lines_; }
  size_t pending() const { return out_.size(); }

  bool flush() {
    const bool written = std::fwrite(out_.data(), 1, out_.size(), file_) == out_.size();
    bytes_ += out_.size();
    out_.clear();
    return written;
  }
  uint64_t bytes() const { return bytes_ + out_.size(); }

 private:
  std::FILE *file_;
  std::string out_;
  char prefix_[64] = {};
  uint64_t tick_ = 0;
  uint64_t lines_ = 0;
  uint64_t bytes_ = 0;
};

bool writePlainHex(std::FILE *file, const unsigned char *bytes, size_t size, size_t &column) {
  char text[2 * 64 + 64];
  size_t used = 0;
  for (size_t index = 0; index < size; ++index) {
    text[used++] = hexDigits[bytes[index] >> 4U];
    text[used++] = hexDigits[bytes[index] & 0x0FU];
    if (++column == 30) {
      text[used++] = '\n';
      column = 0;
    }
    if (used > sizeof text - 4) {
      if (std::fwrite(text, 1, used, file) != used) return false;
      used = 0;
    }
  }
  return std::fwrite(text, 1, used, file) == used;
}

}  // namespace

int main(int argc, char **argv) {
  uint64_t byteLimit = 0;
  uint64_t oursEvery = 100;
  uint64_t seed = mix::defaultSeed;
  const char *output = nullptr;
  const char *plainHexPath = nullptr;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    const bool hasValue = index + 1 < argc;
    if (argument == "--help" || argument == "-h") {
      (void)std::fputs(usage, stdout);
      return 0;
    }
    if (argument == "--plain-hex" && hasValue) {
      plainHexPath = argv[++index];
      continue;
    }
    uint64_t *counted = argument == "--bytes"  ? &byteLimit
                        : argument == "--ours" ? &oursEvery
                        : argument == "--seed" ? &seed
                                               : nullptr;
    if (counted != nullptr && hasValue && mix::parseCount(argv[index + 1], *counted)) {
      ++index;
    } else if (counted == nullptr && output == nullptr && (argument == "-" || !argument.starts_with("-"))) {
      output = argv[index];
    } else {
      (void)std::fprintf(stderr, "msgsieve-make-log: bad argument %s\n%s", argv[index], usage);
      return 2;
    }
  }
  if (output == nullptr || byteLimit == 0 || oursEvery == 0) {
    (void)std::fputs(usage, stderr);
    return 2;
  }
  std::FILE *file = std::string_view(output) == "-" ? stdout : std::fopen(output, "wb");
  std::FILE *plainHex = plainHexPath != nullptr ? std::fopen(plainHexPath, "wb") : nullptr;
  if (file == nullptr || (plainHexPath != nullptr && plainHex == nullptr)) {
    (void)std::fprintf(stderr, "msgsieve-make-log: cannot open %s: %s\n", file == nullptr ? output : plainHexPath,
                       std::strerror(errno));
    return 1;
  }
  mix::Generator generator(seed);
  LogWriter writer(file);
  mix::Bytes message;
  uint64_t reports = 0;
  uint64_t oursLines = 0;
  size_t hexColumn = 0;
  bool writeFailed = false;
  while (!writeFailed && writer.bytes() < byteLimit) {
    // A report when our share of the lines allows one, else a line of the host's.
    if (oursLines * oursEvery <= writer.lines()) {
      message.clear();
      generator.appendMessage(message);
      const uint64_t before = writer.lines();
      writer.report(message.data(), message.size(), reasons[generator.below(std::size(reasons))]);
      oursLines += writer.lines() - before;
      ++reports;
      if (plainHex != nullptr && !writePlainHex(plainHex, message.data(), message.size(), hexColumn)) {
        writeFailed = true;
      }
    } else {
      writer.foreign(generator);
    }
    if (writer.pending() >= (size_t{1} << 20U)) writeFailed = !writer.flush() || writeFailed;
  }
  writeFailed = !writer.flush() || writeFailed;
  if (plainHex != nullptr) {
    if (hexColumn != 0) writeFailed = std::fputc('\n', plainHex) == EOF || writeFailed;
    writeFailed = std::fclose(plainHex) != 0 || writeFailed;
  }
  writeFailed = (file != stdout ? std::fclose(file) != 0 : std::fflush(file) != 0) || writeFailed;
  if (writeFailed) {
    (void)std::fprintf(stderr, "msgsieve-make-log: cannot write %s: %s\n", output, std::strerror(errno));
    return 1;
  }
  (void)std::fprintf(stderr,
                     "msgsieve-make-log: %" PRIu64 " lines, %" PRIu64 " of them ours, %" PRIu64 " reports, %" PRIu64
                     " bytes\n",
                     writer.lines(), oursLines, reports, writer.bytes());
  return 0;
}
