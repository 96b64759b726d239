// STUB: to be implemented
#include "print_command.h"
namespace qv::host {
std::atomic<std::int32_t> ACTIVE_COMMAND_PID{0};
std::expected<CommandOutput, SysError> run_print_command(PreparedCommand) { return std::unexpected(plain_error("stub")); }
void set_command_c_locale(PreparedCommand&) {}
ApiResult<std::string> run_lpstat(std::initializer_list<std::string_view>) { return std::unexpected(api_error(code::PRINT_SYSTEM_UNAVAILABLE, "stub")); }
std::string command_failure_message(std::string_view) { return {}; }
void kill_active_command() {}
}
