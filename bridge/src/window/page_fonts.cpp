#include "page_fonts.h"

#include <imgui.h>

#include <array>
#include <cmath>

#include "embedded_assets.h"

namespace qv::bridge {

namespace {

constexpr std::array<float, 8> SANS_SIZES{BODY_TEXT_SIZE, 10, 11, 12, 13, 15, 19, 29};

// Latin-1 and Latin Extended-A (U+00B7 MIDDLE DOT among them), general
// punctuation (U+2026 HORIZONTAL ELLIPSIS), arrows and geometric shapes
// (U+25CF BLACK CIRCLE).
constexpr ImWchar GLYPH_RANGES[] = {
    0x0020, 0x017F, 0x2000, 0x206F, 0x2190, 0x21FF, 0x25A0, 0x25FF, 0,
};

std::array<ImFont*, SANS_SIZES.size()> sans_fonts{};
ImFont* mono = nullptr;

ImFont* add_font(std::span<const unsigned char> data, float size, float pixels_per_point) {
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // the bytes live in the executable
  config.OversampleH = 2;
  config.OversampleV = 1;
  return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(
      const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()),
      std::round(size * pixels_per_point), &config, GLYPH_RANGES);
}

}  // namespace

void load_page_fonts(float pixels_per_point) {
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  for (std::size_t i = 0; i < SANS_SIZES.size(); ++i)
    sans_fonts[i] = add_font(embedded_sans_font(), SANS_SIZES[i], pixels_per_point);
  mono = add_font(embedded_mono_font(), MONO_TEXT_SIZE, pixels_per_point);
  io.FontDefault = sans_fonts[0];
  // Fonts are rasterised in pixels; the layout stays in points.
  io.FontGlobalScale = 1.0f / pixels_per_point;
}

ImFont* sans_font(float size) {
  for (std::size_t i = 0; i < SANS_SIZES.size(); ++i)
    if (SANS_SIZES[i] == size) return sans_fonts[i];
  return sans_fonts[0];
}

ImFont* body_font() { return sans_fonts[0]; }
ImFont* mono_font() { return mono; }

}  // namespace qv::bridge
