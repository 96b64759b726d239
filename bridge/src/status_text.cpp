#include "status_text.h"

#include <chrono>

#include "qv/utf8.h"

namespace qv::bridge {

std::string truncate_chars(std::string_view text, std::size_t limit) {
  const std::string_view kept = utf8::first_chars(text, limit);
  if (kept.size() == text.size()) return std::string(text);
  std::string cut(kept);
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

namespace {

// Appends `line` with each control character (C0, DEL and C1, the line feed
// included) replaced by U+FFFD, the sign this program already shows for what
// it cannot show. Whatever a field holds, it then neither ends its line, nor
// cuts the text short at a NUL, nor reaches a terminal that the text is
// pasted into as a command. In UTF-8 the C1 controls are exactly 0xC2
// followed by 0x80 to 0x9F, and 0xC2 is never a continuation byte; every
// other byte is kept as it is.
void append_clean(std::string& text, std::string_view line) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(line[i]); };
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (byte(i) < 0x20 || byte(i) == 0x7f) {
      text += "\uFFFD";
    } else if (byte(i) == 0xc2 && i + 1 < line.size() && byte(i + 1) >= 0x80 &&
               byte(i + 1) <= 0x9f) {
      text += "\uFFFD";
      ++i;
    } else {
      text += line[i];
    }
  }
}

}  // namespace

std::string diagnostics_text(const Snapshot& snapshot, std::uint64_t now_ms) {
  std::string queues;
  for (const auto& queue : snapshot.queues) {
    if (!queues.empty()) queues += ", ";
    queues += queue.name + " (" + queue.state + ")";
  }
  if (queues.empty()) queues = "none";

  const std::string lines[] = {
      "Quorvix Vexley 1.0.0",
      "Platform: macos " + std::string(build_arch()),
      "Native helper: " + snapshot.host_path,
      std::string("Browser registration: ") +
          (snapshot.browser_registered ? "installed" : "missing"),
      "Queues: " + queues,
      "Extension activity: " + (snapshot.last_contact_ms
                                    ? format_relative_time(*snapshot.last_contact_ms, now_ms)
                                    : std::string("none recorded")),
      "Recent jobs: " + std::to_string(snapshot.jobs.size()),
  };
  // The line feeds between the lines are the only control characters of the
  // text: every line is cleaned of its own, whatever its fields hold.
  std::string text;
  for (const std::string& line : lines) {
    if (&line != &lines[0]) text += '\n';
    append_clean(text, line);
  }
  return text;
}

std::string diagnostics_text(const Snapshot& snapshot) {
  return diagnostics_text(snapshot, wall_clock_ms());
}

}  // namespace qv::bridge
