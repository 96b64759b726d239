// The status window's page, drawn anew every frame from the StatusApp: the
// header, the three status cards, the privacy panel with its links, the
// printer queues, the recent jobs, the warning and status message, and the
// action row.
#pragma once

#include <string_view>

#include "status_app.h"

namespace qv::bridge {

inline constexpr float SECTION_SPACING = 18.0f;
inline constexpr float STATUS_CARD_MIN_HEIGHT = 84.0f;

// What the page needs beyond the StatusApp.
struct PageContext {
  RefreshStarter start_refresh;     // starts one refresh
  std::string_view marketplace_url;  // "Open Zentharo"
  std::string_view help_url;         // "Setup and help"
  MonoClock::time_point now;         // this frame's monotonic time
  std::uint64_t now_ms = 0;          // this frame's wall-clock time
};

// The page inside the current region (a vertical scroll area of its own).
void show_status_page(StatusApp& app, const PageContext& context);

// The action row: "Refresh now"/"Refreshing…", "Copy diagnostics", "Copied".
void show_actions(StatusApp& app, const PageContext& context, float width);

}  // namespace qv::bridge
