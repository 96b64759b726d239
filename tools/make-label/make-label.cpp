// make-label: writes a sample shipping-label PNG (text-like lines and a
// barcode, 1-bit gray), by default 4 x 6 inches at 203 dpi (812 x 1218).
//
//   make-label OUT.png [WIDTH HEIGHT]
//
// Prints "OUT.png WIDTH HEIGHT BYTES" on success.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "label_png.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: make-label OUT.png [WIDTH HEIGHT]\n");
    return 2;
  }
  qv::labels::PngSpec spec{.width = 812, .height = 1218, .bit_depth = 1, .pattern = qv::labels::Pattern::Label};
  if (argc == 4) {
    spec.width = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    spec.height = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  }
  std::string png;
  try {
    png = qv::labels::make_png(spec);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-label: %s\n", e.what());
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(png.data(), 1, png.size(), out) != png.size() || std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%s %u %u %zu\n", argv[1], spec.width, spec.height, png.size());
  return 0;
}
