// Writes a capture: client messages as a host receives them, in the mix of
// message_mix.h, for replays and benchmarks. A version 2 capture gives each
// message a sender and a time of its own (the spread in message_mix.h);
// --version1 writes the messages alone, for a replay with one sender.
//
//   msgsieve-make-capture [--messages N | --bytes SIZE] [--seed S] [--version1] OUTPUT
//   msgsieve-make-capture --mix
//   msgsieve-make-capture --help
//
// SIZE may end in K, M or G (powers of 1024): messages are written until the
// capture holds at least SIZE bytes. OUTPUT "-" is standard output.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "capture_format.h"
#include "message_mix.h"

namespace {

constexpr char usage[] =
    "usage: msgsieve-make-capture [--messages N | --bytes SIZE[K|M|G]] [--seed S] [--version1] OUTPUT\n"
    "       msgsieve-make-capture --mix\n";

// Weights are ten-thousandths, so dividing by 100 gives percent: 4000 prints as 40.00% and 15 as
// 0.15%. A type appears once for its well-formed entry and again for a malformed one, if it has
// both.
void printMix() {
  std::printf("type  share   malformed  what\n");
  for (const mix::MixEntry &entry : mix::mix()) {
    std::printf("'%s' %5.2f%%  %-9s  %s\n", entry.type, entry.weight / 100.0, entry.malformed ? "yes" : "",
                entry.description);
  }
}

}  // namespace

int main(int argc, char **argv) {
  uint64_t messageLimit = 0;
  uint64_t byteLimit = 0;
  uint64_t seed = mix::defaultSeed;
  const char *output = nullptr;
  bool version1 = false;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    const bool hasValue = index + 1 < argc;
    if (argument == "--help" || argument == "-h") {
      (void)std::fputs(usage, stdout);
      (void)std::printf(
          "Writes a capture of client messages in the benchmarks' mix, for replays\n"
          "and benchmarks; the same seed gives the same capture.\n"
          "\n"
          "  --messages N       write N messages\n"
          "  --bytes SIZE       write messages until the capture holds at least SIZE\n"
          "                     bytes; SIZE may end in K, M or G (powers of 1024)\n"
          "  --seed S           the generator's seed (default: %#" PRIx64
          ")\n"
          "  --mix              show the mix of message types and exit\n"
          "  -h, --help         show this help and exit\n"
          "\n"
          "Exactly one of --messages and --bytes is given. OUTPUT - is standard output.\n"
          "Exit status: 0 done; 1 OUTPUT could not be written; 2 a bad command line.\n",
          mix::defaultSeed);
      return 0;
    }
    // Acts as soon as it is reached, so no OUTPUT is needed and arguments after it go unread.
    if (argument == "--mix") {
      printMix();
      return 0;
    }
    if (argument == "--version1") {
      version1 = true;
      continue;
    }
    // Points at the variable the option sets, or is null for anything else. All three options go
    // through mix::parseCount, so the suffixes work for each of them: --messages 2K asks for 2048
    // messages.
    uint64_t *counted = argument == "--messages" ? &messageLimit
                        : argument == "--bytes"  ? &byteLimit
                        : argument == "--seed"   ? &seed
                                                 : nullptr;
    // An option with a missing or unreadable value falls through to the error below, because the
    // next branch takes only arguments that are not counted options. That branch also refuses a
    // second OUTPUT.
    if (counted != nullptr && hasValue && mix::parseCount(argv[index + 1], *counted)) {
      ++index;
    } else if (counted == nullptr && output == nullptr && (argument == "-" || !argument.starts_with("-"))) {
      output = argv[index];
    } else {
      (void)std::fprintf(stderr, "msgsieve-make-capture: bad argument %s\n%s", argv[index], usage);
      return 2;
    }
  }
  // Zero stands for "not given", so the comparison refuses both limits at once, neither limit, and
  // an explicit 0. The loops below rely on exactly one limit being nonzero.
  if (output == nullptr || (messageLimit == 0) == (byteLimit == 0)) {
    (void)std::fputs(usage, stderr);
    return 2;
  }

  // Opened only once the command line has passed, since "wb" empties an existing file.
  std::FILE *file = std::string_view(output) == "-" ? stdout : std::fopen(output, "wb");
  if (file == nullptr) {
    (void)std::fprintf(stderr, "msgsieve-make-capture: cannot open %s: %s\n", output, std::strerror(errno));
    return 1;
  }
  mix::Generator generator(seed);
  mix::Bytes chunk;
  // These counts are reported on standard error, because standard output may be carrying the
  // capture itself.
  uint64_t messages = 0;
  uint64_t malformed = 0;
  uint64_t bytes = 0;
  constexpr size_t chunkSize = size_t{1} << 20U;
  bool writeFailed = false;
  // The fields are copied in host byte order, as the messages' own are. The header counts towards
  // --bytes, so it is added before the first limit check.
  if (!version1) {
    unsigned char header[capture_format::fileHeaderSize];
    const uint32_t version = capture_format::version2;
    const uint32_t byteOrder = capture_format::byteOrderMark;
    std::memcpy(header + capture_format::magicOffset, capture_format::magic, sizeof capture_format::magic);
    std::memcpy(header + capture_format::versionOffset, &version, sizeof version);
    std::memcpy(header + capture_format::byteOrderOffset, &byteOrder, sizeof byteOrder);
    writeFailed = std::fwrite(header, 1, sizeof header, file) != sizeof header;
    bytes += sizeof header;
  }
  // The outer loop writes one chunk per pass, and the inner one fills it with whole messages until
  // it reaches 1 MiB or the limit.
  while (!writeFailed && (messageLimit != 0 ? messages < messageLimit : bytes < byteLimit)) {
    chunk.clear();
    // Bytes still waiting in the chunk count too. The limit is tested before each message and none
    // is cut, so the capture may overshoot: with --version1 and a limit of 1024, a 12-byte ping
    // added at 1020 ends it at 1032.
    while (chunk.size() < chunkSize &&
           (messageLimit != 0 ? messages < messageLimit : bytes + chunk.size() < byteLimit)) {
      const mix::MixEntry &entry = version1 ? generator.appendMessage(chunk) : generator.appendRecord(chunk);
      malformed += entry.malformed ? 1 : 0;
      ++messages;
    }
    writeFailed = std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size();
    bytes += chunk.size();
  }
  // Buffered data may reach the file only here, so this result counts as well. The call stands
  // left of the || so that the file is closed even after an earlier failure.
  if (file != stdout) {
    writeFailed = std::fclose(file) != 0 || writeFailed;
  } else {
    writeFailed = std::fflush(file) != 0 || writeFailed;
  }
  if (writeFailed) {
    (void)std::fprintf(stderr, "msgsieve-make-capture: cannot write %s: %s\n", output, std::strerror(errno));
    return 1;
  }
  (void)std::fprintf(stderr,
                     "msgsieve-make-capture: %" PRIu64 " messages (%" PRIu64 " malformed), %" PRIu64
                     " bytes, seed %#" PRIx64 "\n",
                     messages, malformed, bytes, seed);
  return 0;
}
