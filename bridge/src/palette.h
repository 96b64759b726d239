// The status window's colours (8-bit sRGB; alpha premultiplied where not opaque).
#pragma once

#include <cstdint>

namespace qv::bridge {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  constexpr bool operator==(const Rgba&) const = default;
};

inline constexpr Rgba PANEL_FILL{19, 27, 39, 255};
inline constexpr Rgba CARD_FILL{25, 36, 51, 255};
inline constexpr Rgba CARD_STROKE{48, 64, 83, 255};
inline constexpr Rgba EXTREME_BACKGROUND{13, 20, 30, 255};
inline constexpr Rgba TEXT_LIGHT{235, 241, 247, 255};
inline constexpr Rgba TEXT_MUTED{151, 166, 184, 255};
inline constexpr Rgba BRAND_BLUE{86, 199, 241, 255};
inline constexpr Rgba OK_GREEN{57, 204, 138, 255};
inline constexpr Rgba WARNING_YELLOW{255, 255, 0, 255};

// BRAND_BLUE at 35 % opacity, premultiplied: the selection background.
inline constexpr Rgba SELECTION_FILL{30, 70, 84, 89};
// The privacy panel: BRAND_BLUE at 40 % (outline) and 9 % (fill), premultiplied.
inline constexpr Rgba PRIVACY_STROKE{34, 80, 96, 102};
inline constexpr Rgba PRIVACY_FILL{8, 18, 22, 23};

}  // namespace qv::bridge
