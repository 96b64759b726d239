// Real PNG labels made with libspng's encoder, for the tests, the benchmark
// and the demo: blank, noisy (incompressible) or label-like (text lines and a
// barcode) images of a given size, in any PNG pixel layout.
#pragma once

#include <openssl/evp.h>
#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::labels {

enum class Pattern {
  Blank,  // all white (compresses to almost nothing)
  Noise,  // random bytes (does not compress)
  Label   // dark text-like bars and a barcode on white
};

struct PngSpec {
  std::uint32_t width = 16;
  std::uint32_t height = 16;
  std::uint8_t color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  std::uint8_t bit_depth = 8;
  bool interlaced = false;
  Pattern pattern = Pattern::Blank;
  std::uint32_t seed = 1;
};

inline std::size_t png_channels(std::uint8_t color_type) {
  switch (color_type) {
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 1;
  }
}

// Bytes of one row of raw pixels (without the filter byte).
inline std::size_t png_row_bytes(const PngSpec& spec) {
  return (std::size_t{spec.width} * png_channels(spec.color_type) * spec.bit_depth + 7) / 8;
}

namespace detail {

// Whether pixel (x, y) of a label-like image is dark.
inline bool label_dark(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  const std::uint32_t margin = w / 20 + 1;
  if (x < margin || x + margin >= w || y < margin || y + margin >= h) return false;
  const std::uint32_t barcode_top = h * 3 / 4;
  if (y >= barcode_top) {  // bars of varying width
    const std::uint32_t unit = w / 200 + 1;
    std::uint32_t bar = (x - margin) / unit;
    bar *= 2654435761u;
    bar ^= bar >> 15;
    bar *= 2246822519u;
    bar ^= bar >> 13;
    return (bar & 1u) != 0;
  }
  const std::uint32_t line_height = h / 30 + 2;
  const std::uint32_t in_line = (y - margin) % line_height;
  if (in_line >= line_height * 2 / 3) return false;  // space between lines
  const std::uint32_t glyph = w / 60 + 2;
  const std::uint32_t line = (y - margin) / line_height;
  const std::uint32_t column = (x - margin) / glyph;
  if ((x - margin) % glyph >= glyph * 3 / 4) return false;  // space between glyphs
  const std::uint32_t hash = (line * 7919u + column * 104729u) * 2654435761u;
  if (((hash >> 11) % 7) == 0) return false;  // space between words
  const std::uint32_t gx = (x - margin) % glyph * 4 / glyph;
  const std::uint32_t gy = in_line * 4 / (line_height * 2 / 3 + 1);
  return (hash >> (gx + 4 * gy)) & 1u;
}

inline void fill_row(const PngSpec& spec, std::uint32_t y, std::mt19937& rng, std::vector<unsigned char>& row) {
  switch (spec.pattern) {
    case Pattern::Blank:
      std::fill(row.begin(), row.end(), spec.color_type == SPNG_COLOR_TYPE_INDEXED ? 0 : 0xFF);
      return;
    case Pattern::Noise:
      for (auto& b : row) b = static_cast<unsigned char>(rng() >> 24);
      if (spec.color_type == SPNG_COLOR_TYPE_INDEXED) {
        for (auto& b : row) b = 0;  // indexes must stay inside the palette
      }
      return;
    case Pattern::Label: {
      std::fill(row.begin(), row.end(), 0);
      const std::size_t bits = spec.bit_depth * png_channels(spec.color_type);
      const unsigned max = (1u << spec.bit_depth) - 1;
      for (std::uint32_t x = 0; x < spec.width; ++x) {
        const bool dark = label_dark(x, y, spec.width, spec.height);
        for (std::size_t c = 0; c < png_channels(spec.color_type); ++c) {
          const bool alpha = (spec.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA && c == 1) ||
                             (spec.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA && c == 3);
          unsigned value = alpha ? max : (dark ? 0 : max);
          if (spec.color_type == SPNG_COLOR_TYPE_INDEXED) value = dark ? 1 : 0;
          const std::size_t bit = x * bits + c * spec.bit_depth;
          if (spec.bit_depth >= 8) {
            for (std::size_t k = 0; k < spec.bit_depth / 8u; ++k) row[bit / 8 + k] = static_cast<unsigned char>(value);
          } else {
            row[bit / 8] |= static_cast<unsigned char>(value << (8 - spec.bit_depth - bit % 8));
          }
        }
      }
      return;
    }
  }
}

}  // namespace detail

// Encodes the image row by row (memory stays at one row); throws on an
// encoder error, which only a bad spec causes.
inline std::string make_png(const PngSpec& spec) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (ctx == nullptr) throw std::runtime_error("spng_ctx_new failed");
  auto fail = [&](const char* what, int rc) {
    spng_ctx_free(ctx);
    throw std::runtime_error(std::string(what) + ": " + spng_strerror(rc));
  };
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  if (spec.pattern == Pattern::Noise) spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
  spng_ihdr ihdr{spec.width, spec.height, spec.bit_depth, spec.color_type, 0, 0,
                 static_cast<std::uint8_t>(spec.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE)};
  if (int rc = spng_set_ihdr(ctx, &ihdr)) fail("spng_set_ihdr", rc);
  if (spec.color_type == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte{};
    plte.n_entries = 2;
    plte.entries[0] = {255, 255, 255, 0};
    plte.entries[1] = {0, 0, 0, 0};
    if (int rc = spng_set_plte(ctx, &plte)) fail("spng_set_plte", rc);
  }
  std::mt19937 rng(spec.seed);
  std::vector<unsigned char> row(png_row_bytes(spec));
  if (spec.interlaced) {
    // The progressive encoder takes non-interlaced rows only: give it the whole image.
    std::vector<unsigned char> image;
    image.reserve(row.size() * spec.height);
    for (std::uint32_t y = 0; y < spec.height; ++y) {
      detail::fill_row(spec, y, rng, row);
      image.insert(image.end(), row.begin(), row.end());
    }
    if (int rc = spng_encode_image(ctx, image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE)) {
      fail("spng_encode_image", rc);
    }
  } else {
    if (int rc = spng_encode_image(ctx, nullptr, 0, SPNG_FMT_PNG,
                                   SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE)) {
      fail("spng_encode_image", rc);
    }
    for (std::uint32_t y = 0; y < spec.height; ++y) {
      detail::fill_row(spec, y, rng, row);
      const int rc = spng_encode_row(ctx, row.data(), row.size());
      if (rc != 0 && !(rc == SPNG_EOI && y + 1 == spec.height)) fail("spng_encode_row", rc);
    }
  }
  std::size_t length = 0;
  int error = 0;
  void* buffer = spng_get_png_buffer(ctx, &length, &error);
  if (buffer == nullptr) fail("spng_get_png_buffer", error);
  std::string png(static_cast<const char*>(buffer), length);
  std::free(buffer);
  spng_ctx_free(ctx);
  return png;
}

// A gray 8-bit image of `width` x `height`, blank.
inline std::string make_png(std::uint32_t width, std::uint32_t height) {
  return make_png(PngSpec{.width = width, .height = height});
}

// Standard padded base64 (OpenSSL).
inline std::string to_base64(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace qv::labels
