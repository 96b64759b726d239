/*
 * Converts real-time clock readings to epoch milliseconds, clamping readings before the epoch to
 * 0.
 */
#include "clock.h"

namespace qv::host {

std::uint64_t ms_from_timespec(const timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000u + static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000u;
}

std::uint64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return ms_from_timespec(t);
}

}  // namespace qv::host
