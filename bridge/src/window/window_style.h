// The status window's fixed dark look, installed into the current ImGui context.
#pragma once

namespace qv::bridge {

inline constexpr float PAGE_MARGIN = 22.0f;
inline constexpr float ITEM_SPACING = 10.0f;

// The toolkit's dark style with the window's palette and spacing.
void install_window_style();

}  // namespace qv::bridge
