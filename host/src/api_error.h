// The host's error value: a fixed upper-case code and an English sentence.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace qv::host {

namespace code {
// Each code's text equals its constant's name. Callers compare against these constants: for
// example, state_failure_answer keeps BRIDGE_BUSY but turns any other state error of a submit into
// PRE_SUBMIT_UNAVAILABLE.
inline constexpr std::string_view IO_ERROR = "IO_ERROR";
inline constexpr std::string_view BAD_REQUEST = "BAD_REQUEST";
inline constexpr std::string_view PROTOCOL_MISMATCH = "PROTOCOL_MISMATCH";
inline constexpr std::string_view UNKNOWN_MESSAGE = "UNKNOWN_MESSAGE";
inline constexpr std::string_view STATE_UNAVAILABLE = "STATE_UNAVAILABLE";
inline constexpr std::string_view STATE_CORRUPT = "STATE_CORRUPT";
inline constexpr std::string_view STATE_VERSION = "STATE_VERSION";
inline constexpr std::string_view BRIDGE_BUSY = "BRIDGE_BUSY";
inline constexpr std::string_view PRE_SUBMIT_UNAVAILABLE = "PRE_SUBMIT_UNAVAILABLE";
inline constexpr std::string_view PRINT_SYSTEM_UNAVAILABLE = "PRINT_SYSTEM_UNAVAILABLE";
inline constexpr std::string_view PAYLOAD_TOO_LARGE = "PAYLOAD_TOO_LARGE";
inline constexpr std::string_view INTENT_CONFLICT = "INTENT_CONFLICT";
inline constexpr std::string_view ATTEMPT_FAILED = "ATTEMPT_FAILED";
inline constexpr std::string_view UNKNOWN_OUTCOME = "UNKNOWN_OUTCOME";
inline constexpr std::string_view SUBMISSION_REJECTED = "SUBMISSION_REJECTED";
inline constexpr std::string_view ACK_INVALID = "ACK_INVALID";
inline constexpr std::string_view JOB_NOT_FOUND = "JOB_NOT_FOUND";
inline constexpr std::string_view HOST_RESTARTED = "HOST_RESTARTED";
}  // namespace code

// The error half of ApiResult; encode_response sends code and message as the response's error
// object.
struct ApiError {
  std::string_view code;  // one of the constants above; never built at run time
  std::string message;    // a complete sentence

  // The defaulted equality compares the code's characters, not its pointer, and then the message
  // text.
  bool operator==(const ApiError&) const = default;
};

// Builds an error; the message is copied.
inline ApiError api_error(std::string_view fixed_code, std::string_view message) {
  return ApiError{fixed_code, std::string(message)};
}

// Either a handler's value or an ApiError; dispatch and the envelope checks return this.
template <class T>
using ApiResult = std::expected<T, ApiError>;

// check_protocol accepts only this value. It is also written into every response, the hello result
// and the activity file.
inline constexpr std::uint32_t PROTOCOL_VERSION = 1;
inline constexpr std::string_view HOST_VERSION = "1.0.0";

}  // namespace qv::host
