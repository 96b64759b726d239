#include "app_icon_apple.h"

#import <AppKit/AppKit.h>

#include <cstddef>

// Built with manual reference counting: this file releases what it allocates.
#if defined(__has_feature)
#if __has_feature(objc_arc)
#error "app_icon_apple.mm is built without ARC"
#endif
#endif

namespace qv::bridge {

void set_application_icon(const RgbaImage& image) {
  const std::size_t width = static_cast<std::size_t>(image.width);
  const std::size_t height = static_cast<std::size_t>(image.height);
  if (width == 0 || height == 0 || image.pixels.size() != width * height * 4) return;
  // What AppKit autoreleases on the way goes with this pool, not with the
  // next turn of the event loop.
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  NSBitmapImageRep* rep = [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                                                   pixelsWide:image.width
                                                                   pixelsHigh:image.height
                                                                bitsPerSample:8
                                                              samplesPerPixel:4
                                                                     hasAlpha:YES
                                                                     isPlanar:NO
                                                               colorSpaceName:NSDeviceRGBColorSpace
                                                                  bytesPerRow:image.width * 4
                                                                 bitsPerPixel:32];
  if (rep != nil) {
    // This form of the bitmap holds premultiplied colour; the decoded pixels
    // are straight RGBA, rows top-down as the bitmap wants them.
    unsigned char* out = [rep bitmapData];
    const unsigned char* in = image.pixels.data();
    for (std::size_t k = 0; k < width * height * 4; k += 4) {
      const unsigned alpha = in[k + 3];
      for (std::size_t c = 0; c < 3; ++c) out[k + c] = static_cast<unsigned char>((in[k + c] * alpha + 127) / 255);
      out[k + 3] = static_cast<unsigned char>(alpha);
    }
    NSImage* icon = [[NSImage alloc] initWithSize:NSMakeSize(image.width, image.height)];
    [icon addRepresentation:rep];
    [[NSApplication sharedApplication] setApplicationIconImage:icon];
    [icon release];
    [rep release];
  }
  [pool drain];
}

}  // namespace qv::bridge
