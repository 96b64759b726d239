// The window icon: the embedded PNG decoded to 8-bit RGBA pixels.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace qv::bridge {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;  // width * height * 4 bytes, rows top-down
};

// The PNG in `png` as RGBA pixels, or nothing when it does not decode.
std::optional<RgbaImage> decode_png_rgba(std::span<const unsigned char> png);

// `image` scaled to `size` x `size` (alpha-aware, sRGB-correct filtering).
RgbaImage scaled_square(const RgbaImage& image, int size);

}  // namespace qv::bridge
