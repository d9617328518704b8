// A record's time: microseconds since the epoch, 0 when unknown. The clock
// gives seconds and a fraction; a time before the epoch, or one too far
// ahead for the 64-bit field, is stored as unknown rather than as a wrong
// time. Plain functions, so that the recorder (libc only) and its tests share
// them.
#ifndef MSGSIEVE_RECORDER_RECORD_TIME_H
#define MSGSIEVE_RECORDER_RECORD_TIME_H

#include <stdint.h>

#include <type_traits>

namespace record_time {

inline constexpr uint64_t microsPerSecond = 1000000U;
inline constexpr uint32_t nanosPerMicro = 1000U;
// The last second whose microseconds fit in 64 bits.
inline constexpr int64_t largestSeconds = static_cast<int64_t>(UINT64_MAX / microsPerSecond) - 1;

// From seconds and microseconds, as gettimeofday gives them, in the
// clock's own integer type. This runs once a record, so each field is
// tested with one comparison: read unsigned, a negative value lies above
// every value in range.
template <typename Integer>
constexpr uint64_t fromMicroseconds(Integer seconds, Integer micros) {
  using Unsigned = std::make_unsigned_t<Integer>;
  constexpr Unsigned largestOfType = static_cast<Unsigned>(~Unsigned{0}) >> 1U;
  constexpr Unsigned largest =
      largestOfType < static_cast<uint64_t>(largestSeconds) ? largestOfType : static_cast<Unsigned>(largestSeconds);
  if (static_cast<Unsigned>(seconds) > largest || static_cast<Unsigned>(micros) >= microsPerSecond) {
    return 0;
  }
  return static_cast<uint64_t>(static_cast<Unsigned>(seconds)) * microsPerSecond + static_cast<Unsigned>(micros);
}

// From seconds and nanoseconds, as the 64-bit clock_gettime gives them. The
// nanoseconds are below a second, so they are divided in 32 bits: the i386
// build then needs no call into libgcc for a 64-bit division.
constexpr uint64_t fromNanoseconds(int64_t seconds, int64_t nanos) {
  if (nanos < 0 || nanos >= static_cast<int64_t>(microsPerSecond * nanosPerMicro)) {
    return 0;
  }
  return fromMicroseconds<int64_t>(seconds, static_cast<uint32_t>(nanos) / nanosPerMicro);
}

}  // namespace record_time

#endif  // MSGSIEVE_RECORDER_RECORD_TIME_H
