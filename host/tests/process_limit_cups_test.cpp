// The real host run as an ordinary user who has reached the process limit
// (RLIMIT_NPROC): no thread and no process can be created. Every request is
// still answered, nothing reaches the print system, and the same intent id
// prints once the limit is lifted (the suite's scheduler, the real lp).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands_support.h"
#include "host_harness.h"
#include "submit_support.h"

namespace {

using namespace qv::test;
using namespace qv::test::commands;
using namespace qv::test::submit;
namespace fs = std::filesystem;

const std::string NO_PROCESS = "Resource temporarily unavailable (os error 11)";

class ProcessLimitCups : public testing::Test {
 protected:
  void SetUp() override {
    if (!cups_server()) GTEST_SKIP() << "needs the suite's CUPS scheduler (CUPS_SERVER)";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the host as another user";
    queue_ = "nproc-" + std::to_string(::getpid());
    std::string err;
    ASSERT_EQ(run_command({"lpadmin", "-p", queue_, "-E", "-v", "file:///dev/null"}, nullptr, &err),
              0)
        << err;
  }
  void TearDown() override {
    if (!queue_.empty()) run_command({"lpadmin", "-x", queue_});
  }

  std::vector<std::string> jobs() const { return queued_job_ids(queue_); }

  std::string queue_;
  TempDir home_;
};

std::string error_of(const std::string& response) {
  const qv::json::Value parsed = parse_json(response);
  const qv::json::Value* error = member(parsed, "error");
  if (error == nullptr) return "<no error> " + response;
  return text_of(member(*error, "code")) + ": " + text_of(member(*error, "message"));
}

TEST_F(ProcessLimitCups, EveryRequestIsAnsweredAndTheIntentPrintsOnceTheLimitIsLifted) {
  // An attempt already handed to the print system, for "get_job".
  const LedgerRecord earlier = fresh_record("earlier-1", queue_, queue_ + "-999999");
  write_ledger(home_.path(), pretty_ledger(earlier.updated_at_ms, {earlier}));
  // A user id of this test alone, so that no other process counts against its limit.
  const unsigned user = 200000 + static_cast<unsigned>(::getpid());
  for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0);
  }
  ASSERT_EQ(::chown(home_.path().c_str(), user, user), 0);

  HostOptions limited = host_options(home_.path());
  limited.user = user;
  limited.limits.emplace_back(RLIMIT_NPROC, 1);
  // The leak checker needs a thread of its own at exit.
  limited.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  const SubmitSpec spec{.intent_id = "nproc-1", .printer = queue_};
  const RunResult run = run_host_once(limited, frame(submit_body(spec, "s-1")) +
                                                   frame(request_body("l-1", "list_printers")) +
                                                   frame(get_job_body("earlier-1")));
  EXPECT_TRUE(run.exit.exited) << "ended by signal " << run.exit.status << ": "
                               << run.exit.stderr_text;
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.exit.stderr_text, "");
  ASSERT_EQ(run.responses.size(), 3u);
  EXPECT_EQ(error_of(run.responses[0]),
            "PRE_SUBMIT_UNAVAILABLE: Cannot submit to the macOS print system: " + NO_PROCESS);
  EXPECT_EQ(error_of(run.responses[1]),
            "PRINT_SYSTEM_UNAVAILABLE: Cannot run lpstat: " + NO_PROCESS);
  const qv::json::Value observation = parse_json(run.responses[2]);
  const qv::json::Value* observed = member(observation, "result");
  ASSERT_NE(observed, nullptr) << run.responses[2];
  EXPECT_EQ(text_of(member(*observed, "state")), "SUBMITTED");
  EXPECT_EQ(number_of(member(*observed, "updated_at_ms")), earlier.updated_at_ms);

  // lp never ran, and the attempt is forgotten; the observed one is unchanged.
  EXPECT_TRUE(jobs().empty());
  EXPECT_TRUE(stored_record(home_.path(), "nproc-1").is_null());
  const qv::json::Value kept = stored_record(home_.path(), "earlier-1");
  EXPECT_EQ(field(kept, "state"), "SUBMITTED");
  EXPECT_EQ(number_of(member(kept, "updated_at_ms")), earlier.updated_at_ms);
  EXPECT_TRUE(staged_files(home_.path()).empty());

  // Without the limit the same intent id prints, once.
  HostOptions lifted = host_options(home_.path());
  lifted.user = user;
  const RunResult again = run_host_once(lifted, frame(submit_body(spec, "s-2")));
  const qv::json::Value result = only_result(again);
  EXPECT_EQ(text_of(member(result, "state")), "SUBMITTED");
  const std::vector<std::string> queued = jobs();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(text_of(member(result, "os_job_id")), queued[0]);
}

}  // namespace
