// Starting commands from an argument vector (never through a shell),
// capturing their output and waiting for them.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "qv/sys_error.h"
#include "qv/unique_fd.h"

namespace qv::process {

enum class Input { Inherit, Null };
enum class Output { Pipe, Null };

struct Spec {
  std::string program;            // run directly: no shell, no PATH search; argv[0] is its file name
  std::vector<std::string> args;  // the arguments after argv[0], in order
  // Variables set on top of the inherited environment (added or replaced);
  // nothing else of the environment changes.
  std::vector<std::pair<std::string, std::string>> env_overrides;
  bool new_process_group = false;  // the child leads a new group whose id is its pid
  Input stdin_mode = Input::Inherit;
  Output stdout_mode = Output::Pipe;
  Output stderr_mode = Output::Pipe;
};

struct Child {
  pid_t pid = -1;
  UniqueFd stdout_fd;  // read end, when piped
  UniqueFd stderr_fd;  // read end, when piped
};

// Starts the command (posix_spawn). The pipes' read ends are close-on-exec.
std::expected<Child, SysError> spawn(const Spec& spec);

// Reads every piped output of `child` to its end in one poll loop that takes
// from whichever pipe has data (interrupted waits and reads repeated), then
// closes the pipes.
std::expected<void, SysError> drain(Child& child, std::string& out, std::string& err);

// Reads `fd` to its end (interrupted reads repeated).
std::expected<std::string, SysError> read_all(int fd);

// Blocking wait for `pid` (interrupted waits repeated); the raw wait status.
std::expected<int, SysError> wait_for(pid_t pid);

struct Captured {
  int status = 0;  // raw wait status; 0 means a normal exit with code 0
  std::string out;
  std::string err;
};

// spawn, drain and wait_for in one.
std::expected<Captured, SysError> run(const Spec& spec);

// The inherited environment with `overrides` applied, as "NAME=value" texts.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& overrides);

// The standard text of a wait status: "exit status: 1", "signal: 15 (SIGTERM)",
// "signal: 9 (SIGKILL) (core dumped)".
std::string describe_wait_status(int status);

}  // namespace qv::process
