// Word matching and the decimal parser. Both follow the POSIX locale, whatever
// locale the host has set.
#include "words.h"

#include <cstdint>

namespace {

// Only the letters and digits of the POSIX locale count; bytes 128 to 255
// never do.
bool isWordCharacter(char character) {
  const auto byte = static_cast<unsigned char>(character);
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

char foldCase(char character) {
  return (character >= 'A' && character <= 'Z') ? static_cast<char>(character - 'A' + 'a') : character;
}

// This is the white space that strtol skips in the POSIX locale.
bool isStrtolSpace(char character) { return character == ' ' || (character >= '\t' && character <= '\r'); }

}  // namespace

uint32_t wordLength(const char *text) {
  uint32_t length = 0;
  while (isWordCharacter(text[length])) {
    ++length;
  }
  return length;
}

int wordCmp(const char *first, const char *second) {
  const uint32_t firstLength = wordLength(first);
  const uint32_t secondLength = wordLength(second);
  if (firstLength < secondLength) {
    return -1;
  }
  if (firstLength > secondLength) {
    return 1;
  }
  for (uint32_t index = 0; index < firstLength; ++index) {
    if (foldCase(first[index]) != foldCase(second[index])) {
      return 1;
    }
  }
  return 0;
}

const char *nextWord(const char *text) {
  while (*text == ' ') {
    ++text;
  }
  return *text == '\0' ? nullptr : text;
}

int32_t parseDecimalInt32(const char *text) {
  while (isStrtolSpace(*text)) {
    ++text;
  }
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  // The magnitude is kept in 64 bits and stops growing once it is past the
  // limit, so that the result saturates the same way on every build.
  constexpr int64_t magnitudeLimit = int64_t{INT32_MAX} + 1;
  int64_t magnitude = 0;
  while (*text >= '0' && *text <= '9') {
    if (magnitude <= magnitudeLimit) {
      magnitude = magnitude * 10 + (*text - '0');
    }
    ++text;
  }
  if (negative) {
    return magnitude >= magnitudeLimit ? INT32_MIN : static_cast<int32_t>(-magnitude);
  }
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}
