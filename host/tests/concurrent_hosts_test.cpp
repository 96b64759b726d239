// Concurrent hosts: eight host processes on one home folder at once (as
// several browsers or connections run them), each sent a few hundred mixed
// requests in one stream, with submissions whose intent ids overlap between
// the processes. Fake lp (print_log.h) and a fake lpstat with a fixed
// listing stand in for the print system.
//
// QV_STRESS_REQUESTS sets the requests per host (default 250, 150 in
// sanitizer builds).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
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
// Only the __SANITIZE_ADDRESS__ macro selects the smaller count; builds with other sanitizers keep
// the larger one.
constexpr int DEFAULT_REQUESTS = 150;
#else
constexpr int DEFAULT_REQUESTS = 250;
#endif
constexpr int HOSTS = 8;
// All hosts draw intent ids from "shared-0" to "shared-59", so with about 30% submits the same id
// is submitted many times by different processes at once.
constexpr int SHARED_INTENTS = 60;

// The fake lpstat prints this only when called as "lpstat -p -d -v"; the host must turn it into
// EXPECTED_LISTING.
const char* const LISTING =
    "printer Label disabled since Tue Dec 15 11:14:15 2026 -\n"
    "\tPaused\n"
    "printer Office is idle.  enabled since Tue Dec 15 11:14:15 2026\n"
    "system default destination: Office\n"
    "device for Label: ///dev/null\n"
    "device for Office: ///dev/null\n";
// Compared byte for byte with to_compact of each list_printers result, so key order, printer order
// and every field value must match: the disabled Label reads enabled false and state unknown.
const char* const EXPECTED_LISTING =
    "{\"default_printer\":\"Office\",\"printers\":["
    "{\"enabled\":false,\"name\":\"Label\",\"state\":\"unknown\",\"uri\":\"///dev/null\"},"
    "{\"enabled\":true,\"name\":\"Office\",\"state\":\"idle\",\"uri\":\"///dev/null\"}]}";

// One planned request; an id of the form "h<host>-<index>" is unique across all hosts and is
// checked against the answer's request_id.
struct Sent {
  std::string id;
  std::string type;
  // Left empty for hello and list_printers.
  std::string intent;  // submit and get_job
};

// What the answers said, gathered from all hosts.
struct Tally {
  // Guards every field below, since judge runs on all eight client threads.
  std::mutex mutex;
  int requests = 0;
  // BRIDGE_BUSY refusals are counted here and nowhere else.
  int busy = 0;
  std::map<std::string, std::vector<std::string>> fresh;      // intent -> job ids of fresh answers
  std::map<std::string, std::vector<std::string>> repeated;   // intent -> job ids of duplicate answers
  std::map<std::string, std::vector<std::string>> observed;   // intent -> job ids get_job reported
};

std::string text(const Value* v) { return commands::text_of(v); }

// Checks one answer against its request and records what it says.
void judge(const Sent& sent, const std::string& body, Tally& tally) {
  // A failed ASSERT here returns from judge only; the client thread goes on with the next answer.
  const Value answer = parse_json(body);
  // The nth answer read is judged against the nth planned request, so a match proves the host
  // answers in order and drops nothing.
  ASSERT_EQ(text(commands::member(answer, "request_id")), sent.id) << "out of order or lost: " << body;
  ASSERT_EQ(commands::number_of(commands::member(answer, "protocol")), 1u) << body;
  const Value* ok = commands::member(answer, "ok");
  ASSERT_TRUE(ok != nullptr && ok->as_bool() != nullptr) << body;
  // Taken only after the unshared checks, so the lock serializes just the tally updates.
  std::lock_guard lock(tally.mutex);
  ++tally.requests;
  if (!*ok->as_bool()) {
    const Value* error = commands::member(answer, "error");
    ASSERT_NE(error, nullptr) << body;
    const std::string code = text(commands::member(*error, "code"));
    if (code == "BRIDGE_BUSY") {
      ++tally.busy;
      return;
    }
    // The only other refusal: asking for an intent id nobody submitted yet.
    EXPECT_TRUE(sent.type == "get_job" && code == "JOB_NOT_FOUND") << sent.type << ": " << body;
    return;
  }
  const Value* result = commands::member(answer, "result");
  ASSERT_NE(result, nullptr) << body;
  if (sent.type == "hello") {
    EXPECT_EQ(text(commands::member(*result, "version")), "1.0.0") << body;
  } else if (sent.type == "list_printers") {
    EXPECT_EQ(qv::json::to_compact(*result), EXPECTED_LISTING);
  } else if (sent.type == "submit") {
    EXPECT_EQ(text(commands::member(*result, "intent_id")), sent.intent) << body;
    EXPECT_EQ(text(commands::member(*result, "state")), "SUBMITTED") << body;
    const Value* duplicate = commands::member(*result, "duplicate");
    ASSERT_TRUE(duplicate != nullptr && duplicate->as_bool() != nullptr) << body;
    // The duplicate flag picks the map; the test later requires exactly one fresh answer per
    // intent.
    auto& list = *duplicate->as_bool() ? tally.repeated : tally.fresh;
    list[sent.intent].push_back(text(commands::member(*result, "os_job_id")));
  } else {
    // Only get_job reaches here; the fake lpstat lists no job, so a known attempt must stay
    // SUBMITTED.
    EXPECT_EQ(text(commands::member(*result, "intent_id")), sent.intent) << body;
    EXPECT_EQ(text(commands::member(*result, "state")), "SUBMITTED") << body;
    tally.observed[sent.intent].push_back(text(commands::member(*result, "os_job_id")));
  }
}

TEST(ConcurrentHosts, EightHostsShareOneLedgerWithoutDuplicatesOrLostAnswers) {
  // The fake lp and lpstat are bind-mounted over /usr/bin inside a private mount namespace.
  if (!can_bind_mount()) GTEST_SKIP() << "needs private mount namespaces (root)";
  const char* env = std::getenv("QV_STRESS_REQUESTS");
  // An unset or empty variable gives the default; atoi turns text without leading digits into 0.
  const int per_host = env != nullptr && *env != '\0' ? std::atoi(env) : DEFAULT_REQUESTS;

  TempDir home;
  TempDir tools;
  const fs::path log_path = tools.path() / "prints.log";
  const fs::path lp = print_log::write_fake_lp(tools.path() / "lp", log_path);
  // The case matches all arguments joined by spaces: "-p -d -v" prints LISTING, "-e" prints two
  // queue names, and every other call, such as the -W job queries, prints nothing and succeeds.
  const fs::path lpstat = write_script(tools.path() / "lpstat",
                                       std::string("#!/bin/bash\n"
                                                   "case \"$*\" in\n"
                                                   "  '-p -d -v') printf '%s' '") +
                                           LISTING +
                                           "' ;;\n"
                                           "  '-e') printf 'Label\\nOffice\\n' ;;\n"
                                           "  *) ;;  # -W ...: no job is listed\n"
                                           "esac\n");
  HostOptions options;
  options.home = home.path();
  options.binds = {{lp.string(), "/usr/bin/lp"}, {lpstat.string(), "/usr/bin/lpstat"}};

  // Every host gets its own mix; all draw their intent ids from one pool.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::vector<std::vector<Sent>> plans(HOSTS);
  for (int h = 0; h < HOSTS; ++h) {
    // Seeding with seed + h gives each host a different but reproducible mix.
    std::mt19937 rng(seed + static_cast<unsigned>(h));
    for (int i = 0; i < per_host; ++i) {
      const int pick = static_cast<int>(rng() % 100);
      Sent s;
      s.id = "h" + std::to_string(h) + "-" + std::to_string(i);
      // Of every 100 picks: 25 hello, 30 submit, 25 get_job, 20 list_printers.
      s.type = pick < 25 ? "hello" : pick < 55 ? "submit" : pick < 80 ? "get_job" : "list_printers";
      if (s.type == "submit" || s.type == "get_job") s.intent = "shared-" + std::to_string(rng() % SHARED_INTENTS);
      plans[h].push_back(std::move(s));
    }
  }

  Tally tally;
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  std::vector<Exit> exits(HOSTS);
  std::vector<int> answered(HOSTS, 0);
  for (int h = 0; h < HOSTS; ++h) {
    // Each thread writes only answered[h] and exits[h]; the main thread reads them after all
    // joins.
    clients.emplace_back([&, h] {
      HostProcess process(options);
      // The whole stream goes out at once; the host reads one frame at a
      // time and must answer each, in order.
      std::string stream;
      for (const Sent& s : plans[h]) {
        if (s.type == "submit") {
          submit::SubmitSpec spec;
          spec.intent_id = s.intent;
          stream += frame(submit::submit_body(spec, s.id));
        } else if (s.type == "get_job") {
          stream += frame(request_body(s.id, "get_job", "{\"intent_id\":\"" + s.intent + "\"}"));
        } else {
          stream += frame(request_body(s.id, s.type));
        }
      }
      std::thread writer([&] {
        process.write_raw(stream);
        process.close_input();
      });
      for (const Sent& s : plans[h]) {
        // A missing answer stops this host's loop, leaving answered[h] below per_host.
        auto body = process.read_response(60s);
        if (!body) {
          ADD_FAILURE() << "host " << h << " gave no answer to " << s.id;
          break;
        }
        judge(s, *body, tally);
        ++answered[h];
      }
      writer.join();
      exits[h] = process.wait(60s);
      // Anything left means the host wrote more than one answer per request.
      EXPECT_EQ(process.remaining_output(), "") << "bytes after the last answer of host " << h;
    });
  }
  for (auto& c : clients) c.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  for (int h = 0; h < HOSTS; ++h) {
    EXPECT_EQ(answered[h], per_host) << "host " << h;
    EXPECT_TRUE(exits[h].exited && exits[h].status == 0) << "host " << h << ": " << exits[h].stderr_text;
  }

  // The final ledger reads and holds every attempt that was answered SUBMITTED.
  const auto ledger_text = read_file(commands::ledger_path(home.path()));
  ASSERT_TRUE(ledger_text.has_value());
  // Eight processes rewrote this file concurrently; it must still parse as a whole ledger.
  auto ledger = host::parse_ledger(*ledger_text);
  ASSERT_TRUE(ledger.has_value()) << ledger.error().text();
  const print_log::Log log = print_log::read(log_path);
  int prints = 0;
  int duplicates = 0;
  // received maps each staged file name to how often the fake lp got it; a count above 1 is a
  // duplicate print.
  for (const auto& [name, times] : log.received) {
    prints += static_cast<int>(times);
    if (times > 1) ++duplicates;
  }
  EXPECT_TRUE(log.bad_files.empty());
  int fresh_answers = 0;
  // For each intent answered fresh: one fresh answer, a SUBMITTED ledger record with the same job
  // id, its staged file printed once, and every duplicate or get_job answer naming that job.
  for (const auto& [intent, jobs] : tally.fresh) {
    fresh_answers += static_cast<int>(jobs.size());
    EXPECT_EQ(jobs.size(), 1u) << intent << " was answered as a fresh submission more than once";
    const auto it = ledger->jobs.find(intent);
    ASSERT_NE(it, ledger->jobs.end()) << "answered SUBMITTED but not in the ledger: " << intent;
    EXPECT_EQ(it->second.state, "SUBMITTED") << intent;
    EXPECT_EQ(it->second.os_job_id, jobs.front()) << intent;
    EXPECT_EQ(log.received_count(submit::staged_path(home.path(), intent).filename().string()), 1u) << intent;
    for (const auto* others : {&tally.repeated, &tally.observed}) {
      if (auto o = others->find(intent); o != others->end()) {
        for (const std::string& job : o->second) EXPECT_EQ(job, jobs.front()) << intent;
      }
    }
  }
  // Every print was answered (nothing was killed), and every answer that
  // named a job names one that was printed.
  EXPECT_EQ(fresh_answers, prints);
  for (const auto* answers : {&tally.repeated, &tally.observed}) {
    for (const auto& [intent, jobs] : *answers) EXPECT_TRUE(tally.fresh.contains(intent)) << intent;
  }
  // No attempt may be left in the middle of dispatch after every host exits.
  for (const auto& [id, job] : ledger->jobs) EXPECT_NE(job.state, "DISPATCHING") << id;
  // No staged file may remain that the host's sweep pattern would match.
  for (const std::string& name : submit::staged_files(home.path())) {
    EXPECT_FALSE(host::matches_sweep_pattern(name)) << "staged label left: " << name;
  }

  std::printf(
      "concurrent hosts: %d hosts, %d requests, %d BRIDGE_BUSY answers, %d prints, %zu intents in the ledger, "
      "%d duplicates, %.1f s\n",
      HOSTS, tally.requests, tally.busy, prints, ledger->jobs.size(), duplicates, seconds);
  // tally.requests counts every answer, refusals included, so it reaches HOSTS * per_host only if
  // every host answered every request.
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(tally.requests, HOSTS * per_host);
}

}  // namespace
