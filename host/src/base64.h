// Strict base64 (RFC 4648, standard alphabet, padded).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::host {

// Decodes `text` strictly: only A-Z a-z 0-9 + /, length a multiple of four,
// "=" only as the last one or two characters, and the unused low bits of the
// last data character zero. The empty text decodes to nothing. Any other
// text gives no value.
std::optional<std::string> decode_base64_strict(std::string_view text);

}  // namespace qv::host
