// The status window: a GLFW window with an OpenGL context drawing the page
// with Dear ImGui. The frame loop sleeps until an event arrives or the next
// repaint is due; refresh threads wake it through the repaint signal.
#include "window_mode.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "embedded_assets.h"
#include "frame_pacing.h"
#include "install_probe.h"
#include "page_fonts.h"
#include "palette.h"
#include "repaint_signal.h"
#include "status_app.h"
#include "status_page.h"
#include "status_page_text.h"
#include "status_text.h"
#include "ui_layout.h"
#include "window_background.h"
#include "window_icon.h"
#include "window_style.h"
#include "worker_supervision.h"
#ifdef __APPLE__
#include "app_icon_apple.h"
#endif

namespace qv::bridge {

namespace {

constexpr const char* WINDOW_TITLE = "Quorvix Vexley";
constexpr const char* APPLICATION_ID = "com.quorvix.vexley";
constexpr int WINDOW_INNER_WIDTH = 860;
constexpr int WINDOW_INNER_HEIGHT = 800;
constexpr int WINDOW_MIN_INNER_WIDTH = 720;
constexpr int WINDOW_MIN_INNER_HEIGHT = 600;
// Frames built at most for one picture: a scroll bar that comes, then the
// texts that wrap anew in the narrower page.
constexpr int MAX_LAYOUT_PASSES = 4;
// Sizes handed to the window system for the icon: the full picture is far
// larger than any window system shows, and X11 sets no icon property above
// its basic request limit of 256 KiB (a 256 x 256 icon already exceeds it).
constexpr int ICON_SIZES[] = {128, 64, 48, 32, 16};

// The last error GLFW reported (main thread only).
std::string last_glfw_error;

void remember_glfw_error(int code, const char* description) {
  last_glfw_error = "GLFW error " + std::to_string(code) + ": " + (description ? description : "");
}

std::string glfw_failure(std::string_view what) {
  std::string text(what);
  if (!last_glfw_error.empty()) text += " (" + last_glfw_error + ")";
  return text;
}

// The OpenGL context: 3.2 core with GLSL 1.50, else 3.0 with GLSL 1.30.
struct ContextChoice {
  int major, minor;
  bool core;
  const char* glsl_version;
};
constexpr ContextChoice CONTEXT_CHOICES[] = {
    {3, 2, true, "#version 150"},
    {3, 0, false, "#version 130"},
};

GLFWwindow* create_window(const char*& glsl_version) {
  for (const ContextChoice& choice : CONTEXT_CHOICES) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, choice.major);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, choice.minor);
    if (choice.core) {
      glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
      glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // shown with its first picture
    glfwWindowHintString(GLFW_X11_CLASS_NAME, APPLICATION_ID);
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, APPLICATION_ID);
    GLFWwindow* window =
        glfwCreateWindow(WINDOW_INNER_WIDTH, WINDOW_INNER_HEIGHT, WINDOW_TITLE, nullptr, nullptr);
    if (window) {
      glsl_version = choice.glsl_version;
      return window;
    }
  }
  return nullptr;
}

void set_window_icon(GLFWwindow* window) {
  auto icon = decode_png_rgba(embedded_icon_png());
  if (!icon) return;  // an icon that does not decode is dropped silently
#ifdef __APPLE__
  set_application_icon(*icon);  // a Cocoa window shows no icon of its own
#endif
  std::vector<RgbaImage> scaled;
  for (int size : ICON_SIZES) scaled.push_back(scaled_square(*icon, size));
  std::vector<GLFWimage> images;
  for (RgbaImage& image : scaled) images.push_back({image.width, image.height, image.pixels.data()});
  glfwSetWindowIcon(window, static_cast<int>(images.size()), images.data());
}

// Pixels per logical point of the window's display.
float pixels_per_point(GLFWwindow* window) {
  int width = 0, framebuffer_width = 0, height = 0, framebuffer_height = 0;
  glfwGetWindowSize(window, &width, &height);
  glfwGetFramebufferSize(window, &framebuffer_width, &framebuffer_height);
  if (width <= 0 || framebuffer_width <= 0) return 1.0f;
  return std::max(1.0f, static_cast<float>(framebuffer_width) / static_cast<float>(width));
}

// Everything the frame loop keeps besides the StatusApp.
struct Window {
  GLFWwindow* handle = nullptr;
  std::shared_ptr<RepaintSignal> repaint = std::make_shared<RepaintSignal>();
  std::string marketplace = marketplace_url(QV_MARKETPLACE_HOST);
  std::string help = help_url(QV_HELP_HOST);
  RefreshStarter starter;
};

// The application creator: the style, the window state and its first refresh.
StatusApp create_app(Window& window) {
  install_window_style();
  std::shared_ptr<RepaintSignal> repaint = window.repaint;
  window.starter = [repaint](OutcomeSender sender) {
    start_refresh_thread(std::move(sender), [repaint] { repaint->request(); });
  };
  return create_status_app(resolve_host_path(), MonoClock::now(), window.starter);
}

// One frame: the refresh cycle, then the page inside its frame.
void update_status_app(StatusApp& app, Window& window, MonoClock::time_point now) {
  advance_refresh_cycle(app, now, window.starter);

  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(PAGE_MARGIN, PAGE_MARGIN));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // The page frame's PANEL_FILL is the colour the framebuffer is cleared
  // with, so no quad is drawn for it (a software renderer pays per pixel).
  ImGui::Begin("Quorvix Vexley", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar(3);
  const PageContext context{window.starter, window.marketplace, window.help, now, wall_clock_ms()};
  show_status_page(app, context);
  ImGui::End();
}

// Renders the frame just built into the back buffer.
void render(GLFWwindow* handle) {
  int width = 0, height = 0;
  glfwGetFramebufferSize(handle, &width, &height);
  glViewport(0, 0, width, height);
  const ImVec4 clear = to_vec4(PANEL_FILL);
  glClearColor(clear.x, clear.y, clear.z, clear.w);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

// How long after a termination signal the window has to end before the
// waiting thread ends the process without it.
constexpr std::chrono::seconds END_GRACE{1};

// Ends the process by the default action of `sig`, which the calling thread
// has blocked.
void die_by(int sig) {
  ::signal(sig, SIG_DFL);
  ::raise(sig);  // pending for this thread until unblocked
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

// SIGTERM, SIGINT and SIGHUP end the window the way a close request does, so
// that its ending runs (the refresh in flight ended with it), and then end
// the process by the same signal. They are blocked in every thread (taken
// before any thread exists, the mask passes to every thread started later;
// workers and commands start with none blocked) and one thread of its own,
// started before the window system, waits for them. The first signal decides
// the ending: later ones stay pending, never taken. The main thread waits for
// the display in many places (connecting to it in glfwInit, a round trip in
// every frame), and a display that has stopped answering ends none of these
// waits; so once END_GRACE has passed since the first signal, the waiting
// thread itself ends the running workers and then the process by that
// signal. A signal ignored at start, as under nohup, stays ignored.
class TerminationSignals {
 public:
  TerminationSignals() {
    sigemptyset(&set_);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      struct sigaction current {};
      if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
        sigaddset(&set_, sig);
    }
    ::pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    try {
      // The thread outlives this object while the process ends.
      std::thread([set = set_, shared = shared_] { wait_and_end(set, *shared); }).detach();
    } catch (const std::system_error&) {
      // Nobody would wait for them: they act as they did before.
      ::pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
    }
  }
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Once the window system runs: from now on a signal wakes the frame loop
  // through `repaint` (one that came before, the loop sees before it waits).
  void watch(std::shared_ptr<RepaintSignal> repaint) {
    std::lock_guard lock(shared_->mutex);
    shared_->repaint = std::move(repaint);
  }

  // The signal that asked the window to end; 0 while none has come.
  int received() const { return shared_->received.load(); }

  // Once the window has ended: ends the process by the signal that ended it,
  // if one did.
  void end_by_received() const {
    if (const int sig = received(); sig != 0) die_by(sig);
  }

 private:
  struct Shared {
    std::atomic<int> received{0};
    std::mutex mutex;
    std::shared_ptr<RepaintSignal> repaint;  // under `mutex`
  };

  // Body of the waiting thread.
  static void wait_and_end(sigset_t set, Shared& shared) {
    int sig = 0;
    if (::sigwait(&set, &sig) != 0) return;
    shared.received.store(sig);
    std::shared_ptr<RepaintSignal> repaint;
    {
      std::lock_guard lock(shared.mutex);
      repaint = shared.repaint;
    }
    // The wake goes through the display, so it waits as long as the display
    // does; on a thread of its own, it keeps nothing else waiting.
    try {
      if (repaint) std::thread([repaint] { repaint->request(); }).detach();
    } catch (const std::system_error&) {
      // Not woken, the frame loop sees the signal at its next repaint.
    }
    std::this_thread::sleep_for(END_GRACE);
    end_running_workers();
    die_by(sig);
  }

  sigset_t set_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

int fail(std::string_view text) {
  std::fprintf(stderr, "Error: %.*s\n", static_cast<int>(text.size()), text.data());
  return 1;
}

}  // namespace

int run_window_mode(int, char**) {
  TerminationSignals signals;  // before the window system starts threads or waits for the display
  glfwSetErrorCallback(remember_glfw_error);
  if (!glfwInit()) return fail(glfw_failure("the window system could not be initialised"));

  Window window;
  const char* glsl_version = nullptr;
  window.handle = create_window(glsl_version);
  if (!window.handle) {
    glfwTerminate();
    return fail(glfw_failure("the window could not be created"));
  }
  glfwSetWindowSizeLimits(window.handle, WINDOW_MIN_INNER_WIDTH, WINDOW_MIN_INNER_HEIGHT,
                          GLFW_DONT_CARE, GLFW_DONT_CARE);
  set_window_icon(window.handle);
  set_window_background(window.handle, PANEL_FILL);
  glfwMakeContextCurrent(window.handle);
  glfwSwapInterval(1);

  FramePacing pacing(window.handle);  // before the backend chains its callbacks to these

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing is saved between runs
  io.LogFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window.handle, true);
  ImGui_ImplOpenGL3_Init(glsl_version);
  load_page_fonts(pixels_per_point(window.handle));

  // A worker still running when the process ends is ended with it, also
  // when a library ends the process through exit(), as Xlib does when the X
  // server goes away.
  std::atexit(end_running_workers);
  signals.watch(window.repaint);
  StatusApp app = create_app(window);

  // Frames run when an event arrives and at least once per REPAINT_INTERVAL
  // (FramePacing says when one more follows and which ones reach the screen);
  // a frame whose content size changed is built again at once, so only the
  // final layout is rendered.
  auto next_repaint = MonoClock::now();
  bool follow_up = false;
  bool shown = false;
  while (!glfwWindowShouldClose(window.handle) && signals.received() == 0) {
    const auto before = MonoClock::now();
    if (follow_up || next_repaint <= before) {
      glfwPollEvents();
    } else {
      glfwWaitEventsTimeout(std::chrono::duration<double>(next_repaint - before).count());
    }
    const auto now = MonoClock::now();
    follow_up = pacing.take_input();

    for (int pass = 1;; ++pass) {
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplGlfw_NewFrame();
      ImGui::NewFrame();
      update_status_app(app, window, now);
      ImGui::Render();
      if (pass == MAX_LAYOUT_PASSES || FramePacing::layout_settled()) break;
    }
    if (pacing.should_present(ImGui::GetDrawData())) {
      render(window.handle);
      glfwSwapBuffers(window.handle);
      // The window is shown once, when its first picture has been swapped;
      // the picture is drawn once more and swapped in right after the window
      // is mapped, as a hidden window may keep none (X11 without backing
      // store). From then on the window system alone maps and unmaps it: a
      // minimised window, or one on another workspace, stays where it is.
      if (!shown) {
        render(window.handle);
        glfwShowWindow(window.handle);
        glfwSwapBuffers(window.handle);
        shown = true;
      }
    }
    next_repaint = now + REPAINT_INTERVAL;
  }

  // The refresh in flight ends with the window: its worker, with everything
  // the worker started, is killed now, not left to its time-out, and reaped
  // unless it cannot die within WORKERS_END_WAIT (then it is left to the
  // system).
  end_running_workers();
  // The frame discards the window state with its receiving end; refresh
  // threads still running find their receiver gone and the signal closed.
  app = StatusApp{};
  window.repaint->close();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window.handle);
  glfwTerminate();
  signals.end_by_received();
  return 0;
}

}  // namespace qv::bridge
