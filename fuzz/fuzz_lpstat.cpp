// The parsers of print-system output: the host's printer listing and job
// observation, lp's acknowledgement and failure text, and the status
// application's queue probe.
//
// Input: up to four parts separated by NUL bytes: a first output, a second
// output, a job id and a stored state ("OBSERVED" when the part starts with
// 'O', else "SUBMITTED").
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "job_observation.h"
#include "ledger.h"
#include "print_command.h"
#include "printer_listing.h"
#include "qv/json.h"
#include "qv/utf8.h"
#include "queue_probe.h"
#include "submission.h"

namespace {

using namespace qv;

// Prints the check's name and the detail, then aborts so that the fuzzer records a crash. The
// detail is printed with a length because a string_view need not end in a NUL.
[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz_lpstat: %s %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void require(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// Splits the input at its first three NUL bytes and always returns exactly four parts, padding
// with empty views. For example, "a\0b" gives {"a", "b", "", ""}, and "a\0b\0c\0d\0e" gives {"a",
// "b", "c", "d\0e"}.
std::vector<std::string_view> parts_of(std::string_view input) {
  std::vector<std::string_view> parts;
  // Stopping at three cuts keeps the rest of the input, NULs included, in the last part.
  while (parts.size() < 3) {
    const std::size_t nul = input.find('\0');
    if (nul == std::string_view::npos) break;
    parts.push_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  parts.push_back(input);
  while (parts.size() < 4) parts.emplace_back();
  return parts;
}

// The host's listing; lpstat output reaches it only as valid UTF-8.
std::set<std::string> check_host_listing(std::string_view status, std::string_view destinations) {
  const json::Value listing = host::build_printer_listing(status, destinations);
  const std::string compact = json::to_compact(listing);
  auto again = json::parse(compact);
  // The listing must survive a trip through its compact JSON text unchanged.
  require(again.has_value() && *again == listing, "listing does not read back:", compact);
  const json::Object& result = *listing.as_object();
  // The listing object has exactly two members: a string default_printer and the printers array
  // read below.
  require(result.size() == 2 && result.at("default_printer").as_string() != nullptr, "listing shape", compact);
  std::set<std::string> names;
  std::string previous;
  bool first = true;
  for (const json::Value& entry : *result.at("printers").as_array()) {
    const json::Object& printer = *entry.as_object();
    const std::string& name = *printer.at("name").as_string();
    const std::string& state = *printer.at("state").as_string();
    // A strict less-than against the previous name checks both byte order and uniqueness. The
    // first entry has nothing to compare against.
    require(first || previous < name, "printers not in byte order of unique names", compact);
    require(state == "idle" || state == "printing" || state == "unknown" || state == "discovered",
            "printer state", state);
    // A discovered entry must have the uri "dnssd" and be enabled.
    if (state == "discovered") {
      require(*printer.at("uri").as_string() == "dnssd" && *printer.at("enabled").as_bool(),
              "discovered entry", compact);
    }
    previous = name;
    first = false;
    names.insert(name);
  }
  return names;
}

std::set<std::string> check_bridge_queues(std::string_view printers, std::string_view destinations) {
  // This runs on any bytes, not only valid UTF-8, yet every queue name it returns must still be
  // valid UTF-8.
  const std::vector<bridge::PrinterQueue> queues = bridge::queues_from_listing(printers, destinations);
  std::set<std::string> names;
  for (std::size_t i = 0; i < queues.size(); ++i) {
    const bridge::PrinterQueue& q = queues[i];
    require(utf8::valid(q.name), "queue name is not UTF-8", q.name);
    require(i == 0 || queues[i - 1].name < q.name, "queues not in byte order of unique names", q.name);
    require(q.state == "disabled" || q.state == "idle" || q.state == "printing" || q.state == "unknown" ||
                q.state == "discovered",
            "queue state", q.state);
    // enabled must be true exactly when the state is not "disabled". The host listing allows no
    // "disabled" state at all.
    require(q.enabled == (q.state != "disabled"), "queue enabled flag", q.name);
    names.insert(q.name);
  }
  return names;
}

void check_observation(std::string_view output, std::string_view job_id, std::string_view stored) {
  const bool listed = host::unfinished_lists_job(output, job_id);
  // An empty job id must never match a line of unfinished jobs.
  if (job_id.empty()) require(!listed, "an empty job id was found");
  const auto state = host::finished_jobs_state(output, job_id, stored);
  if (state) {
    require(*state == host::state::COMPLETED || *state == host::state::UNKNOWN, "finished state", *state);
  } else {
    // When no finished state is found, the stored state must not be OBSERVED.
    require(stored != host::state::OBSERVED, "an observed job lost from every list kept its state");
  }
}

void check_lp_output(std::string_view output) {
  if (auto id = host::job_id_from_lp_output(output)) {
    // A job id may only be found in output that holds "request id is ". It must be non-empty and
    // use only ASCII letters, digits, '-', '.' and '_'.
    require(!id->empty() && id->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                  "0123456789-._") == std::string::npos,
            "job id characters", *id);
    require(output.find("request id is ") != std::string_view::npos, "job id without the marker");
  }
  const std::string message = host::command_failure_message(output);
  // Whatever the output, the failure message is non-empty valid UTF-8 on one line, at most
  // FAILURE_MESSAGE_MAX_CHARS characters long.
  require(!message.empty() && utf8::valid(message), "failure message is not UTF-8 text", message);
  require(message.find_first_of("\r\n") == std::string::npos, "failure message has a line break", message);
  require(utf8::char_count(message) <= host::FAILURE_MESSAGE_MAX_CHARS, "failure message too long");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parts = parts_of(input);
  const std::string_view first = parts[0], second = parts[1], job_id = parts[2];
  // Any fourth part starting with 'O' stands for OBSERVED, and everything else, the empty part
  // included, for SUBMITTED.
  const std::string_view stored = parts[3].starts_with("O") ? host::state::OBSERVED : host::state::SUBMITTED;

  // The status application's reader sees the raw bytes. The host's reader and the observation
  // checks run only when both outputs are valid UTF-8.
  const std::set<std::string> bridge_names = check_bridge_queues(first, second);
  if (utf8::valid(first) && utf8::valid(second)) {
    // Both programs read "printer" lines and destination names alike; they
    // differ only in which of two lines for one queue wins.
    const std::set<std::string> host_names = check_host_listing(first, second);
    // The two readers must agree on the set of queue names, even if their per-queue details
    // differ.
    require(host_names == bridge_names, "host and status application list different queues");
    check_observation(first, job_id, stored);
    check_observation(second, job_id, stored);
  }
  // The lp parsers get the whole input, NUL separators included, not just one part.
  check_lp_output(input);
  return 0;
}
