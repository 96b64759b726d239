// "submit" through the real host binary, the real /usr/bin/lp and the
// suite's private CUPS scheduler: one job per intent id, duplicates and
// conflicts, and lp's own refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "clock.h"
#include "commands_support.h"
#include "host_harness.h"
#include "ledger.h"
#include "submit_support.h"

namespace {

using namespace qv::test;
using namespace qv::test::commands;
using namespace qv::test::submit;
using qv::json::Value;
namespace fs = std::filesystem;
namespace labels = qv::labels;

class SubmitCups : public testing::Test {
 protected:
  void SetUp() override {
    if (!cups_server()) GTEST_SKIP() << "needs the suite's CUPS scheduler (CUPS_SERVER)";
  }
  void TearDown() override {
    for (const std::string& queue : queues_) run_command({"lpadmin", "-x", queue});
  }

  // A queue of this test alone.
  std::string make_queue(std::string_view stem) {
    const std::string name = "submit-" + std::string(stem) + "-" + std::to_string(::getpid());
    std::string err;
    EXPECT_EQ(run_command({"lpadmin", "-p", name, "-E", "-v", "file:///dev/null"}, nullptr, &err), 0) << err;
    queues_.push_back(name);
    return name;
  }

  RunResult submit(const SubmitSpec& spec) {
    return run_host_once(host_options(home_.path()), frame(submit_body(spec)));
  }

  static std::vector<std::string> jobs_of(const std::string& queue) {
    return queued_job_ids(queue);
  }

  TempDir home_;
  std::vector<std::string> queues_;
};

TEST_F(SubmitCups, PrintsOnceAndAnswersARepeatAsADuplicate) {
  const std::string queue = make_queue("once");
  SubmitSpec spec{.intent_id = "order-17:label.1", .printer = queue, .media = "A4"};

  const Value first = only_result(submit(spec));
  EXPECT_EQ(*member(first, "duplicate")->as_bool(), false);
  EXPECT_EQ(text_of(member(first, "intent_id")), spec.intent_id);
  EXPECT_EQ(text_of(member(first, "printer")), queue);
  EXPECT_EQ(text_of(member(first, "state")), "SUBMITTED");
  const std::string job = text_of(member(first, "os_job_id"));
  EXPECT_TRUE(std::regex_match(job, std::regex(queue + "-[0-9]+"))) << job;
  EXPECT_EQ(jobs_of(queue), std::vector<std::string>{job});
  EXPECT_TRUE(staged_files(home_.path()).empty()) << "the staged label is deleted after lp ran";

  const Value record = stored_record(home_.path(), spec.intent_id);
  EXPECT_EQ(field(record, "state"), "SUBMITTED");
  EXPECT_EQ(field(record, "os_job_id"), job);
  EXPECT_EQ(field(record, "printer"), queue);
  EXPECT_EQ(field(record, "error_code"), "");
  EXPECT_EQ(field(record, "payload_sha256").size(), 64u);
  EXPECT_LE(number_of(member(record, "created_at_ms")), number_of(member(record, "updated_at_ms")));
  EXPECT_GT(number_of(member(record, "created_at_ms")), 0u);

  // The same submit again, and once more with another title only.
  for (const std::string title : {"Shipping label", "Another title"}) {
    spec.title = title;
    const RunResult again = submit(spec);
    EXPECT_EQ(qv::json::to_compact(only_result(again)),
              R"({"duplicate":true,"intent_id":"order-17:label.1",)"
              R"("os_job_id":")" + job + R"(","printer":")" + queue + R"(","state":"SUBMITTED"})")
        << "title " << title;
  }
  EXPECT_EQ(jobs_of(queue), std::vector<std::string>{job}) << "CUPS received one job";
}

TEST_F(SubmitCups, TheSameIntentIdForOtherOutputIsAConflict) {
  const std::string queue = make_queue("conflict");
  const SubmitSpec original{.intent_id = "conflicting", .printer = queue};
  ASSERT_EQ(text_of(member(only_result(submit(original)), "state")), "SUBMITTED");

  std::vector<std::pair<std::string, SubmitSpec>> others;
  SubmitSpec s = original;
  s.copies = 2, others.push_back({"copies", s});
  s = original, s.dpi = 300, others.push_back({"dpi", s});
  s = original, s.media = "A6", others.push_back({"media", s});
  s = original, s.printer = "Office", others.push_back({"printer", s});
  s = original, s.png = labels::make_png(40, 30), others.push_back({"image", s});
  for (const auto& [what, spec] : others) {
    EXPECT_EQ(only_error(submit(spec)),
              "INTENT_CONFLICT: This print-attempt identifier was already used for different output.")
        << what;
  }
  EXPECT_EQ(jobs_of(queue).size(), 1u);
  EXPECT_EQ(field(stored_record(home_.path(), "conflicting"), "state"), "SUBMITTED");
}

TEST_F(SubmitCups, LpRefusalsAreStoredAsFailedAttempts) {
  const std::string rejecting = make_queue("rejecting");
  ASSERT_EQ(run_command({"cupsreject", rejecting}), 0);
  const std::string missing = "submit-missing-" + std::to_string(::getpid());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing, "lp: Error - The printer or class does not exist."},
      {rejecting, "lp: Destination \"" + rejecting + "\" is not accepting jobs."},
  };
  for (const auto& [queue, message] : cases) {
    const SubmitSpec spec{.intent_id = "refused-" + queue, .printer = queue};
    // lp's own message, exactly as it writes it.
    const std::string error = only_error(submit(spec));
    EXPECT_EQ(error, "SUBMISSION_REJECTED: " + message);
    const Value record = stored_record(home_.path(), spec.intent_id);
    EXPECT_EQ(field(record, "state"), "FAILED");
    EXPECT_EQ(field(record, "error_code"), "SUBMISSION_REJECTED");
    EXPECT_EQ(field(record, "error_message"), error.substr(std::string("SUBMISSION_REJECTED: ").size()));
    EXPECT_EQ(field(record, "os_job_id"), "");
    EXPECT_TRUE(staged_files(home_.path()).empty());
    EXPECT_EQ(only_error(submit(spec)),
              "ATTEMPT_FAILED: This attempt already failed. Use a deliberate reprint attempt with a new identifier.");
  }

  // Fixing the queue does not revive the failed attempt; a new intent id prints.
  ASSERT_EQ(run_command({"cupsaccept", rejecting}), 0);
  EXPECT_EQ(only_error(submit(SubmitSpec{.intent_id = "refused-" + rejecting, .printer = rejecting})),
            "ATTEMPT_FAILED: This attempt already failed. Use a deliberate reprint attempt with a new identifier.");
  const Value reprint = only_result(submit(SubmitSpec{.intent_id = "reprint-1", .printer = rejecting}));
  EXPECT_EQ(text_of(member(reprint, "state")), "SUBMITTED");
  EXPECT_EQ(jobs_of(rejecting).size(), 1u);
}

TEST_F(SubmitCups, ADisabledQueueKeepsTheJobPending) {
  const std::string queue = make_queue("paused");
  ASSERT_EQ(run_command({"cupsdisable", queue}), 0);
  const SubmitSpec spec{.intent_id = "paused-1", .printer = queue, .copies = 2, .dpi = 300};
  const Value result = only_result(submit(spec));
  EXPECT_EQ(text_of(member(result, "state")), "SUBMITTED");
  const std::string job = text_of(member(result, "os_job_id"));

  std::string pending;
  run_command({"lpstat", "-W", "not-completed", "-o", queue}, &pending, nullptr, {{"LC_ALL", "C"}});
  EXPECT_EQ(pending.rfind(job + " ", 0), 0u) << pending;

  const Value observed = only_result(run_host_once(host_options(home_.path()), frame(get_job_body("paused-1"))));
  EXPECT_EQ(text_of(member(observed, "state")), "OBSERVED");
  EXPECT_EQ(text_of(member(observed, "os_job_id")), job);
  // A repeat now answers the observed state, without printing again.
  const Value repeat = only_result(submit(spec));
  EXPECT_EQ(text_of(member(repeat, "state")), "OBSERVED");
  EXPECT_EQ(*member(repeat, "duplicate")->as_bool(), true);
  EXPECT_EQ(jobs_of(queue), std::vector<std::string>{job});
}

// A browser (or a shell) may start the host with SIGCHLD ignored, a
// disposition that survives exec. The host must still learn how lp ended:
// three submissions of one intent id print once, and printer listing works.
TEST_F(SubmitCups, AHostStartedWithChildSignalsIgnoredPrintsOnce) {
  const std::string queue = make_queue("sigchld");
  HostOptions options = host_options(home_.path());
  options.program = "/usr/bin/env";
  options.args = {"--ignore-signal=CHLD", built_program("quorvix-print-host").string()};
  const SubmitSpec spec{.intent_id = "ignored-sigchld", .printer = queue};

  const RunResult run = run_host_once(options, frame(submit_body(spec, "r-1")) + frame(submit_body(spec, "r-2")) +
                                                   frame(submit_body(spec, "r-3")) +
                                                   frame(request_body("r-4", "list_printers")));
  ASSERT_EQ(run.responses.size(), 4u) << run.exit.stderr_text;
  EXPECT_TRUE(run.exit.exited && run.exit.status == 0) << run.exit.stderr_text;
  for (std::size_t i = 0; i < 3; ++i) {
    const Value answer = parse_json(run.responses[i]);
    ASSERT_EQ(*member(answer, "ok")->as_bool(), true) << run.responses[i];
    EXPECT_EQ(*member(*member(answer, "result"), "duplicate")->as_bool(), i > 0) << run.responses[i];
  }
  EXPECT_EQ(jobs_of(queue).size(), 1u) << "one intent id, one job";
  EXPECT_EQ(field(stored_record(home_.path(), spec.intent_id), "state"), "SUBMITTED");
  const Value listing = parse_json(run.responses[3]);
  EXPECT_EQ(*member(listing, "ok")->as_bool(), true) << run.responses[3];
}

// A full ledger written while the clock ran a day ahead: the new attempt is
// the newest record although its time is the smallest, so it survives the
// next request's pruning and a repeat prints nothing.
TEST_F(SubmitCups, AClockSetBackKeepsTheNewAttemptInAFullLedger) {
  const std::string queue = make_queue("clockback");
  constexpr std::uint64_t DAY = 86'400'000;
  const std::uint64_t ahead = qv::host::now_ms() + DAY;
  qv::host::HostLedger full;
  full.updated_at_ms = ahead;
  for (std::size_t i = 0; i < qv::host::LEDGER_MAX_RECORDS; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "ahead-%05zu", i);
    qv::host::JobRecord r;
    r.intent_id = id;
    r.payload_sha256 = std::string(64, 'a');
    r.state = "COMPLETED";
    r.printer = "Office";
    r.os_job_id = "Office-1";
    r.created_at_ms = r.updated_at_ms = ahead;
    full.jobs.emplace(id, std::move(r));
  }
  write_file(ledger_path(home_.path()), qv::host::encode_ledger(full));

  const SubmitSpec spec{.intent_id = "after-clock-change", .printer = queue};
  std::string job;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const Value result = only_result(submit(spec));
    EXPECT_EQ(*member(result, "duplicate")->as_bool(), attempt > 0) << "attempt " << attempt;
    if (attempt == 0) job = text_of(member(result, "os_job_id"));
    EXPECT_EQ(text_of(member(result, "os_job_id")), job) << "attempt " << attempt;
  }
  EXPECT_EQ(jobs_of(queue), std::vector<std::string>{job}) << "CUPS received one job";

  // The records furthest from now went first (all a day ahead), the smallest ids of the tie first.
  const Value ledger = parse_json(read_file(ledger_path(home_.path())).value_or("null"));
  const auto* jobs = member(ledger, "jobs")->as_object();
  ASSERT_NE(jobs, nullptr);
  EXPECT_EQ(jobs->size(), qv::host::LEDGER_MAX_RECORDS);
  EXPECT_EQ(field(stored_record(home_.path(), spec.intent_id), "os_job_id"), job);
  EXPECT_FALSE(jobs->contains("ahead-00000"));
  EXPECT_TRUE(jobs->contains("ahead-00001"));
}

// lp and lpstat read LC_MESSAGES (and LANGUAGE) before LC_ALL when their
// locale is "C": with a German messages locale in the browser's environment
// the host must still read lp's job id and lpstat's listing.
TEST_F(SubmitCups, AGermanMessagesLocaleLeavesThePrintToolsUntranslated) {
  const std::string queue = make_queue("german");
  HostOptions options = host_options(home_.path());
  options.env = {{"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "de"}};
  const SubmitSpec spec{.intent_id = "translated-tools", .printer = queue};
  const RunResult run = run_host_once(
      options, frame(submit_body(spec)) + frame(request_body("l-1", "list_printers")));
  ASSERT_EQ(run.responses.size(), 2u) << run.exit.stderr_text;

  const Value submitted = parse_json(run.responses[0]);
  ASSERT_NE(member(submitted, "result"), nullptr) << run.responses[0];
  const std::string job = text_of(member(*member(submitted, "result"), "os_job_id"));
  EXPECT_TRUE(std::regex_match(job, std::regex(queue + "-[0-9]+"))) << run.responses[0];
  EXPECT_EQ(field(stored_record(home_.path(), spec.intent_id), "state"), "SUBMITTED");
  EXPECT_EQ(jobs_of(queue), std::vector<std::string>{job});

  const Value listing = parse_json(run.responses[1]);
  const Value* result = member(listing, "result");
  ASSERT_NE(result, nullptr) << run.responses[1];
  EXPECT_EQ(text_of(member(*result, "default_printer")), "Office");
  std::map<std::string, std::string> seen;  // name -> "enabled state uri"
  for (const Value& entry : *member(*result, "printers")->as_array()) {
    seen[text_of(member(entry, "name"))] =
        std::string(*member(entry, "enabled")->as_bool() ? "enabled " : "disabled ") +
        text_of(member(entry, "state")) + " " + text_of(member(entry, "uri"));
  }
  EXPECT_EQ(seen["Label"], "disabled unknown ///dev/null");
  EXPECT_EQ(seen[queue], "enabled idle ///dev/null");
}

// A relative HOME is taken from the working folder, so the staged label's
// path reaches lp as an absolute path: one that began with "-" would be read
// as an option, and lp would print its standard input instead.
TEST_F(SubmitCups, ARelativeHomeBeginningWithADashPrintsTheLabelAndAnswersEveryMessage) {
  const std::string queue = make_queue("dashhome");
  HostOptions options = host_options("-qv-home");
  options.cwd = home_.path();
  const SubmitSpec spec{.intent_id = "dash-home", .printer = queue};
  const RunResult run =
      run_host_once(options, frame(submit_body(spec)) + frame(request_body("h-1", "hello")) +
                                 frame(request_body("h-2", "hello")));
  ASSERT_EQ(run.responses.size(), 3u) << "every message is answered; " << run.exit.stderr_text;
  const Value result = parse_json(run.responses[0]);
  ASSERT_NE(member(result, "result"), nullptr) << run.responses[0];
  const std::string job = text_of(member(*member(result, "result"), "os_job_id"));
  EXPECT_EQ(jobs_of(queue), std::vector<std::string>{job});
  const fs::path home = home_.path() / "-qv-home";
  EXPECT_EQ(field(stored_record(home, spec.intent_id), "os_job_id"), job);
  EXPECT_TRUE(staged_files(home).empty());
}

// A full ledger of records 1 to 20 days old, and the clock stepped back 2 s
// after a new attempt was saved: the attempt is the newest record, so the
// next request's pruning takes the oldest record, and a repeat prints nothing.
TEST_F(SubmitCups, ASmallClockStepBackKeepsTheNewAttemptInAFullLedger) {
  const std::string queue = make_queue("clockstep");
  const SubmitSpec spec{.intent_id = "just-before-the-step", .printer = queue};
  const Value first = only_result(submit(spec));
  const std::string job = text_of(member(first, "os_job_id"));
  ASSERT_FALSE(job.empty());

  auto ledger = qv::host::parse_ledger(read_file(ledger_path(home_.path())).value_or(""));
  ASSERT_TRUE(ledger.has_value());
  constexpr std::uint64_t DAY = 86'400'000;
  const std::uint64_t now = qv::host::now_ms();
  qv::host::JobRecord& attempt = ledger->jobs.at(spec.intent_id);
  attempt.created_at_ms = attempt.updated_at_ms = now + 2000;
  for (std::size_t i = 0; i < qv::host::LEDGER_MAX_RECORDS; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "old-%05zu", i);
    qv::host::JobRecord r = attempt;
    r.intent_id = id;
    r.state = "COMPLETED";
    // From 1 day old (old-00000) to 20 days old (old-04999).
    r.created_at_ms = r.updated_at_ms =
        now - DAY - i * (19 * DAY / (qv::host::LEDGER_MAX_RECORDS - 1));
    ledger->jobs.emplace(id, std::move(r));
  }
  write_file(ledger_path(home_.path()), qv::host::encode_ledger(*ledger));

  const RunResult hello =
      run_host_once(host_options(home_.path()), frame(request_body("h-1", "hello")));
  ASSERT_EQ(hello.responses.size(), 1u) << hello.exit.stderr_text;
  const Value stored = stored_record(home_.path(), spec.intent_id);
  EXPECT_EQ(field(stored, "os_job_id"), job) << "the new attempt is kept";
  const Value after = parse_json(read_file(ledger_path(home_.path())).value_or("null"));
  const auto* jobs = member(after, "jobs")->as_object();
  ASSERT_NE(jobs, nullptr);
  EXPECT_EQ(jobs->size(), qv::host::LEDGER_MAX_RECORDS);
  EXPECT_FALSE(jobs->contains("old-04999")) << "the 20-day-old record goes";
  EXPECT_TRUE(jobs->contains("old-04998"));

  const Value again = only_result(submit(spec));
  EXPECT_EQ(*member(again, "duplicate")->as_bool(), true);
  EXPECT_EQ(jobs_of(queue), std::vector<std::string>{job}) << "CUPS received one job";
}

// CUPS takes a queue's name in any letter case and with an instance after a
// "/". lp then reports the job under the name as given ("label-2" for the
// queue "Label"), lpstat lists it under the queue's own name ("Label-2") and
// lists nothing for "Label/x". The job is followed all the same, and the
// record keeps the printer and job id as they were given and reported.
TEST_F(SubmitCups, AJobIsFollowedUnderEverySpellingOfItsQueue) {
  const std::string queue = make_queue("Spelt");
  ASSERT_EQ(run_command({"cupsdisable", queue}), 0);
  std::string lower = queue, upper = queue;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto state_of = [this](const std::string& intent_id) {
    return text_of(member(
        only_result(run_host_once(host_options(home_.path()), frame(get_job_body(intent_id)))),
        "state"));
  };
  const auto submitted_job = [this](const std::string& intent_id, const std::string& printer) {
    const Value result =
        only_result(submit(SubmitSpec{.intent_id = intent_id, .printer = printer}));
    EXPECT_EQ(text_of(member(result, "state")), "SUBMITTED");
    return text_of(member(result, "os_job_id"));
  };

  int n = 0;
  for (const std::string& printer : {queue, lower, upper, queue + "/x", lower + "/x"}) {
    SCOPED_TRACE(printer);
    const std::string pending = "pending-" + std::to_string(++n);
    const std::string job = submitted_job(pending, printer);
    ASSERT_FALSE(job.empty());
    // Pending in the disabled queue.
    EXPECT_EQ(state_of(pending), "OBSERVED") << jobs_of(queue).size() << " jobs in the queue";
    EXPECT_EQ(field(stored_record(home_.path(), pending), "printer"), printer);
    EXPECT_EQ(field(stored_record(home_.path(), pending), "os_job_id"), job);
    // Cancelled: gone from the unfinished jobs, no clean finish.
    ASSERT_EQ(run_command({"cancel", job}), 0);
    EXPECT_EQ(state_of(pending), "UNKNOWN");

    // A job cancelled before anything looked at it is found among the
    // finished ones.
    const std::string cancelled = "cancelled-" + std::to_string(n);
    const std::string other_job = submitted_job(cancelled, printer);
    ASSERT_EQ(run_command({"cancel", other_job}), 0);
    EXPECT_EQ(state_of(cancelled), "UNKNOWN");
    EXPECT_EQ(field(stored_record(home_.path(), cancelled), "os_job_id"), other_job);
  }

  // No queue name before the "/": no destination to ask about. An empty one
  // would make lpstat list the jobs of every queue, this pending one among them.
  const std::string job = submitted_job("pending-elsewhere", queue);
  TempDir home;
  const LedgerRecord record = fresh_record("no-queue", "/x", job);
  const std::string text = pretty_ledger(record.updated_at_ms, {record});
  write_ledger(home.path(), text);
  const Value result =
      only_result(run_host_once(host_options(home.path()), frame(get_job_body("no-queue"))));
  EXPECT_EQ(text_of(member(result, "state")), "SUBMITTED");
  EXPECT_EQ(read_file(ledger_path(home.path())), text);
  run_command({"cancel", job});
}

}  // namespace
