#include "repaint_signal.h"

#include <GLFW/glfw3.h>

namespace qv::bridge {

// Posting under the mutex keeps a request from racing the shutdown that follows close().
void RepaintSignal::request() {
  std::lock_guard lock(mutex_);
  if (open_) glfwPostEmptyEvent();
}

void RepaintSignal::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

}  // namespace qv::bridge
