// The background the window system shows in the window before the first
// picture has been put into it.
#pragma once

#include "palette.h"

struct GLFWwindow;

namespace qv::bridge {

// On X11 a newly mapped window shows its background until the first picture
// arrives, and GLFW leaves that background undefined (black on most
// screens); this sets it to `colour`. Elsewhere it does nothing.
void set_window_background(GLFWwindow* window, Rgba colour);

}  // namespace qv::bridge
