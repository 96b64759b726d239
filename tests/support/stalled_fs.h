// A user-space file system that stops answering, as a network or FUSE file
// system does whose server hangs: it answers the kernel's greeting, then
// reads every request and answers none. A process whose request it has read
// waits uninterruptibly: not even SIGKILL ends it until the file system is
// released, which aborts the connection and fails every request waiting.
// Linux only (/dev/fuse, mount namespaces; needs root).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qv::test {

class StalledFileSystem {
 public:
  // Moves the calling thread into a mount namespace of its own, in which no
  // mount propagates to the machine's, and mounts the file system there on
  // the existing folder `at`. Processes the thread starts from then on see
  // it. The reason when this machine cannot (no /dev/fuse, no right to mount).
  static std::expected<std::unique_ptr<StalledFileSystem>, std::string> mount(
      const std::filesystem::path& at);

  StalledFileSystem(const StalledFileSystem&) = delete;
  StalledFileSystem& operator=(const StalledFileSystem&) = delete;
  ~StalledFileSystem();  // releases it

  // The thread id of the first process whose request has been read (from
  // then on it is stuck), waiting up to `limit` for one; nothing if none came.
  std::optional<pid_t> stuck_requester(std::chrono::milliseconds limit);

  // Aborts the connection (every request waiting fails), detaches the mount
  // and takes the calling thread back to the mount namespace it came from.
  // Calling it again does nothing.
  void release();

 private:
  StalledFileSystem() = default;
  void serve();  // the daemon thread: the greeting, then reading without answering

  std::filesystem::path at_;
  int device_ = -1;     // /dev/fuse, the connection
  int wake_ = -1;       // an eventfd that tells the daemon thread to stop
  int namespace_ = -1;  // the mount namespace the caller came from
  bool mounted_ = false;
  std::thread daemon_;
  std::mutex mutex_;
  std::condition_variable read_one_;
  std::optional<pid_t> requester_;
};

}  // namespace qv::test
