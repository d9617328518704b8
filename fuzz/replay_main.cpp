// Runs fuzz inputs through the fuzzer's entry point without libFuzzer, for
// compilers and builds that have none (g++, i386): each argument is a file or
// a directory of files. An input that fails is named and printed in hex.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Set by the build when the sanitizers are linked in.
#ifdef MSGSIEVE_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

// Optional, as with libFuzzer: a target without one needs no set-up.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// The input being replayed, for the failure report.
struct Current {
  char path[4096] = {};
  const uint8_t *data = nullptr;
  size_t size = 0;
};

Current &current() {
  static Current input;
  return input;
}

void writeText(const char *text) {
  const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

// Only write(2): this also runs from a signal handler.
void reportFailingInput() {
  const Current &input = current();
  writeText("\n==== failing input: ");
  writeText(input.path);
  writeText("\n==== its bytes in hex:\n");
  static constexpr char digits[] = "0123456789abcdef";
  char line[16 * 3 + 2];
  for (size_t offset = 0; offset < input.size; offset += 16) {
    size_t used = 0;
    for (size_t index = offset; index < input.size && index < offset + 16; ++index) {
      line[used++] = digits[input.data[index] >> 4U];
      line[used++] = digits[input.data[index] & 15U];
      line[used++] = ' ';
    }
    line[used++] = '\n';
    line[used] = '\0';
    writeText(line);
  }
}

void onFatalSignal(int signalNumber) {
  reportFailingInput();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

std::vector<std::filesystem::path> inputsOf(const char *argument) {
  std::vector<std::filesystem::path> inputs;
  const std::filesystem::path path(argument);
  if (std::filesystem::is_directory(path)) {
    for (const auto &entry : std::filesystem::recursive_directory_iterator(path)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
  } else {
    inputs.push_back(path);
  }
  return inputs;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE-OR-DIRECTORY...\n", argv[0]);
    return 2;
  }
  for (const int signalNumber : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE}) signal(signalNumber, onFatalSignal);
#ifdef MSGSIEVE_SANITIZED
  __sanitizer_set_death_callback(reportFailingInput);
#endif
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  size_t replayed = 0;
  for (int index = 1; index < argc; ++index) {
    for (const std::filesystem::path &path : inputsOf(argv[index])) {
      std::ifstream file(path, std::ios::binary);
      if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 2;
      }
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      Current &input = current();
      std::snprintf(input.path, sizeof input.path, "%s", path.c_str());
      input.data = bytes.data();
      input.size = bytes.size();
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs, no finding\n", replayed);
  return replayed > 0 ? 0 : 1;
}
