/*
 * Exposes the icon and the two fonts linked into the executable as read-only byte spans. Each span
 * is bounded by a begin symbol and an end symbol that points one past its last byte.
 */
#include "embedded_assets.h"

extern "C" {
extern const unsigned char qv_icon_png_begin[], qv_icon_png_end[];
extern const unsigned char qv_sans_font_begin[], qv_sans_font_end[];
extern const unsigned char qv_mono_font_begin[], qv_mono_font_end[];
}

namespace qv::bridge {

namespace {
std::span<const unsigned char> between(const unsigned char* begin, const unsigned char* end) {
  // The length is end minus begin, so end must not precede begin.
  return {begin, static_cast<std::size_t>(end - begin)};
}
}  // namespace

std::span<const unsigned char> embedded_icon_png() {
  return between(qv_icon_png_begin, qv_icon_png_end);
}
std::span<const unsigned char> embedded_sans_font() {
  return between(qv_sans_font_begin, qv_sans_font_end);
}
std::span<const unsigned char> embedded_mono_font() {
  return between(qv_mono_font_begin, qv_mono_font_end);
}

}  // namespace qv::bridge
