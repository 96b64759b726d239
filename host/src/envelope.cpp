// STUB: to be implemented
#include "envelope.h"
namespace qv::host {
json::Result<Request> parse_request(std::string_view) { return std::unexpected(json::Error{"stub"}); }
bool is_identifier_char(unsigned char) { return false; }
bool is_identifier(std::string_view, std::size_t) { return false; }
ApiResult<void> check_protocol(const Request&) { return {}; }
ApiResult<void> check_request_id(const Request&) { return {}; }
ApiResult<json::Value> dispatch(const Request&, RequestState&) { return std::unexpected(api_error(code::UNKNOWN_MESSAGE, "stub")); }
json::Value hello_result() { return {}; }
StateFailureAnswer state_failure_answer(std::string_view, ApiError e) { return {"", e}; }
std::string encode_response(std::string_view, const ApiResult<json::Value>&) { return {}; }
}
