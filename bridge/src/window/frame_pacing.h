// When the status window runs a frame and when it puts one on screen.
//
// A frame runs when an event arrives and at least once per repaint interval;
// a frame woken by input is followed by one more, because the toolkit sees
// the effect of some input (a click released) only on the next frame. A
// frame's picture is rendered and presented only when it differs from the
// one on screen or the window system asked for a redraw: the once-a-second
// frames that change nothing then cost almost nothing, which matters on
// software renderers.
//
// The toolkit lays a window out with the content size measured in the frame
// before (whether it has a scroll bar, how wide its texts wrap), so a frame
// in which the content grew or shrank is built once more at once, before
// anything reaches the screen.
#pragma once

#include <cstdint>

struct GLFWwindow;
struct ImDrawData;

namespace qv::bridge {

class FramePacing {
 public:
  // Installs the window's input and exposure callbacks; call before the
  // toolkit's backend installs its own (it chains to these).
  explicit FramePacing(GLFWwindow* window);

  // After the events of a wait were handled: whether input arrived since the
  // last call (and so one more frame should follow the coming one).
  bool take_input();

  // Whether the frame just built was laid out with the content sizes it
  // measured itself; if not, the next frame lays it out differently.
  static bool layout_settled();

  // Whether the finished frame `draw_data` must be rendered and presented.
  bool should_present(ImDrawData* draw_data);

 private:
  bool presented_ = false;
  std::uint64_t last_fingerprint_ = 0;
};

}  // namespace qv::bridge
