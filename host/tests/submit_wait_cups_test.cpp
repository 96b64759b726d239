// "submit" in-process with the real /usr/bin/lp and the suite's scheduler,
// when lp runs but cannot be waited for: the job may be queued, so the
// attempt is kept as UNKNOWN and never printed again.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "envelope.h"
#include "host_harness.h"
#include "label_png.h"
#include "ledger.h"
#include "state_dir.h"
#include "submission.h"

namespace qv::host {
namespace {

// Children of this process are reaped by the system while it lives, so
// every wait for them fails (ECHILD).
class ChildSignalsIgnored {
 public:
  ChildSignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGCHLD, &ignore, &saved_);
  }
  ~ChildSignalsIgnored() { ::sigaction(SIGCHLD, &saved_, nullptr); }

 private:
  struct sigaction saved_ {};
};

TEST(SubmitWait, LpThatRanButCouldNotBeWaitedForIsAnUnknownOutcome) {
  if (!test::cups_server()) GTEST_SKIP() << "needs the suite's CUPS scheduler (CUPS_SERVER)";
  const std::string queue = "submit-wait-" + std::to_string(::getpid());
  ASSERT_EQ(test::run_command({"lpadmin", "-p", queue, "-E", "-v", "file:///dev/null"}), 0);

  test::TempDir dir;
  RequestState state;
  state.state_dir = dir.path() / "state";
  std::filesystem::create_directories(state.state_dir);
  state.ledger = new_ledger();
  auto lock = acquire_ledger_lock(state.state_dir);
  ASSERT_TRUE(lock) << lock.error().message;
  state.lock = std::move(*lock);
  SubmitRequest request;
  request.intent_id = "wait-failed";
  request.printer = queue;
  request.title = "Shipping label";
  request.dpi = 203;
  request.payload = RasterPayload{"png", labels::to_base64(labels::make_png(40, 30)), 40, 30};

  const ApiError unknown = api_error(code::UNKNOWN_OUTCOME,
                                     "This attempt may already be in the operating-system queue. Use a deliberate "
                                     "reprint attempt instead of resubmitting it.");
  ApiResult<json::Value> first, second;
  {
    ChildSignalsIgnored ignored;
    first = handle_submit(state, request);
    second = handle_submit(state, request);
  }
  const auto text = [](const ApiResult<json::Value>& answer) {
    return answer ? json::to_compact(*answer) : std::string(answer.error().code) + ": " + answer.error().message;
  };
  const std::string expected = std::string(unknown.code) + ": " + unknown.message;
  EXPECT_EQ(text(first), expected);
  EXPECT_EQ(text(second), expected) << "a resubmission must not print again";

  // What is saved is what the next host process sees.
  auto saved = load_ledger(state.state_dir);
  ASSERT_TRUE(saved) << saved.error().message;
  ASSERT_EQ(saved->jobs.count(request.intent_id), 1u) << "the attempt is kept";
  const JobRecord& record = saved->jobs.at(request.intent_id);
  EXPECT_EQ(record.state, "UNKNOWN");
  EXPECT_EQ(record.error_code, "UNKNOWN_OUTCOME");
  EXPECT_EQ(record.error_message, unknown.message);
  EXPECT_EQ(record.os_job_id, "");

  std::string out;
  test::run_command({"lpstat", "-W", "all", "-o", queue}, &out, nullptr, {{"LC_ALL", "C"}});
  std::istringstream lines(out);
  std::size_t jobs = 0;
  for (std::string line; std::getline(lines, line);) jobs += line.rfind(queue + "-", 0) == 0 ? 1 : 0;
  EXPECT_EQ(jobs, 1u) << out;
  test::run_command({"lpadmin", "-x", queue});
}

}  // namespace
}  // namespace qv::host
