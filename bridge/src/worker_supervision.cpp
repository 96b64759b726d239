#include "worker_supervision.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "qv/process.h"

namespace qv::bridge {

std::expected<std::string, SysError> own_executable_path() {
#ifdef __APPLE__
  // First ask for the size the path needs, then fetch it.
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string path(size, '\0');
  if (size == 0 || _NSGetExecutablePath(path.data(), &size) != 0)
    return std::unexpected(plain_error("the executable path is unavailable"));
  // Drop the terminating NUL and anything after it.
  if (auto nul = path.find('\0'); nul != std::string::npos) path.resize(nul);
  return path;
#else
  // Not the path it names: once an upgrade has renamed a new file over the
  // program, that path is another program, and readlink gives it with
  // " (deleted)" appended.
  return std::string("/proc/self/exe");
#endif
}

bool worker_time_expired(std::chrono::steady_clock::duration elapsed) {
  if (elapsed < std::chrono::steady_clock::duration::zero())
    elapsed = std::chrono::steady_clock::duration::zero();
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() >
         WORKER_TIMEOUT.count() - 1;
}

std::expected<std::string, SysError> read_worker_output(UniqueFd pipe) {
  auto bytes = process::read_all(pipe.get());
  pipe.reset();
  return bytes;
}

namespace {

// The workers started whose refresh thread has not yet seen them reaped. A
// worker is started and signalled only under the lock, and reaped either
// under it without waiting, or, after kill_worker_tree has marked it as its
// own to reap, by that thread alone and outside the lock; so it is reaped
// exactly once, never signalled once its process id is free for another
// process, and no thread waits for a worker while it holds the lock.
struct RunningWorkers {
  struct Worker {
    std::optional<int> status;  // the wait status once end_running_workers has reaped it
    bool reaper_waits = false;  // killed; kill_worker_tree waits for it outside the lock
  };
  std::mutex mutex;
  // Signalled when a waiting reaper is done with its worker and when the
  // first end_running_workers returns.
  std::condition_variable changed;
  std::map<pid_t, Worker> workers;
  bool closed = false;  // the window is ending: no more workers
  bool ended = false;   // the first end_running_workers has returned
  // When the first end_running_workers returns at the latest.
  std::chrono::steady_clock::time_point end_deadline;
};

// How often the end of the window looks whether its killed workers have died.
constexpr std::chrono::milliseconds END_POLL_INTERVAL{5};

// Never destroyed: a refresh thread may still run while the process exits.
RunningWorkers& running_workers() {
  static auto* running = new RunningWorkers;
  return *running;
}

// Kills a worker that has not been reaped, with its group.
void signal_tree(const WorkerChild& child) {
  // The worker leads its own group, so this reaches every command it started.
  if (::killpg(child.pid, SIGKILL) != 0 && !child.status) ::kill(child.pid, SIGKILL);
}

// waitpid without waiting (interrupted calls repeated): the wait status once
// `pid` has ended, nothing while it runs, or the error.
std::expected<std::optional<int>, SysError> reap_if_ended(pid_t pid) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r == 0) return std::nullopt;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(last_sys_error());
    return std::unexpected(
        plain_error("waitpid returned the unknown process " + std::to_string(r)));
  }
}

// For end_running_workers, with the lock held: whether there is nothing more
// to wait for with the worker `pid`, reaping it when it has died.
bool done_with(RunningWorkers& running, pid_t pid) {
  const auto it = running.workers.find(pid);
  // Gone: its refresh thread has reaped it.
  if (it == running.workers.end() || it->second.status) return true;
  if (it->second.reaper_waits) return false;
  auto reaped = reap_if_ended(pid);
  if (!reaped) return true;  // it cannot be waited for
  if (!*reaped) return false;
  it->second.status = **reaped;
  return true;
}

std::expected<process::Child, SysError> start_worker(const process::Spec& spec) {
  RunningWorkers& running = running_workers();
  std::lock_guard lock(running.mutex);
  if (running.closed) return std::unexpected(plain_error("the window has closed"));
  auto child = process::spawn(spec);
  if (child) running.workers.emplace(child->pid, RunningWorkers::Worker{});
  return child;
}

}  // namespace

void kill_worker_tree(WorkerChild& child) {
  if (child.pid <= 0) return;
  RunningWorkers& running = running_workers();
  std::unique_lock lock(running.mutex);
  const auto it = running.workers.find(child.pid);
  const bool recorded = it != running.workers.end();
  if (recorded && it->second.status) {
    // Ended with its group when the window ended; its id may be reused by now.
    if (!child.status) child.status = it->second.status;
    running.workers.erase(it);
    return;
  }
  signal_tree(child);
  // From here on this thread alone reaps it: the others neither wait for it
  // nor signal it.
  if (recorded) it->second.reaper_waits = true;
  lock.unlock();
  if (!child.status) {
    if (auto status = process::wait_for(child.pid)) child.status = *status;
  }
  if (!recorded) return;
  lock.lock();
  running.workers.erase(child.pid);
  running.changed.notify_all();
}

void end_running_workers() {
  RunningWorkers& running = running_workers();
  std::unique_lock lock(running.mutex);
  if (running.closed) {
    running.changed.wait_until(lock, running.end_deadline, [&] { return running.ended; });
    return;
  }
  running.closed = true;
  running.end_deadline = std::chrono::steady_clock::now() + WORKERS_END_WAIT;
  std::vector<pid_t> dying;
  for (const auto& [pid, worker] : running.workers) {
    if (worker.status) continue;
    if (!worker.reaper_waits) signal_tree(WorkerChild{pid, std::nullopt});
    dying.push_back(pid);
  }
  // The lock is free while this waits, so refresh threads go on and reap too.
  for (;;) {
    std::erase_if(dying, [&](pid_t pid) { return done_with(running, pid); });
    const auto now = std::chrono::steady_clock::now();
    if (dying.empty() || now >= running.end_deadline) break;
    running.changed.wait_until(lock, std::min(now + END_POLL_INTERVAL, running.end_deadline));
  }
  running.ended = true;
  running.changed.notify_all();
}

namespace {

// The reader thread: drains the worker's standard output while it runs.
class OutputReader {
 public:
  explicit OutputReader(UniqueFd pipe) {
    try {
      thread_ = std::thread([this, fd = std::move(pipe)]() mutable {
        result_ = read_worker_output(std::move(fd));
      });
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "quorvix-vexley: cannot start the output reader thread: %s\n",
                   e.what());
      std::abort();
    }
  }
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;
  ~OutputReader() { join(); }

  std::expected<std::string, SysError>& join() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  std::expected<std::string, SysError> result_{std::string()};
  std::thread thread_;
};

// Non-blocking wait: the wait status once the worker has ended, nothing while
// it still runs, or the error of the query.
std::expected<std::optional<int>, SysError> poll_worker(pid_t pid) {
  RunningWorkers& running = running_workers();
  std::lock_guard lock(running.mutex);
  const auto entry = running.workers.find(pid);
  if (entry != running.workers.end() && entry->second.status) {
    const int status = *entry->second.status;
    running.workers.erase(entry);
    return status;
  }
  auto reaped = reap_if_ended(pid);
  if (reaped && *reaped && entry != running.workers.end()) running.workers.erase(entry);
  return reaped;
}

WorkerFailed failed(std::string text) { return WorkerFailed{std::move(text)}; }

}  // namespace

WorkerOutcome supervise_worker(const WorkerLaunch& launch) {
  std::string program;
  if (launch.program) {
    program = *launch.program;
  } else {
    auto path = own_executable_path();
    if (!path)
      return failed(
          "the status worker executable could not be located (" + path.error().text() + ")");
    program = std::move(*path);
  }

  process::Spec spec;
  spec.program = std::move(program);
  spec.args = launch.args;
  spec.new_process_group = true;
  spec.stdin_mode = process::Input::Null;
  spec.stdout_mode = process::Output::Pipe;
  spec.stderr_mode = process::Output::Null;
  auto spawned = start_worker(spec);
  if (!spawned)
    return failed("the status worker could not be started (" + spawned.error().text() + ")");

  WorkerChild child{spawned->pid, std::nullopt};
  if (!spawned->stdout_fd.valid()) {
    kill_worker_tree(child);
    return failed("the status worker output was unavailable");
  }

  OutputReader reader(std::move(spawned->stdout_fd));
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    auto polled = poll_worker(child.pid);
    if (!polled) {
      kill_worker_tree(child);
      reader.join();
      return failed(
          "the status worker could not be monitored (" + polled.error().text() + ")");
    }
    if (*polled) {
      child.status = **polled;
      break;
    }
    if (worker_time_expired(std::chrono::steady_clock::now() - started)) {
      kill_worker_tree(child);
      reader.join();
      return WorkerTimedOut{};
    }
    std::this_thread::sleep_for(WORKER_POLL_INTERVAL);
  }

  auto& output = reader.join();
  if (!output)
    return failed(
        "the status worker output could not be read (" + output.error().text() + ")");
  if (*child.status != 0)
    return failed(
        "the status worker exited with " + process::describe_wait_status(*child.status));
  auto snapshot = read_snapshot(*output);
  if (!snapshot)
    return failed("the status worker returned invalid data (" + snapshot.error().text + ")");
  return WorkerReady{std::move(*snapshot)};
}

void run_status_worker(OutcomeSender sender, std::function<void()> request_repaint,
                       const WorkerLaunch& launch) {
  // A receiver that has gone away makes the send fail; the outcome is dropped.
  (void)sender.send(supervise_worker(launch));
  if (request_repaint) request_repaint();
}

void start_refresh_thread(OutcomeSender sender, std::function<void()> request_repaint,
                          WorkerLaunch launch) {
  try {
    std::thread([sender = std::move(sender), repaint = std::move(request_repaint),
                 launch = std::move(launch)]() mutable {
      run_status_worker(std::move(sender), std::move(repaint), launch);
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "quorvix-vexley: cannot start the refresh thread: %s\n", e.what());
    std::abort();
  }
}

}  // namespace qv::bridge
