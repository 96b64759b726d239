#include "window_style.h"

#include <imgui.h>

#include "palette.h"
#include "ui_layout.h"

namespace qv::bridge {

void install_window_style() {
  ImGuiStyle style;  // the toolkit's own sizes
  ImGui::StyleColorsDark(&style);
  ImVec4* colours = style.Colors;
  colours[ImGuiCol_WindowBg] = to_vec4(PANEL_FILL);
  colours[ImGuiCol_ChildBg] = to_vec4(PANEL_FILL);
  // The darkest background: behind scroll bars.
  colours[ImGuiCol_ScrollbarBg] = to_vec4(EXTREME_BACKGROUND);
  colours[ImGuiCol_TextSelectedBg] = to_vec4(straight_from_premultiplied(SELECTION_FILL));
  // Non-interactive widgets: fill and 1-point outline.
  colours[ImGuiCol_FrameBg] = to_vec4(CARD_FILL);
  colours[ImGuiCol_Border] = to_vec4(CARD_STROKE);
  colours[ImGuiCol_Separator] = to_vec4(CARD_STROKE);
  // Buttons hovered and held in the page's colours, not the toolkit's blue:
  // the outline colour, and the selection's brand blue.
  colours[ImGuiCol_ButtonHovered] = to_vec4(CARD_STROKE);
  colours[ImGuiCol_ButtonActive] = to_vec4(straight_from_premultiplied(SELECTION_FILL));
  style.FrameBorderSize = 1.0f;
  style.ItemSpacing = ImVec2(ITEM_SPACING, ITEM_SPACING);
  ImGui::GetStyle() = style;
}

}  // namespace qv::bridge
