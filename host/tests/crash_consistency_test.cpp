// Crash consistency: many submissions through the real host binary, killed
// with SIGKILL at random instants (before lp, while lp runs, right after lp
// has answered, while the outcome is being saved). A fake /usr/bin/lp
// records every print it receives. The promise under test: no label is ever
// printed twice for one intent id, and no attempt is lost or left unreadable.
//
// QV_CRASH_KILLS sets the number of kills (default 300, 200 in sanitizer
// builds); QV_CRASH_SEED replays a run.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_harness.h"
#include "ledger.h"
#include "print_log.h"
#include "state_dir.h"
#include "submit_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::test;
using namespace std::chrono_literals;
using qv::json::Value;
namespace host = qv::host;

#if defined(__SANITIZE_ADDRESS__)
constexpr int DEFAULT_KILLS = 200;
#else
constexpr int DEFAULT_KILLS = 300;
#endif

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// When the test kills the host of one submission.
enum class KillAt {
  Random,     // 0 to 60 ms after the request was sent
  DuringLp,   // 0 to 3 ms after lp received the label
  AfterLp,    // 0 to 4 ms after lp began its answer: reading it, the outcome save
  Never,      // the request is answered
};

struct Counts {
  int requests = 0;
  int kills = 0;
  int answered = 0;
  int corrupt_loads = 0;
  int recovered = 0;  // DISPATCHING records seen to become UNKNOWN/HOST_RESTARTED
  // Where the kills landed, from what the killed intent's record was on disk.
  std::map<std::string, int> killed_with;  // "no record", "DISPATCHING", "SUBMITTED", ...
  int half_written = 0;                    // kills that left a temporary file behind
};

class CrashConsistency : public testing::Test {
 protected:
  void SetUp() override {
    if (!can_bind_mount()) GTEST_SKIP() << "needs private mount namespaces (root)";
    lp_ = print_log::write_fake_lp(tools_.path() / "lp", log_path());
  }

  fs::path log_path() const { return tools_.path() / "prints.log"; }

  HostOptions options() const {
    HostOptions o;
    o.home = home_.path();
    o.binds.emplace_back(lp_.string(), "/usr/bin/lp");
    return o;
  }

  // The ledger file as it is on disk right now: absent, or it must read.
  std::optional<host::HostLedger> disk_ledger(Counts& counts) {
    const auto text = read_file(commands::ledger_path(home_.path()));
    if (!text) return std::nullopt;
    auto ledger = host::parse_ledger(*text);
    if (!ledger) {
      ++counts.corrupt_loads;
      ADD_FAILURE() << "ledger.json does not read: " << ledger.error().text() << "\n" << *text;
      return std::nullopt;
    }
    return std::move(*ledger);
  }

  // Temporary files of replacements (.<name>.<pid>.tmp) in the state folder
  // and its staging folder.
  std::size_t temporary_files() const {
    std::size_t n = 0;
    for (const fs::path& dir : {state_dir_of(home_.path()), submit::jobs_dir(home_.path())}) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(dir, ec)) n += e.path().filename().string().ends_with(".tmp");
    }
    return n;
  }

  TempDir home_;
  TempDir tools_;
  fs::path lp_;
  std::size_t temporaries_seen_ = 0;
};

TEST_F(CrashConsistency, KilledHostsNeverPrintTwiceNorLoseAnAttempt) {
  const int target_kills = env_int("QV_CRASH_KILLS", DEFAULT_KILLS);
  const unsigned seed = static_cast<unsigned>(env_int("QV_CRASH_SEED", static_cast<int>(std::random_device{}())));
  std::mt19937 rng(seed);
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  auto between = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
  SCOPED_TRACE("QV_CRASH_SEED=" + std::to_string(seed));

  Counts counts;
  std::vector<std::string> intents;                // every intent id used, in order
  std::map<std::string, std::string> fresh_job;    // intent id -> job id of its fresh answer
  std::set<std::string> pending_dispatching;       // seen DISPATCHING on disk, not yet recovered
  std::string last_killed;
  const auto started = std::chrono::steady_clock::now();

  while (counts.kills < target_kills) {
    // The intent: after a kill mostly the killed one again (the extension
    // retries), otherwise a new one or an older one.
    std::string intent;
    if (!last_killed.empty() && chance(60)) {
      intent = last_killed;
    } else if (!intents.empty() && chance(20)) {
      intent = intents[rng() % intents.size()];
    } else {
      intent = "intent-" + std::to_string(intents.size());
      intents.push_back(intent);
    }
    const std::string staged = submit::staged_path(home_.path(), intent).filename().string();
    submit::SubmitSpec spec;
    spec.intent_id = intent;
    const std::string body = submit::submit_body(spec, "r-" + std::to_string(counts.requests));

    const int mode_pick = between(0, 99);
    const KillAt mode = mode_pick < 35 ? KillAt::Random
                        : mode_pick < 60 ? KillAt::DuringLp
                        : mode_pick < 85 ? KillAt::AfterLp
                                         : KillAt::Never;

    const std::size_t prints_before = print_log::read(log_path()).received_count(staged);
    const std::size_t done_before = print_log::read(log_path()).done_count(staged);
    ++counts.requests;
    std::optional<std::string> response;
    bool killed = false;
    {
      HostProcess host(options());
      host.send(body);
      host.close_input();
      if (mode == KillAt::Random) {
        std::this_thread::sleep_for(std::chrono::microseconds(between(0, 60'000)));
      } else if (mode != KillAt::Never) {
        // Wait for lp to reach the point, unless the host answers first
        // (a repeated intent id runs no lp).
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
          const print_log::Log log = print_log::read(log_path());
          if (mode == KillAt::DuringLp && log.received_count(staged) > prints_before) {
            std::this_thread::sleep_for(std::chrono::microseconds(between(0, 3000)));
            break;
          }
          if (mode == KillAt::AfterLp && log.done_count(staged) > done_before) {
            std::this_thread::sleep_for(std::chrono::microseconds(between(0, 4000)));
            break;
          }
          if ((response = host.read_response(3ms))) break;  // (whole milliseconds: 1 ms would not poll)
          if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "no lp run and no answer for " << intent;
            break;
          }
        }
      }
      if (mode != KillAt::Never && !response) {
        ::kill(host.pid(), SIGKILL);
        killed = true;
      }
      if (!response) response = host.read_response(killed ? 200ms : 30s);
      const Exit exit = host.wait();
      if (killed && !exit.exited && exit.status == SIGKILL) {
        ++counts.kills;
        // An answer that reached the pipe before the kill still counts as one.
        if (response) killed = false;
      } else {
        killed = false;
        EXPECT_TRUE(exit.exited && exit.status == 0) << exit.stderr_text;
      }
    }
    // lp runs in a process group of its own and outlives a killed host.
    print_log::kill_leftover_lps(log_path(), home_.path());

    // Whatever the instant of the kill, the file on disk reads.
    const std::size_t temp_before = temporary_files();
    auto on_disk = disk_ledger(counts);
    if (on_disk) {
      for (const auto& [id, job] : on_disk->jobs) {
        if (job.state == host::state::DISPATCHING) pending_dispatching.insert(id);
      }
    }
    if (killed) {
      const auto it = on_disk ? on_disk->jobs.find(intent) : decltype(on_disk->jobs.end()){};
      ++counts.killed_with[on_disk && it != on_disk->jobs.end() ? it->second.state : "no record"];
      if (temp_before > temporaries_seen_) ++counts.half_written;
    }
    temporaries_seen_ = temp_before;

    if (response) {
      ++counts.answered;
      const Value answer = parse_json(*response);
      const Value* ok = commands::member(answer, "ok");
      ASSERT_TRUE(ok != nullptr && ok->as_bool() != nullptr) << *response;
      if (*ok->as_bool()) {
        const Value& result = *commands::member(answer, "result");
        const bool duplicate = *commands::member(result, "duplicate")->as_bool();
        const std::string job = commands::text_of(commands::member(result, "os_job_id"));
        if (!duplicate) {
          EXPECT_FALSE(fresh_job.contains(intent)) << "a second fresh submission of " << intent;
          fresh_job[intent] = job;
        } else {
          EXPECT_EQ(fresh_job.count(intent) ? fresh_job[intent] : job, job) << intent;
        }
      } else {
        const std::string code = commands::text_of(commands::member(*commands::member(answer, "error"), "code"));
        const std::string message =
            commands::text_of(commands::member(*commands::member(answer, "error"), "message"));
        if (message == "The print-helper ledger is unreadable.") ++counts.corrupt_loads;
        // A repeated intent id whose earlier host died mid-attempt: refused.
        EXPECT_EQ(code, "UNKNOWN_OUTCOME") << *response;
      }
      // An answered request ran the recovery: nothing is left DISPATCHING,
      // every attempt that was is UNKNOWN/HOST_RESTARTED, and no staged
      // label is left behind.
      auto ledger = disk_ledger(counts);
      ASSERT_TRUE(ledger.has_value()) << "no ledger after an answered submission";
      for (const auto& [id, job] : ledger->jobs) {
        EXPECT_NE(job.state, host::state::DISPATCHING) << id << " after an answered request";
      }
      for (const std::string& id : pending_dispatching) {
        const auto it = ledger->jobs.find(id);
        ASSERT_NE(it, ledger->jobs.end()) << "a DISPATCHING attempt disappeared: " << id;
        EXPECT_EQ(it->second.state, host::state::UNKNOWN) << id;
        EXPECT_EQ(it->second.error_code, "HOST_RESTARTED") << id;
        EXPECT_EQ(it->second.error_message,
                  "The helper restarted before the operating system acknowledged this job.")
            << id;
        ++counts.recovered;
      }
      pending_dispatching.clear();
      // (Temporary files of a replacement killed half-way, .<name>.<pid>.tmp,
      // stay by design; no staged label does.)
      for (const std::string& name : submit::staged_files(home_.path())) {
        EXPECT_FALSE(host::matches_sweep_pattern(name)) << "staged label left after an answer: " << name;
      }
    }
    last_killed = killed ? intent : std::string();
    if (testing::Test::HasFatalFailure()) return;
  }

  // One more request recovers whatever the last kill left; then the whole
  // run is judged from the lp log and the final ledger.
  const RunResult final_run = run_host_once(options(), frame(request_body("final", "hello")));
  ASSERT_EQ(final_run.responses.size(), 1u) << final_run.exit.stderr_text;
  EXPECT_NE(final_run.responses[0].find("\"ok\":true"), std::string::npos) << final_run.responses[0];
  auto ledger = disk_ledger(counts);
  ASSERT_TRUE(ledger.has_value());

  const print_log::Log log = print_log::read(log_path());
  std::map<std::string, std::string> intent_of_name;
  for (const std::string& id : intents) intent_of_name[submit::staged_path(home_.path(), id).filename().string()] = id;
  int prints = 0;
  int duplicates = 0;
  for (const auto& [name, times] : log.received) {
    prints += static_cast<int>(times);
    ASSERT_TRUE(intent_of_name.contains(name)) << "lp printed a file of no intent: " << name;
    const std::string& id = intent_of_name[name];
    if (times > 1) {
      ++duplicates;
      ADD_FAILURE() << id << " was printed " << times << " times";
    }
    // A printed attempt is never lost from the ledger (else it could print again).
    const auto it = ledger->jobs.find(id);
    ASSERT_NE(it, ledger->jobs.end()) << "the ledger lost the printed attempt " << id;
    EXPECT_TRUE(it->second.state == host::state::SUBMITTED || it->second.state == host::state::UNKNOWN)
        << id << " " << it->second.state;
  }
  EXPECT_TRUE(log.bad_files.empty()) << "lp was given a missing staged file: " << log.bad_files.front();
  for (const auto& [id, job] : ledger->jobs) {
    EXPECT_NE(job.state, host::state::DISPATCHING) << id;
    // SUBMITTED is only ever recorded for a label that lp received.
    if (job.state == host::state::SUBMITTED) {
      EXPECT_EQ(log.received_count(submit::staged_path(home_.path(), id).filename().string()), 1u) << id;
    }
  }
  for (const auto& [id, job] : fresh_job) {
    const auto it = ledger->jobs.find(id);
    ASSERT_NE(it, ledger->jobs.end()) << "an answered SUBMITTED attempt is missing: " << id;
    EXPECT_EQ(it->second.state, host::state::SUBMITTED) << id;
    EXPECT_EQ(it->second.os_job_id, job) << id;
  }

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf(
      "crash consistency: seed %u, %d requests, %d kills, %d answered, %d prints of %zu intents, "
      "%d duplicates, %d corrupt loads, %d DISPATCHING recovered, %.1f s\n",
      seed, counts.requests, counts.kills, counts.answered, prints, intents.size(), duplicates,
      counts.corrupt_loads, counts.recovered, seconds);
  std::string landed;
  for (const auto& [state, n] : counts.killed_with) landed += " " + state + "=" + std::to_string(n);
  std::printf("crash consistency: killed intents found on disk as:%s; %d kills left a half-written file\n",
              landed.c_str(), counts.half_written);
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(counts.corrupt_loads, 0);
  EXPECT_GT(prints, 0);
}

}  // namespace
