// The plug-in's limits: every fixed size that bounds a buffer or a table,
// each with why it has its value. Everything lives on the stack of a call or
// in a table built at compile time, so these are all the plug-in's memory
// beyond its storage.
#ifndef MSGSIEVE_PLUGIN_PLUGIN_LIMITS_H
#define MSGSIEVE_PLUGIN_PLUGIN_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace limits {

// The buffer that the host decodes encoded chat text into: the size the host
// is promised, which holds 255 characters and their NUL.
inline constexpr uint32_t chatTextBufferSize = 256;

// The largest count the encoded chat text may give: the count includes its
// own two bytes and the terminator, so it decodes count - 3 bytes, and the
// buffer takes at most 255 of them.
inline constexpr uint16_t largestEncodedCount = chatTextBufferSize + 2;

// A user's name as the host keeps it: a length byte and up to 31
// characters, so 31 characters and a NUL once turned into a C string.
inline constexpr uint32_t userNameBufferSize = 32;

// A setting's keyword or its name in the start-up line, with its NUL: the
// longest, "debugextendedinfo", has 17 characters.
inline constexpr size_t settingNameSize = 20;

// A 32-bit number written in decimal: a sign, ten digits and the NUL.
inline constexpr size_t int32TextSize = 12;

// The start-up line and the status line that show every setting: room for
// the longer opening, every name with "off" or the longest number, their
// separators, the start-up line's closing blank and the NUL (settings.cpp
// checks the sum).
inline constexpr size_t settingsLineSize = 128;

// The type codes one simple rule row stands for, and its tests after the
// head: the most any row of simple_rules.h needs; an unused place is empty.
inline constexpr uint32_t maxCodesPerRule = 5;
inline constexpr uint32_t maxStepsPerRule = 4;

// The dispatch's slots are found from the top bits of a multiplicative hash
// of the type code: 256 slots for the 41 type codes leaves the search for a
// multiplier that puts each code in a slot of its own short, and the table
// small enough to stay in the cache.
inline constexpr uint32_t dispatchSlotBits = 8;

}  // namespace limits

#endif  // MSGSIEVE_PLUGIN_PLUGIN_LIMITS_H
