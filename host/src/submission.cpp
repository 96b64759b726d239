// "submit": idempotency by intent id, staging, the lp run and its outcome.
#include "submission.h"

#include <unistd.h>

#include "atomic_file.h"
#include "clock.h"
#include "dirs.h"
#include "ledger.h"
#include "print_command.h"
#include "qv/utf8.h"
#include "state_dir.h"
#include "watchdog.h"

namespace qv::host {
namespace {

constexpr std::string_view JOB_ID_MARKER = "request id is ";

ApiError pre_submit(std::string message) {
  return ApiError{code::PRE_SUBMIT_UNAVAILABLE, std::move(message)};
}

// An attempt that may or may not have reached the print system.
ApiError outcome_unknown() {
  return api_error(code::UNKNOWN_OUTCOME,
                   "This attempt may already be in the operating-system queue. Use a deliberate reprint attempt "
                   "instead of resubmitting it.");
}

json::Value submit_result(bool duplicate, const JobRecord& record) {
  json::Object result;
  result["duplicate"] = duplicate;
  result["intent_id"] = record.intent_id;
  result["os_job_id"] = record.os_job_id;
  result["printer"] = record.printer;
  result["state"] = record.state;
  return result;
}

// The answer for an intent id the ledger already holds.
ApiResult<json::Value> repeated_submission(const JobRecord& record, std::string_view fingerprint) {
  if (record.payload_sha256 != fingerprint) {
    return std::unexpected(api_error(
        code::INTENT_CONFLICT, "This print-attempt identifier was already used for different output."));
  }
  const std::string_view s = record.state;
  if (s == state::SUBMITTED || s == state::OBSERVED || s == state::COMPLETED) {
    return submit_result(true, record);
  }
  if (s == state::DISPATCHING || s == state::UNKNOWN) return std::unexpected(outcome_unknown());
  if (s == state::FAILED) {
    return std::unexpected(api_error(
        code::ATTEMPT_FAILED, "This attempt already failed. Use a deliberate reprint attempt with a new identifier."));
  }
  return std::unexpected(api_error(code::STATE_CORRUPT, "The stored print attempt has an invalid state."));
}

// A failed deletion is ignored: the next request's sweep removes the file.
void remove_staged(const UniqueFd& jobs, const std::string& name) { ::unlinkat(jobs.get(), name.c_str(), 0); }

// What lp did: a job id, a refusal to record (SUBMISSION_REJECTED or
// ACK_INVALID), an outcome nobody can know (UNKNOWN_OUTCOME: lp ran but could
// not be waited for), or a failure to start it at all (PRE_SUBMIT_UNAVAILABLE).
struct LpOutcome {
  std::optional<std::string> job_id;
  std::optional<ApiError> error;
};

LpOutcome lp_not_started(const SysError& error) {
  return LpOutcome{std::nullopt,
                   pre_submit("Cannot submit to the macOS print system: " + error.text())};
}

LpOutcome run_lp(const SubmitRequest& request, const std::filesystem::path& staged) {
  // A watchdog that cannot be started counts as an lp that cannot be started.
  auto started = start_watchdog("submit");
  if (!started) return lp_not_started(started.error());
  WatchdogGuard watchdog = std::move(*started);
  PreparedCommand command{std::string(LP_PATH), lp_arguments(request, staged), {}};
  set_command_c_locale(command);
  auto output = run_print_command(std::move(command));
  LpOutcome outcome;
  if (!output && output.error().started) {
    // lp ran and may have queued the job: the attempt must never be retried
    // as if nothing had happened.
    outcome.error = outcome_unknown();
  } else if (!output) {
    outcome = lp_not_started(output.error());
  } else if (output->status != 0) {
    outcome.error = ApiError{code::SUBMISSION_REJECTED, command_failure_message(output->stderr_bytes)};
  } else if (auto id = job_id_from_lp_output(output->stdout_bytes)) {
    outcome.job_id = std::move(*id);
  } else {
    outcome.error = api_error(code::ACK_INVALID,
                              "macOS accepted the command but did not return a CUPS job identifier.");
  }
  stop_watchdog(std::move(watchdog));
  return outcome;
}

ApiResult<json::Value> new_attempt(RequestState& state, const SubmitRequest& request,
                                   const CheckedLabel& label) {
  HostLedger& ledger = state.ledger;
  const std::uint64_t now = now_ms();
  JobRecord fresh;
  fresh.intent_id = request.intent_id;
  fresh.payload_sha256 = label.payload_sha256;
  fresh.state = std::string(state::DISPATCHING);
  fresh.printer = request.printer;
  fresh.created_at_ms = now;
  fresh.updated_at_ms = now;
  ledger.jobs.insert_or_assign(request.intent_id, std::move(fresh));
  ledger.updated_at_ms = now;

  // Until the DISPATCHING record is saved it exists only in memory; a
  // failure before that drops it and leaves the ledger file as it was.
  auto drop = [&](ApiError error) -> ApiResult<json::Value> {
    ledger.jobs.erase(request.intent_id);
    return std::unexpected(std::move(error));
  };

  // The staging folder is protected and written through one descriptor, so
  // a link put in its place is never followed.
  const std::filesystem::path jobs = state.state_dir / "jobs";
  if (auto made = create_dir_all(jobs); !made) {
    return drop(pre_submit("Cannot create job staging directory: " + made.error().text()));
  }
  auto jobs_dir = protect_staging_dir(state.state_dir);
  if (!jobs_dir) return drop(pre_submit(std::move(jobs_dir.error().message)));
  const std::string staged_name = staged_label_name(request.intent_id);
  if (auto written = write_atomically_at(jobs_dir->get(), staged_name, label.png); !written) {
    return drop(pre_submit("Cannot stage the label: " + written.error().text()));
  }
  if (auto saved = save_ledger(state.state_dir, state.lock, ledger); !saved) {
    remove_staged(*jobs_dir, staged_name);
    return drop(pre_submit(std::move(saved.error().message)));
  }

  LpOutcome outcome = run_lp(request, jobs / staged_name);
  remove_staged(*jobs_dir, staged_name);

  const std::uint64_t done = now_ms();
  if (outcome.error && outcome.error->code == code::PRE_SUBMIT_UNAVAILABLE) {
    // lp never started: forget the attempt so the same intent id may be retried.
    ledger.jobs.erase(request.intent_id);
    ledger.updated_at_ms = done;
    if (auto saved = save_ledger(state.state_dir, state.lock, ledger); !saved) {
      return std::unexpected(ApiError{
          code::UNKNOWN_OUTCOME,
          "The print job was not submitted, but its retry state could not be saved: " + saved.error().message});
    }
    return std::unexpected(std::move(*outcome.error));
  }

  JobRecord& record = ledger.jobs.at(request.intent_id);
  if (outcome.job_id) {
    record.state = std::string(state::SUBMITTED);
    record.os_job_id = std::move(*outcome.job_id);
  } else {
    record.state = std::string(failure_state_for_code(outcome.error->code));
    record.error_code = std::string(outcome.error->code);
    record.error_message = outcome.error->message;
  }
  record.updated_at_ms = done;
  ledger.updated_at_ms = done;
  if (auto saved = save_ledger(state.state_dir, state.lock, ledger); !saved) return std::unexpected(saved.error());
  if (outcome.error) return std::unexpected(std::move(*outcome.error));
  return submit_result(false, record);
}

}  // namespace

std::optional<std::string> job_id_from_lp_output(std::string_view stdout_bytes) {
  const std::string text = utf8::decode_lossy(stdout_bytes);
  const std::size_t marker = text.find(JOB_ID_MARKER);
  if (marker == std::string::npos) return std::nullopt;
  const std::size_t start = marker + JOB_ID_MARKER.size();
  const std::size_t next = text.find(JOB_ID_MARKER, start);
  const std::string_view rest =
      std::string_view(text).substr(start, next == std::string::npos ? std::string::npos : next - start);

  // The first word: skip white space, then take up to the next white space.
  std::size_t i = 0;
  std::size_t word_start = rest.size();
  std::size_t word_end = rest.size();
  while (i < rest.size()) {
    const std::size_t at = i;
    const bool space = utf8::is_white_space(utf8::next(rest, i));
    if (word_start == rest.size()) {
      if (!space) word_start = at;
    } else if (space) {
      word_end = at;
      break;
    }
  }
  const std::string_view word = rest.substr(word_start, word_end - word_start);
  if (word.empty()) return std::nullopt;
  for (const char c : word) {
    if (!is_media_char(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return std::string(word);
}

std::string_view failure_state_for_code(std::string_view error_code) {
  return error_code == code::ACK_INVALID || error_code == code::UNKNOWN_OUTCOME ? state::UNKNOWN : state::FAILED;
}

std::vector<std::string> lp_arguments(const SubmitRequest& request,
                                      const std::filesystem::path& staged_file) {
  std::vector<std::string> args = {"-d", request.printer,
                                   "-t", request.title,
                                   "-n", std::to_string(request.copies),
                                   "-o", "scaling=100",
                                   "-o", "Resolution=" + std::to_string(request.dpi) + "dpi"};
  if (request.media) {
    args.push_back("-o");
    args.push_back("media=" + *request.media);
  }
  args.push_back(staged_file.string());
  return args;
}

ApiResult<json::Value> handle_submit(RequestState& state, const SubmitRequest& request) {
  ApiResult<CheckedLabel> label = check_submit_request(request);
  if (!label) return std::unexpected(std::move(label.error()));
  if (const auto it = state.ledger.jobs.find(request.intent_id); it != state.ledger.jobs.end()) {
    return repeated_submission(it->second, label->payload_sha256);
  }
  return new_attempt(state, request, *label);
}

ApiResult<json::Value> handle_submit_request(const json::Value& payload, RequestState& state) {
  ApiResult<SubmitRequest> request = submit_request_from_value(payload);
  if (!request) return std::unexpected(std::move(request.error()));
  return handle_submit(state, *request);
}

}  // namespace qv::host
