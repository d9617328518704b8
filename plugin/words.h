// Word matching and the decimal parser, shared by the start-up parameters and
// the operator commands. A word is a run of ASCII letters and digits.
#ifndef MSGSIEVE_PLUGIN_WORDS_H
#define MSGSIEVE_PLUGIN_WORDS_H

#include <cstdint>

// Returns the length of the word at the start of text.
uint32_t wordLength(const char *text);

// Compares the words at the starts of first and second, ignoring case. The
// result is 0 when they are equal, -1 when the first is shorter, and 1 when
// it is longer or differs.
int wordCmp(const char *first, const char *second);

// Returns the first character of text that is not a blank (0x20), or null
// when only blanks are left before the NUL.
const char *nextWord(const char *text);

// Reads text as strtol does with base 10, but saturates at the limits of
// int32_t whatever the width of long.
int32_t parseDecimalInt32(const char *text);

#endif  // MSGSIEVE_PLUGIN_WORDS_H
