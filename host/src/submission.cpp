// STUB: to be implemented
#include "submission.h"
namespace qv::host {
ApiResult<SubmitRequest> submit_request_from_value(const json::Value&) { return std::unexpected(api_error(code::BAD_REQUEST, "stub")); }
ApiResult<CheckedLabel> check_submit_request(const SubmitRequest&) { return std::unexpected(api_error(code::BAD_REQUEST, "stub")); }
ApiResult<json::Value> handle_submit_request(const json::Value&, RequestState&) { return std::unexpected(api_error(code::BAD_REQUEST, "stub")); }
}
