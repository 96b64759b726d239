/*
 * Turns a Snapshot and the has_snapshot flag into the page's texts and colours. Before the first
 * Snapshot each function returns its fixed waiting text; after it, each returns texts counted or
 * copied from the Snapshot's queues, jobs and flags. Fields that come from outside are cut through
 * row_text or truncate_chars before they are shown, and ages come from format_relative_time
 * measured against the caller's now_ms.
 */
#include "status_page_text.h"

#include <algorithm>

#include "status_text.h"

namespace qv::bridge {

std::string row_text(std::string_view field) { return truncate_chars(field, ROW_TEXT_LIMIT); }

std::string marketplace_url(std::string_view host) {
  return "https://" + std::string(host) + "/";
}

std::string help_url(std::string_view host) {
  return "https://" + std::string(host) + "/vexley.html";
}

// Each card's ok flag follows its status, and the queue card is ok only when at least one queue is
// enabled, not merely present. For example, three queues with one enabled give status "3", detail
// "1 available" and ok true, and a last contact 90,000 ms before now_ms gives "Activity 1m ago".
std::array<CardText, 3> status_cards(const Snapshot& snapshot, bool has_snapshot,
                                     std::uint64_t now_ms) {
  if (!has_snapshot) {
    return {{
        {"NATIVE HELPER", "Checking\u2026", "Reading local installation", false},
        {"BROWSER INTEGRATION", "Checking\u2026", "Reading browser registration", false},
        {"PRINTER QUEUES", "Checking\u2026", "Reading operating-system status", false},
    }};
  }
  const auto enabled = static_cast<std::size_t>(
      std::count_if(snapshot.queues.begin(), snapshot.queues.end(),
                    [](const PrinterQueue& q) { return q.enabled; }));
  return {{
      {"NATIVE HELPER", snapshot.host_installed ? "Installed" : "Missing",
       snapshot.host_installed ? "Ready for the extension" : "Reinstall Vexley",
       snapshot.host_installed},
      {"BROWSER INTEGRATION", snapshot.browser_registered ? "Registered" : "Missing",
       snapshot.last_contact_ms
           ? "Activity " + format_relative_time(*snapshot.last_contact_ms, now_ms)
           : std::string("No extension activity yet"),
       snapshot.browser_registered},
      {"PRINTER QUEUES", std::to_string(snapshot.queues.size()),
       snapshot.queues.empty() ? std::string("No queues detected")
                               : std::to_string(enabled) + " available",
       enabled > 0},
  }};
}

std::string queue_heading_note(const Snapshot& snapshot, bool has_snapshot) {
  if (!has_snapshot) return "checking\u2026";
  return std::to_string(snapshot.queues.size()) + " detected";
}

std::optional<std::string_view> queue_list_notice(const Snapshot& snapshot, bool has_snapshot) {
  if (!has_snapshot) return "Checking operating-system printer queues\u2026";
  if (snapshot.queues.empty()) return "No operating-system printer queues are available.";
  return std::nullopt;
}

std::optional<std::string_view> job_list_notice(const Snapshot& snapshot, bool has_snapshot) {
  if (!has_snapshot) return "Reading recent local bridge activity\u2026";
  if (snapshot.jobs.empty()) return "No labels have been submitted by this installation yet.";
  return std::nullopt;
}

Rgba queue_colour(const PrinterQueue& queue) {
  return queue.enabled ? OK_GREEN : WARNING_YELLOW;
}

// The field is cut first and then only ASCII a to z is raised, so bytes of multi-byte characters
// and the added ellipsis are left untouched; "idle" becomes "IDLE".
std::string queue_state_label(const PrinterQueue& queue) {
  std::string label = row_text(queue.state);
  for (char& c : label)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return label;
}

std::string job_id_label(const JobRecord& job) {
  return truncate_chars(job.intent_id, JOB_ID_DISPLAY_LIMIT);
}

std::string job_detail_line(const JobRecord& job, std::uint64_t now_ms) {
  return job_detail_line(row_text(job.printer), row_text(job.os_job_id), job.updated_at_ms, now_ms);
}

std::string job_detail_line(std::string_view printer, std::string_view os_job_id,
                            std::uint64_t updated_at_ms, std::uint64_t now_ms) {
  const std::string age = format_relative_time(updated_at_ms, now_ms);
  std::string line(printer);
  // An empty print-system id drops its whole segment, giving "Office · 5m ago" rather than an
  // empty id between separators.
  if (!os_job_id.empty()) {
    line += " \u00B7 OS job ";
    line += os_job_id;
  }
  line += " \u00B7 ";
  line += age;
  return line;
}

// DISPATCHING, like any state not listed here, falls through to the brand colour.
Rgba job_state_colour(std::string_view state) {
  if (state == "FAILED" || state == "UNKNOWN") return WARNING_YELLOW;
  if (state == "SUBMITTED" || state == "OBSERVED" || state == "COMPLETED") return OK_GREEN;
  return BRAND_BLUE;
}

}  // namespace qv::bridge
