// The plug-in frame's helpers shared with the rules: word matching and the
// decimal parser used by both the start-up parameters and the chat commands.
#ifndef MSGSIEVE_PLUGIN_MSGSIEVE_H
#define MSGSIEVE_PLUGIN_MSGSIEVE_H

#include <cstdint>

#include "storage.h"

// Length of the word (a run of ASCII letters and digits) at the start of text.
uint32_t wordLength(const char *text);

// Compares the words at the starts of first and second, case-folded:
// 0 when equal, -1 when the first is shorter, 1 when longer or different.
int wordCmp(const char *first, const char *second);

// The first character of text that is not a blank (0x20), or null at the NUL.
const char *nextWord(const char *text);

// Reads text as strtol does with base 10, saturating at the int32 limits.
int32_t parseDecimalInt32(const char *text);

// "on" sets the setting bit and "off" clears it; a null or any other value keeps it.
void applyOnOff(PluginStorage *storage, uint32_t bit, const char *value);

// Releases the storage through the host.
void freeStorage(PluginStorage *storage);

#endif  // MSGSIEVE_PLUGIN_MSGSIEVE_H
