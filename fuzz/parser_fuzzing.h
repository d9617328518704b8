// What the msgsieve-host parser fuzz targets share: the input as a file, as
// the tool reads one, and the report of a broken invariant.
#ifndef MSGSIEVE_FUZZ_PARSER_FUZZING_H
#define MSGSIEVE_FUZZ_PARSER_FUZZING_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The fuzz input as a read-only stream, or null for an empty input.
inline std::FILE *openFuzzInput(const uint8_t *data, size_t size) {
  return size == 0 ? nullptr : fmemopen(const_cast<uint8_t *>(data), size, "rb");
}

[[noreturn]] inline void brokenInvariant(const char *parser, const char *what) {
  std::fprintf(stderr, "msgsieve-host %s fuzz invariant broken: %s\n", parser, what);
  std::abort();
}

#endif  // MSGSIEVE_FUZZ_PARSER_FUZZING_H
