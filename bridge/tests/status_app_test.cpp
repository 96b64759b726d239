// The window's state and refresh cycle, driven with a hand-set monotonic
// clock and refreshes whose outcomes the test sends itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "status_app.h"
#include "status_text.h"

namespace qv::bridge {
namespace {

using namespace std::chrono_literals;

// Refreshes started by the window; the test plays the refresh thread.
struct FakeRefreshes {
  // Holds each OutcomeSender the window handed to the starter, in start order; finish only ever
  // answers the newest one.
  std::vector<OutcomeSender> started;
  // The starter keeps a pointer to this object, so it is valid only while this FakeRefreshes lives
  // in place. It records the sender and runs no worker.
  RefreshStarter starter() {
    return [this](OutcomeSender sender) { started.push_back(std::move(sender)); };
  }
  // Plays the refresh thread finishing the newest refresh. The send must succeed, which it does
  // only while the window still holds the receiving end. The app sees the outcome only at its next
  // frame.
  void finish(WorkerOutcome outcome) {
    // An ASSERT in a void helper ends only this helper; the test's later expectations then report
    // the outcome that never arrived.
    ASSERT_FALSE(started.empty());
    ASSERT_TRUE(started.back().send(std::move(outcome)));
  }
};

// Keeps host_path equal to the fixture's creation path, so only the queues differ from the
// placeholder.
Snapshot snapshot_with_queues(std::vector<PrinterQueue> queues) {
  Snapshot s;
  s.host_path = "/opt/helper";
  s.queues = std::move(queues);
  return s;
}

// Members are initialised in declaration order, and that order is needed here: refreshes must
// exist before starter captures it, and starter must exist before create_status_app uses it to
// start the first refresh. Reordering these members would give the app a starter that points at an
// object not yet built.
class StatusAppTest : public ::testing::Test {
 protected:
  // Every frame time is t0 plus an offset, and t0 lies 1000 hours past the clock's epoch.
  MonoClock::time_point t0 = MonoClock::time_point() + 1000h;
  FakeRefreshes refreshes;
  RefreshStarter starter = refreshes.starter();
  StatusApp app = create_status_app("/opt/helper", t0, starter);

  // Runs one window frame at t0 + at, which takes any outcome that has arrived and may start the
  // next automatic refresh through the same starter.
  void frame(MonoClock::duration at) { advance_refresh_cycle(app, t0 + at, starter); }
};

TEST_F(StatusAppTest, StartsWithAPlaceholderAndItsFirstRefreshInFlight) {
  // Creating the app starts exactly one refresh. The placeholder has only host_path set, and
  // has_snapshot stays false until a Ready arrives.
  EXPECT_EQ(refreshes.started.size(), 1u);
  EXPECT_TRUE(refresh_pending(app));
  EXPECT_EQ(app.snapshot.host_path, "/opt/helper");
  EXPECT_FALSE(app.has_snapshot);
  EXPECT_FALSE(app.status_message);
  EXPECT_EQ(refresh_button_label(app), "Refreshing\u2026");
  // While a refresh is pending, the refresh button is disabled. Copying stays disabled until a
  // first snapshot exists.
  EXPECT_FALSE(refresh_button_enabled(app));
  EXPECT_FALSE(copy_button_enabled(app));
  EXPECT_FALSE(copied_hint_visible(app, t0));
  // Frames without an outcome change nothing and start nothing.
  frame(30s);
  EXPECT_EQ(refreshes.started.size(), 1u);
  EXPECT_TRUE(refresh_pending(app));
}

// The wording of a message depends on has_snapshot: before any Ready it says no completed status
// exists, and afterwards it says the last one is still shown.
TEST_F(StatusAppTest, StatusMessagesBeforeAndAfterTheFirstSnapshot) {
  const std::string timed_out_before =
      "Printer status refresh timed out and was stopped. No completed status is available yet; "
      "you can retry now.";
  const std::string timed_out_after =
      "Printer status refresh timed out and was stopped. The last completed status is still "
      "shown; you can retry now.";

  refreshes.finish(WorkerTimedOut{});
  frame(1s);
  EXPECT_EQ(app.status_message, timed_out_before);
  EXPECT_FALSE(refresh_pending(app));
  EXPECT_EQ(refresh_button_label(app), "Refresh now");

  start_refresh(app, starter);  // "Refresh now"
  // Starting a refresh clears the previous message at once, before any outcome comes back.
  EXPECT_FALSE(app.status_message);
  // The worker's failure text is placed between a fixed prefix and an ending that depends on
  // has_snapshot.
  refreshes.finish(WorkerFailed{"the status worker exited with exit status: 1"});
  frame(2s);
  EXPECT_EQ(app.status_message,
            "Printer status refresh failed: the status worker exited with exit status: 1. No "
            "completed status is available yet.");

  start_refresh(app, starter);
  const Snapshot full = snapshot_with_queues({{"Office", true, "idle"}});
  refreshes.finish(WorkerReady{full});
  frame(3s);
  // A Ready replaces the snapshot, sets has_snapshot and clears the message.
  EXPECT_TRUE(app.has_snapshot);
  EXPECT_EQ(app.snapshot, full);
  EXPECT_FALSE(app.status_message);

  start_refresh(app, starter);
  refreshes.finish(WorkerTimedOut{});
  frame(4s);
  // has_snapshot is now true, so the same timeout gives the variant that says the last status is
  // still shown.
  EXPECT_EQ(app.status_message, timed_out_after);
  EXPECT_EQ(app.snapshot, full) << "a failure never touches the snapshot";

  start_refresh(app, starter);
  refreshes.finish(WorkerFailed{"the status worker output was unavailable"});
  frame(5s);
  EXPECT_EQ(app.status_message,
            "Printer status refresh failed: the status worker output was unavailable. The last "
            "completed status is still shown.");
  EXPECT_TRUE(app.has_snapshot);

  // An empty Ready replaces a fuller Snapshot completely.
  start_refresh(app, starter);
  // Snapshot{} also has an empty host_path, so not even the creation path survives the
  // replacement.
  refreshes.finish(WorkerReady{Snapshot{}});
  frame(6s);
  EXPECT_EQ(app.snapshot, Snapshot{});
}

// 180 characters pass unchanged, while 181 are cut to 180 followed by an ellipsis. The cut comes
// before the closing sentence, so the sentence is never lost.
TEST_F(StatusAppTest, LongFailureTextsAreCutTo180Characters) {
  const std::string exact(180, 'a');
  const std::string longer = std::string(180, 'b') + "c";
  EXPECT_EQ(failed_message(exact, false),
            "Printer status refresh failed: " + exact + ". No completed status is available yet.");
  EXPECT_EQ(failed_message(longer, false), "Printer status refresh failed: " +
                                               std::string(180, 'b') +
                                               "\u2026. No completed status is available yet.");
  refreshes.finish(WorkerFailed{longer});
  // The frame path builds the same text as failed_message with has_snapshot false.
  frame(0s);
  EXPECT_EQ(app.status_message, failed_message(longer, false));
}

// Counts UTF-8 characters, not bytes: 181 copies of a two-byte character are 362 bytes, and the
// cut keeps 180 characters, 360 bytes, plus an ellipsis. With a limit of 0, empty text stays empty
// and any other text becomes a lone ellipsis.
TEST(TruncateChars, CountsCharactersNotBytes) {
  std::string two_byte;
  for (int i = 0; i < 181; ++i) two_byte += "\u00e9";
  const std::string cut = truncate_chars(two_byte, 180);
  EXPECT_EQ(cut, two_byte.substr(0, 360) + "\u2026");
  EXPECT_EQ(truncate_chars(two_byte.substr(0, 360), 180), two_byte.substr(0, 360));
  EXPECT_EQ(truncate_chars("", 0), "");
  EXPECT_EQ(truncate_chars("ab", 0), "\u2026");
}

TEST_F(StatusAppTest, AutoRefreshStartsFiveWholeSecondsAfterTheLastOutcome) {
  // This frame has no outcome to take, so the delay has not begun.
  frame(7s);  // the first refresh takes 7 s
  refreshes.finish(WorkerReady{Snapshot{}});
  // The outcome is taken at 7.5 s, and the 5 s delay counts from this frame. At 12.499 s nothing
  // starts; at 12.5 s the second refresh starts.
  frame(7s + 500ms);
  ASSERT_FALSE(refresh_pending(app));
  frame(12s + 499ms);  // 4.999 s after the outcome
  EXPECT_FALSE(refresh_pending(app));
  EXPECT_EQ(refreshes.started.size(), 1u);
  frame(12s + 500ms);  // 5 s after the outcome
  EXPECT_TRUE(refresh_pending(app));
  EXPECT_EQ(refreshes.started.size(), 2u);
}

// At 20 s, long past 5 s after creation, the frame that takes the outcome still starts nothing.
// The delay restarts from that frame, so the message lasts until 25 s.
TEST_F(StatusAppTest, AnOutcomeTakenInAFrameNeverStartsTheNextRefreshInTheSameFrame) {
  refreshes.finish(WorkerTimedOut{});
  frame(20s);  // long after creation
  EXPECT_FALSE(refresh_pending(app));
  EXPECT_EQ(refreshes.started.size(), 1u);
  EXPECT_TRUE(app.status_message);
  // The message lives until the auto refresh starts, 5 s later.
  frame(24s);
  EXPECT_TRUE(app.status_message);
  frame(25s);
  EXPECT_TRUE(refresh_pending(app));
  EXPECT_FALSE(app.status_message);
}

TEST_F(StatusAppTest, RefreshNowIsIgnoredWhileARefreshIsInFlight) {
  // While a refresh is pending, start_refresh does nothing, so the second call adds no sender.
  start_refresh(app, starter);
  start_refresh(app, starter);
  EXPECT_EQ(refreshes.started.size(), 1u);
  refreshes.finish(WorkerReady{Snapshot{}});
  frame(1s);
  EXPECT_TRUE(refresh_button_enabled(app));
  // After an outcome, a manual start does not wait for the automatic delay.
  start_refresh(app, starter);  // a click before the 5 s: starts at once
  EXPECT_EQ(refreshes.started.size(), 2u);
  EXPECT_FALSE(refresh_button_enabled(app));
}

TEST_F(StatusAppTest, DroppedReceiverMakesTheRefreshSendFail) {
  // The reference stays valid because nothing is added to started afterwards.
  OutcomeSender& sender = refreshes.started.back();
  // Assigning a fresh StatusApp drops the window's receiving end, so the pending refresh can no
  // longer deliver and send returns false.
  app = StatusApp{};  // the window closed
  EXPECT_FALSE(sender.send(WorkerTimedOut{}));
}

// The hint is visible in the half-open interval from a click to 3 s after it. A later click
// restarts the interval from itself: a click at 2 s keeps the hint until 2 s plus 3 s, which is 5
// s.
TEST_F(StatusAppTest, CopiedHintShowsForUnderThreeSecondsFromTheLastClick) {
  refreshes.finish(WorkerReady{snapshot_with_queues({})});
  frame(0s);
  ASSERT_TRUE(copy_button_enabled(app));
  start_refresh(app, starter);
  EXPECT_TRUE(copy_button_enabled(app)) << "copying stays possible during a refresh";

  const auto click = t0 + 10s;
  // The last argument is "now" on the same millisecond scale as last_contact_ms. The copied text
  // is exactly what diagnostics_text builds from the current snapshot.
  const std::string text = copy_diagnostics(app, click, 0);
  EXPECT_EQ(text, diagnostics_text(app.snapshot, 0));
  EXPECT_TRUE(copied_hint_visible(app, click));
  EXPECT_TRUE(copied_hint_visible(app, click + 2999ms));
  EXPECT_FALSE(copied_hint_visible(app, click + 3s));

  // A second click at 2 s keeps it until 5 s after the first.
  copy_diagnostics(app, click + 2s, 0);
  EXPECT_TRUE(copied_hint_visible(app, click + 4999ms));
  EXPECT_FALSE(copied_hint_visible(app, click + 5s));
}

// Ages are floored into units: below 60 000 ms gives "just now", then whole minutes, whole hours
// from 3 600 000 and whole days from 86 400 000. For example, 90 000 gives "1m ago" and 86 399 999
// gives "23h ago". Times after now read "just now".
TEST(FormatRelativeTime, Boundaries) {
  constexpr std::uint64_t now = 1'700'000'000'000;
  struct Case {
    std::int64_t age_ms;
    const char* text;
  };
  const Case cases[] = {
      {0, "just now"},           {59'999, "just now"},       {60'000, "1m ago"},
      {90'000, "1m ago"},        {3'599'999, "59m ago"},     {3'600'000, "1h ago"},
      {7'200'000, "2h ago"},     {86'399'999, "23h ago"},    {86'400'000, "1d ago"},
      {30LL * 86'400'000, "30d ago"}, {-3'600'000, "just now"},  // an hour in the future
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age_ms);
    // The age is subtracted in signed arithmetic, so the negative case gives a time after now
    // before the result is converted back.
    EXPECT_EQ(format_relative_time(static_cast<std::uint64_t>(static_cast<std::int64_t>(now) - c.age_ms), now),
              c.text);
  }
  EXPECT_EQ(format_relative_time(5, 0), "just now") << "a clock before the epoch reads as 0";
}

// The seven lines are built in a fixed order: version, platform with build_arch, helper path,
// registration, queues as "name (state)" joined by ", ", relative activity time, and job count.
TEST(Diagnostics, SevenLinesForAnEmptyAndAFilledSnapshot) {
  const std::string arch(build_arch());
  Snapshot empty;
  empty.host_path = "/Library/Application Support/Quorvix/Vexley/bin/quorvix-print-host";
  EXPECT_EQ(diagnostics_text(empty, 1'000'000),
            "Quorvix Vexley 1.0.0\n"
            "Platform: macos " + arch + "\n"
            "Native helper: /Library/Application Support/Quorvix/Vexley/bin/quorvix-print-host\n"
            "Browser registration: missing\n"
            "Queues: none\n"
            "Extension activity: none recorded\n"
            "Recent jobs: 0");

  Snapshot filled;
  filled.host_path = "/home/u/Library/Application Support/Quorvix/Vexley/bin/quorvix-print-host";
  filled.host_installed = false;  // line 4 follows the registration, not the installation
  filled.browser_registered = true;
  filled.queues = {{"Office", true, "idle"}, {"Label", false, "disabled"}};
  filled.jobs.resize(3);
  // This is 90 000 ms before the given now, which the rules above turn into "1m ago".
  filled.last_contact_ms = 1'000'000 - 90'000;
  EXPECT_EQ(diagnostics_text(filled, 1'000'000),
            "Quorvix Vexley 1.0.0\n"
            "Platform: macos " + arch + "\n"
            "Native helper: /home/u/Library/Application Support/Quorvix/Vexley/bin/quorvix-print-host\n"
            "Browser registration: installed\n"
            "Queues: Office (idle), Label (disabled)\n"
            "Extension activity: 1m ago\n"
            "Recent jobs: 3");
#if defined(__x86_64__)
  // Only x86-64 builds pin the architecture string.
  EXPECT_EQ(arch, "x86_64");
#endif
}

}  // namespace
}  // namespace qv::bridge
