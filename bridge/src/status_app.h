// The status window's state and its refresh cycle as the window sees it:
// start a refresh, collect its outcome once per frame without waiting, turn
// failures into a status message, refresh again 5 s after the last outcome;
// and the state behind the action row.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "status_records.h"
#include "worker_supervision.h"

namespace qv::bridge {

using MonoClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds AUTO_REFRESH_INTERVAL{5};
inline constexpr std::chrono::seconds REPAINT_INTERVAL{1};
inline constexpr std::chrono::seconds COPIED_HINT_SECONDS{3};

// Starts the work of one refresh, which sends exactly one outcome on the
// sender it is given (the window passes start_refresh_thread).
using RefreshStarter = std::function<void(OutcomeSender)>;

struct StatusApp {
  Snapshot snapshot;                               // on show
  std::optional<OutcomeReceiver> refresh_receiver;  // present while a refresh is in flight
  std::optional<std::string> status_message;
  MonoClock::time_point last_outcome_at;
  std::optional<MonoClock::time_point> copied_at;
  bool has_snapshot = false;
};

// The window state at creation, showing a placeholder Snapshot for
// `host_path`, with its first refresh already started.
StatusApp create_status_app(std::string host_path, MonoClock::time_point now,
                            const RefreshStarter& starter);

// Starts a refresh unless one is in flight; clears the status message.
void start_refresh(StatusApp& app, const RefreshStarter& starter);

// The per-frame part of the refresh cycle: takes an outcome if one has come,
// then starts the auto refresh once 5 whole seconds have passed since the
// last outcome.
void advance_refresh_cycle(StatusApp& app, MonoClock::time_point now,
                           const RefreshStarter& starter);

// The status messages of a refresh that ended without a Snapshot.
std::string timed_out_message(bool has_snapshot);
std::string failed_message(std::string_view failure, bool has_snapshot);

// The action row.
bool refresh_pending(const StatusApp& app);
std::string_view refresh_button_label(const StatusApp& app);
bool refresh_button_enabled(const StatusApp& app);
bool copy_button_enabled(const StatusApp& app);
// A click on "Copy diagnostics": the text for the clipboard; notes the time.
std::string copy_diagnostics(StatusApp& app, MonoClock::time_point now, std::uint64_t now_ms);
// Whether "Copied" shows: fewer than 3 whole seconds since the last click.
bool copied_hint_visible(const StatusApp& app, MonoClock::time_point now);

}  // namespace qv::bridge
