// The request envelope, its checks, the dispatch and "hello".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "api_error.h"
#include "ledger.h"
#include "qv/json.h"

namespace qv::host {

inline constexpr std::size_t REQUEST_ID_MAX_BYTES = 128;

struct Request {
  std::uint32_t protocol = 0;
  std::string request_id;
  std::string type;
  json::Value payload;  // null when absent
};

// The body as a Request (object or array form, depth limit); the failure's
// text is never shown to anybody.
json::Result<Request> parse_request(std::string_view body);

// ASCII letters, digits, '-', '.', ':', '_'.
bool is_identifier_char(unsigned char c);
// 1..max_bytes identifier characters.
bool is_identifier(std::string_view text, std::size_t max_bytes);

// BAD_REQUEST "{field} contains unsupported characters.".
ApiError err_unsupported_characters(std::string_view field);
// BAD_REQUEST "The native message is not valid protocol JSON.": the body
// does not read as a Request.
ApiError err_bad_envelope();

ApiResult<void> check_protocol(const Request& request);
ApiResult<void> check_request_id(const Request& request);

// The per-request state the handlers use.
struct RequestState {
  std::filesystem::path state_dir;
  HostLedger ledger;
  LedgerLock lock;  // held for the whole request; every ledger save checks it
};

// Runs the handler of request.type.
ApiResult<json::Value> dispatch(const Request& request, RequestState& state);

// The hello result object.
json::Value hello_result();

// The answer to a request whose state steps failed: the request_id to echo
// and the error to send.
struct StateFailureAnswer {
  std::string request_id;
  ApiError error;
};
StateFailureAnswer state_failure_answer(std::string_view body, ApiError state_error);

// The compact NativeResponse body.
std::string encode_response(std::string_view request_id, const ApiResult<json::Value>& outcome);

}  // namespace qv::host
