// The application icon on macOS. A Cocoa window has no icon of its own (GLFW's
// window icon does nothing there); the Dock and the application switcher show
// the application's icon image instead.
#pragma once

#include "window_icon.h"

namespace qv::bridge {

// Makes `image` the running application's icon. Main thread only, after the
// GUI toolkit has set up the application.
void set_application_icon(const RgbaImage& image);

}  // namespace qv::bridge
