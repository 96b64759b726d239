// STUB: to be implemented
#include "atomic_file.h"
namespace qv::host {
std::expected<void, SysError> write_atomically(const std::filesystem::path&, std::string_view) { return std::unexpected(plain_error("stub")); }
}
