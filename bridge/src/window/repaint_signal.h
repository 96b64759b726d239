// Repaint requests from any thread: wakes the window's event loop so that
// its next frame runs at once. Requests made after the window system has
// been shut down are ignored.
#pragma once

#include <memory>
#include <mutex>

namespace qv::bridge {

class RepaintSignal {
 public:
  // Any thread.
  void request();
  // The main thread, before the window system shuts down.
  void close();

 private:
  std::mutex mutex_;
  bool open_ = true;
};

}  // namespace qv::bridge
