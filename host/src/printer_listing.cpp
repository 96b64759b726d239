/*
 * Builds the list_printers result from the text of two lpstat runs, both made under one watchdog.
 * Status, default-destination and device lines from the first run fill a name-keyed map; names
 * from the second run that are not yet in it are added as discovered dnssd entries. The map is
 * then written out as JSON in name order.
 */
#include "printer_listing.h"

#include <map>
#include <string>

#include "print_command.h"
#include "qv/text_lines.h"
#include "qv/utf8.h"
#include "watchdog.h"

namespace qv::host {
namespace {

constexpr std::string_view STATUS_PREFIX = "printer ";
constexpr std::string_view DEFAULT_PREFIX = "system default destination: ";
constexpr std::string_view DEVICE_PREFIX = "device for ";

struct PrinterEntry {
  bool enabled = true;
  std::string state;
  std::string uri;
};

using Listing = std::map<std::string, PrinterEntry, std::less<>>;

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The name runs up to the first space, and a line with no space is skipped. A repeated status line
// replaces the whole entry, including a URI already set. "idle" is checked before "printing", so
// "HP is idle. enabled since" gives enabled true and state idle.
void read_status_line(std::string_view rest, Listing& listing) {
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return;
  const std::string_view name = rest.substr(0, space);
  const std::string_view tail = rest.substr(space + 1);
  PrinterEntry entry;
  entry.enabled = !contains(tail, "disabled");
  entry.state = contains(tail, "idle") ? "idle" : contains(tail, "printing") ? "printing" : "unknown";
  listing.insert_or_assign(std::string(name), std::move(entry));
}

void read_device_line(std::string_view rest, Listing& listing) {
  const std::size_t separator = rest.find(": ");
  if (separator == std::string_view::npos) return;
  const auto found = listing.find(rest.substr(0, separator));
  if (found != listing.end()) found->second.uri = std::string(rest.substr(separator + 2));
}

}  // namespace

json::Value build_printer_listing(std::string_view status_output, std::string_view destinations_output) {
  Listing listing;
  std::string default_printer;

  for (std::string_view line : split_lines(status_output)) {
    if (line.starts_with(STATUS_PREFIX)) {
      read_status_line(line.substr(STATUS_PREFIX.size()), listing);
    } else if (line.starts_with(DEFAULT_PREFIX)) {
      default_printer = std::string(utf8::trim(line.substr(DEFAULT_PREFIX.size())));
    } else if (line.starts_with(DEVICE_PREFIX)) {
      read_device_line(line.substr(DEVICE_PREFIX.size()), listing);
    }
  }

  for (std::string_view line : split_lines(destinations_output)) {
    const std::string_view name = utf8::trim(line);
    // Blank lines are skipped, and a name already seen in the status output keeps its enabled
    // flag, state and URI.
    if (name.empty() || listing.contains(name)) continue;
    listing.emplace(std::string(name), PrinterEntry{true, "discovered", "dnssd"});
  }

  json::Array printers;
  printers.reserve(listing.size());
  for (auto& [name, entry] : listing) {
    json::Object object;
    object.emplace("enabled", entry.enabled);
    object.emplace("name", name);
    object.emplace("state", std::move(entry.state));
    object.emplace("uri", std::move(entry.uri));
    printers.emplace_back(std::move(object));
  }
  json::Object result;
  result.emplace("default_printer", std::move(default_printer));
  result.emplace("printers", std::move(printers));
  return json::Value(std::move(result));
}

// The watchdog is stopped on every path once it has started. If either lpstat run fails, its error
// is returned and no partial listing is built.
ApiResult<json::Value> handle_list_printers() {
  auto started = start_watchdog("list_printers");
  if (!started) return std::unexpected(lpstat_not_started(started.error()));
  WatchdogGuard guard = std::move(*started);
  auto status_output = run_lpstat({"-p", "-d", "-v"});
  if (!status_output) {
    stop_watchdog(std::move(guard));
    return std::unexpected(std::move(status_output.error()));
  }
  auto destinations_output = run_lpstat({"-e"});
  if (!destinations_output) {
    stop_watchdog(std::move(guard));
    return std::unexpected(std::move(destinations_output.error()));
  }
  json::Value result = build_printer_listing(*status_output, *destinations_output);
  stop_watchdog(std::move(guard));
  return result;
}

}  // namespace qv::host
