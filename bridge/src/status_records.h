// The status application's records: the Snapshot the worker hands to the
// window, and its reading views of the host's files and the browsers'
// native-messaging manifests.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/json.h"

namespace qv::bridge {

inline constexpr std::size_t RECENT_JOBS_LIMIT = 8;

struct PrinterQueue {
  std::string name;
  bool enabled = false;
  std::string state;

  bool operator==(const PrinterQueue&) const = default;
};

// The six fields of a print attempt that the status application reads.
struct JobRecord {
  std::string intent_id;
  std::string state;
  std::string printer;
  std::string os_job_id;
  std::uint64_t updated_at_ms = 0;
  std::string error_code;

  bool operator==(const JobRecord&) const = default;
};

struct Snapshot {
  std::string host_path;  // bytes of the path; written only when valid UTF-8
  bool host_installed = false;
  bool browser_registered = false;
  std::vector<PrinterQueue> queues;
  std::vector<JobRecord> jobs;
  std::optional<std::uint64_t> last_contact_ms;
  std::optional<std::string> warning;

  bool operator==(const Snapshot&) const = default;
};

struct HostLedger {
  std::uint32_t schema = 0;
  std::map<std::string, JobRecord, std::less<>> jobs;
};

struct BridgeActivity {
  std::uint64_t last_contact_ms = 0;
};

struct NativeManifest {
  std::string name;
  std::string path;
  std::string type;
  std::vector<std::string> allowed_origins;
};

// A reading error's text ("missing field `jobs` at line 1 column 120").
struct ReadError {
  std::string text;
};

// Appends the compact document to `out`, without a final newline. Fails with
// "path contains invalid UTF-8 characters" when `host_path` is not UTF-8;
// what was appended before the failure stays in `out`.
std::expected<void, std::string> write_snapshot(const Snapshot& snapshot, std::string& out);

// Each reader takes a whole document: the record (object or array form),
// then nothing but white space.
std::expected<Snapshot, ReadError> read_snapshot(std::string_view document);
std::expected<HostLedger, ReadError> read_host_ledger(std::string_view document);
std::expected<BridgeActivity, ReadError> read_bridge_activity(std::string_view document);
std::expected<NativeManifest, ReadError> read_native_manifest(std::string_view document);

}  // namespace qv::bridge
