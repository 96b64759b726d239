/*
 * Mounts a FUSE file system whose daemon thread answers only the kernel's FUSE_INIT and reads
 * every other request without replying, so the process that sent it blocks. mount saves the
 * caller's mount namespace, enters a private one, mounts over the /dev/fuse descriptor and starts
 * serve, which records the first requester's pid under mutex_ for stuck_requester. release stops
 * serve through the eventfd, closes the device to abort the connection, detaches the mount and
 * returns to the saved namespace; non-Linux builds fail mount and do nothing else.
 */
#include "stalled_fs.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#ifdef __linux__
#include <linux/fuse.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#endif

namespace qv::test {

#ifdef __linux__

namespace {

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// The kernel refuses reads into a buffer smaller than its largest request.
constexpr std::size_t READ_BUFFER_BYTES = 1024 * 1024 + 4096;

// The answer to FUSE_INIT: the kernel's major version, the lower of the two
// minor versions, and no optional feature.
void answer_init(int device, const fuse_in_header& header, const fuse_init_in& in) {
  struct {
    fuse_out_header header;
    fuse_init_out init;
  } reply{};
  reply.header.len = sizeof reply;
  reply.header.unique = header.unique;
  reply.init.major = FUSE_KERNEL_VERSION;
  // A kernel announcing a newer minor version than these headers know gets the headers' minor.
  reply.init.minor = std::min<std::uint32_t>(in.minor, FUSE_KERNEL_MINOR_VERSION);
  reply.init.max_readahead = in.max_readahead;
  reply.init.max_write = 4096;
  while (::write(device, &reply, sizeof reply) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<std::unique_ptr<StalledFileSystem>, std::string> StalledFileSystem::mount(
    const std::filesystem::path& at) {
  std::unique_ptr<StalledFileSystem> fs(new StalledFileSystem);
  fs->at_ = at;
  // Close-on-exec: a process started later holding the connection open would
  // keep it from being aborted.
  fs->device_ = ::open("/dev/fuse", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fs->device_ < 0) return std::unexpected(failure("cannot open /dev/fuse"));
  fs->wake_ = ::eventfd(0, EFD_CLOEXEC);
  if (fs->wake_ < 0) return std::unexpected(failure("cannot make an eventfd"));
  // Opened before unshare so release can setns back into the namespace the caller came from.
  fs->namespace_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (fs->namespace_ < 0) return std::unexpected(failure("cannot open the mount namespace"));
  if (::unshare(CLONE_NEWNS) != 0) return std::unexpected(failure("cannot make a mount namespace"));
  // Recursive private propagation keeps the FUSE mount from reaching the original namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::unexpected(failure("cannot make the mounts private"));
  // The kernel finds the connection through fd=; user_id and group_id are the caller's real ids.
  const std::string options = "fd=" + std::to_string(fs->device_) +
                              ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                              ",group_id=" + std::to_string(::getgid());
  if (::mount("quorvix-stalled", at.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return std::unexpected(failure("cannot mount a FUSE file system on " + at.string()));
  fs->mounted_ = true;
  // The raw pointer stays valid because the destructor's release joins this thread before the
  // object is freed.
  fs->daemon_ = std::thread([raw = fs.get()] { raw->serve(); });
  return fs;
}

void StalledFileSystem::serve() {
  std::vector<char> buffer(READ_BUFFER_BYTES);
  for (;;) {
    pollfd fds[2] = {{device_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A wake wins over a pending request, so the loop ends even while the device stays readable.
    if (fds[1].revents != 0) return;
    const ssize_t n = ::read(device_, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // aborted or unmounted
    fuse_in_header header;
    std::memcpy(&header, buffer.data(), sizeof header);
    // An INIT too short for fuse_init_in falls through and is counted as an unanswered request.
    if (header.opcode == FUSE_INIT &&
        static_cast<std::size_t>(n) >= sizeof header + sizeof(fuse_init_in)) {
      fuse_init_in in;
      std::memcpy(&in, buffer.data() + sizeof header, sizeof in);
      answer_init(device_, header, in);
      continue;
    }
    // Interrupts of a request already read, and forgotten inodes, come from
    // the kernel, not from a process that waits.
    if (header.opcode == FUSE_INTERRUPT || header.opcode == FUSE_FORGET ||
        header.opcode == FUSE_BATCH_FORGET)
      continue;
    std::lock_guard lock(mutex_);
    // Only the first requester is kept; later requests are read, left unanswered and not recorded.
    if (!requester_) {
      requester_ = static_cast<pid_t>(header.pid);
      read_one_.notify_all();
    }
  }
}

std::optional<pid_t> StalledFileSystem::stuck_requester(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Gives up after limit; the predicate also guards against spurious wakeups.
  read_one_.wait_for(lock, limit, [&] { return requester_.has_value(); });
  return requester_;
}

void StalledFileSystem::release() {
  if (daemon_.joinable()) {
    const std::uint64_t one = 1;
    // A nonzero eventfd counter makes serve's poll report fds[1], so the join returns.
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    daemon_.join();
  }
  // The connection's last descriptor closed aborts it.
  if (device_ >= 0) ::close(device_);
  device_ = -1;
  // A lazy detach succeeds even while blocked processes still hold paths under the mount.
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  mounted_ = false;
  if (namespace_ >= 0) {
    ::setns(namespace_, CLONE_NEWNS);
    ::close(namespace_);
  }
  namespace_ = -1;
  if (wake_ >= 0) ::close(wake_);
  wake_ = -1;
}

#else

std::expected<std::unique_ptr<StalledFileSystem>, std::string> StalledFileSystem::mount(
    const std::filesystem::path&) {
  return std::unexpected(std::string("user-space file systems are mounted on Linux only"));
}

void StalledFileSystem::serve() {}

std::optional<pid_t> StalledFileSystem::stuck_requester(std::chrono::milliseconds) {
  return std::nullopt;
}

void StalledFileSystem::release() {}

#endif

StalledFileSystem::~StalledFileSystem() { release(); }

}  // namespace qv::test
