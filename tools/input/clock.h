// The tool's clock: the present in microseconds since the epoch, the unit
// every time of the tool is counted in.
#ifndef MSGSIEVE_TOOLS_CLOCK_H
#define MSGSIEVE_TOOLS_CLOCK_H

#include <cstdint>

namespace hosttool {

inline constexpr int64_t microsecondsPerSecond = 1000000;

// The clock through the C library, whose time_t is 64 bits wide in every
// build of the tool, so that the present is right past 2038 on i386 too; 0
// when the clock cannot be read.
int64_t nowMicroseconds();

}  // namespace hosttool

#endif  // MSGSIEVE_TOOLS_CLOCK_H
