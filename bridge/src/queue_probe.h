// The printer-queue probe of the status worker: the operating system's print
// queues from two `lpstat` runs ("-p" "-d", then "-e").
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/process.h"
#include "status_records.h"

namespace qv::bridge {

inline constexpr std::string_view LPSTAT_PROGRAM = "/usr/bin/lpstat";

struct QueueProbe {
  std::vector<PrinterQueue> queues;     // sorted by name; empty when a run failed
  std::optional<std::string> warning;   // "Operating-system printer queues could not be read: ..."
};

// Runs both `lpstat` commands and lists their queues.
QueueProbe probe_queues();

// Runs the command in the C locale (LC_ALL=C, no other locale variable), so
// that lpstat's output is not translated.
void set_lpstat_c_locale(process::Spec& spec);

// Runs /usr/bin/lpstat with `args` (standard input empty, both outputs
// captured, each up to 16 MiB) and gives its standard output. A failure gives
// its text: the system error's (or that it wrote more than 16 MiB), or, when it
// does not exit with 0, its decoded and trimmed standard error (possibly empty).
std::expected<std::string, std::string> run_lpstat(std::vector<std::string> args);

using LineIterator = std::vector<std::string_view>::const_iterator;

// The queue of the next "printer NAME STATE..." line from `line` on, moving
// `line` past it; nothing when no such line is left.
std::optional<PrinterQueue> next_printer_queue(LineIterator& line, LineIterator end);

// The queues of the "-p" "-d" output (both outputs are decoded as UTF-8
// with replacement first), then the destinations that only the
// "-e" output names (state "discovered"), sorted by name, one per name.
std::vector<PrinterQueue> queues_from_listing(std::string_view printers_output,
                                              std::string_view destinations_output);

// Stable sort in ascending byte order of `name`.
void sort_queues_by_name(std::vector<PrinterQueue>& queues);

}  // namespace qv::bridge
