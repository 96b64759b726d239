// STUB: to be implemented
#include "ledger.h"
#include "clock.h"
namespace qv::host {
HostLedger new_ledger() { HostLedger l; l.updated_at_ms = now_ms(); return l; }
json::Result<HostLedger> parse_ledger(std::string_view) { return std::unexpected(json::Error{"stub"}); }
std::string encode_ledger(const HostLedger&) { return {}; }
ApiResult<HostLedger> load_ledger(const std::filesystem::path&) { return new_ledger(); }
bool recover_dispatching(HostLedger&, std::uint64_t) { return false; }
bool prune_ledger(HostLedger&, std::uint64_t) { return false; }
ApiResult<void> save_ledger(const std::filesystem::path&, const HostLedger&) { return {}; }
ApiResult<HostLedger> load_phase(const std::filesystem::path& d) { return load_ledger(d); }
json::Value job_record_to_value(const JobRecord&) { return {}; }
}
