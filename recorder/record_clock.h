// The clock a recording reads once a record: the time of day, as 64 bits in
// both builds. Reading it is a large share of what a record costs, so the
// clock is chosen once, at the start of a recording, and read inline.
#ifndef MSGSIEVE_RECORDER_RECORD_CLOCK_H
#define MSGSIEVE_RECORDER_RECORD_CLOCK_H

#include <sys/time.h>
#include <time.h>

#include <cstdint>

#include "record_time.h"

// How the recorder reads the time of day: libc's gettimeofday, or the
// kernel's own in the vDSO, which takes the same arguments.
using TimeOfDayFn = int (*)(timeval *, void *);

// The kernel's 64-bit time, as its clock_gettime64 fills it in the i386
// build, whatever size libc's time_t has there.
struct KernelTimespec {
  int64_t seconds;
  int64_t nanoseconds;
};
using Clock64Fn = int (*)(clockid_t, KernelTimespec *);

struct RecordClock {
  // Where the clock is read into for each record. It lives here rather than
  // on the stack so that the path every message takes holds no array that
  // the stack protector would have to guard.
  timeval now;
  KernelTimespec now64;
  TimeOfDayFn timeOfDay;
  Clock64Fn clock64;  // the vDSO's 64-bit clock, when the i386 build found one; else null
  void *vdso;         // from dlopen when a clock is the vDSO's; else null
};

// Picks the cheapest clock that gives 64-bit time.
void chooseClock(RecordClock &clock);

// Gives back what chooseClock took from the loader.
void releaseClock(RecordClock &clock);

// Microseconds since the epoch; 0 when the clock fails or its time does not
// fit. Inlined into the record's prefix, as it was before the 64-bit clock
// made it larger: a call of its own would cost more than the test it holds.
[[gnu::always_inline]] inline uint64_t microsecondsNow(RecordClock &clock) {
#if defined(__i386__)
  if (clock.clock64 != nullptr) {
    KernelTimespec &now = clock.now64;
    if (clock.clock64(CLOCK_REALTIME, &now) != 0) {
      return 0;
    }
    return record_time::fromNanoseconds(now.seconds, now.nanoseconds);
  }
#endif
  timeval &now = clock.now;
  if (clock.timeOfDay(&now, nullptr) != 0) {
    return 0;
  }
  return record_time::fromMicroseconds(now.tv_sec, now.tv_usec);
}

#endif  // MSGSIEVE_RECORDER_RECORD_CLOCK_H
