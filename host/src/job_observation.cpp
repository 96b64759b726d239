// STUB: to be implemented
#include "job_observation.h"
namespace qv::host {
const json::Value* find_payload_intent_id(const json::Value&) { return nullptr; }
bool unfinished_lists_job(std::string_view, std::string_view) { return false; }
std::optional<std::string_view> finished_jobs_state(std::string_view, std::string_view, std::string_view) { return std::nullopt; }
ApiResult<json::Value> handle_get_job_request(const json::Value&, RequestState&) { return std::unexpected(api_error(code::BAD_REQUEST, "stub")); }
}
