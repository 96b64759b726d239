// The print-attempt ledger, ledger.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "api_error.h"
#include "qv/json.h"
#include "state_dir.h"

namespace qv::host {

inline constexpr std::uint32_t LEDGER_SCHEMA = 1;
inline constexpr std::uint64_t LEDGER_RETENTION_MS = 2'592'000'000;
inline constexpr std::size_t LEDGER_MAX_RECORDS = 5000;

namespace state {
inline constexpr std::string_view DISPATCHING = "DISPATCHING";
inline constexpr std::string_view SUBMITTED = "SUBMITTED";
inline constexpr std::string_view OBSERVED = "OBSERVED";
inline constexpr std::string_view COMPLETED = "COMPLETED";
inline constexpr std::string_view FAILED = "FAILED";
inline constexpr std::string_view UNKNOWN = "UNKNOWN";
}  // namespace state

struct JobRecord {
  std::string intent_id;
  std::string payload_sha256;
  std::string state;
  std::string printer;
  std::string os_job_id;
  std::uint64_t created_at_ms = 0;
  std::uint64_t updated_at_ms = 0;
  std::string error_code;
  std::string error_message;

  bool operator==(const JobRecord&) const = default;
};

struct HostLedger {
  std::uint32_t schema = LEDGER_SCHEMA;
  std::uint64_t updated_at_ms = 0;
  std::map<std::string, JobRecord, std::less<>> jobs;  // by the intent id's bytes

  bool operator==(const HostLedger&) const = default;
};

// schema 1, updated_at_ms now, no jobs.
HostLedger new_ledger();

// Reads the file form (object or array forms, defaults, repeated keys in
// `jobs` replacing earlier ones). Does not check `schema`.
json::Result<HostLedger> parse_ledger(std::string_view bytes);

// The pretty file form.
std::string encode_ledger(const HostLedger& ledger);

// Reads ledger.json from the state folder: absent gives new_ledger();
// STATE_UNAVAILABLE, STATE_CORRUPT, STATE_VERSION.
ApiResult<HostLedger> load_ledger(const std::filesystem::path& state_dir);

// DISPATCHING records become UNKNOWN/HOST_RESTARTED; true when any changed.
bool recover_dispatching(HostLedger& ledger, std::uint64_t now);

// The age pass, then the count pass above 5000 records; true when the count changed.
bool prune_ledger(HostLedger& ledger, std::uint64_t now);

// Replaces ledger.json atomically, once `lock` is found still to be the lock
// on the state folder's ledger.lock (so that a host whose lock file was taken
// away never overwrites the work of a host that locked the new one).
// STATE_UNAVAILABLE on failure.
ApiResult<void> save_ledger(const std::filesystem::path& state_dir, const LedgerLock& lock,
                            const HostLedger& ledger);

// The load phase of a request, under `lock`: load, recover, prune,
// updated_at_ms = now, save when something changed.
ApiResult<HostLedger> load_phase(const std::filesystem::path& state_dir, const LedgerLock& lock);

// The record as the get_job result object (keys in byte order).
json::Value job_record_to_value(const JobRecord& record);

}  // namespace qv::host
