#include "qv/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace qv::process {
namespace {

// Frees the spawn attributes and file actions however spawn() returns.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actions_ready = false;
  bool attr_ready = false;

  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

std::expected<Pipe, SysError> make_pipe() {
  int fds[2];
#ifdef __APPLE__
  // macOS has no pipe2, so close-on-exec comes a moment after the pipe. Other
  // threads do spawn meanwhile (the link opener starts `open` from its own),
  // and spawn() keeps such a pipe from them: there every child gets only the
  // descriptors its file actions name (POSIX_SPAWN_CLOEXEC_DEFAULT).
  if (::pipe(fds) != 0) return std::unexpected(last_sys_error());
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_sys_error());
#endif
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Connects child descriptor `target` to a new pipe or to /dev/null.
std::expected<void, SysError> plan_output(SpawnSetup& setup, Output mode, int target, UniqueFd& parent_end,
                                          UniqueFd& child_end) {
  if (mode == Output::Null) {
    const int rc = posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
    if (rc != 0) return std::unexpected(sys_error(rc));
    return {};
  }
  auto pipe = make_pipe();
  if (!pipe) return std::unexpected(pipe.error());
  // dup2 in the child clears close-on-exec on the copy; both original ends
  // are close-on-exec and vanish at the exec.
  const int rc = posix_spawn_file_actions_adddup2(&setup.actions, pipe->write_end.get(), target);
  if (rc != 0) return std::unexpected(sys_error(rc));
  parent_end = std::move(pipe->read_end);
  child_end = std::move(pipe->write_end);
  return {};
}

std::string_view variable_name(std::string_view entry) {
  const std::size_t eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

// The last component of a program path.
std::string file_name_of(const std::string& program) {
  const std::size_t slash = program.rfind('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

// The variables that choose a locale, or the language of messages.
bool is_locale_variable(std::string_view name) {
  return name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_");
}

}  // namespace

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& overrides, bool c_locale) {
  std::vector<std::pair<std::string, std::string>> all = overrides;
  if (c_locale &&
      std::none_of(all.begin(), all.end(), [](const auto& o) { return o.first == "LC_ALL"; })) {
    all.emplace_back("LC_ALL", "C");
  }
  std::vector<std::string> env;
  std::vector<bool> used(all.size(), false);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = variable_name(text);
    if (c_locale && is_locale_variable(name) && name != "LC_ALL") continue;
    bool replaced = false;
    for (std::size_t k = 0; k < all.size(); ++k) {
      if (all[k].first != name) continue;
      // Replace in place, once; a repeated inherited entry is dropped.
      if (!used[k]) env.push_back(all[k].first + "=" + all[k].second);
      used[k] = true;
      replaced = true;
      break;
    }
    if (!replaced) env.emplace_back(text);
  }
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (!used[k]) env.push_back(all[k].first + "=" + all[k].second);
  }
  return env;
}

std::expected<Child, SysError> spawn(const Spec& spec) {
  SpawnSetup setup;
  if (const int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) return std::unexpected(sys_error(rc));
  setup.actions_ready = true;
  if (const int rc = posix_spawnattr_init(&setup.attr); rc != 0) return std::unexpected(sys_error(rc));
  setup.attr_ready = true;

  // The child starts with no blocked signals and the default actions for
  // SIGPIPE, SIGXFSZ and SIGTTOU, whatever this process does with them.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigaddset(&defaults, SIGTTOU);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  if (spec.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
#ifdef __APPLE__
  // The child gets the three standard descriptors of its file actions and
  // nothing else, whatever this process (or another of its threads, between
  // pipe() and FD_CLOEXEC) has open.
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  if (const int rc = posix_spawnattr_setflags(&setup.attr, flags); rc != 0) return std::unexpected(sys_error(rc));

  if (spec.stdin_mode == Input::Null) {
    const int rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc != 0) return std::unexpected(sys_error(rc));
  } else {
#ifdef __APPLE__
    // Under POSIX_SPAWN_CLOEXEC_DEFAULT an inherited descriptor must be named.
    const int rc = posix_spawn_file_actions_addinherit_np(&setup.actions, STDIN_FILENO);
    if (rc != 0) return std::unexpected(sys_error(rc));
#endif
  }
  Child child;
  UniqueFd stdout_child_end;
  UniqueFd stderr_child_end;
  if (auto r = plan_output(setup, spec.stdout_mode, STDOUT_FILENO, child.stdout_fd, stdout_child_end); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = plan_output(setup, spec.stderr_mode, STDERR_FILENO, child.stderr_fd, stderr_child_end); !r) {
    return std::unexpected(r.error());
  }

  // argv[0] is the program's file name, as a shell would pass it, so the
  // tools' own messages read "lp: ..." rather than "/usr/bin/lp: ...".
  std::string arg0 = file_name_of(spec.program);
  std::vector<char*> argv;
  argv.reserve(spec.args.size() + 2);
  argv.push_back(arg0.data());
  for (const std::string& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env = environment_with(spec.env_overrides, spec.c_locale);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, spec.program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return std::unexpected(sys_error(rc));
  child.pid = pid;
  // The write ends close here, so the read ends see end of file when the
  // child (and everything it started) has closed its copies.
  return child;
}

std::expected<Drained, SysError> drain(Child& child, std::string& out, std::string& err,
                                       std::size_t limit) {
  struct Source {
    UniqueFd* fd;
    std::string* sink;
  };
  Source sources[2] = {{&child.stdout_fd, &out}, {&child.stderr_fd, &err}};
  char buffer[64 * 1024];
  for (;;) {
    pollfd fds[2];
    Source* owners[2];
    nfds_t count = 0;
    for (Source& source : sources) {
      if (!source.fd->valid()) continue;
      fds[count] = pollfd{source.fd->get(), POLLIN, 0};
      owners[count] = &source;
      ++count;
    }
    if (count == 0) return Drained::Complete;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_sys_error());
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      // POLLHUP and POLLERR are answered by read: data, end of file or an error.
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::string& sink = *owners[k]->sink;
        if (static_cast<std::size_t>(n) > limit - std::min(limit, sink.size())) {
          // Keep nothing past the limit; the child may go on writing into
          // closed pipes until the caller ends it.
          sink.append(buffer, limit - std::min(limit, sink.size()));
          child.stdout_fd.reset();
          child.stderr_fd.reset();
          return Drained::OverLimit;
        }
        sink.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        owners[k]->fd->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        return std::unexpected(last_sys_error());
      }
    }
  }
}

std::expected<std::string, SysError> read_all(int fd) {
  std::string data;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return data;
    } else if (errno != EINTR) {
      return std::unexpected(last_sys_error());
    }
  }
}

std::expected<int, SysError> wait_for(pid_t pid) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) return status;
    if (r < 0 && errno == EINTR) continue;
    return std::unexpected(r < 0 ? last_sys_error() : plain_error("waitpid returned another process"));
  }
}

SysError output_over_limit(const Spec& spec) {
  return plain_error(file_name_of(spec.program) + " wrote more than " +
                     std::to_string(OUTPUT_LIMIT_BYTES / (1024 * 1024)) + " MiB of output");
}

std::expected<Captured, SysError> run(const Spec& spec) {
  auto child = spawn(spec);
  if (!child) return std::unexpected(child.error());
  Captured captured;
  auto drained = drain(*child, captured.out, captured.err);
  if (!drained || *drained == Drained::OverLimit) {
    // Leave no child behind: end it (and its group, when it leads one) and reap it.
    ::kill(spec.new_process_group ? -child->pid : child->pid, SIGKILL);
    (void)wait_for(child->pid);
    return std::unexpected(drained ? output_over_limit(spec) : drained.error());
  }
  auto status = wait_for(child->pid);
  if (!status) return std::unexpected(status.error());
  captured.status = *status;
  return captured;
}

namespace {

const char* signal_name(int sig) {
  switch (sig) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGKILL: return "SIGKILL";
    case SIGUSR1: return "SIGUSR1";
    case SIGSEGV: return "SIGSEGV";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGALRM: return "SIGALRM";
    case SIGTERM: return "SIGTERM";
    case SIGCHLD: return "SIGCHLD";
    case SIGCONT: return "SIGCONT";
    case SIGSTOP: return "SIGSTOP";
    case SIGTSTP: return "SIGTSTP";
    case SIGTTIN: return "SIGTTIN";
    case SIGTTOU: return "SIGTTOU";
    case SIGURG: return "SIGURG";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGWINCH: return "SIGWINCH";
    case SIGIO: return "SIGIO";
    case SIGSYS: return "SIGSYS";
    default: return nullptr;
  }
}

}  // namespace

std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    std::string text = "signal: " + std::to_string(sig);
    if (const char* name = signal_name(sig)) text += std::string(" (") + name + ")";
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  if (WIFSTOPPED(status)) return "stopped (not terminated) by signal: " + std::to_string(WSTOPSIG(status));
  return "unrecognised wait status: " + std::to_string(status);
}

}  // namespace qv::process
