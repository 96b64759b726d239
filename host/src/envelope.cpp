/*
 * Parses a native-message body into a Request, checks its protocol and request_id, routes it by
 * type to a handler, and encodes the outcome as a JSON response. parse_request reads the fields
 * through a record callback indexed by each field's position, then requires the reader's end check
 * to pass. state_failure_answer builds the reply when state steps fail. It echoes the request_id
 * when the body still parses, otherwise an empty one.
 */
#include "envelope.h"

#include <string>

#include "job_observation.h"
#include "printer_listing.h"
#include "submission.h"

namespace qv::host {
namespace {

// Order matters: the callback in parse_request switches on each field's index here, so protocol is
// 0, request_id 1, type 2 and payload 3.
constexpr json::Field REQUEST_FIELDS[] = {
    {"protocol", json::Presence::Required},
    {"request_id", json::Presence::Required},
    {"type", json::Presence::Required},
    {"payload", json::Presence::Defaulted},
};
constexpr json::RecordShape REQUEST_SHAPE{"Request", REQUEST_FIELDS};

// Stores a successful read into `slot`.
template <class T>
json::Result<void> store(json::Result<T> read, T& slot) {
  if (!read) return std::unexpected(std::move(read.error()));
  slot = std::move(*read);
  return {};
}

ApiResult<json::Value> answer_hello(const Request&, RequestState&) { return hello_result(); }

ApiResult<json::Value> answer_list_printers(const Request&, RequestState&) { return handle_list_printers(); }

ApiResult<json::Value> answer_submit(const Request& request, RequestState& state) {
  return handle_submit_request(request.payload, state);
}

ApiResult<json::Value> answer_get_job(const Request& request, RequestState& state) {
  return handle_get_job_request(request.payload, state);
}

struct Route {
  std::string_view type;
  ApiResult<json::Value> (*handler)(const Request&, RequestState&);
};

constexpr Route ROUTES[] = {
    {"hello", answer_hello},
    {"list_printers", answer_list_printers},
    {"submit", answer_submit},
    {"get_job", answer_get_job},
};

// Chosen at compile time from the target; hello reports it as "arch".
constexpr std::string_view HOST_ARCH =
#if defined(__aarch64__)
    "aarch64";
#elif defined(__x86_64__)
    "x86_64";
#else
#error "the host is built for x86_64 and aarch64 only"
#endif

}  // namespace

json::Result<Request> parse_request(std::string_view body) {
  Request request;
  json::Reader reader(body);
  auto read = reader.record(REQUEST_SHAPE, [&](json::Reader& in, std::size_t field) -> json::Result<void> {
    switch (field) {
      case 0:
        return store(in.u32(), request.protocol);
      case 1:
        return store(in.string(), request.request_id);
      case 2:
        return store(in.string(), request.type);
      // Index 3, payload, is read as any JSON value.
      default:
        return store(in.value(), request.payload);
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto end = reader.end(); !end) return std::unexpected(std::move(end.error()));
  return request;
}

bool is_identifier_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

// With max_bytes 128, "req-1" passes. The empty text, a 129-byte text, or "a b" (with a space)
// fail.
bool is_identifier(std::string_view text, std::size_t max_bytes) {
  if (text.empty() || text.size() > max_bytes) return false;
  for (char c : text) {
    if (!is_identifier_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

ApiError err_unsupported_characters(std::string_view field) {
  std::string message(field);
  message += " contains unsupported characters.";
  return ApiError{code::BAD_REQUEST, std::move(message)};
}

ApiResult<void> check_protocol(const Request& request) {
  if (request.protocol == PROTOCOL_VERSION) return {};
  // With PROTOCOL_VERSION 1 the message reads "Expected protocol 1.".
  return std::unexpected(
      ApiError{code::PROTOCOL_MISMATCH, "Expected protocol " + std::to_string(PROTOCOL_VERSION) + "."});
}

ApiResult<void> check_request_id(const Request& request) {
  if (is_identifier(request.request_id, REQUEST_ID_MAX_BYTES)) return {};
  return std::unexpected(err_unsupported_characters("request_id"));
}

ApiResult<json::Value> dispatch(const Request& request, RequestState& state) {
  for (const Route& route : ROUTES) {
    // Exact, case-sensitive match against four distinct types, so at most one route applies.
    if (route.type == request.type) return route.handler(request, state);
  }
  return std::unexpected(
      api_error(code::UNKNOWN_MESSAGE, "The print helper does not support that message type."));
}

json::Value hello_result() {
  json::Object result;
  result["arch"] = HOST_ARCH;
  result["capabilities"] = json::Array{"list_printers", "submit_png", "get_job", "durable_idempotency"};
  result["platform"] = "macos";
  result["protocol"] = std::uint64_t{PROTOCOL_VERSION};
  result["version"] = HOST_VERSION;
  return result;
}

StateFailureAnswer state_failure_answer(std::string_view body, ApiError state_error) {
  auto request = parse_request(body);
  if (!request) return {"", std::move(state_error)};
  // A submission whose state steps failed was neither recorded nor printed;
  // a busy lock keeps its own code.
  if (request->type == "submit" && state_error.code != code::BRIDGE_BUSY) {
    state_error.code = code::PRE_SUBMIT_UNAVAILABLE;
  }
  return {std::move(request->request_id), std::move(state_error)};
}

ApiError err_bad_envelope() {
  return api_error(code::BAD_REQUEST, "The native message is not valid protocol JSON.");
}

// Field order is fixed: protocol, request_id, ok, then either result or error with code and
// message. For example, a failed check gives ok false and an error object with code BAD_REQUEST.
std::string encode_response(std::string_view request_id, const ApiResult<json::Value>& outcome) {
  std::string out;
  out.reserve(128);
  json::Writer writer(out);
  writer.begin_object();
  writer.key("protocol");
  writer.u64(PROTOCOL_VERSION);
  writer.key("request_id");
  writer.string(request_id);
  writer.key("ok");
  writer.boolean(outcome.has_value());
  if (outcome) {
    writer.key("result");
    writer.value(*outcome);
  } else {
    writer.key("error");
    writer.begin_object();
    writer.key("code");
    writer.string(outcome.error().code);
    writer.key("message");
    writer.string(outcome.error().message);
    writer.end_object();
  }
  writer.end_object();
  return out;
}

}  // namespace qv::host
