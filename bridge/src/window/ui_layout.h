// Small layout pieces on top of Dear ImGui that the status page is made of:
// palette colours, texts in a font and colour, framed blocks with inner
// margin, fill, outline and corner radius, and rows whose items are centred
// vertically.
#pragma once

#include <imgui.h>

#include <string>
#include <string_view>

#include "palette.h"

namespace qv::bridge {

// An opaque or straight-alpha palette colour.
ImU32 to_u32(Rgba colour);
ImVec4 to_vec4(Rgba colour);
// A premultiplied colour in ImGui's straight-alpha form.
Rgba straight_from_premultiplied(Rgba premultiplied);

// `points` moved to the nearest whole pixel of the display, so that a
// 1-point line drawn there (the toolkit centres lines half a point further
// in) covers whole pixels instead of two half-lit ones.
float snap_to_pixel(float points);
ImVec2 snap_to_pixel(ImVec2 points);

// The size of `text` in `font` on one line.
ImVec2 text_size(ImFont* font, std::string_view text);

// The part of `text` that can show in `max_width` on one line: the whole
// text when it lies within the width, else the characters that do and one
// more. Fitted to `max_width` or less, a text that begins with this part
// gives what the same text beginning with the whole `text` gives; finding
// the part costs what the part costs. Characters that take no width
// (U+200B, a carriage return) and line feeds never take a text past the
// width, so the part of such a text is all of it: the page cuts every field
// by characters before it comes here (row_text).
std::string_view shown_part(ImFont* font, std::string_view text, float max_width);

// `text` as it fits into `max_width` on one line: whole, or cut after as
// many characters as leave room for a final "…" (truncate_chars). Its cost
// grows with the part of `text` that fits, not with the rest.
std::string fit_text(ImFont* font, std::string_view text, float max_width);

// Draws `text` with its top-left corner at `pos` (screen coordinates) as a
// plain label on one line, or wrapped at `wrap_width` when that is positive.
void label_at(ImVec2 pos, ImFont* font, Rgba colour, std::string_view text,
              float wrap_width = 0.0f);

// A label at the cursor, wrapped at `wrap_width` when that is positive.
void label(ImFont* font, Rgba colour, std::string_view text, float wrap_width = 0.0f);

// Adds `points` of vertical space on top of the style's item spacing.
void space(float points);

struct FrameLook {
  Rgba fill;
  Rgba stroke;
  float stroke_width = 1.0f;
  float margin = 0.0f;
  float rounding = 0.0f;
};

// A framed block at the cursor, `width` wide: `content(inner_width)` is drawn
// inside the margin and the frame grows with it; its content area is at
// least `min_content_height` tall. The cursor goes below the frame.
template <class Content>
void framed(const FrameLook& look, float width, float min_content_height, Content&& content);

// Frame bookkeeping used by framed().
struct FrameScope {
  ImDrawListSplitter splitter;
  ImVec2 outer_min;
  float width;
};
FrameScope begin_frame(const FrameLook& look, float width);
void end_frame(FrameScope& scope, const FrameLook& look, float min_content_height);

template <class Content>
void framed(const FrameLook& look, float width, float min_content_height, Content&& content) {
  FrameScope scope = begin_frame(look, width);
  content(width - 2 * look.margin);
  end_frame(scope, look, min_content_height);
}

// A horizontal row starting at the cursor, `width` wide and `height` tall
// (at least as tall as interactive widgets). Items are placed left to right
// (separated by the style's item spacing) or at the right edge, each centred
// vertically. The cursor goes below the row when it ends.
class Row {
 public:
  Row(float width, float height);
  ~Row();
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  float height() const { return height_; }
  float width() const { return width_; }
  // Where the next left item of `size` goes; the row then moves past it.
  ImVec2 next(ImVec2 size);
  // How wide the next left item may be so that a right item `right_width`
  // wide still stands apart from it by the item spacing.
  float room_before_right(float right_width) const;
  // Where a right-aligned item of `size` goes (centred vertically).
  ImVec2 right(ImVec2 size) const;
  // Where an item of `size` aligned to the row's top at the right edge goes.
  ImVec2 right_top(ImVec2 size) const;

 private:
  ImVec2 origin_;
  float width_;
  float height_;
  float x_ = 0.0f;
};

// The height of interactive widgets in the body font.
float interactive_height();

}  // namespace qv::bridge
