// The status worker's view of the host's state folder: the recent print
// attempts from ledger.json and the extension's last contact from
// bridge-status.json. Reads only; takes no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "status_records.h"

namespace qv::bridge {

// HOME/Library/Application Support/com.quorvix.print; nothing without a home folder.
std::optional<std::string> state_folder_path(const std::optional<std::string>& home);

struct JobHistory {
  std::vector<JobRecord> jobs;        // at most RECENT_JOBS_LIMIT, newest first
  std::optional<std::string> warning; // "Recent job history could not be read: ..."
};

// The newest RECENT_JOBS_LIMIT records of ledger.json in `state_folder`. A
// missing ledger gives no jobs and no warning; any other read or reading
// error gives no jobs and the warning.
JobHistory probe_job_history(const std::string& state_folder);

// `last_contact_ms` of bridge-status.json in `state_folder`; nothing on any failure.
std::optional<std::uint64_t> probe_activity(const std::string& state_folder);

// Stable sort by `updated_at_ms`, greatest first.
void sort_jobs_newest_first(std::vector<const JobRecord*>& jobs);

// The queue warning, a line feed and the job warning; either alone; or nothing.
std::optional<std::string> join_warnings(const std::optional<std::string>& queue_warning,
                                         const std::optional<std::string>& job_warning);

}  // namespace qv::bridge
