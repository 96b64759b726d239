// One whole status-worker run (process start to exit) with a 5000-record
// ledger, against the two lpstat runs alone that every worker run makes.
// Needs a CUPS scheduler: uses CUPS_SERVER when set, else starts a private one
// with tests/cups/cups-fixture.sh in a temporary folder. Then, as root, the
// worker with 100,000 destinations from a stand-in lpstat bound over
// /usr/bin/lpstat in a private mount namespace of this process.
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install_probe.h"
#include "job_history.h"
#include "path_text.h"
#include "qv/json.h"
#include "qv/process.h"
#include "queue_probe.h"
#include "worker_mode.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Record count of the generated ledger file.
constexpr int RECORDS = 5000;
// Timed rounds. main runs ROUNDS + 1 worker rounds and drops round 0, and its probe loop indexes
// worker_ms and lpstat_ms by round up to ROUNDS - 1.
constexpr int ROUNDS = 31;

// Creates any missing parent folders first. A failed write is not reported.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A ledger as the host writes it: pretty, nine fields per record.
std::string ledger_text() {
  std::string out;
  // The writer appends into `out` in Pretty style.
  qv::json::Writer w(out, qv::json::Writer::Style::Pretty);
  w.begin_object();
  w.key("schema");
  w.u64(1);
  w.key("updated_at_ms");
  w.u64(1765800000000);
  w.key("jobs");
  w.begin_object();
  for (int i = 0; i < RECORDS; ++i) {
    const std::string id = "intent-" + std::to_string(100000 + i);
    w.key(id);
    w.begin_object();
    w.key("intent_id");
    w.string(id);
    w.key("payload_sha256");
    // The digest is 64 copies of one letter, cycling through 'a' to 'f' with i.
    w.string(std::string(64, 'a' + i % 6));
    w.key("state");
    // Every seventh record (i % 7 == 0) is FAILED with an error code and message; all others have
    // empty error strings. That gives 715 of 5000.
    w.string(i % 7 == 0 ? "FAILED" : "COMPLETED");
    w.key("printer");
    w.string("Office");
    w.key("os_job_id");
    w.string("Office-" + std::to_string(i));
    w.key("created_at_ms");
    // i * 997 and i * 7919 stay below 100000000 for i < 5000, so the modulo never wraps.
    // updated_at_ms is therefore never below created_at_ms.
    w.u64(1765700000000 + static_cast<std::uint64_t>(i) * 997 % 100000000);
    w.key("updated_at_ms");
    w.u64(1765700000000 + static_cast<std::uint64_t>(i) * 7919 % 100000000);
    w.key("error_code");
    w.string(i % 7 == 0 ? "PRINTER_REJECTED" : "");
    w.key("error_message");
    w.string(i % 7 == 0 ? "The printer refused the job." : "");
    w.end_object();
  }
  w.end_object();
  w.end_object();
  return out;
}

// A home folder with the helper, six valid manifests, the ledger and the status file.
void prepare_home(const fs::path& home) {
  // The helper is just a shell line. Each manifest is stdio type, points at the helper path
  // (written as a JSON string by append_string) and lists the first two allowed origins.
  const std::string helper = qv::bridge::join_path(home.string(), qv::bridge::HELPER_USER_PLACE);
  write_text(helper, "#!/bin/sh\n");
  for (int i = 0; i < 6; ++i) {
    std::string m = "{\"name\":\"com.quorvix.print\",\"description\":\"Quorvix print host\",\"path\":";
    qv::json::append_string(m, helper);
    m += ",\"type\":\"stdio\",\"allowed_origins\":[\"" + std::string(qv::bridge::ALLOWED_EXTENSION_ORIGINS[0]) +
         "\",\"" + std::string(qv::bridge::ALLOWED_EXTENSION_ORIGINS[1]) + "\"]}";
    // Writes one manifest to each of NATIVE_MANIFEST_PATHS[0] through [5].
    write_text(qv::bridge::join_path(home.string(), qv::bridge::NATIVE_MANIFEST_PATHS[i].path), m);
  }
  const fs::path state = *qv::bridge::state_folder_path(home.string());
  write_text(state / "ledger.json", ledger_text());
  write_text(state / "bridge-status.json",
             "{\n  \"schema\": 1,\n  \"version\": \"1.0.0\",\n  \"protocol\": 1,\n  \"last_contact_ms\": 1765800000000\n}");
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Upper middle element for even sizes.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool run_fixture(const char* action, const fs::path& dir) {
  qv::process::Spec spec;
  // Adjacent literals: QV_SOURCE_DIR must expand to a string literal.
  spec.program = QV_SOURCE_DIR "/tests/cups/cups-fixture.sh";
  spec.args = {action, dir.string()};
  spec.stdin_mode = qv::process::Input::Null;
  auto run = qv::process::run(spec);
  // Both a failure to spawn and a non-zero exit count as failure. The script's stderr text is
  // shown when it ran.
  if (!run || run->status != 0) {
    std::fprintf(stderr, "cups-fixture.sh %s failed: %s\n", action,
                 run ? run->err.c_str() : run.error().text().c_str());
    return false;
  }
  return true;
}

constexpr int DESTINATIONS = 100'000;
constexpr int DESTINATION_ROUNDS = 3;

// The worker against a stand-in lpstat that lists one printer and, for
// "-e", DESTINATIONS names alike up to their last digits, backwards; then the
// queue merge alone, in process, on the same two outputs.
bool destinations_bench(const fs::path& tmp, const qv::process::Spec& worker) {
  const std::string prefix = "Warehouse_North_Shipping_Dock_Label_Printer_";
  const fs::path fake = tmp / "lpstat";
  // The script answers only the exact arguments "-p -d" (one idle printer) and "-e" (seq counting
  // down from DESTINATIONS to 1, zero-padded to six digits). Any other arguments print nothing.
  write_text(fake,
             "#!/bin/sh\ncase \"$*\" in\n  \"-p -d\") echo 'printer Office is idle.' ;;\n  \"-e\") "
             "seq -f '" +
                 prefix + "%06g' " + std::to_string(DESTINATIONS) + " -1 1 ;;\nesac\n");
  // Owner-only rwx, so the bench's own user can execute it.
  fs::permissions(fake, fs::perms::owner_all);
  // Gives this process its own mount namespace and makes / recursively private so the bind does
  // not propagate out. It then binds the script over /usr/bin/lpstat for this process and the
  // children it spawns. Any failure is reported as a skip, not an error.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(fake.c_str(), "/usr/bin/lpstat", nullptr, MS_BIND, nullptr) != 0) {
    std::printf("worker_bench: %d destinations skipped (needs a private mount namespace: root)\n",
                DESTINATIONS);
    return true;
  }
  std::vector<double> worker_ms, merge_ms;
  std::size_t output_bytes = 0, queues = 0;
  for (int round = 0; round < DESTINATION_ROUNDS; ++round) {
    const Clock::time_point start = Clock::now();
    auto run = qv::process::run(worker);
    worker_ms.push_back(ms_since(start));
    // A run counts only with exit status 0 and "warning":null in its output.
    if (!run || run->status != 0 || run->out.find("\"warning\":null") == std::string::npos) {
      std::fprintf(stderr, "worker run failed: %s\n",
                   run ? (run->err + run->out).c_str() : run.error().text().c_str());
      return false;
    }
    output_bytes = run->out.size();
  }
  auto printers = qv::bridge::run_lpstat({"-p", "-d"});
  auto destinations = qv::bridge::run_lpstat({"-e"});
  if (!printers || !destinations) {
    std::fprintf(stderr, "stand-in lpstat failed\n");
    return false;
  }
  for (int round = 0; round < DESTINATION_ROUNDS; ++round) {
    const Clock::time_point start = Clock::now();
    queues = qv::bridge::queues_from_listing(*printers, *destinations).size();
    merge_ms.push_back(ms_since(start));
  }
  std::printf(
      "worker_bench: %d rounds, %d destinations from a stand-in lpstat (%zu bytes), worker output "
      "%zu bytes\n",
      DESTINATION_ROUNDS, DESTINATIONS, destinations->size(), output_bytes);
  std::printf("  whole worker run (spawn to exit), median: %8.2f ms\n", median(worker_ms));
  std::printf("  in process: queue merge of %zu queues:    %8.2f ms\n", queues, median(merge_ms));
  // Succeeds only when the merge returns every destination plus the printer Office, for example
  // 100,000 + 1 queues.
  return queues == static_cast<std::size_t>(DESTINATIONS) + 1;
}

}  // namespace

int main() {
  // mkdtemp replaces the X's in place, so `pattern` must be a writable array.
  char pattern[] = "/tmp/qv-worker-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path tmp = pattern;
  const fs::path home = tmp / "home";
  prepare_home(home);

  fs::path own_scheduler;
  const char* server = std::getenv("CUPS_SERVER");
  // An unset or empty CUPS_SERVER starts a private scheduler. Its socket is then set in this
  // process's environment, overwriting any existing value.
  if (server == nullptr || *server == '\0') {
    own_scheduler = tmp / "cups";
    if (!run_fixture("start", own_scheduler)) return 1;
    ::setenv("CUPS_SERVER", (own_scheduler / "cups.sock").c_str(), 1);
  }
  ::unsetenv("PRINTER");
  ::unsetenv("LPDEST");

  qv::process::Spec worker;
  worker.program = QV_VEXLEY_BINARY;
  worker.args = {std::string(qv::bridge::WORKER_FLAG)};
  worker.env_overrides = {{"HOME", home.string()}};
  worker.stdin_mode = qv::process::Input::Null;

  std::vector<double> worker_ms, lpstat_ms;
  std::size_t output_bytes = 0;
  bool ok = true;
  // Each worker run is followed at once by the two lpstat runs, so both sides see the same
  // scheduler state. Any failure ends the loop with ok false.
  for (int round = 0; round <= ROUNDS && ok; ++round) {  // round 0 warms the caches
    Clock::time_point start = Clock::now();
    auto run = qv::process::run(worker);
    const double w = ms_since(start);
    if (!run || run->status != 0 || run->out.find("\"warning\":null") == std::string::npos) {
      std::fprintf(stderr, "worker run failed: %s\n", run ? (run->err + run->out).c_str() : run.error().text().c_str());
      ok = false;
      break;
    }
    output_bytes = run->out.size();

    start = Clock::now();
    auto printers = qv::bridge::run_lpstat({"-p", "-d"});
    auto destinations = qv::bridge::run_lpstat({"-e"});
    const double l = ms_since(start);
    if (!printers || !destinations) {
      // If `printers` succeeded, then it was `destinations` that failed.
      std::fprintf(stderr, "lpstat failed: %s\n", (printers ? destinations.error() : printers.error()).c_str());
      ok = false;
      break;
    }
    if (round > 0) {
      worker_ms.push_back(w);
      lpstat_ms.push_back(l);
    }
  }

  // This runs only when all rounds succeeded, so both vectors hold exactly ROUNDS entries for the
  // indexing below.
  if (ok) {
    const std::string ledger = ledger_text();
    std::vector<double> history_ms, install_ms, gap_ms;
    const std::string state = *qv::bridge::state_folder_path(home.string());
    for (int round = 0; round < ROUNDS; ++round) {
      Clock::time_point start = Clock::now();
      auto history = qv::bridge::probe_job_history(state);
      history_ms.push_back(ms_since(start));
      // The probes must find exactly RECENT_JOBS_LIMIT recent jobs and a browser registration from
      // the prepared manifests; otherwise ok becomes false.
      if (history.jobs.size() != qv::bridge::RECENT_JOBS_LIMIT) ok = false;
      start = Clock::now();
      auto installation = qv::bridge::probe_installation(home.string());
      install_ms.push_back(ms_since(start));
      if (!installation.browser_registered) ok = false;
      // Pairs the worker and lpstat times of the same round. The median of these gaps can differ
      // from the difference of the two medians.
      gap_ms.push_back(worker_ms[round] - lpstat_ms[round]);
    }
    const double w = median(worker_ms), l = median(lpstat_ms);
    std::printf("worker_bench: %d rounds, ledger of %d records (%zu bytes), worker output %zu bytes\n", ROUNDS,
                RECORDS, ledger.size(), output_bytes);
    std::printf("  whole worker run (spawn to exit), median: %8.2f ms\n", w);
    std::printf("  the two lpstat runs alone, median:        %8.2f ms\n", l);
    std::printf("  ratio worker / lpstat:                    %8.2f\n", w / l);
    std::printf("  worker minus lpstat per round, median:    %8.2f ms\n", median(gap_ms));
    std::printf("  in process: job-history probe, median:    %8.2f ms\n", median(history_ms));
    std::printf("  in process: installation probe, median:   %8.2f ms\n", median(install_ms));
    if (!ok) std::fprintf(stderr, "the probes did not find the prepared state\n");
  }

  if (!own_scheduler.empty()) run_fixture("stop", own_scheduler);
  if (ok) ok = destinations_bench(tmp, worker);
  // The error_code overload keeps a failed removal from throwing.
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return ok ? 0 : 1;
}
