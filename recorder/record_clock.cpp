#include "record_clock.h"

#include <dlfcn.h>

#include "loader_versions.h"

// In the i386 build, libc's gettimeofday goes through two wrappers of its
// own (to its 64-bit clock_gettime and back) before it reaches the kernel's
// code in the vDSO, and costs a third more than the vDSO's own functions,
// which the recorder therefore calls directly when the loader has the vDSO
// mapped. Their 32-bit gettimeofday runs out in January 2038, so the vDSO's
// 64-bit clock_gettime64 comes first, where the kernel has one (Linux 5.1
// and later); gettimeofday is the fallback on older kernels, and libc's
// where there is no vDSO. Both fill the kernel's own types, whatever libc's
// time_t is in this build. The x86_64 libc binds gettimeofday to the vDSO
// itself, and its time is 64-bit there.
#if defined(__i386__)
namespace {
constexpr char vdsoName[] = "linux-gate.so.1";
constexpr char vdsoClock64[] = "__vdso_clock_gettime64";
constexpr char vdsoTimeOfDay[] = "__vdso_gettimeofday";
constexpr char vdsoVersion[] = "LINUX_2.6";
static_assert(sizeof(timeval) == 2 * sizeof(long), "the vDSO fills a timeval of two longs");
}  // namespace
#endif

void chooseClock(RecordClock &clock) {
  clock.timeOfDay = &gettimeofday;
#if defined(__i386__)
  void *vdso = dlopen(vdsoName, RTLD_NOW | RTLD_NOLOAD);
  if (vdso == nullptr) {
    return;
  }
  if (void *found = dlvsym(vdso, vdsoClock64, vdsoVersion); found != nullptr) {
    clock.vdso = vdso;
    clock.clock64 = reinterpret_cast<Clock64Fn>(found);
  } else if (found = dlvsym(vdso, vdsoTimeOfDay, vdsoVersion); found != nullptr) {
    clock.vdso = vdso;
    clock.timeOfDay = reinterpret_cast<TimeOfDayFn>(found);
  } else {
    (void)dlclose(vdso);
  }
#endif
}

void releaseClock(RecordClock &clock) {
  if (clock.vdso != nullptr) {
    (void)dlclose(clock.vdso);
    clock.vdso = nullptr;
  }
}
