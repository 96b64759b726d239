// "get_job".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "api_error.h"
#include "envelope.h"
#include "qv/json.h"

namespace qv::host {

inline constexpr std::size_t INTENT_ID_MAX_BYTES = 160;

// The `intent_id` member of an object payload, when there is one.
const json::Value* find_payload_intent_id(const json::Value& payload);

// Whether a line of `lpstat -W not-completed` output lists the job. Here and
// below, job ids are compared without regard to ASCII letter case.
bool unfinished_lists_job(std::string_view output, std::string_view os_job_id);

// The new state from `lpstat -W completed -l` output, or nothing.
std::optional<std::string_view> finished_jobs_state(std::string_view output,
                                                    std::string_view os_job_id,
                                                    std::string_view stored_state);

// Looks the attempt up, observes it when it is SUBMITTED or OBSERVED (under
// the "observe_job" watchdog), saves a changed state and answers the record.
ApiResult<json::Value> handle_get_job(HostLedger& ledger, const std::filesystem::path& state_dir,
                                      const LedgerLock& lock, std::string_view intent_id);

// The handler: checks the payload's intent id, observes and answers.
ApiResult<json::Value> handle_get_job_request(const json::Value& payload, RequestState& state);

}  // namespace qv::host
