/*
 * Decodes a PNG into 8-bit RGBA with libspng and resamples an RGBA image into a square with
 * stb_image_resize; both share the width * height * 4 byte layout, so a decoded image can be
 * passed straight to scaled_square.
 */
#include "window_icon.h"

#include <spng.h>

#include <memory>

#include "stb_image_resize.h"

namespace qv::bridge {

std::optional<RgbaImage> decode_png_rgba(std::span<const unsigned char> png) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx) return std::nullopt;
  if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
  std::size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) return std::nullopt;
  RgbaImage image;
  image.width = static_cast<int>(ihdr.width);
  image.height = static_cast<int>(ihdr.height);
  // A decoded size that disagrees with the header is rejected; a 16 x 16 image must decode to
  // exactly 1024 bytes.
  if (size != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
    return std::nullopt;
  image.pixels.resize(size);
  if (spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, 0) != 0)
    return std::nullopt;
  return image;
}

RgbaImage scaled_square(const RgbaImage& image, int size) {
  RgbaImage scaled;
  scaled.width = size;
  scaled.height = size;
  scaled.pixels.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
  // Strides of 0 let stb take rows as width * 4 bytes; 4 channels with alpha at index 3, no flags.
  stbir_resize_uint8_srgb(image.pixels.data(), image.width, image.height, 0, scaled.pixels.data(),
                          size, size, 0, 4, 3, 0);
  return scaled;
}

}  // namespace qv::bridge
