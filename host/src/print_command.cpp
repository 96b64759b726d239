/*
 * Runs the operating system's print commands as child processes and turns their results into API
 * errors. run_print_command spawns the program in a new process group with standard input from
 * null and both outputs piped. It publishes the child's pid in ACTIVE_COMMAND_PID while the child
 * runs, then drains its output and waits for it. run_lpstat builds an lpstat command in the C
 * locale and maps a failed start, a nonzero exit or output that is not UTF-8 to
 * PRINT_SYSTEM_UNAVAILABLE. kill_active_command and internal_failure use the published pid to kill
 * the command's whole group.
 */
#include "print_command.h"

#include <signal.h>
#include <unistd.h>

#include <cassert>
#include <cstdlib>

#include "fatal_line.h"
#include "qv/process.h"
#include "qv/utf8.h"

namespace qv::host {

// Zero when no command runs; otherwise the running command's pid. Because each command is spawned
// in a new process group, -pid addresses that group.
std::atomic<std::int32_t> ACTIVE_COMMAND_PID{0};

namespace {

[[noreturn]] void internal_failure(std::string_view what, const SysError& error) {
  const std::string line = "quorvix-print-host: internal failure: " + std::string(what) + ": " + error.text() + "\n";
  write_fatal_line(line);
  // Leave no print command running behind the ended host.
  kill_active_command();
  std::abort();
}

}  // namespace

std::expected<CommandOutput, CommandFailure> run_print_command(PreparedCommand command) {
  process::Spec spec;
  spec.program = std::move(command.program);
  spec.args = std::move(command.args);
  spec.env_overrides = std::move(command.env_overrides);
  spec.c_locale = command.c_locale;
  spec.new_process_group = true;
  // The host's standard input is the browser's channel: a command must never
  // read from it. lp always gets its file as an argument.
  spec.stdin_mode = process::Input::Null;
  spec.stdout_mode = process::Output::Pipe;
  spec.stderr_mode = process::Output::Pipe;

  auto child = process::spawn(spec);
  if (!child) return std::unexpected(CommandFailure{child.error(), false});
  const std::int32_t pid = static_cast<std::int32_t>(child->pid);
  ACTIVE_COMMAND_PID.store(pid, std::memory_order_seq_cst);

  CommandOutput output;
  auto drained = process::drain(*child, output.stdout_bytes, output.stderr_bytes);
  if (!drained) internal_failure("cannot read a print command's output", drained.error());
  const bool over_limit = *drained == process::Drained::OverLimit;
  // A command that writes without end is stopped; whatever it did before
  // (lp may have queued the job) is not known.
  if (over_limit) (void)::kill(-child->pid, SIGKILL);
  auto status = process::wait_for(child->pid);

  // Clears the pid only if it still holds this command's value, so a different value stored
  // meanwhile is left in place.
  std::int32_t expected = pid;
  ACTIVE_COMMAND_PID.compare_exchange_strong(expected, 0, std::memory_order_seq_cst);

  if (over_limit)
    return std::unexpected(CommandFailure{process::output_over_limit(spec), true, true});
  if (!status) return std::unexpected(CommandFailure{status.error(), true});
  output.status = *status;
  return output;
}

void set_command_c_locale(PreparedCommand& command) {
  // Any LC_ALL override is removed so that it cannot compete with the C locale the flag asks for.
  std::erase_if(command.env_overrides, [](const auto& entry) { return entry.first == "LC_ALL"; });
  command.c_locale = true;
}

ApiResult<std::string> run_lpstat(std::initializer_list<std::string_view> args) {
  assert(args.size() >= 1 && args.size() <= 5);
  PreparedCommand command;
  command.program = std::string(LPSTAT_PATH);
  set_command_c_locale(command);
  for (std::string_view arg : args) command.args.emplace_back(arg);

  auto output = run_print_command(std::move(command));
  if (!output) {
    const CommandFailure& failure = output.error();
    return std::unexpected(failure.over_limit
                               ? api_error(code::PRINT_SYSTEM_UNAVAILABLE, failure.text() + ".")
                               : lpstat_not_started(failure));
  }
  if (output->status != 0) {
    return std::unexpected(api_error(code::PRINT_SYSTEM_UNAVAILABLE, command_failure_message(output->stderr_bytes)));
  }
  if (!utf8::valid(output->stdout_bytes)) {
    return std::unexpected(api_error(code::PRINT_SYSTEM_UNAVAILABLE, "lpstat returned invalid text."));
  }
  return std::move(output->stdout_bytes);
}

ApiError lpstat_not_started(const SysError& error) {
  return api_error(code::PRINT_SYSTEM_UNAVAILABLE, "Cannot run lpstat: " + error.text());
}

std::string command_failure_message(std::string_view stderr_bytes) {
  const std::string decoded = utf8::decode_lossy(stderr_bytes);
  std::string text(utf8::trim(decoded));
  // Line breaks become spaces so the message stays on one line; for example, "a\nb" becomes "a b".
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  // Empty or all-white-space stderr gets the generic message instead.
  if (text.empty()) return "The operating-system print command failed.";
  return std::string(utf8::first_chars(text, FAILURE_MESSAGE_MAX_CHARS));
}

void kill_active_command() {
  const std::int32_t pid = ACTIVE_COMMAND_PID.load(std::memory_order_seq_cst);
  // Only positive values are used: 0 means no command runs, and kill with a pid of 0 would signal
  // the host's own process group.
  if (pid > 0) (void)::kill(-static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace qv::host
