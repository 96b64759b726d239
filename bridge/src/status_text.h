// Texts the status window builds from its state: cut texts, ages of stored
// times and the diagnostics text for the clipboard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "status_records.h"

namespace qv::bridge {

inline constexpr std::size_t STATUS_MESSAGE_DETAIL_LIMIT = 180;
inline constexpr std::size_t JOB_ID_DISPLAY_LIMIT = 34;

// `text` when it has at most `limit` characters, else its first `limit`
// characters followed by "…". It reads no more of `text` than the
// characters it keeps and the first byte after them.
std::string truncate_chars(std::string_view text, std::size_t limit);

// The wall clock in milliseconds since the Unix epoch (0 before the epoch).
std::uint64_t wall_clock_ms();

// The age of millisecond time `timestamp` at `now_ms`: "just now", "{}m ago",
// "{}h ago" or "{}d ago" (a time in the future is "just now").
std::string format_relative_time(std::uint64_t timestamp, std::uint64_t now_ms);
std::string format_relative_time(std::uint64_t timestamp);

// The architecture word of this build, as the host reports it.
std::string_view build_arch();

// The seven lines of the diagnostics text, joined by "\n" (no final one).
std::string diagnostics_text(const Snapshot& snapshot, std::uint64_t now_ms);
std::string diagnostics_text(const Snapshot& snapshot);

}  // namespace qv::bridge
