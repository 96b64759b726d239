// Wall-clock milliseconds for stored times.
#pragma once

#include <cstdint>
#include <ctime>

namespace qv::host {

// Milliseconds since the Unix epoch of a real-time clock reading: whole
// seconds times 1000 plus the nanoseconds of the second divided by 1,000,000;
// 0 when the reading is before the epoch.
std::uint64_t ms_from_timespec(const timespec& t);

// The wall clock now, as ms_from_timespec.
std::uint64_t now_ms();

}  // namespace qv::host
