/*
 * Decides when the window must redraw or present. GLFW callbacks set two file-level flags, shared
 * by every FramePacing, which take_input and should_present read and clear. should_present also
 * compares a hash of the frame's draw data with the one from the previous call, so an unchanged
 * frame need not be shown. layout_settled reads the toolkit's internal window state to tell
 * whether content sizes would still change in the next frame. The constructor must run once the
 * window exists, and should_present only after the frame's draw data is built.
 */
#include "frame_pacing.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

namespace qv::bridge {

namespace {

// Set by the callbacks below, on the main thread (GLFW calls them from
// within its event processing).
bool input_seen = false;
bool redraw_asked = false;

void on_cursor_pos(GLFWwindow*, double, double) { input_seen = true; }
void on_mouse_button(GLFWwindow*, int, int, int) { input_seen = true; }
void on_scroll(GLFWwindow*, double, double) { input_seen = true; }
void on_key(GLFWwindow*, int, int, int, int) { input_seen = true; }
void on_char(GLFWwindow*, unsigned int) { input_seen = true; }
void on_cursor_enter(GLFWwindow*, int) { input_seen = true; }
void on_focus(GLFWwindow*, int) { input_seen = true; }
// Exposure and framebuffer resize ask for a redraw rather than counting as input, so
// should_present presents the next frame even when its draw data hashes the same.
void on_refresh(GLFWwindow*) { redraw_asked = true; }
void on_framebuffer_size(GLFWwindow*, int, int) { redraw_asked = true; }

// FNV-1a over raw bytes.
struct Fingerprint {
  std::uint64_t value = 1469598103934665603ull;
  void add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 1099511628211ull;
  }
  template <class T>
  void add_value(const T& v) {
    add(&v, sizeof v);
  }
};

// Hashes the display geometry, every vertex and index byte, and each command's clip rectangle,
// texture and offsets, so a visible change almost surely changes the value.
std::uint64_t fingerprint(ImDrawData* data) {
  Fingerprint f;
  f.add_value(data->DisplayPos);
  f.add_value(data->DisplaySize);
  f.add_value(data->FramebufferScale);
  for (int i = 0; i < data->CmdListsCount; ++i) {
    const ImDrawList* list = data->CmdLists[i];
    f.add(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    f.add(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      f.add_value(cmd.ClipRect);
      f.add_value(cmd.TextureId);
      f.add_value(cmd.VtxOffset);
      f.add_value(cmd.IdxOffset);
      f.add_value(cmd.ElemCount);
    }
  }
  return f.value;
}

}  // namespace

FramePacing::FramePacing(GLFWwindow* window) {
  glfwSetCursorPosCallback(window, on_cursor_pos);
  glfwSetMouseButtonCallback(window, on_mouse_button);
  glfwSetScrollCallback(window, on_scroll);
  glfwSetKeyCallback(window, on_key);
  glfwSetCharCallback(window, on_char);
  glfwSetCursorEnterCallback(window, on_cursor_enter);
  glfwSetWindowFocusCallback(window, on_focus);
  glfwSetWindowRefreshCallback(window, on_refresh);
  glfwSetFramebufferSizeCallback(window, on_framebuffer_size);
}

bool FramePacing::take_input() {
  const bool seen = input_seen;
  input_seen = false;
  return seen;
}

// Returns false as soon as any drawn window's measured content size differs from its current
// ContentSize. The measured size is floored as the toolkit floors it, or replaced by an explicit
// size when one is set.
bool FramePacing::layout_settled() {
  for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if (!window->Active) continue;  // not drawn in this frame
    // What the toolkit takes as the content size when the next frame begins.
    const ImVec2 measured(window->DC.CursorMaxPos.x - window->DC.CursorStartPos.x,
                          window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y);
    const float width = window->ContentSizeExplicit.x != 0.0f ? window->ContentSizeExplicit.x
                                                              : IM_FLOOR(measured.x);
    const float height = window->ContentSizeExplicit.y != 0.0f ? window->ContentSizeExplicit.y
                                                               : IM_FLOOR(measured.y);
    if (width != window->ContentSize.x || height != window->ContentSize.y) return false;
  }
  return true;
}

bool FramePacing::should_present(ImDrawData* draw_data) {
  const std::uint64_t current = fingerprint(draw_data);
  // The first call always presents, since there is no earlier fingerprint to compare against; each
  // call then records the current fingerprint for the next one.
  const bool present = !presented_ || redraw_asked || current != last_fingerprint_;
  presented_ = true;
  redraw_asked = false;
  last_fingerprint_ = current;
  return present;
}

}  // namespace qv::bridge
