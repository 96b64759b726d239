#include "png_check.h"

#include <spng.h>

#include <memory>
#include <vector>

namespace qv::host {
namespace {

constexpr unsigned char PNG_SIGNATURE[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Bounds on what the decoder keeps of ancillary chunks (text, ICC profiles
// and the like): one chunk, and all of them together. Image data is not
// cached and is not limited by these.
constexpr std::size_t CHUNK_SIZE_LIMIT = std::size_t{4} << 20;
constexpr std::size_t CHUNK_CACHE_LIMIT = std::size_t{8} << 20;

std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

struct CtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

}  // namespace

ApiResult<PngSize> png_header_size(std::string_view png) {
  const bool is_png = png.size() >= 24 &&
                      png.substr(0, 8) == std::string_view(reinterpret_cast<const char*>(PNG_SIGNATURE), 8) &&
                      png.substr(12, 4) == "IHDR";
  if (!is_png) return std::unexpected(api_error(code::BAD_REQUEST, "The raster payload is not a PNG."));
  const PngSize size{read_be32(png, 16), read_be32(png, 20)};
  if (size.width == 0 || size.height == 0) {
    return std::unexpected(api_error(code::BAD_REQUEST, "The PNG has invalid dimensions."));
  }
  return size;
}

std::optional<PngSize> decode_png_fully(std::string_view png) {
  std::unique_ptr<spng_ctx, CtxFree> ctx(spng_ctx_new(0));
  if (!ctx) return std::nullopt;
  spng_ctx* c = ctx.get();
  if (spng_set_crc_action(c, SPNG_CRC_ERROR, SPNG_CRC_ERROR) != 0 ||
      spng_set_image_limits(c, PNG_DECODE_MAX_SIDE, PNG_DECODE_MAX_SIDE) != 0 ||
      spng_set_chunk_limits(c, CHUNK_SIZE_LIMIT, CHUNK_CACHE_LIMIT) != 0 ||
      spng_set_png_buffer(c, png.data(), png.size()) != 0) {
    return std::nullopt;
  }

  // The image's own pixel layout: no conversion, and the smallest row.
  constexpr int format = SPNG_FMT_PNG;
  std::size_t image_size = 0;
  spng_ihdr ihdr{};
  if (spng_decoded_image_size(c, format, &image_size) != 0 || spng_get_ihdr(c, &ihdr) != 0 ||
      ihdr.height == 0) {
    return std::nullopt;
  }
  if (spng_decode_image(c, nullptr, 0, format, SPNG_DECODE_PROGRESSIVE) != 0) return std::nullopt;

  std::vector<unsigned char> row(image_size / ihdr.height);
  int status = 0;
  do {
    status = spng_decode_row(c, row.data(), row.size());
  } while (status == 0);
  if (status != SPNG_EOI) return std::nullopt;
  // The chunks after the image data, through IEND.
  if (spng_decode_chunks(c) != 0) return std::nullopt;
  
  return PngSize{ihdr.width, ihdr.height};
}

}  // namespace qv::host
