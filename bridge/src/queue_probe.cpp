/*
 * Lists the operating system's print queues by running lpstat twice in the C locale, first for
 * printers and the default, then for all destinations. Printer lines give a name and a state
 * chosen by keyword. Destinations that are not already listed become "discovered" queues, and the
 * combined list is sorted by name with duplicate names dropped. If either run fails, the result is
 * an empty list and a prefixed warning.
 */
#include "queue_probe.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "qv/text_lines.h"
#include "qv/utf8.h"

namespace qv::bridge {

void set_lpstat_c_locale(process::Spec& spec) { spec.c_locale = true; }

std::expected<std::string, std::string> run_lpstat(std::vector<std::string> args) {
  process::Spec spec;
  spec.program = std::string(LPSTAT_PROGRAM);
  spec.args = std::move(args);
  spec.stdin_mode = process::Input::Null;
  spec.stdout_mode = process::Output::Pipe;
  spec.stderr_mode = process::Output::Pipe;
  set_lpstat_c_locale(spec);
  auto run = process::run(spec);
  if (!run) return std::unexpected(run.error().text());
  // A nonzero exit yields lpstat's trimmed standard error, which may be empty, as the failure
  // text.
  if (run->status != 0) return std::unexpected(std::string(utf8::trim(utf8::decode_lossy(run->err))));
  return std::move(run->out);
}

std::optional<PrinterQueue> next_printer_queue(LineIterator& line, LineIterator end) {
  constexpr std::string_view prefix = "printer ";
  while (line != end) {
    // The iterator moves before the checks, so the next call resumes after this line even when it
    // is skipped.
    const std::string_view text = *line++;
    if (!text.starts_with(prefix)) continue;
    const std::string_view rest = text.substr(prefix.size());
    const std::size_t space = rest.find(' ');
    // A line with a name but no state text after it is skipped.
    if (space == std::string_view::npos) continue;
    const std::string_view state_text = rest.substr(space + 1);
    PrinterQueue queue;
    queue.name = std::string(rest.substr(0, space));
    // The first keyword in this order wins, so a state text containing both "disabled" and "idle"
    // is disabled.
    if (state_text.find("disabled") != std::string_view::npos) {
      queue.state = "disabled";
    } else if (state_text.find("idle") != std::string_view::npos) {
      queue.state = "idle";
    } else if (state_text.find("printing") != std::string_view::npos) {
      queue.state = "printing";
    } else {
      queue.state = "unknown";
    }
    queue.enabled = queue.state != "disabled";
    return queue;
  }
  return std::nullopt;
}

void sort_queues_by_name(std::vector<PrinterQueue>& queues) {
  std::stable_sort(queues.begin(), queues.end(),
                   [](const PrinterQueue& a, const PrinterQueue& b) { return a.name < b.name; });
}

std::vector<PrinterQueue> queues_from_listing(std::string_view printers_output,
                                              std::string_view destinations_output) {
  const std::string printers = utf8::decode_lossy(printers_output);
  const std::string destinations = utf8::decode_lossy(destinations_output);
  std::vector<PrinterQueue> queues;
  const std::vector<std::string_view> printer_lines = split_lines(printers);
  LineIterator line = printer_lines.begin();
  while (auto queue = next_printer_queue(line, printer_lines.end())) queues.push_back(std::move(*queue));

  // The destinations only "-e" names, in line order. The names listed so far
  // are looked up in a hash set (expected constant time each); its views
  // point into the printer queues, which stay untouched while it lives, and
  // into `destinations`.
  std::vector<std::string_view> discovered;
  {
    std::unordered_set<std::string_view> listed;
    for (const PrinterQueue& queue : queues) listed.insert(queue.name);
    for (std::string_view destination : split_lines(destinations)) {
      const std::string_view name = utf8::trim(destination);
      // insert fails for a name already listed by a printer line or seen earlier in the
      // destinations, so each discovered name is added once.
      if (!name.empty() && listed.insert(name).second) discovered.push_back(name);
    }
  }
  queues.reserve(queues.size() + discovered.size());
  for (std::string_view name : discovered)
    queues.push_back(PrinterQueue{std::string(name), true, "discovered"});

  if (queues.size() >= 2) {
    sort_queues_by_name(queues);
    auto same_name = [](const PrinterQueue& a, const PrinterQueue& b) { return a.name == b.name; };
    // Discovered names are new by construction, so duplicates left here come from repeated printer
    // lines; the stable sort keeps the first of them.
    queues.erase(std::unique(queues.begin(), queues.end(), same_name), queues.end());
  }
  return queues;
}

QueueProbe probe_queues() {
  constexpr std::string_view warning_prefix = "Operating-system printer queues could not be read: ";
  auto failed = [&](const std::string& text) {
    return QueueProbe{{}, std::string(warning_prefix) + text};
  };
  // The destinations run only starts after the printers run succeeds.
  auto printers = run_lpstat({"-p", "-d"});
  if (!printers) return failed(printers.error());
  auto destinations = run_lpstat({"-e"});
  if (!destinations) return failed(destinations.error());
  return QueueProbe{queues_from_listing(*printers, *destinations), std::nullopt};
}

}  // namespace qv::bridge
