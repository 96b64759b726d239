/*
 * Turns palette colours into ImGui's forms, snaps points to device pixels, measures and cuts
 * single-line text, and places labels, framed blocks and rows at the ImGui cursor. Each block
 * places itself at the window's cursor and moves the cursor below what it drew, using a Dummy item
 * sized to the block. Framed blocks draw their content first and their background afterwards into
 * an earlier draw channel, so the fill can be sized to the content.
 */
#include "ui_layout.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "page_fonts.h"
#include "qv/utf8.h"
#include "status_text.h"

namespace qv::bridge {

ImU32 to_u32(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

ImVec4 to_vec4(Rgba c) {
  return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

Rgba straight_from_premultiplied(Rgba p) {
  if (p.a == 0) return {0, 0, 0, 0};
  auto un = [&](std::uint8_t v) {
    // Each channel is divided by alpha with rounding and clamped to 255: alpha 128 and value 64
    // give (16320 + 64) / 128 = 128.
    return static_cast<std::uint8_t>(std::min(255, (v * 255 + p.a / 2) / p.a));
  };
  return {un(p.r), un(p.g), un(p.b), p.a};
}

float snap_to_pixel(float points) {
  // Below a scale of 1 the point grid is used as is; at scale 2, 10.3 points become round(20.6) /
  // 2 = 10.5.
  const float scale = std::max(1.0f, ImGui::GetIO().DisplayFramebufferScale.x);
  return std::round(points * scale) / scale;
}

ImVec2 snap_to_pixel(ImVec2 points) {
  return ImVec2(snap_to_pixel(points.x), snap_to_pixel(points.y));
}

ImVec2 text_size(ImFont* font, std::string_view text) {
  ImGui::PushFont(font);
  ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
  ImGui::PopFont();
  return size;
}

std::string_view shown_part(ImFont* font, std::string_view text, float max_width) {
  // Measured only as far as the width (and one point beyond, for the
  // rounding of text sizes).
  ImGui::PushFont(font);
  // When the whole text fits, this stays at the end; otherwise CalcTextSizeA sets it to where the
  // width ran out.
  const char* within = text.data() + text.size();
  ImGui::GetFont()->CalcTextSizeA(ImGui::GetFontSize(), max_width + 1.0f, -1.0f, text.data(),
                                  text.data() + text.size(), &within);
  ImGui::PopFont();
  const auto measured = static_cast<std::size_t>(within - text.data());
  if (measured == text.size()) return text;
  // Adds the first character past the width, however many bytes it takes in UTF-8.
  return text.substr(0, measured + utf8::first_chars(text.substr(measured), 1).size());
}

std::string fit_text(ImFont* font, std::string_view text, float max_width) {
  // A cut keeps no more characters than lie within the width; `head` holds
  // one more, so that a cut of it ends in "…" as a cut of the whole text does.
  const std::string_view head = shown_part(font, text, max_width);
  // The text comes back unchanged only when every character was measured and the whole text fits.
  if (head.size() == text.size() && text_size(font, text).x <= max_width) return std::string(text);
  // The longest cut that fits: fewer characters never make a text wider.
  std::size_t fits = 0, wider = utf8::char_count(head);
  // Halves the range between a count that fits, starting at zero, and the head's count until the
  // two are adjacent; fits is then the longest cut.
  while (wider - fits > 1) {
    const std::size_t mid = fits + (wider - fits) / 2;
    if (text_size(font, truncate_chars(head, mid)).x <= max_width)
      fits = mid;
    else
      wider = mid;
  }
  return truncate_chars(head, fits);
}

void label_at(ImVec2 pos, ImFont* font, Rgba colour, std::string_view text, float wrap_width) {
  ImGui::SetCursorScreenPos(pos);
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(colour));
  // The wrap position is in window coordinates, so it is the cursor's window x plus the width; -1
  // turns wrapping off.
  ImGui::PushTextWrapPos(wrap_width > 0.0f ? ImGui::GetCursorPosX() + wrap_width : -1.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void label(ImFont* font, Rgba colour, std::string_view text, float wrap_width) {
  label_at(ImGui::GetCursorScreenPos(), font, colour, text, wrap_width);
}

void space(float points) {
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(cursor.x, cursor.y + points));
}

FrameScope begin_frame(const FrameLook& look, float width) {
  // The frame's edges lie on whole pixels.
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const ImVec2 outer_min = snap_to_pixel(cursor);
  FrameScope scope{{}, outer_min, snap_to_pixel(cursor.x + width) - outer_min.x};
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Channel 1 takes the content now; channel 0, drawn beneath it, gets the fill and outline in
  // end_frame once the content height is known.
  scope.splitter.Split(draw, 2);
  scope.splitter.SetCurrentChannel(draw, 1);
  ImGui::SetCursorScreenPos(
      ImVec2(scope.outer_min.x + look.margin, scope.outer_min.y + look.margin));
  ImGui::BeginGroup();
  return scope;
}

void end_frame(FrameScope& scope, const FrameLook& look, float min_content_height) {
  ImGui::EndGroup();
  const float content_top = scope.outer_min.y + look.margin;
  // The content is as tall as the group just ended, or the minimum when that is shorter.
  const float content_height =
      std::max(min_content_height, ImGui::GetItemRectMax().y - content_top);
  const ImVec2 outer_max(scope.outer_min.x + scope.width,
                         snap_to_pixel(content_top + content_height + look.margin));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  scope.splitter.SetCurrentChannel(draw, 0);
  draw->AddRectFilled(scope.outer_min, outer_max, to_u32(look.fill), look.rounding);
  if (look.stroke_width > 0.0f) {
    // The toolkit puts the outline half a point inside the rectangle: its
    // outermost pixels, for a 1-point stroke.
    draw->AddRect(scope.outer_min, outer_max, to_u32(look.stroke), look.rounding, 0,
                  look.stroke_width);
  }
  scope.splitter.Merge(draw);
  ImGui::SetCursorScreenPos(scope.outer_min);
  ImGui::Dummy(ImVec2(scope.width, outer_max.y - scope.outer_min.y));
}

Row::Row(float width, float height)
    : origin_(ImGui::GetCursorScreenPos()),
      width_(width),
      height_(std::max(height, interactive_height())) {}

Row::~Row() {
  ImGui::SetCursorScreenPos(origin_);
  // The destructor leaves the cursor below the row, whatever was placed inside it.
  ImGui::Dummy(ImVec2(width_, height_));
}

ImVec2 Row::next(ImVec2 size) {
  ImVec2 pos(origin_.x + x_, origin_.y + (height_ - size.y) * 0.5f);
  // x_ moves past the item and one item spacing, so consecutive items stand apart by that spacing.
  x_ += size.x + ImGui::GetStyle().ItemSpacing.x;
  return pos;
}

float Row::room_before_right(float right_width) const {
  // Clamped to zero when the left items already reach the right item.
  return std::max(0.0f, width_ - x_ - right_width - ImGui::GetStyle().ItemSpacing.x);
}

ImVec2 Row::right(ImVec2 size) const {
  return ImVec2(origin_.x + width_ - size.x, origin_.y + (height_ - size.y) * 0.5f);
}

ImVec2 Row::right_top(ImVec2 size) const {
  return ImVec2(origin_.x + width_ - size.x, origin_.y);
}

float interactive_height() {
  // FontSize is in pixels at the rasterised size; the global scale turns it back into points
  // before the padding is added.
  return body_font()->FontSize * ImGui::GetIO().FontGlobalScale +
         2.0f * ImGui::GetStyle().FramePadding.y;
}

}  // namespace qv::bridge
