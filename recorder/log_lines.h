// What every line the recorder logs is made of: its tags, the system's
// reason for a failure, and counts as the lines print them.
#ifndef MSGSIEVE_RECORDER_LOG_LINES_H
#define MSGSIEVE_RECORDER_LOG_LINES_H

#include <string.h>

#include <cstddef>
#include <cstdint>

inline constexpr char logTag[] = "msgsieve-record";
// A recorder that screens nothing says so as a plug-in that cannot start does.
inline constexpr char disasterTag[] = "DISASTER: ";

inline constexpr size_t errorTextSize = 128;

inline const char *errorText(int error, char (&text)[errorTextSize]) { return strerror_r(error, text, sizeof text); }

inline unsigned long long asLong(uint64_t value) { return static_cast<unsigned long long>(value); }

// "message" after a count of one, "messages" after any other.
inline const char *messagesWord(uint64_t count) { return count == 1 ? "message" : "messages"; }

#endif  // MSGSIEVE_RECORDER_LOG_LINES_H
