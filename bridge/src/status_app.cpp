/*
 * Drives the status window's refresh cycle through a channel. start_refresh gives a new sender to
 * the starter and keeps the receiver; while that receiver exists a refresh is pending, which
 * blocks new refreshes and sets the button label and state. advance_refresh_cycle is called
 * repeatedly: it polls the receiver, applies a ready snapshot or records a message, and starts
 * another refresh once AUTO_REFRESH_INTERVAL has passed since the last outcome.
 */
#include "status_app.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "status_text.h"

namespace qv::bridge {

namespace {

// Whole seconds from `from` to `to` (0 when `to` is earlier).
std::chrono::seconds::rep whole_seconds(MonoClock::time_point from, MonoClock::time_point to) {
  // Guards the subtraction so a later stored time never gives a negative count.
  if (to <= from) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace

StatusApp create_status_app(std::string host_path, MonoClock::time_point now,
                            const RefreshStarter& starter) {
  StatusApp app;
  app.snapshot.host_path = std::move(host_path);
  app.last_outcome_at = now;
  start_refresh(app, starter);
  return app;
}

void start_refresh(StatusApp& app, const RefreshStarter& starter) {
  // At most one refresh is in flight; a second call while one is pending does nothing.
  if (app.refresh_receiver) return;
  auto [sender, receiver] = make_channel<WorkerOutcome>();
  starter(std::move(sender));
  app.refresh_receiver = std::move(receiver);
  // Clearing the message stops an earlier failure from showing during the new attempt.
  app.status_message.reset();
}

std::string timed_out_message(bool has_snapshot) {
  return has_snapshot
             ? "Printer status refresh timed out and was stopped. The last completed status is "
               "still shown; you can retry now."
             : "Printer status refresh timed out and was stopped. No completed status is "
               "available yet; you can retry now.";
}

std::string failed_message(std::string_view failure, bool has_snapshot) {
  return "Printer status refresh failed: " +
         truncate_chars(failure, STATUS_MESSAGE_DETAIL_LIMIT) + "." +
         (has_snapshot ? " The last completed status is still shown."
                       : " No completed status is available yet.");
}

void advance_refresh_cycle(StatusApp& app, MonoClock::time_point now,
                           const RefreshStarter& starter) {
  if (app.refresh_receiver) {
    if (auto outcome = app.refresh_receiver->try_receive()) {
      // Resetting the receiver ends the pending state, and its destructor marks the channel closed
      // so later sends fail.
      app.refresh_receiver.reset();
      // The interval counts from the outcome, not the start; with an interval of N seconds, an
      // outcome at time T starts the next refresh at T+N.
      app.last_outcome_at = now;
      std::visit(
          [&](auto& o) {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, WorkerReady>) {
              app.snapshot = std::move(o.snapshot);
              app.status_message.reset();
              app.has_snapshot = true;
            } else if constexpr (std::is_same_v<T, WorkerTimedOut>) {
              // Timeouts and failures keep the old snapshot; has_snapshot only picks the wording.
              app.status_message = timed_out_message(app.has_snapshot);
            } else {
              app.status_message = failed_message(o.text, app.has_snapshot);
            }
          },
          *outcome);
    }
  }
  if (!app.refresh_receiver &&
      whole_seconds(app.last_outcome_at, now) >= AUTO_REFRESH_INTERVAL.count())
    start_refresh(app, starter);
}

bool refresh_pending(const StatusApp& app) { return app.refresh_receiver.has_value(); }

std::string_view refresh_button_label(const StatusApp& app) {
  return refresh_pending(app) ? "Refreshing\u2026" : "Refresh now";
}

bool refresh_button_enabled(const StatusApp& app) { return !refresh_pending(app); }

bool copy_button_enabled(const StatusApp& app) { return app.has_snapshot; }

std::string copy_diagnostics(StatusApp& app, MonoClock::time_point now, std::uint64_t now_ms) {
  std::string text = diagnostics_text(app.snapshot, now_ms);
  // The copy time starts the copied hint, which copied_hint_visible shows for COPIED_HINT_SECONDS.
  app.copied_at = now;
  return text;
}

bool copied_hint_visible(const StatusApp& app, MonoClock::time_point now) {
  return app.copied_at && whole_seconds(*app.copied_at, now) < COPIED_HINT_SECONDS.count();
}

}  // namespace qv::bridge
