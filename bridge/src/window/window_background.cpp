/*
 * Converts an RGBA colour into an X11 pixel value for the window's visual and sets it as the
 * window background, ignoring alpha; on Apple builds it does nothing.
 */
#include "window_background.h"

#ifndef __APPLE__
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#endif

namespace qv::bridge {

void set_window_background(GLFWwindow* window, Rgba colour) {
#ifndef __APPLE__
  Display* display = glfwGetX11Display();
  const Window handle = display ? glfwGetX11Window(window) : 0;
  XWindowAttributes attributes{};
  if (!handle || !XGetWindowAttributes(display, handle, &attributes) || !attributes.visual) return;
  // Each 8-bit channel scaled into its place in the visual's pixel value.
  auto channel = [](unsigned long value, unsigned long mask) {
    if (mask == 0) return 0ul;
    int shift = 0;
    while (!((mask >> shift) & 1ul)) ++shift;
    // Rounds value times the channel's maximum over 255 to the nearest step, then shifts it into
    // place; a 5-bit mask 0xF800 gives shift 11 and maximum 31, so 128 becomes 16 << 11.
    return ((value * (mask >> shift) + 127) / 255) << shift;
  };
  const Visual* visual = attributes.visual;
  XSetWindowBackground(display, handle,
                       channel(colour.r, visual->red_mask) | channel(colour.g, visual->green_mask) |
                           channel(colour.b, visual->blue_mask));
#else
  (void)window;
  (void)colour;
#endif
}

}  // namespace qv::bridge
