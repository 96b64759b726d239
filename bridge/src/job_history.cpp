/*
 * Reads the host's state folder for the status worker: the ledger's job records, newest first and
 * capped at RECENT_JOBS_LIMIT, and the last-contact time from the activity file. Only a missing
 * ledger is silent; other ledger failures become a prefixed warning.
 */
#include "job_history.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "qv/file_read.h"
#include "path_text.h"

namespace qv::bridge {

std::optional<std::string> state_folder_path(const std::optional<std::string>& home) {
  if (!home) return std::nullopt;
  return join_path(join_path(*home, "Library/Application Support"), "com.quorvix.print");
}

JobHistory probe_job_history(const std::string& state_folder) {
  constexpr std::string_view warning_prefix = "Recent job history could not be read: ";
  auto failed = [&](const std::string& text) { return JobHistory{{}, std::string(warning_prefix) + text}; };

  auto content = read_whole_file(join_path(state_folder, "ledger.json"));
  if (!content) {
    // No ledger yet means no history, not an error.
    if (content.error().code == ENOENT) return JobHistory{};
    return failed(content.error().text());
  }
  auto ledger = read_host_ledger(*content);
  if (!ledger) return failed(ledger.error().text);

  // The map holds one record per member name, in byte order of the names;
  // only pointers are sorted, and only the records kept are copied.
  std::vector<const JobRecord*> order;
  order.reserve(ledger->jobs.size());
  for (const auto& [name, job] : ledger->jobs) order.push_back(&job);
  // stable_sort keeps records with equal times in the ledger's iteration order; times 5, 9, 9
  // become 9, 9, 5 with the two 9s in their first order.
  if (order.size() >= 2) sort_jobs_newest_first(order);
  // Cutting after sorting keeps the newest records.
  if (order.size() > RECENT_JOBS_LIMIT) order.resize(RECENT_JOBS_LIMIT);
  JobHistory history;
  history.jobs.reserve(order.size());
  for (const JobRecord* job : order) history.jobs.push_back(*job);
  return history;
}

std::optional<std::uint64_t> probe_activity(const std::string& state_folder) {
  auto content = read_whole_file(join_path(state_folder, "bridge-status.json"));
  // Any read or parse failure gives no contact time and no warning.
  if (!content) return std::nullopt;
  auto activity = read_bridge_activity(*content);
  if (!activity) return std::nullopt;
  return activity->last_contact_ms;
}

void sort_jobs_newest_first(std::vector<const JobRecord*>& jobs) {
  std::stable_sort(jobs.begin(), jobs.end(), [](const JobRecord* a, const JobRecord* b) {
    return a->updated_at_ms > b->updated_at_ms;
  });
}

std::optional<std::string> join_warnings(const std::optional<std::string>& queue_warning,
                                         const std::optional<std::string>& job_warning) {
  // Two warnings become two lines, queue first.
  if (queue_warning && job_warning) return *queue_warning + "\n" + *job_warning;
  if (queue_warning) return queue_warning;
  return job_warning;
}

}  // namespace qv::bridge
