// "submit": reading and checking the payload, then printing once per intent id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_error.h"
#include "envelope.h"
#include "qv/json.h"

namespace qv::host {

// INTENT_ID_MAX_BYTES (160) is shared with "get_job" (job_observation.h).
inline constexpr std::size_t PRINTER_MAX_BYTES = 256;
inline constexpr std::size_t TITLE_MAX_BYTES = 200;
inline constexpr std::size_t MEDIA_MAX_BYTES = 128;
inline constexpr std::uint16_t MAX_COPIES = 10;
inline constexpr std::uint32_t MIN_DPI = 72;
inline constexpr std::uint32_t MAX_DPI = 1200;
inline constexpr std::uint32_t RASTER_MIN_SIDE_PX = 16;
inline constexpr std::uint32_t RASTER_MAX_SIDE_PX = 10000;
// A little above the encoded length of MAX_PNG_BYTES (6,990,508): a text in
// between passes here and is stopped by MAX_PNG_BYTES once decoded.
inline constexpr std::size_t MAX_BASE64_CHARS = 6'990'522;
inline constexpr std::size_t MAX_PNG_BYTES = 5'242'880;

struct RasterPayload {
  std::string format;
  std::string base64;
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
};

struct SubmitRequest {
  std::string intent_id;
  std::string printer;
  std::string title;
  std::uint16_t copies = 1;
  std::optional<std::string> media;
  std::uint32_t dpi = 0;
  RasterPayload payload;
};

// BAD_REQUEST "The print job does not match protocol 1." on any mismatch.
// An object (other keys skipped; copies 1 and media absent when missing,
// media null is absent) or an array of the seven fields in order; the
// raster payload likewise as an object or an array of its four fields.
ApiResult<SubmitRequest> submit_request_from_value(const json::Value& payload);

// The label bytes and fingerprint of a request that passed every check.
struct CheckedLabel {
  std::string png;
  std::string payload_sha256;
};

// The fifteen checks in order, then the fingerprint.
ApiResult<CheckedLabel> check_submit_request(const SubmitRequest& request);

// ASCII letters, digits, '-', '.', '_' (the identifier characters without
// ':'): the characters of media names and of lp's job ids.
bool is_media_char(unsigned char c);

// 1 to 128 bytes of media characters; else BAD_REQUEST
// "media contains unsupported characters.".
ApiResult<void> validate_media(std::string_view media);

// SHA-256 over the label bytes, printer, media (nothing when absent), dpi
// (u32 little-endian) and copies (u16 little-endian), as hex_digest text.
std::string intent_fingerprint(std::string_view png, const SubmitRequest& request);

// The staged label's file name: hex SHA-256 of the intent id, then ".png".
std::string staged_label_name(std::string_view intent_id);

// The job id in lp's standard output: the first word after the first
// "request id is ", made only of ASCII letters, digits, '-', '.', '_'.
std::optional<std::string> job_id_from_lp_output(std::string_view stdout_bytes);

// "UNKNOWN" for ACK_INVALID and UNKNOWN_OUTCOME, "FAILED" for any other code.
std::string_view failure_state_for_code(std::string_view error_code);

// The lp arguments (after the program) for a request and its staged file.
std::vector<std::string> lp_arguments(const SubmitRequest& request,
                                      const std::filesystem::path& staged_file);

// Checks the request, then answers a repeated intent id from the ledger or
// prints a new attempt. Saves the ledger itself.
ApiResult<json::Value> handle_submit(RequestState& state, const SubmitRequest& request);

// The handler: reads the payload, checks it, then handle_submit.
ApiResult<json::Value> handle_submit_request(const json::Value& payload, RequestState& state);

}  // namespace qv::host
