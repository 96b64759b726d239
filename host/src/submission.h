// "submit": reading and checking the payload, then printing once per intent id.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api_error.h"
#include "envelope.h"
#include "qv/json.h"

namespace qv::host {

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
ApiResult<SubmitRequest> submit_request_from_value(const json::Value& payload);

// The label bytes and fingerprint of a request that passed every check.
struct CheckedLabel {
  std::string png;
  std::string payload_sha256;
};

// The fifteen checks in order, then the fingerprint.
ApiResult<CheckedLabel> check_submit_request(const SubmitRequest& request);

// The handler: reads the payload, checks it, then handle_submit.
ApiResult<json::Value> handle_submit_request(const json::Value& payload, RequestState& state);

}  // namespace qv::host
