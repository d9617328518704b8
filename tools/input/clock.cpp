#include "clock.h"

#include <ctime>

namespace hosttool {

int64_t nowMicroseconds() {
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * microsecondsPerSecond + now.tv_nsec / 1000;
}

}  // namespace hosttool
