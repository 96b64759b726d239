// STUB: to be implemented
#include "state_dir.h"
namespace qv::host {
ApiResult<std::filesystem::path> prepare_state_dir() { return std::unexpected(api_error(code::STATE_UNAVAILABLE, "stub")); }
ApiResult<void> protect_state_dir(const std::filesystem::path&) { return {}; }
ApiResult<LedgerLock> acquire_ledger_lock(const std::filesystem::path&) { return LedgerLock{}; }
bool matches_sweep_pattern(std::string_view) { return false; }
ApiResult<void> sweep_staged_labels(const std::filesystem::path&) { return {}; }
}
