// The 12-second guard around each phase that runs print commands.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "qv/sys_error.h"

namespace qv::host {

inline constexpr std::chrono::seconds WATCHDOG_TIMEOUT{12};
inline constexpr int WATCHDOG_EXIT_STATUS = 70;

// How long a watchdog that has fired waits between killing the command and
// ending the process, in milliseconds: 0 in the program. Tests set it to hold
// open the moment in which the killed command has ended and the process has
// not.
extern std::atomic<std::int64_t> WATCHDOG_EXIT_PAUSE_MS;

// The sending end of a running watchdog's channel.
class WatchdogGuard {
 public:
  struct Channel;
  explicit WatchdogGuard(std::shared_ptr<Channel> channel);
  WatchdogGuard(WatchdogGuard&&) noexcept;
  WatchdogGuard& operator=(WatchdogGuard&&) noexcept;
  ~WatchdogGuard();  // releasing the guard without a message also ends the thread quietly

 private:
  friend void stop_watchdog(WatchdogGuard guard);
  std::shared_ptr<Channel> channel_;
};

// Starts a detached watchdog thread: unless stopped within 12 s on the
// monotonic clock it writes "quorvix-print-host: PLATFORM_TIMEOUT (<label>)",
// kills the active command's process group and exits the process with 70.
// `label` must be a string literal. Fails with the system's error when the
// thread cannot be created (the process or thread limit, no memory for its
// stack); the phase must then not run its commands.
[[nodiscard]] std::expected<WatchdogGuard, SysError> start_watchdog(std::string_view label);

// Ends the watchdog quietly. Once the watchdog has fired, this (like
// releasing the guard) blocks until the process has ended.
void stop_watchdog(WatchdogGuard guard);

}  // namespace qv::host
