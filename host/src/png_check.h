// The label's PNG tests: the quick header read and the full decode.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "api_error.h"

namespace qv::host {

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PngSize&) const = default;
};

// Largest width and height the full decode accepts.
inline constexpr std::uint32_t PNG_DECODE_MAX_SIDE = 10000;

// The width and height in the header: at least 24 bytes, the PNG signature,
// the chunk type "IHDR" at bytes 12-15 (its length and CRC are not read).
// BAD_REQUEST "The raster payload is not a PNG." or, for a zero side,
// "The PNG has invalid dimensions.".
ApiResult<PngSize> png_header_size(std::string_view png);

// Decodes the whole image (every row, then the chunks up to IEND, with every
// CRC and the zlib checksum tested) and gives the decoder's width and height;
// nothing when the decoder refuses the bytes. Rows go through one reused row
// buffer, so memory stays at one row whatever the image size.
std::optional<PngSize> decode_png_fully(std::string_view png);

}  // namespace qv::host
