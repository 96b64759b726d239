#include "job_observation.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "clock.h"
#include "ledger.h"
#include "print_command.h"
#include "qv/text_lines.h"
#include "qv/utf8.h"
#include "watchdog.h"

namespace qv::host {
namespace {

constexpr std::array<std::string_view, 2> SUCCESS_WORDS = {
    "completed-successfully",
    "job-completed-successfully",
};
constexpr std::array<std::string_view, 10> FAILURE_WORDS = {
    "canceled-by-user",      "aborted-by-system",         "canceled-at-device",
    "canceled-by-operator",  "completed-with-errors",     "job-canceled-by-user",
    "job-aborted-by-system", "job-canceled-at-device",    "job-canceled-by-operator",
    "job-completed-with-errors",
};

bool is_one_of(std::string_view word, std::span<const std::string_view> words) {
  for (std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

// A line of `lpstat -l` that starts a job's block: empty, or not indented.
bool is_head_line(std::string_view line) {
  if (line.empty()) return true;
  std::size_t i = 0;
  return !utf8::is_white_space(utf8::next(line, i));
}

// Whether a listed job id is the stored one. CUPS queue names ignore ASCII
// letter case, and lp reports a job under the name as it was given
// ("label-2"), lpstat under the queue's own name ("Label-2").
bool is_job_id(std::string_view listed, std::string_view os_job_id) {
  const auto fold = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return !listed.empty() && std::ranges::equal(listed, os_job_id, {}, fold, fold);
}

bool is_observed_state(std::string_view s) { return s == state::SUBMITTED || s == state::OBSERVED; }

// The state the two queries give for the job, or nothing (also when a query fails).
std::optional<std::string_view> observe(const JobRecord& record) {
  // An instance ("Label/x") prints to its queue, and lpstat lists the jobs
  // only under the queue's name. Without a name before the "/" there is no
  // queue to ask about: a bare -o would list the jobs of every queue.
  const std::string_view queue =
      std::string_view(record.printer).substr(0, record.printer.find('/'));
  if (queue.empty()) return std::nullopt;
  // The destination is attached to -o: as an argument of its own, a queue
  // name that begins with "-" would be read as another option.
  const std::string destination = "-o" + std::string(queue);
  auto unfinished = run_lpstat({"-W", "not-completed", destination});
  if (!unfinished) return std::nullopt;
  if (unfinished_lists_job(*unfinished, record.os_job_id)) return state::OBSERVED;
  auto finished = run_lpstat({"-W", "completed", "-l", destination});
  if (!finished) return std::nullopt;
  return finished_jobs_state(*finished, record.os_job_id, record.state);
}

}  // namespace

const json::Value* find_payload_intent_id(const json::Value& payload) {
  const json::Object* object = payload.as_object();
  if (object == nullptr) return nullptr;
  const auto found = object->find("intent_id");
  return found == object->end() ? nullptr : &found->second;
}

bool unfinished_lists_job(std::string_view output, std::string_view os_job_id) {
  for (std::string_view line : split_lines(output)) {
    if (is_job_id(first_word(line), os_job_id)) return true;
  }
  return false;
}

std::optional<std::string_view> finished_jobs_state(std::string_view output, std::string_view os_job_id,
                                                    std::string_view stored_state) {
  bool open = false;
  bool success = false;
  bool failure = false;
  const auto decide = [&]() -> std::string_view {
    return success && !failure ? state::COMPLETED : state::UNKNOWN;
  };
  for (std::string_view line : split_lines(output)) {
    if (is_head_line(line)) {
      if (open) return decide();
      open = is_job_id(first_word(line), os_job_id);
      continue;
    }
    if (!open) continue;
    for (std::string_view word : split_words(line)) {
      if (is_one_of(word, SUCCESS_WORDS)) success = true;
      if (is_one_of(word, FAILURE_WORDS)) failure = true;
    }
  }
  if (open) return decide();
  if (stored_state == state::OBSERVED) return state::UNKNOWN;
  return std::nullopt;
}

ApiResult<json::Value> handle_get_job(HostLedger& ledger, const std::filesystem::path& state_dir,
                                      const LedgerLock& lock, std::string_view intent_id) {
  const auto found = ledger.jobs.find(intent_id);
  if (found == ledger.jobs.end()) {
    return std::unexpected(api_error(code::JOB_NOT_FOUND, "No print attempt has that identifier."));
  }
  JobRecord& record = found->second;
  if (!is_observed_state(record.state)) return job_record_to_value(record);

  auto started = start_watchdog("observe_job");
  // As for an lpstat run that cannot be started: the stored record is the answer.
  if (!started) return job_record_to_value(record);
  WatchdogGuard guard = std::move(*started);
  std::optional<std::string_view> new_state;
  if (!record.printer.empty() && !record.os_job_id.empty()) new_state = observe(record);
  stop_watchdog(std::move(guard));

  if (new_state && *new_state != record.state) {
    const std::uint64_t now = now_ms();
    record.state = std::string(*new_state);
    record.updated_at_ms = now;
    ledger.updated_at_ms = now;
    if (auto saved = save_ledger(state_dir, lock, ledger); !saved) {
      return std::unexpected(std::move(saved.error()));
    }
  }
  return job_record_to_value(record);
}

ApiResult<json::Value> handle_get_job_request(const json::Value& payload, RequestState& state) {
  const json::Value* value = find_payload_intent_id(payload);
  const std::string* intent_id = value != nullptr ? value->as_string() : nullptr;
  if (intent_id == nullptr || !is_identifier(*intent_id, INTENT_ID_MAX_BYTES)) {
    return std::unexpected(api_error(code::BAD_REQUEST, "intent_id contains unsupported characters."));
  }
  return handle_get_job(state.ledger, state.state_dir, state.lock, *intent_id);
}

}  // namespace qv::host
