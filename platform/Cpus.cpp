/*
 * Counts the processors the calling thread may be scheduled on, with fallbacks that keep the
 * result at least 1.
 */
#include "platform/Cpus.h"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

unsigned UsableCpuCount() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}
