#include "status_text.h"

#include <chrono>

#include "qv/utf8.h"

namespace qv::bridge {

std::string truncate_chars(std::string_view text, std::size_t limit) {
  if (utf8::char_count(text) <= limit) return std::string(text);
  std::string cut(utf8::first_chars(text, limit));
  cut += "\u2026";
  return cut;
}

std::uint64_t wall_clock_ms() {
  using namespace std::chrono;
  auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
}

std::string format_relative_time(std::uint64_t timestamp, std::uint64_t now_ms) {
  const std::uint64_t age = now_ms > timestamp ? now_ms - timestamp : 0;
  if (age < 60'000) return "just now";
  if (age < 3'600'000) return std::to_string(age / 60'000) + "m ago";
  if (age < 86'400'000) return std::to_string(age / 3'600'000) + "h ago";
  return std::to_string(age / 86'400'000) + "d ago";
}

std::string format_relative_time(std::uint64_t timestamp) {
  return format_relative_time(timestamp, wall_clock_ms());
}

std::string_view build_arch() {
#if defined(__aarch64__) || defined(__arm64__)
  return "aarch64";
#elif defined(__x86_64__)
  return "x86_64";
#else
#error "unsupported architecture"
#endif
}

std::string diagnostics_text(const Snapshot& snapshot, std::uint64_t now_ms) {
  std::string queues;
  for (const auto& queue : snapshot.queues) {
    if (!queues.empty()) queues += ", ";
    queues += queue.name + " (" + queue.state + ")";
  }
  if (queues.empty()) queues = "none";

  std::string text = "Quorvix Vexley 1.0.0\n";
  text += "Platform: macos ";
  text += build_arch();
  text += "\nNative helper: " + snapshot.host_path;
  text += "\nBrowser registration: ";
  text += snapshot.browser_registered ? "installed" : "missing";
  text += "\nQueues: " + queues;
  text += "\nExtension activity: ";
  text += snapshot.last_contact_ms ? format_relative_time(*snapshot.last_contact_ms, now_ms)
                                   : std::string("none recorded");
  text += "\nRecent jobs: " + std::to_string(snapshot.jobs.size());
  return text;
}

std::string diagnostics_text(const Snapshot& snapshot) {
  return diagnostics_text(snapshot, wall_clock_ms());
}

}  // namespace qv::bridge
