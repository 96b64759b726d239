// Supervision of the status snapshot worker: the window process starts its
// own executable again in worker mode, drains its output on a reader thread,
// polls for its end, kills its whole process group when it takes too long,
// and turns what happened into one WorkerOutcome for the window.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "channel.h"
#include "qv/sys_error.h"
#include "qv/unique_fd.h"
#include "status_records.h"
#include "worker_mode.h"

namespace qv::bridge {

inline constexpr std::chrono::seconds WORKER_TIMEOUT{12};
inline constexpr std::chrono::milliseconds WORKER_POLL_INTERVAL{25};
// How long the end of the window waits, in all, for the workers it has killed.
inline constexpr std::chrono::seconds WORKERS_END_WAIT{1};

struct WorkerReady {
  Snapshot snapshot;
};
struct WorkerTimedOut {};
struct WorkerFailed {
  std::string text;  // begins "the status worker"
};
using WorkerOutcome = std::variant<WorkerReady, WorkerTimedOut, WorkerFailed>;

using OutcomeSender = Sender<WorkerOutcome>;
using OutcomeReceiver = Receiver<WorkerOutcome>;

// What to start as the worker. The defaults start this very executable with
// the worker flag; tests put a stand-in program in its place.
struct WorkerLaunch {
  std::optional<std::string> program;  // absent: the running executable
  std::vector<std::string> args{std::string(WORKER_FLAG)};
};

// The started worker: its process id (also its process group's id) and,
// once it has been reaped, its wait status.
struct WorkerChild {
  pid_t pid = -1;
  std::optional<int> status;
};

// A path that starts the running executable. On macOS the path the system
// reports for it; on Linux "/proc/self/exe", which leads to the running
// executable even after its file has been replaced or removed (as a package
// upgrade does), when its former path names another program or none.
std::expected<std::string, SysError> own_executable_path();

// Whether a worker still running after `elapsed` has run out of time: 12 or
// more whole seconds (11.999 s is not yet a time-out).
bool worker_time_expired(std::chrono::steady_clock::duration elapsed);

// Body of the reader thread: reads the pipe to its end, then closes it.
std::expected<std::string, SysError> read_worker_output(UniqueFd pipe);

// Ends a worker that has not been reaped, with its whole process group, and
// reaps it, waiting for it as long as it takes to die (while holding up no
// other thread). Errors on the way are ignored.
void kill_worker_tree(WorkerChild& child);

// For the end of the window process: ends every worker still running as
// kill_worker_tree does, reaps it, and from then on starts no more (a refresh
// that tries fails). The refresh threads find their workers ended by a
// signal. Returns once every worker is reaped, or after WORKERS_END_WAIT in
// all: a worker that SIGKILL has not ended by then (one stuck in a file
// system that stopped answering) is left to the system. Calling it again,
// also from another thread while the first call runs, does nothing more and
// returns when the first call does.
void end_running_workers();

// Starts one worker, supervises it and judges its output (blocking; the
// refresh thread's work up to the outcome).
WorkerOutcome supervise_worker(const WorkerLaunch& launch = {});

// Body of the refresh thread: supervise_worker, then the outcome is sent (a
// receiver that is gone drops it silently), then `request_repaint` is called.
void run_status_worker(OutcomeSender sender, std::function<void()> request_repaint,
                       const WorkerLaunch& launch = {});

// Runs run_status_worker on a new detached thread. A thread the system
// refuses to create ends the process.
void start_refresh_thread(OutcomeSender sender, std::function<void()> request_repaint,
                          WorkerLaunch launch = {});

}  // namespace qv::bridge
