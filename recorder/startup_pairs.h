// The recorder's start-up pairs: what they ask of the recorder itself, and
// the vector of every other string, handed on to the screening plug-in.
#ifndef MSGSIEVE_RECORDER_STARTUP_PAIRS_H
#define MSGSIEVE_RECORDER_STARTUP_PAIRS_H

#include <cstdint>

inline constexpr uint32_t defaultLimitMib = 1024;
inline constexpr uint64_t largestLimitMib = UINT32_MAX;
inline constexpr uint64_t largestRingSize = 10000;

// What happens to the messages when the screening plug-in cannot be used.
enum class Unscreened : uint8_t { pass, refuse };

struct StartupRequest {
  const char *capturePath = nullptr;
  const char *pluginPath = nullptr;
  const char *badLimit = nullptr;       // a recordlimit value that is no limit
  const char *badRingSize = nullptr;    // a recordfiles value that is no count
  const char *badUnscreened = nullptr;  // an unscreened value that is neither choice
  uint32_t limitMib = defaultLimitMib;
  uint32_t ringSize = 1;
  Unscreened unscreened = Unscreened::pass;
  int32_t handedOn = 0;  // strings for the screening plug-in, the vector's first included
};

// Reads the recorder's own pairs out of the host's vector: the last of each
// keyword counts, and a bad value, named for the log, changes nothing.
StartupRequest readStartupPairs(int32_t argc, char **argv);

// Fills handedOn (room for request.handedOn + 1) with the host's first
// string, then every string that is not the recorder's own, in order, then a
// null.
void copyHandedOnStrings(int32_t argc, char **argv, char **handedOn);

#endif  // MSGSIEVE_RECORDER_STARTUP_PAIRS_H
