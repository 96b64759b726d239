// STUB: to be implemented
#include "qv/process.h"
namespace qv::process {
std::expected<Child, SysError> spawn(const Spec&) { return std::unexpected(plain_error("stub")); }
std::expected<void, SysError> drain(Child&, std::string&, std::string&) { return {}; }
std::expected<std::string, SysError> read_all(int) { return std::string{}; }
std::expected<int, SysError> wait_for(pid_t) { return 0; }
std::expected<Captured, SysError> run(const Spec&) { return std::unexpected(plain_error("stub")); }
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>&) { return {}; }
std::string describe_wait_status(int) { return {}; }
}
