// Files built into the executable: the window icon and the page's fonts.
#pragma once

#include <cstddef>
#include <span>

namespace qv::bridge {

std::span<const unsigned char> embedded_icon_png();
std::span<const unsigned char> embedded_sans_font();
std::span<const unsigned char> embedded_mono_font();

}  // namespace qv::bridge
