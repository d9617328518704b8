// A record's time: microseconds since the epoch, 0 when unknown. The clock
// gives seconds and a fraction; a time before the epoch, or one too far
// ahead for the 64-bit field, is stored as unknown rather than as a wrong
// time. Plain functions, so that the recorder (libc only) and its tests share
// them.
#ifndef MSGSIEVE_RECORDER_RECORD_TIME_H
#define MSGSIEVE_RECORDER_RECORD_TIME_H

#include <stdint.h>

namespace record_time {

inline constexpr uint64_t microsPerSecond = 1000000U;
inline constexpr uint32_t nanosPerMicro = 1000U;
// The last second whose microseconds fit in 64 bits.
inline constexpr int64_t largestSeconds = static_cast<int64_t>(UINT64_MAX / microsPerSecond) - 1;

// From seconds and microseconds, as gettimeofday gives them.
constexpr uint64_t fromMicroseconds(int64_t seconds, int64_t micros) {
  if (seconds < 0 || seconds > largestSeconds || micros < 0 || micros >= static_cast<int64_t>(microsPerSecond)) {
    return 0;
  }
  return static_cast<uint64_t>(seconds) * microsPerSecond + static_cast<uint64_t>(micros);
}

// From seconds and nanoseconds, as the 64-bit clock_gettime gives them. The
// nanoseconds are below a second, so they are divided in 32 bits: the i386
// build then needs no call into libgcc for a 64-bit division.
constexpr uint64_t fromNanoseconds(int64_t seconds, int64_t nanos) {
  if (nanos < 0 || nanos >= static_cast<int64_t>(microsPerSecond * nanosPerMicro)) {
    return 0;
  }
  return fromMicroseconds(seconds, static_cast<uint32_t>(nanos) / nanosPerMicro);
}

}  // namespace record_time

#endif  // MSGSIEVE_RECORDER_RECORD_TIME_H
