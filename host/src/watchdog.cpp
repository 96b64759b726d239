#include "watchdog.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "fatal_line.h"
#include "print_command.h"

namespace qv::host {

std::atomic<std::int64_t> WATCHDOG_EXIT_PAUSE_MS{0};

// The watchdog's channel: empty messages, no capacity limit. A message and
// the release of the sending end both wake the receiver for good, so one
// flag carries both.
struct WatchdogGuard::Channel {
  std::mutex mutex;
  std::condition_variable wake;
  bool closed = false;  // a message was sent or the guard was released

  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    wake.notify_all();
  }
};

WatchdogGuard::WatchdogGuard(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
WatchdogGuard::WatchdogGuard(WatchdogGuard&&) noexcept = default;

WatchdogGuard& WatchdogGuard::operator=(WatchdogGuard&& other) noexcept {
  if (this != &other) {
    if (channel_) channel_->close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

WatchdogGuard::~WatchdogGuard() {
  if (channel_) channel_->close();
}

namespace {

void watch(std::shared_ptr<WatchdogGuard::Channel> channel, std::chrono::steady_clock::time_point deadline,
           std::string_view label) {
  std::unique_lock lock(channel->mutex);
  if (channel->wake.wait_until(lock, deadline, [&] { return channel->closed; })) return;
  // Fired, and final: the lock stays held up to the exit. Stopping or
  // releasing the guard takes it, so the main thread, which sees the killed
  // command return, can never end the phase and act on that result. The
  // line never waits for room on standard error: nothing may hold up the
  // kill and the exit.
  write_fatal_line("quorvix-print-host: PLATFORM_TIMEOUT (" + std::string(label) + ")\n");
  kill_active_command();
  if (const std::int64_t pause = WATCHDOG_EXIT_PAUSE_MS.load(); pause > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  }
  // An ordinary exit with the watchdog's status. _exit rather than exit: the
  // main thread is still running, and static destructors or atexit handlers
  // run from here would race with it. Nothing is left buffered that matters:
  // the request in progress gets no response by design.
  ::_exit(WATCHDOG_EXIT_STATUS);
}

}  // namespace

std::expected<WatchdogGuard, SysError> start_watchdog(std::string_view label) {
  auto channel = std::make_shared<WatchdogGuard::Channel>();
  // steady_clock is CLOCK_MONOTONIC on Linux and the raw uptime clock on
  // macOS; neither follows changes of the wall clock.
  const auto deadline = std::chrono::steady_clock::now() + WATCHDOG_TIMEOUT;
  try {
    std::thread(watch, channel, deadline, label).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(sys_error(e.code().value()));
  }
  return WatchdogGuard(std::move(channel));
}

void stop_watchdog(WatchdogGuard guard) {
  // The message; the guard is released when it goes out of scope here.
  if (guard.channel_) guard.channel_->close();
}

}  // namespace qv::host
