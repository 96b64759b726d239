// Starting commands from an argument vector (never through a shell),
// capturing their output and waiting for them.
#pragma once

#include <sys/types.h>

#include <cstddef>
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
  // The command runs in the C locale: LC_ALL=C, and no other locale variable
  // (LANG, LANGUAGE, any other LC_*) of the inherited environment reaches it.
  // The print tools read LC_MESSAGES before LC_ALL when their locale is "C".
  bool c_locale = false;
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

// The most bytes kept of one output of a command: far above anything the
// print tools write, and small enough that a command writing without end
// cannot exhaust memory.
inline constexpr std::size_t OUTPUT_LIMIT_BYTES = 16 * 1024 * 1024;

enum class Drained {
  Complete,  // every pipe reached its end
  OverLimit  // one output brought more than the limit; reading stopped there
};

// Reads every piped output of `child` to its end in one poll loop that takes
// from whichever pipe has data (interrupted waits and reads repeated), then
// closes the pipes. As soon as one output has brought more than `limit`
// bytes, reading stops and the pipes are closed with the child still
// running: the caller ends and reaps it.
std::expected<Drained, SysError> drain(Child& child, std::string& out, std::string& err,
                                       std::size_t limit = OUTPUT_LIMIT_BYTES);

// The error of a command that was stopped for writing more than
// OUTPUT_LIMIT_BYTES on one output: "<program's file name> wrote more than
// 16 MiB of output".
SysError output_over_limit(const Spec& spec);

// Reads `fd` to its end (interrupted reads repeated).
std::expected<std::string, SysError> read_all(int fd);

// Blocking wait for `pid` (interrupted waits repeated); the raw wait status.
std::expected<int, SysError> wait_for(pid_t pid);

struct Captured {
  int status = 0;  // raw wait status; 0 means a normal exit with code 0
  std::string out;
  std::string err;
};

// spawn, drain and wait_for in one. A command that writes more than
// OUTPUT_LIMIT_BYTES on one output is killed (with its group, when it leads
// one), reaped, and gives output_over_limit().
std::expected<Captured, SysError> run(const Spec& spec);

// The inherited environment with `overrides` applied, as "NAME=value" texts;
// with `c_locale`, without LANG, LANGUAGE and every LC_* variable, and with
// LC_ALL=C (unless an override names LC_ALL).
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& overrides, bool c_locale = false);

// The standard text of a wait status: "exit status: 1", "signal: 15 (SIGTERM)",
// "signal: 9 (SIGKILL) (core dumped)".
std::string describe_wait_status(int status);

}  // namespace qv::process
