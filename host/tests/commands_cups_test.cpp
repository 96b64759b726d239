// "list_printers" and "get_job" against the suite's private CUPS scheduler,
// with the real /usr/bin/lp and /usr/bin/lpstat.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "commands_support.h"
#include "host_harness.h"

namespace {

using namespace qv::test;
using namespace qv::test::commands;
using qv::json::Value;

class CupsCommands : public testing::Test {
 protected:
  void SetUp() override {
    // The scheduler that the suite's fixture starts in the build tree, when
    // the test runner did not name one.
    const std::string fixture_socket = std::string(QV_BINARY_DIR) + "/cups/cups.sock";
    if (!cups_server() && std::filesystem::exists(fixture_socket)) setenv("CUPS_SERVER", fixture_socket.c_str(), 1);
    if (!cups_server()) GTEST_SKIP() << "needs the suite's CUPS scheduler (CUPS_SERVER)";
    unsetenv("PRINTER");
    unsetenv("LPDEST");
  }
  void TearDown() override {
    for (const std::string& queue : queues_) run_command({"lpadmin", "-x", queue});
  }

  // A queue of this test alone, so that changing its state disturbs nobody.
  std::string make_queue(std::string_view stem, std::string_view uri = "file:///dev/null") {
    const std::string name = std::string(stem) + "-" + std::to_string(::getpid());
    std::string err;
    EXPECT_EQ(run_command({"lpadmin", "-p", name, "-E", "-v", std::string(uri)}, nullptr, &err), 0) << err;
    queues_.push_back(name);
    return name;
  }

  static std::string lpstat(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"lpstat"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    run_command(argv, &out, nullptr, {{"LC_ALL", "C"}});
    return out;
  }

  // Prints a small file with the real lp and gives the job id it reports.
  std::string print_to(const std::string& queue, std::vector<std::string> extra = {}) {
    const auto file = home_.path() / "label.bin";
    write_file(file, "not really a label\n");
    std::vector<std::string> argv = {"lp", "-d", queue, "-t", "cmds test"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file.string());
    std::string out, err;
    EXPECT_EQ(run_command(argv, &out, &err, {{"LC_ALL", "C"}}), 0) << err;
    const std::string prefix = "request id is ";
    EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
    const std::string rest = out.substr(prefix.size());
    return rest.substr(0, rest.find(' '));
  }

  // Waits until CUPS lists the job among the finished ones.
  void wait_until_finished(const std::string& queue, const std::string& job) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (lpstat({"-W", "completed", "-o" + queue}).find(job + " ") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << job << " did not finish";
  }

  RunResult get_job(std::string_view intent_id) {
    return run_host_once(host_options(home_.path()), frame(get_job_body(intent_id)));
  }

  // The record as ledger.json holds it now.
  Value stored(std::string_view intent_id) {
    const auto text = read_file(ledger_path(home_.path()));
    EXPECT_TRUE(text.has_value());
    const Value ledger = parse_json(text.value_or("null"));
    const Value* jobs = member(ledger, "jobs");
    const Value* record = jobs != nullptr ? member(*jobs, intent_id) : nullptr;
    return record != nullptr ? *record : Value();
  }

  std::uint64_t stored_ledger_time() {
    return number_of(member(parse_json(read_file(ledger_path(home_.path())).value_or("null")), "updated_at_ms"));
  }

  TempDir home_;
  std::vector<std::string> queues_;
};

TEST_F(CupsCommands, ListPrintersReportsEveryQueueWithItsStateAndDevice) {
  const std::string socket_queue = make_queue("CmdsSocket", "socket://127.0.0.1:9");
  const RunResult run = run_host_once(host_options(home_.path()), frame(request_body("l-1", "list_printers")));
  EXPECT_TRUE(run.exit.exited);
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.exit.stderr_text, "");
  const Value result = only_result(run);
  EXPECT_EQ(text_of(member(result, "default_printer")), "Office");
  const Value* printers = member(result, "printers");
  ASSERT_TRUE(printers != nullptr && printers->as_array() != nullptr) << to_compact(result);

  std::map<std::string, std::string> by_name;
  std::string previous;
  bool first = true;
  for (const Value& entry : *printers->as_array()) {
    const std::string name = text_of(member(entry, "name"));
    // Byte order of the names, one entry per name.
    if (!first) {
      EXPECT_LT(previous, name);
    }
    previous = name;
    first = false;
    by_name[name] = to_compact(entry);
  }
  EXPECT_EQ(by_name["Office"], R"({"enabled":true,"name":"Office","state":"idle","uri":"///dev/null"})");
  EXPECT_EQ(by_name["Label"], R"({"enabled":false,"name":"Label","state":"unknown","uri":"///dev/null"})");
  EXPECT_EQ(by_name["Rejecting"], R"({"enabled":true,"name":"Rejecting","state":"idle","uri":"///dev/null"})");
  EXPECT_EQ(by_name[socket_queue], R"({"enabled":true,"name":")" + socket_queue +
                                       R"(","state":"idle","uri":"socket://127.0.0.1:9"})");
  // Every destination lpstat -e knows is listed.
  for (const std::string& line : {std::string("Office"), std::string("Label"), socket_queue}) {
    EXPECT_TRUE(by_name.contains(line)) << line;
  }
}

TEST_F(CupsCommands, GetJobFollowsAPendingJobToItsEnd) {
  const std::string queue = make_queue("CmdsHeld");
  ASSERT_EQ(run_command({"cupsdisable", queue}), 0);
  const std::string job = print_to(queue);
  ASSERT_FALSE(job.empty());

  const LedgerRecord record = fresh_record("held-1", queue, job);
  write_ledger(home_.path(), pretty_ledger(record.updated_at_ms, {record}));

  // Pending on the disabled queue: OBSERVED, saved with a new time.
  RunResult run = get_job("held-1");
  EXPECT_EQ(run.exit.status, 0);
  EXPECT_EQ(run.exit.stderr_text, "");
  Value result = only_result(run);
  EXPECT_EQ(text_of(member(result, "state")), "OBSERVED") << lpstat({"-W", "not-completed", "-o", queue});
  EXPECT_EQ(text_of(member(result, "os_job_id")), job);
  const std::uint64_t observed_at = number_of(member(result, "updated_at_ms"));
  EXPECT_GT(observed_at, record.updated_at_ms);
  EXPECT_EQ(result, stored("held-1"));
  EXPECT_EQ(stored_ledger_time(), observed_at);

  // Still pending: OBSERVED again, nothing saved.
  const auto before = read_file(ledger_path(home_.path()));
  run = get_job("held-1");
  result = only_result(run);
  EXPECT_EQ(text_of(member(result, "state")), "OBSERVED");
  EXPECT_EQ(number_of(member(result, "updated_at_ms")), observed_at);
  EXPECT_EQ(read_file(ledger_path(home_.path())), before);

  // Released and finished. This CUPS reports a job finished on a
  // file:///dev/null queue with the reason processing-to-stop-point, which
  // is no clean success: UNKNOWN, saved.
  ASSERT_EQ(run_command({"cupsenable", queue}), 0);
  wait_until_finished(queue, job);
  run = get_job("held-1");
  result = only_result(run);
  EXPECT_EQ(text_of(member(result, "state")), "UNKNOWN") << lpstat({"-W", "completed", "-l", "-o", queue});
  const std::uint64_t finished_at = number_of(member(result, "updated_at_ms"));
  EXPECT_GE(finished_at, observed_at);
  EXPECT_EQ(result, stored("held-1"));
  EXPECT_EQ(text_of(member(result, "error_code")), "");

  // Final: answered as stored, no further change.
  const auto final_bytes = read_file(ledger_path(home_.path()));
  run = get_job("held-1");
  EXPECT_EQ(only_result(run), result);
  EXPECT_EQ(read_file(ledger_path(home_.path())), final_bytes);
}

TEST_F(CupsCommands, GetJobSeesAHeldJobAsObserved) {
  const std::string queue = make_queue("CmdsHold");
  const std::string job = print_to(queue, {"-H", "hold"});
  const LedgerRecord record = fresh_record("hold-1", queue, job);
  write_ledger(home_.path(), pretty_ledger(record.updated_at_ms, {record}));
  const Value result = only_result(get_job("hold-1"));
  EXPECT_EQ(text_of(member(result, "state")), "OBSERVED");
  EXPECT_EQ(result, stored("hold-1"));
  run_command({"cancel", "-a", "-x", queue});
}

TEST_F(CupsCommands, GetJobOfAJobThatFinishedBeforeItWasObserved) {
  const std::string queue = make_queue("CmdsDone");
  const std::string job = print_to(queue);
  wait_until_finished(queue, job);
  // A job id that neither list holds keeps a SUBMITTED attempt as it is.
  const LedgerRecord done = fresh_record("done-1", queue, job);
  const LedgerRecord lost = fresh_record("lost-1", queue, queue + "-999999");
  write_ledger(home_.path(), pretty_ledger(done.updated_at_ms, {done, lost}));

  const Value lost_result = only_result(get_job("lost-1"));
  EXPECT_EQ(text_of(member(lost_result, "state")), "SUBMITTED");
  EXPECT_EQ(number_of(member(lost_result, "updated_at_ms")), lost.updated_at_ms);
  EXPECT_EQ(stored_ledger_time(), done.updated_at_ms);  // nothing saved

  const Value done_result = only_result(get_job("done-1"));
  EXPECT_EQ(text_of(member(done_result, "state")), "UNKNOWN") << lpstat({"-W", "completed", "-l", "-o", queue});
  EXPECT_EQ(done_result, stored("done-1"));
}

TEST_F(CupsCommands, GetJobForAQueueCupsDoesNotKnowAnswersTheRecordUnchanged) {
  // lpstat fails ("Invalid destination name"): no error, nothing saved.
  const LedgerRecord record = fresh_record("gone-1", "CmdsNoSuchQueue", "CmdsNoSuchQueue-1", "OBSERVED");
  const std::string text = pretty_ledger(record.updated_at_ms, {record});
  write_ledger(home_.path(), text);
  const Value result = only_result(get_job("gone-1"));
  EXPECT_EQ(text_of(member(result, "state")), "OBSERVED");
  EXPECT_EQ(number_of(member(result, "updated_at_ms")), record.updated_at_ms);
  EXPECT_EQ(read_file(ledger_path(home_.path())), text);
}

// Queue names that begin with "-" are destinations, never lpstat options:
// "-E" would make lpstat list the jobs of every queue (so another queue's
// pending job looked like ours) and "-U" would make it fail.
TEST_F(CupsCommands, GetJobOfAQueueWhoseNameBeginsWithADash) {
  const std::string other = make_queue("CmdsOther");
  ASSERT_EQ(run_command({"cupsdisable", other}), 0);
  const std::string other_job = print_to(other);  // pending on the other queue

  // An answer at all means the observation ended before the watchdog.
  const auto state_after_get_job = [this](std::string_view intent_id) {
    const Value result = only_result(get_job(intent_id));
    return text_of(member(result, "state"));
  };
  for (const std::string queue : {"-E", "-U"}) {  // made by the suite's fixture
    SCOPED_TRACE(queue);
    const std::string job = print_to(queue, {"-H", "hold"});
    const LedgerRecord own = fresh_record("own", queue, job);
    const LedgerRecord foreign = fresh_record("foreign", queue, other_job);
    const std::string text = pretty_ledger(own.updated_at_ms, {own, foreign});
    write_ledger(home_.path(), text);

    // Another queue's pending job is not this queue's: unchanged, nothing saved.
    EXPECT_EQ(state_after_get_job("foreign"), "SUBMITTED")
        << lpstat({"-W", "not-completed", "-o" + queue});
    EXPECT_EQ(read_file(ledger_path(home_.path())), text);
    // The queue's own held job is pending; once released and finished, it is
    // no clean success on this CUPS.
    EXPECT_EQ(state_after_get_job("own"), "OBSERVED");
    EXPECT_EQ(run_command({"lp", "-i", job, "-H", "resume"}), 0);
    wait_until_finished(queue, job);
    EXPECT_EQ(state_after_get_job("own"), "UNKNOWN")
        << lpstat({"-W", "completed", "-l", "-o" + queue});
    EXPECT_EQ(text_of(member(stored("own"), "state")), "UNKNOWN");
  }
}

}  // namespace
