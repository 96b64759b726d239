// Running the print system's command-line tools.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_error.h"
#include "qv/sys_error.h"

namespace qv::host {

inline constexpr std::string_view LP_PATH = "/usr/bin/lp";
inline constexpr std::string_view LPSTAT_PATH = "/usr/bin/lpstat";
inline constexpr std::size_t FAILURE_MESSAGE_MAX_CHARS = 500;

// The process id (also its group id) of the print command that is running,
// 0 when none. Sequentially consistent accesses only.
extern std::atomic<std::int32_t> ACTIVE_COMMAND_PID;

struct PreparedCommand {
  std::string program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env_overrides;
  bool c_locale = false;  // LC_ALL=C and no other locale variable
};

struct CommandOutput {
  int status = 0;  // raw wait status; 0 is success
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Why a command gave no exit status. `started` tells a command that never ran
// from one that ran (and may have done its work) but could not be waited
// for, or was stopped for writing more than process::OUTPUT_LIMIT_BYTES on
// one output (`over_limit`).
struct CommandFailure : SysError {
  bool started = false;
  bool over_limit = false;
};

// Runs the command as the leader of a new process group, standard input on
// /dev/null, both outputs drained together (each up to
// process::OUTPUT_LIMIT_BYTES; past that the group is killed), and publishes
// its pid in ACTIVE_COMMAND_PID while it runs.
std::expected<CommandOutput, CommandFailure> run_print_command(PreparedCommand command);

// The command runs in the C locale: LC_ALL=C, and LANG, LANGUAGE and every
// other LC_* variable of the inherited environment removed.
void set_command_c_locale(PreparedCommand& command);

// /usr/bin/lpstat with `args`: its standard output, or PRINT_SYSTEM_UNAVAILABLE.
ApiResult<std::string> run_lpstat(std::initializer_list<std::string_view> args);

// An lpstat run that could not be started (nor its watchdog): "Cannot run
// lpstat: <the system's error>".
ApiError lpstat_not_started(const SysError& error);

// A failed command's standard error as a one-line message.
std::string command_failure_message(std::string_view stderr_bytes);

// SIGKILL to the process group in ACTIVE_COMMAND_PID, if any.
void kill_active_command();

}  // namespace qv::host
