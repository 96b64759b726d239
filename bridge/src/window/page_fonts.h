// The page's fonts: DejaVu Sans at every size the page uses, and DejaVu Sans
// Mono for the monospace style, loaded from the embedded files.
#pragma once

struct ImFont;

namespace qv::bridge {

// The body text style's size.
inline constexpr float BODY_TEXT_SIZE = 14.0f;
// The monospace text style's size.
inline constexpr float MONO_TEXT_SIZE = 13.0f;

// Loads the fonts into the current ImGui context's atlas, rasterised for a
// display that shows `pixels_per_point` pixels per logical point. The body
// font becomes the default font.
void load_page_fonts(float pixels_per_point);

// The proportional font at `size` points (one of 10, 11, 12, 13, 15, 19, 29
// or the body size), the body font for other sizes.
ImFont* sans_font(float size);
ImFont* body_font();
ImFont* mono_font();

}  // namespace qv::bridge
