// What the status page says: the fixed texts, the texts and colours it
// derives from the Snapshot on show, and the waiting texts used before the
// first Snapshot has arrived.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "palette.h"
#include "status_records.h"

namespace qv::bridge {

inline constexpr std::string_view STATUS_MARKER = "\u25CF";

inline constexpr std::string_view HEADER_BRAND = "QUORVIX";
inline constexpr std::string_view HEADER_TITLE = "Vexley";
inline constexpr std::string_view HEADER_TAGLINE =
    "Local print service for authenticated Quorvix browser sessions.";
inline constexpr std::string_view HEADER_VERSION = "v1.0.0";

inline constexpr std::string_view PRIVACY_TITLE = "Printing stays under your control";
inline constexpr std::string_view PRIVACY_TEXT =
    "Only the signed-in Quorvix extension can configure, test, submit, or repeat a label. "
    "This app never receives your Quorvix password or session token.";
inline constexpr std::string_view MARKETPLACE_LINK_TEXT = "Open Zentharo";
inline constexpr std::string_view HELP_LINK_TEXT = "Setup and help";
inline constexpr std::string_view HELP_HINT = "Then click the Quorvix toolbar icon.";

inline constexpr std::string_view QUEUE_HEADING = "Printer queues";
inline constexpr std::string_view JOB_HEADING = "Recent bridge jobs";
inline constexpr std::string_view JOB_HEADING_NOTE = "local history \u00B7 30 days";

// The longest warning the page shows, in characters: far longer than any
// real one. A longer warning is cut with "…", so that no frame lays out
// more text than the toolkit can draw.
inline constexpr std::size_t WARNING_DISPLAY_LIMIT = 4000;

// The states the host writes into its ledger.
inline constexpr std::string_view JOB_STATES[] = {"DISPATCHING", "SUBMITTED", "OBSERVED",
                                                  "COMPLETED",   "FAILED",    "UNKNOWN"};

// The most characters of one field that a row shows (a queue's name and
// state; a job's printer, print-system job id, state and error code): a
// longer field is cut with "…" before anything measures it. Characters that
// take no width (U+200B, a carriage return) and short lines separated by
// line feeds never make a text wider than its row, so without the cut every
// frame would measure and draw all of them. No row shows nearly as many: a
// row is narrower than its display, the widest displays have 7680 pixels
// (8K), a point is at least one pixel, and the narrowest glyph that takes
// any width in the page's smallest font (the hair space at 10 points) is
// 0.86 point wide, so a row shows fewer than 9,000 characters; on a display
// twice as wide, still fewer than 19,100.
inline constexpr std::size_t ROW_TEXT_LIMIT = 32'768;

// `field` as a row holds it: cut to ROW_TEXT_LIMIT characters (truncate_chars).
std::string row_text(std::string_view field);

// The web links: "https://" + host + path.
std::string marketplace_url(std::string_view host);
std::string help_url(std::string_view host);

struct CardText {
  std::string_view title;
  std::string status;
  std::string detail;
  bool ok = false;
};

// The three status cards, left to right.
std::array<CardText, 3> status_cards(const Snapshot& snapshot, bool has_snapshot,
                                     std::uint64_t now_ms);

// "{} detected" with the number of queues, or "checking…" before the first Snapshot.
std::string queue_heading_note(const Snapshot& snapshot, bool has_snapshot);

// The text that stands in a list instead of its rows: the waiting text before
// the first Snapshot, the empty text when there are no rows, else nothing.
std::optional<std::string_view> queue_list_notice(const Snapshot& snapshot, bool has_snapshot);
std::optional<std::string_view> job_list_notice(const Snapshot& snapshot, bool has_snapshot);

// Queue row: marker colour (also the state's colour) and the state (cut as
// row_text cuts it) in capitals.
Rgba queue_colour(const PrinterQueue& queue);
std::string queue_state_label(const PrinterQueue& queue);

// Job row: the cut intent id, the "{printer} · OS job {id} · {age}" line (of
// the record, with its printer and id cut as row_text cuts them) and the
// colour of its state.
std::string job_id_label(const JobRecord& job);
std::string job_detail_line(const JobRecord& job, std::uint64_t now_ms);
std::string job_detail_line(std::string_view printer, std::string_view os_job_id,
                            std::uint64_t updated_at_ms, std::uint64_t now_ms);
Rgba job_state_colour(std::string_view state);

}  // namespace qv::bridge
